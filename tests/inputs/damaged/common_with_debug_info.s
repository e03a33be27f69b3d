# A function and a common symbol; assembled with -g for DWARF line
# information.
	.text
	.globl	_main
_main:
	retq
	.comm	_c, 4, 2
	.subsections_via_symbols
