# Data that holds differences to the label of a symbol stub of _puts: the
# assembler writes both as a SUBTRACTOR naming _d and an UNSIGNED naming the
# stub section's local label, so the difference is to _puts itself.
    .section __TEXT,__text,regular,pure_instructions
    .globl _d
_d:
    retq
    .section __TEXT,__stubs,symbol_stubs,pure_instructions,6
lstub:
    .indirect_symbol _puts
    .byte 0xff, 0x25, 0, 0, 0, 0
    .section __DATA,__data
    .globl _w
_w:
    .quad lstub - _d
    .subsections_via_symbols
