# The entry point in code of a segment other than __TEXT (the fuzzed object
# named its __text section's segment "c_TEXT").
    .section c_TEXT,__text,regular,pure_instructions
    .globl _main
_main:
    xorl %eax, %eax
    retq
    .subsections_via_symbols
