# d holds the distance from a string literal to g, a section difference whose
# subtracted half is the literal's address, and distance() returns it from its
# instruction: both follow whichever equal "beta" stays.
    .section __TEXT,__text,regular,pure_instructions
    .globl _g
_g:
    retl

    .globl _distance
_distance:
    movl $_g - L_b, %eax
    retl

    .section __TEXT,__cstring,cstring_literals
L_b:
    .asciz "beta"

    .section __DATA,__data
    .globl _d
    .p2align 2
_d:
    .long _g - L_b

.subsections_via_symbols
