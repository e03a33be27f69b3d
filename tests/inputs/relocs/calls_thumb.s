@ Calls from Thumb code, one 6-byte function per case, so that the call
@ sites alternate between 0 and 2 mod 4 (th0_ and th2_): bl and blx as
@ written, to an ARM callee and to Thumb callees at 0 and 2 mod 4
@ (calls_callees.s), and plain b.w to the Thumb callees.
	.syntax unified
	.section	__TEXT,__text,regular,pure_instructions
	.p2align	2
	.code	16
	.globl	_th0_bl_arm
	.thumb_func	_th0_bl_arm
_th0_bl_arm:
	bl	_arm
	bx	lr
	.globl	_th2_bl_arm
	.thumb_func	_th2_bl_arm
_th2_bl_arm:
	bl	_arm
	bx	lr
	.globl	_th0_bl_t0
	.thumb_func	_th0_bl_t0
_th0_bl_t0:
	bl	_t0
	bx	lr
	.globl	_th2_bl_t0
	.thumb_func	_th2_bl_t0
_th2_bl_t0:
	bl	_t0
	bx	lr
	.globl	_th0_bl_t2
	.thumb_func	_th0_bl_t2
_th0_bl_t2:
	bl	_t2
	bx	lr
	.globl	_th2_bl_t2
	.thumb_func	_th2_bl_t2
_th2_bl_t2:
	bl	_t2
	bx	lr
	.globl	_th0_blx_arm
	.thumb_func	_th0_blx_arm
_th0_blx_arm:
	blx	_arm
	bx	lr
	.globl	_th2_blx_arm
	.thumb_func	_th2_blx_arm
_th2_blx_arm:
	blx	_arm
	bx	lr
	.globl	_th0_blx_t0
	.thumb_func	_th0_blx_t0
_th0_blx_t0:
	blx	_t0
	bx	lr
	.globl	_th2_blx_t0
	.thumb_func	_th2_blx_t0
_th2_blx_t0:
	blx	_t0
	bx	lr
	.globl	_th0_blx_t2
	.thumb_func	_th0_blx_t2
_th0_blx_t2:
	blx	_t2
	bx	lr
	.globl	_th2_blx_t2
	.thumb_func	_th2_blx_t2
_th2_blx_t2:
	blx	_t2
	bx	lr
	.globl	_th0_b_t0
	.thumb_func	_th0_b_t0
_th0_b_t0:
	b.w	_t0
	bx	lr
	.globl	_th2_b_t0
	.thumb_func	_th2_b_t0
_th2_b_t0:
	b.w	_t0
	bx	lr
	.globl	_th0_b_t2
	.thumb_func	_th0_b_t2
_th0_b_t2:
	b.w	_t2
	bx	lr
	.globl	_th2_b_t2
	.thumb_func	_th2_b_t2
_th2_b_t2:
	b.w	_t2
	bx	lr
	.subsections_via_symbols
