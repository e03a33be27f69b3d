# A terminator table of a pointer and a half (4-byte pointers).
	.section __TEXT,__text,regular,pure_instructions
	.globl _start
_start:
	retl
	.section __DATA,__mod_term_func,mod_term_funcs
	.p2align 2
	.long _start
	.short 0
	.subsections_via_symbols
