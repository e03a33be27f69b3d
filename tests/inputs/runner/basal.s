# The system library's declarations for link time: every name that test
# programs may import from /usr/lib/libBasal.B.dylib, and vorn_stub_binder,
# the lazy binder, whose name has no leading underscore and so cannot come
# from C. One source for every architecture; ka links it into
# basal/<arch>/libBasal.dylib with -dylib (tests/inputs/runner.cmake). The
# bodies are never run: the test runner binds these imports to the host's C
# library and vorn_stub_binder to its own lazy-binding trampoline.
    .text
    .p2align 2
    .globl vorn_stub_binder
vorn_stub_binder:
    .long 0
    .globl _printf
_printf:
    .long 0
    .globl _fprintf
_fprintf:
    .long 0
    .globl _sprintf
_sprintf:
    .long 0
    .globl _snprintf
_snprintf:
    .long 0
    .globl _vprintf
_vprintf:
    .long 0
    .globl _vfprintf
_vfprintf:
    .long 0
    .globl _vsnprintf
_vsnprintf:
    .long 0
    .globl _puts
_puts:
    .long 0
    .globl _fputs
_fputs:
    .long 0
    .globl _putchar
_putchar:
    .long 0
    .globl _fputc
_fputc:
    .long 0
    .globl _fwrite
_fwrite:
    .long 0
    .globl _fflush
_fflush:
    .long 0
    .globl _fopen
_fopen:
    .long 0
    .globl _fclose
_fclose:
    .long 0
    .globl _malloc
_malloc:
    .long 0
    .globl _calloc
_calloc:
    .long 0
    .globl _realloc
_realloc:
    .long 0
    .globl _free
_free:
    .long 0
    .globl _qsort
_qsort:
    .long 0
    .globl _bsearch
_bsearch:
    .long 0
    .globl _strtod
_strtod:
    .long 0
    .globl _strtol
_strtol:
    .long 0
    .globl _strtoul
_strtoul:
    .long 0
    .globl _strtoll
_strtoll:
    .long 0
    .globl _atoi
_atoi:
    .long 0
    .globl _atol
_atol:
    .long 0
    .globl _atof
_atof:
    .long 0
    .globl _strlen
_strlen:
    .long 0
    .globl _strcmp
_strcmp:
    .long 0
    .globl _strncmp
_strncmp:
    .long 0
    .globl _strcpy
_strcpy:
    .long 0
    .globl _strncpy
_strncpy:
    .long 0
    .globl _strcat
_strcat:
    .long 0
    .globl _strchr
_strchr:
    .long 0
    .globl _strrchr
_strrchr:
    .long 0
    .globl _strstr
_strstr:
    .long 0
    .globl _strdup
_strdup:
    .long 0
    .globl _memcpy
_memcpy:
    .long 0
    .globl _memmove
_memmove:
    .long 0
    .globl _memset
_memset:
    .long 0
    .globl _memcmp
_memcmp:
    .long 0
    .globl _memchr
_memchr:
    .long 0
    .globl _exit
_exit:
    .long 0
    .globl _abort
_abort:
    .long 0
    .globl _atexit
_atexit:
    .long 0
    .globl _abs
_abs:
    .long 0
    .globl _labs
_labs:
    .long 0
    .globl _rand
_rand:
    .long 0
    .globl _srand
_srand:
    .long 0
    .globl _getenv
_getenv:
    .long 0
    .globl _toupper
_toupper:
    .long 0
    .globl _tolower
_tolower:
    .long 0
    .globl _isdigit
_isdigit:
    .long 0
    .globl _isalpha
_isalpha:
    .long 0
    .globl _isspace
_isspace:
    .long 0
    .globl _isupper
_isupper:
    .long 0
    .globl _islower
_islower:
    .long 0
    .globl ___isoc99_sscanf
___isoc99_sscanf:
    .long 0
    .globl ___errno_location
___errno_location:
    .long 0
    .data
    .p2align 3
    .globl _stdin
_stdin:
    .long 0, 0
    .globl _stdout
_stdout:
    .long 0, 0
    .globl _stderr
_stderr:
    .long 0, 0
