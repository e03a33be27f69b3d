# Two segments outside the fixed set, the second one that first.s names too,
# and an anonymous C string (driver_test.cpp).
    .section __KA,__a
    .quad 1
    .section __KB,__b
    .quad 2
    .text
    .globl _second
_second:
    leaq L_.str(%rip), %rax
    retq
    .section __TEXT,__cstring,cstring_literals
L_.str:
    .asciz "second"
    .subsections_via_symbols
