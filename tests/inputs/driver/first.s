# A segment outside the fixed set and an anonymous C string, for the links
# run one after another in one process (driver_test.cpp).
    .section __KB,__b
    .quad 2
    .text
    .globl _first
_first:
    leaq L_.str(%rip), %rax
    retq
    .section __TEXT,__cstring,cstring_literals
L_.str:
    .asciz "first"
    .subsections_via_symbols
