# A pointer to a boundary name: of segment __DATA (BOUNDARY=0), which links,
# or of a segment that holds no sections: the start (1) or the end (2) of
# __PAGEZERO, the start of a section of __HEADER (3), the end of __HEADER (4).
# P64 picks the pointer size; _start labels the one instruction of __text.
.macro pointer name
.if P64
    .quad \name
.else
    .long \name
.endif
.endm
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
