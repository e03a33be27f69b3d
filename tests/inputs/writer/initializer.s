# An initializer that is a global function of the image; WEAK: a global weak
# definition. WIDE: 8-byte pointers.
    .text
    .globl _initialize
.if WEAK
    .weak_definition _initialize
.endif
_initialize:
    ret
    .section __DATA,__mod_init_func,mod_init_funcs
.if WIDE
    .p2align 3
    .quad _initialize
.else
    .p2align 2
    .long _initialize
.endif
    .subsections_via_symbols
