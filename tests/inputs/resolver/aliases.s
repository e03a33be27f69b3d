# Names for -alias pairs: _helper and _a label the one instruction, which
# _start enters.
    .text
    .globl _start, _helper, _a
.ifdef ARM
    .p2align 2
.endif
_start:
_helper:
_a:
.ifdef ARM
    bx lr
.else
    ret
.endif
