# Labels and sections at the ends of segments, by SHAPE:
#   0: _main labels the one instruction of __text and _start follows it;
#   1: the other way round;
#   2: both follow it, and a __cstring section comes after __text;
#   3: _start labels the instruction, and a section of the object's own
#      names segment __LINKEDIT.
    .text
    .globl _start
.if SHAPE != 3
    .globl _main
.endif
.if SHAPE == 0
_main:
.elseif SHAPE != 2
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
.elseif SHAPE == 2
_main:
_start:
    .cstring
    .asciz "after __text"
.else
    .section __LINKEDIT,__stuff
    .long 0x44332211, 0x88776655, 0xccbbaa99, 0x00ffeedd
.endif
