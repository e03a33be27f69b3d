@ d holds the distance from a string literal to g, a section difference whose
@ subtracted half is the literal's address, and distance() builds it from the
@ two halves of a movw/movt pair: both follow whichever equal "beta" stays.
@ g is ARM code, so its address has no Thumb bit.
    .section __TEXT,__text,regular,pure_instructions
    .code 32
    .globl _g
    .p2align 2
_g:
    bx lr

    .globl _distance
    .p2align 2
_distance:
    movw r0, :lower16:(_g - L_b)
    movt r0, :upper16:(_g - L_b)
    bx lr

    .section __TEXT,__cstring,cstring_literals
L_b:
    .asciz "beta"

    .section __DATA,__data
    .globl _d
    .p2align 2
_d:
    .long _g - L_b

.subsections_via_symbols
