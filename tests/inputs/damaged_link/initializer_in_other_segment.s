# An initializer whose function lies in code of a segment other than __TEXT
# (the fuzzed object named its __text section's segment "__T\xf1XT").
    .section __CODE,__text,regular,pure_instructions
    .globl _init
_init:
    retq
    .section __DATA,__mod_init_func,mod_init_funcs
    .p2align 3
    .quad _init
    .subsections_via_symbols
