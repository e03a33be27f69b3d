# __DATA ends with 2 bytes of zero-fill, which take address space but no file
# space: the file offsets that follow fall 2 bytes behind the addresses.
    .text
    .p2align 2
    .globl _main
_main:
    .long 0
    .data
    .globl _value
    .p2align 2
_value:
    .long 5
    .zerofill __DATA,__bss,_buffer,2,0
    .subsections_via_symbols
