# An initializer pointer with no relocation: the loader would not slide it
# with the image (the fuzzed object's section type had turned data words
# without relocations into initializers). WIDE: 8-byte pointers.
    .section __DATA,__mod_init_func,mod_init_funcs
    .if WIDE
    .p2align 3
    .quad 0
    .else
    .p2align 2
    .long 0
    .endif
    .subsections_via_symbols
