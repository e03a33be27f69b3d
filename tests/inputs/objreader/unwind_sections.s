# Sections that are read as debugging information: compiler-written compact
# unwind entries and a DWARF section, beside a function.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_fn
_fn:
	retq
	.section	__KA,__compact_unwind,regular,debug
	.p2align	3
	.quad	_fn
	.long	1
	.long	0x02000000
	.quad	0
	.quad	0
	.section	__DWARF,__debug_str,regular,debug
	.asciz	"fn.c"
	.subsections_via_symbols
