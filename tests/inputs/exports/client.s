# Uses the names of the dylib made from lib.s through data references only:
# GOT loads and pointers.
    .section __TEXT,__text,regular,pure_instructions
    .globl _main
_main:
    movq _value@GOTPCREL(%rip), %rax
    movl (%rax), %eax
    movq _weakfn@GOTPCREL(%rip), %rcx
    retq

    .section __DATA,__data
    .globl _ptrs
_ptrs:
    .quad _func
    .quad _ext_alias
    .quad _ext
.subsections_via_symbols
