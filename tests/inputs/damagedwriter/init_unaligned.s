# An initializer table at an address that is not a multiple of the pointer
# size: the table's own alignment is a byte, and the data before it is odd.
	.section __TEXT,__text,regular,pure_instructions
	.globl _main
_main:
	retq
	.section __DATA,__data
	.byte 1
	.section __DATA,__mod_init_func,mod_init_funcs
	.quad _main
	.subsections_via_symbols
