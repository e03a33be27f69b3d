# An i386 function that calls a resolver function of its own file.
	.text
	.globl	_f
_f:
	calll	_r
	retl
	.globl	_r
	.symbol_resolver _r
_r:
	retl
	.subsections_via_symbols
