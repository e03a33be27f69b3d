# An initializer pointer to a function the object does not define: with
# -undefined dynamic_lookup it would be bound at load time, but the loader
# runs only initializers of the image itself (the fuzzed object's initializer
# named a symbol whose name the damage had emptied).
    .section __DATA,__mod_init_func,mod_init_funcs
    .p2align 3
    .quad _elsewhere
    .section __DATA,__mod_term_func,mod_term_funcs
    .p2align 3
    .quad _elsewhere_too
    .subsections_via_symbols
