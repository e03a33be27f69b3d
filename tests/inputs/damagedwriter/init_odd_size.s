# An initializer table of a pointer and a half.
	.section __TEXT,__text,regular,pure_instructions
	.globl _start
_start:
	retq
	.section __DATA,__mod_init_func,mod_init_funcs
	.p2align 3
	.quad _start
	.long 0
	.subsections_via_symbols
