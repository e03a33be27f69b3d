@ The callees of calls_arm.s and calls_thumb.s: an ARM function, and two
@ 2-byte Thumb functions at 0 and 2 mod 4.
	.syntax unified
	.section	__TEXT,__text,regular,pure_instructions
	.p2align	2
	.code	32
	.globl	_arm
_arm:
	bx	lr
	.code	16
	.globl	_t0
	.thumb_func	_t0
_t0:
	bx	lr
	.globl	_t2
	.thumb_func	_t2
_t2:
	bx	lr
	.subsections_via_symbols
