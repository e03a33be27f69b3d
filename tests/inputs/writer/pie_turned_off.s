# Code that stores an absolute address, which turns a PIE's position
# independence off (from 10.7 on), and an initializer with no relocation
# that holds the image's first address.
    .text
    .globl _main
_main:
    movabsq $_main, %rax
    ret
    .section __DATA,__mod_init_func,mod_init_funcs
    .p2align 3
    .quad 0x100000000
    .subsections_via_symbols
