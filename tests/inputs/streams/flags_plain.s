# A pointer to the same dylib data, imported without the weak flag.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_main
_main:
	retq

	.section	__DATA,__data
	.p2align	3
	.globl	_plain_ref
_plain_ref:
	.quad	_ext_data

	.subsections_via_symbols
