# A resolver function of an i386 dylib.
	.section __TEXT,__text,regular,pure_instructions
	.globl _pick
	.symbol_resolver _pick
_pick:
	xorl %eax, %eax
	retl
.subsections_via_symbols
