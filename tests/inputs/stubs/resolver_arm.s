@ A resolver function of an ARM dylib.
	.section __TEXT,__text,regular,pure_instructions
	.globl _pick
	.symbol_resolver _pick
	.align 2
_pick:
	bx lr
.subsections_via_symbols
