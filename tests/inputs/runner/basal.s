# The system library's declarations for link time: every name that test
# programs may import from /usr/lib/libBasal.B.dylib, and vorn_stub_binder,
# the lazy binder, whose name has no leading underscore and so cannot come
# from C. One source for every architecture; ka links it into
# basal/<arch>/libBasal.dylib with -dylib (tests/inputs/runner.cmake). The
# bodies are never run: the test runner binds these imports to the host's C
# library (or C++ runtime) and vorn_stub_binder to its own lazy-binding
# trampoline.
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
    .globl _sqrt
_sqrt:
    .long 0
    .globl _pow
_pow:
    .long 0
    .globl _exp
_exp:
    .long 0
    .globl _log
_log:
    .long 0
    .globl _sin
_sin:
    .long 0
    .globl _cos
_cos:
    .long 0
    .globl _floor
_floor:
    .long 0
    .globl _ceil
_ceil:
    .long 0
    .globl _fabs
_fabs:
    .long 0
    .globl _fmod
_fmod:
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
# The C++ runtime: the test runner binds these to the host's libstdc++ and
# libgcc_s by the same rule (one leading underscore dropped).
    # The compiler's run-time helpers: division on the 32-bit architectures,
    # and the soft-float arithmetic of armv7 code.
    .globl ___divdi3
___divdi3:
    .long 0
    .globl ___moddi3
___moddi3:
    .long 0
    .globl ___udivdi3
___udivdi3:
    .long 0
    .globl ___umoddi3
___umoddi3:
    .long 0
    .globl ___divsi3
___divsi3:
    .long 0
    .globl ___modsi3
___modsi3:
    .long 0
    .globl ___udivsi3
___udivsi3:
    .long 0
    .globl ___umodsi3
___umodsi3:
    .long 0
    .globl ___adddf3
___adddf3:
    .long 0
    .globl ___subdf3
___subdf3:
    .long 0
    .globl ___muldf3
___muldf3:
    .long 0
    .globl ___divdf3
___divdf3:
    .long 0
    .globl ___negdf2
___negdf2:
    .long 0
    .globl ___addsf3
___addsf3:
    .long 0
    .globl ___subsf3
___subsf3:
    .long 0
    .globl ___mulsf3
___mulsf3:
    .long 0
    .globl ___divsf3
___divsf3:
    .long 0
    .globl ___negsf2
___negsf2:
    .long 0
    .globl ___extendsfdf2
___extendsfdf2:
    .long 0
    .globl ___truncdfsf2
___truncdfsf2:
    .long 0
    .globl ___floatsidf
___floatsidf:
    .long 0
    .globl ___floatunsidf
___floatunsidf:
    .long 0
    .globl ___floatdidf
___floatdidf:
    .long 0
    .globl ___floatundidf
___floatundidf:
    .long 0
    .globl ___floatsisf
___floatsisf:
    .long 0
    .globl ___floatunsisf
___floatunsisf:
    .long 0
    .globl ___floatdisf
___floatdisf:
    .long 0
    .globl ___floatundisf
___floatundisf:
    .long 0
    .globl ___fixdfsi
___fixdfsi:
    .long 0
    .globl ___fixunsdfsi
___fixunsdfsi:
    .long 0
    .globl ___fixdfdi
___fixdfdi:
    .long 0
    .globl ___fixunsdfdi
___fixunsdfdi:
    .long 0
    .globl ___fixsfsi
___fixsfsi:
    .long 0
    .globl ___fixunssfsi
___fixunssfsi:
    .long 0
    .globl ___fixsfdi
___fixsfdi:
    .long 0
    .globl ___fixunssfdi
___fixunssfdi:
    .long 0
    .globl ___eqdf2
___eqdf2:
    .long 0
    .globl ___nedf2
___nedf2:
    .long 0
    .globl ___ltdf2
___ltdf2:
    .long 0
    .globl ___ledf2
___ledf2:
    .long 0
    .globl ___gtdf2
___gtdf2:
    .long 0
    .globl ___gedf2
___gedf2:
    .long 0
    .globl ___unorddf2
___unorddf2:
    .long 0
    .globl ___eqsf2
___eqsf2:
    .long 0
    .globl ___nesf2
___nesf2:
    .long 0
    .globl ___ltsf2
___ltsf2:
    .long 0
    .globl ___lesf2
___lesf2:
    .long 0
    .globl ___gtsf2
___gtsf2:
    .long 0
    .globl ___gesf2
___gesf2:
    .long 0
    .globl ___unordsf2
___unordsf2:
    .long 0
    .globl ___gxx_personality_v0
___gxx_personality_v0:
    .long 0, 0
    .globl ___gcc_personality_v0
___gcc_personality_v0:
    .long 0, 0
    .globl __Unwind_Resume
__Unwind_Resume:
    .long 0, 0
    .globl ___cxa_allocate_exception
___cxa_allocate_exception:
    .long 0, 0
    .globl ___cxa_free_exception
___cxa_free_exception:
    .long 0, 0
    .globl ___cxa_throw
___cxa_throw:
    .long 0, 0
    .globl ___cxa_rethrow
___cxa_rethrow:
    .long 0, 0
    .globl ___cxa_begin_catch
___cxa_begin_catch:
    .long 0, 0
    .globl ___cxa_end_catch
___cxa_end_catch:
    .long 0, 0
    .globl ___cxa_get_exception_ptr
___cxa_get_exception_ptr:
    .long 0, 0
    .globl ___cxa_call_unexpected
___cxa_call_unexpected:
    .long 0, 0
    .globl ___cxa_pure_virtual
___cxa_pure_virtual:
    .long 0, 0
    .globl ___cxa_atexit
___cxa_atexit:
    .long 0, 0
    .globl ___cxa_guard_acquire
___cxa_guard_acquire:
    .long 0, 0
    .globl ___cxa_guard_release
___cxa_guard_release:
    .long 0, 0
    .globl ___cxa_guard_abort
___cxa_guard_abort:
    .long 0, 0
    .globl __ZSt9terminatev
__ZSt9terminatev:
    .long 0, 0
    .globl __Znwm
__Znwm:
    .long 0, 0
    .globl __Znam
__Znam:
    .long 0, 0
    .globl __ZdlPv
__ZdlPv:
    .long 0, 0
    .globl __ZdlPvm
__ZdlPvm:
    .long 0, 0
    .globl __ZdaPv
__ZdaPv:
    .long 0, 0
    .globl __ZTIi
__ZTIi:
    .long 0, 0
    .globl __ZTIl
__ZTIl:
    .long 0, 0
    .globl __ZTIPKc
__ZTIPKc:
    .long 0, 0
    .globl __ZTVN10__cxxabiv117__class_type_infoE
__ZTVN10__cxxabiv117__class_type_infoE:
    .long 0, 0
    .globl __ZTVN10__cxxabiv120__si_class_type_infoE
__ZTVN10__cxxabiv120__si_class_type_infoE:
    .long 0, 0
    .globl __ZTVN10__cxxabiv121__vmi_class_type_infoE
__ZTVN10__cxxabiv121__vmi_class_type_infoE:
    .long 0, 0
