@ Thumb blx at a place that is not a multiple of 4: the destination is
@ counted from the place + 4 rounded down to a multiple of 4. And an ARM
@ call to an undefined function + 8.
	.syntax unified
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_t
	.p2align	1
	.code	16
	.thumb_func	_t
_t:
	nop
	blx	_a
	nop
	nop
	blx	_ext
	bx	lr
	.section	__TEXT,__other,regular,pure_instructions
	.globl	_a
	.p2align	2
	.code	32
_a:
	bl	_ext+8
	bx	lr
	.subsections_via_symbols
