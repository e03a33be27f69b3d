	.section	__TEXT,__text,regular,pure_instructions
	.syntax unified
	.p2align	1
	.globl	_thumb_fn
	.thumb_func	_thumb_fn
	.thumb
_thumb_fn:
	bx	lr
	.globl	_thumb_fn2
	.thumb_func	_thumb_fn2
_thumb_fn2:
	bx	lr
	.arm
	.globl	_arm_fn
_arm_fn:
	bx	lr
	.subsections_via_symbols
