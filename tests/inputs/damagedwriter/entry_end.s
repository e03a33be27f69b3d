# Entry labels at the end of __text. SHAPE 0: _main labels the one
# instruction and _start follows it; SHAPE 1: the other way round; SHAPE 2:
# both follow it, and a __cstring section comes after __text.
    .text
    .globl _main
    .globl _start
.if SHAPE == 0
_main:
.elseif SHAPE == 1
_start:
.endif
.ifdef ARM
    .p2align 2
    bx lr
.else
    ret
.endif
.if SHAPE == 0
_start:
.elseif SHAPE == 1
_main:
.else
_main:
_start:
    .cstring
    .asciz "after __text"
.endif
