# Entry names that are absolute symbols of value VALUE (.set): _start for
# LC_UNIXTHREAD, _main for LC_MAIN. _code is the one instruction of __text.
    .globl _start, _main, _code
    .set _start, VALUE
    .set _main, VALUE
    .text
.ifdef ARM
    .p2align 2
.endif
_code:
.ifdef ARM
    bx lr
.else
    ret
.endif
