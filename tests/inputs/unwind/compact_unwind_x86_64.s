# Compiler-written compact unwind entries: two ranges for one function (given
# in reverse order), ranges with a gap and with an overlap, an entry that
# overrides the function's call frames, a personality and an LSDA, and
# personality bits that an object must not set.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_cu_pair
_cu_pair:
	.space	0x20, 0x90
	.globl	_cu_gap
_cu_gap:
	.space	0x20, 0x90
	.globl	_cu_overlap
_cu_overlap:
	.space	0x20, 0x90
	.globl	_cu_override
_cu_override:
	.cfi_startproc
	retq
	.cfi_endproc
	.globl	_cu_personality
_cu_personality:
	retq
	.globl	_cu_bits
_cu_bits:
	retq

	.section	__TEXT,__gcc_except_tab
	.p2align	2
Lexception0:
	.long	0

	.section	__KA,__compact_unwind,regular,debug
	.p2align	3
	.quad	_cu_pair+0x10
	.long	0x10
	.long	0x02020000
	.quad	0
	.quad	0

	.quad	_cu_pair
	.long	0x10
	.long	0x02010000
	.quad	0
	.quad	0

	.quad	_cu_gap
	.long	0x8
	.long	0x02010000
	.quad	0
	.quad	0

	.quad	_cu_gap+0x10
	.long	0x10
	.long	0x02010000
	.quad	0
	.quad	0

	.quad	_cu_overlap
	.long	0x18
	.long	0x02010000
	.quad	0
	.quad	0

	.quad	_cu_overlap+0x10
	.long	0x10
	.long	0x02010000
	.quad	0
	.quad	0

	.quad	_cu_override
	.long	1
	.long	0x02020000
	.quad	0
	.quad	0

	.quad	_cu_personality
	.long	1
	.long	0x02010000
	.quad	___gxx_personality_v0
	.quad	Lexception0

	.quad	_cu_bits
	.long	1
	.long	0x12010000
	.quad	0
	.quad	0
	.subsections_via_symbols
