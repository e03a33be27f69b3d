# i386 compact unwind entries: the one with an offset from its symbol is
# relocated by a scattered relocation, which names no symbol.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_f
_f:
	.space 0x20, 0x90
	.section	__KA,__compact_unwind,regular,debug
	.p2align	2
	.long	_f+0x10
	.long	0x10
	.long	0x02020000
	.long	0
	.long	0
	.long	_f
	.long	0x10
	.long	0x02010000
	.long	0
	.long	0
	.subsections_via_symbols
