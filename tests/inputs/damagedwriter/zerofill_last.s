# Zero-fill data after the last section with bytes in __DATA: it keeps no
# file space.
	.section __TEXT,__text,regular,pure_instructions
	.globl _start
_start:
	retq
	.section __DATA,__data
	.globl _table
_table:
	.quad 0x1122334455667788
	.zerofill __DATA,__bss,_buffer,0x2000,4
	.subsections_via_symbols
