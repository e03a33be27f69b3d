# d holds the distance from a string literal to g, subtracted through the
# literal's own l-label, and distance() returns it from its instruction: both
# follow whichever equal "beta" stays.
    .section __TEXT,__text,regular,pure_instructions
    .globl _g
_g:
    retq

    .globl _distance
_distance:
    movabsq $_g - l_b, %rax
    retq

    .section __TEXT,__cstring,cstring_literals
l_b:
    .asciz "beta"

    .section __DATA,__data
    .globl _d
    .p2align 3
_d:
    .quad _g - l_b

.subsections_via_symbols
