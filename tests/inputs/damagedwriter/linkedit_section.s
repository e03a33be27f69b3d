# An object section in segment __LINKEDIT: it becomes the first section of
# the output's __LINKEDIT, ahead of the linker's own tables.
    .text
    .globl _start
_start:
.ifdef ARM
    .p2align 2
    bx lr
.else
    ret
.endif
    .section __LINKEDIT,__stuff
    .long 0x44332211, 0x88776655, 0xccbbaa99, 0x00ffeedd
