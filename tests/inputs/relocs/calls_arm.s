@ Calls from ARM code, one function per case: bl and blx as written, to an
@ ARM callee and to Thumb callees at 0 and 2 mod 4 (calls_callees.s), and a
@ plain b to the ARM callee.
	.syntax unified
	.section	__TEXT,__text,regular,pure_instructions
	.p2align	2
	.code	32
	.globl	_arm_bl_arm
_arm_bl_arm:
	bl	_arm
	bx	lr
	.globl	_arm_bl_t0
_arm_bl_t0:
	bl	_t0
	bx	lr
	.globl	_arm_bl_t2
_arm_bl_t2:
	bl	_t2
	bx	lr
	.globl	_arm_blx_arm
_arm_blx_arm:
	blx	_arm
	bx	lr
	.globl	_arm_blx_t0
_arm_blx_t0:
	blx	_t0
	bx	lr
	.globl	_arm_blx_t2
_arm_blx_t2:
	blx	_t2
	bx	lr
	.globl	_arm_b_arm
_arm_b_arm:
	b	_arm
	bx	lr
	.subsections_via_symbols
