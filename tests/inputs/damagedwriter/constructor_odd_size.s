# A __TEXT,__constructor table (initializer pointers by name) of a pointer
# and a half.
	.section __TEXT,__text,regular,pure_instructions
	.globl _start
_start:
	retq
	.section __TEXT,__constructor
	.p2align 3
	.quad _start
	.long 0
	.subsections_via_symbols
