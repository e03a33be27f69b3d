# A data section __x in segment __DATA (SEGMENT=0), __PAGEZERO (1) or
# __HEADER (2); _start labels the one instruction of __text.
    .text
    .globl _start
.ifdef ARM
    .p2align 2
.endif
_start:
.ifdef ARM
    bx lr
.else
    ret
.endif
.if SEGMENT == 1
    .section __PAGEZERO,__x
.elseif SEGMENT == 2
    .section __HEADER,__x
.else
    .section __DATA,__x
.endif
    .long 0x11223344
