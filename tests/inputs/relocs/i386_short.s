# i386 branches with 1- and 2-byte displacements (jecxz, and jmp in 16-bit
# code) to an undefined function and back into an earlier section, so that
# the stored displacements are negative.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_early
_early:
	nop
	nop
	nop
	retl
	.section	__TEXT,__later,regular,pure_instructions
	.globl	_f
_f:
	jecxz	_early
	jecxz	_ext_fn
	.code16
	jmp	_ext_fn
	jmp	_early
	.code32
	retl
	.subsections_via_symbols
