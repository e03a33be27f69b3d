# Uses a name the dylib made from lib.s keeps to itself.
    .section __DATA,__data
    .globl _ptr
_ptr:
    .quad _local
.subsections_via_symbols
