# A function with a compiler-written compact unwind record whose encoding is
# ENCODING (a frameless leaf by default).
.ifndef ENCODING
	.set	ENCODING, 0x02000000
.endif
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_main
_main:
	retq
	.section	__KA,__compact_unwind,regular,debug
	.p2align	3
	.quad	_main
	.long	1
	.long	ENCODING
	.quad	0
	.quad	0
	.subsections_via_symbols
