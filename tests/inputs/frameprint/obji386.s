        .text
        .globl _f
_f:
        pushl %ebp
        movl %esp, %ebp
        pushl %ebx
        popl %ebx
        popl %ebp
        retl
_g:
        retl

        .section __KA,__compact_unwind,regular,debug
        .long _f
        .long _g - _f
        .long 0x01010001
        .long 0
        .long 0
        .long _g
        .long 1
        .long 0x02000000
        .long 0
        .long 0
        .subsections_via_symbols
