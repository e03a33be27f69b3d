# A user of _newname, which an -alias pair names: a pointer to it, and
# _start, which returns.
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
    .globl _user
    .p2align 2
_user:
.ifdef WIDE
    .quad _newname
.else
    .long _newname
.endif
    .subsections_via_symbols
