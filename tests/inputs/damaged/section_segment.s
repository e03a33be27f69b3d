# A data section __x in segment __DATA (SEGMENT=0), __PAGEZERO (1) or
# __HEADER (2); _start labels the one instruction of __text. With BOUNDARY,
# __DATA,__data holds a pointer (of 8 bytes with P64, else 4) to a boundary
# name: of segment __DATA (BOUNDARY=0), or of a segment that holds no
# sections: the start (1) or the end (2) of __PAGEZERO, the start of a
# section of __HEADER (3), the end of __HEADER (4).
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
.ifdef BOUNDARY
.macro pointer name
.if P64
    .quad \name
.else
    .long \name
.endif
.endm
    .data
    .globl _p
_p:
.if BOUNDARY == 1
    pointer segment$start$__PAGEZERO
.elseif BOUNDARY == 2
    pointer segment$end$__PAGEZERO
.elseif BOUNDARY == 3
    pointer section$start$__HEADER$__y
.elseif BOUNDARY == 4
    pointer segment$end$__HEADER
.else
    pointer segment$start$__DATA
.endif
.endif
