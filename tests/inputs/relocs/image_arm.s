@ The third object of the ARM test images: ARM and Thumb code calling each
@ other and into the clang-made objects (plain bl that must become blx where
@ the instruction set changes), movw/movt pairs absolute and pc-relative,
@ and pointers and differences in data.
	.syntax unified
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_arm_entry
	.p2align	2
	.code	32
_arm_entry:
	bl	_thumb_leaf
	blx	_thumb_leaf
	bl	_arm_leaf
	bl	_arm_leaf+4
	bl	_b_one
	movw	r0, :lower16:(_prog_data-(LA+8))
	movt	r0, :upper16:(_prog_data-(LA+8))
LA:
	add	r0, pc, r0
	movw	r1, :lower16:_a_global
	movt	r1, :upper16:_a_global
	movw	r2, :lower16:(_prog_data+4)
	movt	r2, :upper16:(_prog_data+4)
	movw	r3, :lower16:_thumb_leaf
	movt	r3, :upper16:_thumb_leaf
	bx	lr

	.globl	_thumb_entry
	.p2align	1
	.code	16
	.thumb_func	_thumb_entry
_thumb_entry:
	bl	_thumb_leaf
	blx	_arm_leaf
	nop
	blx	_arm_leaf
	bl	_arm_leaf
	bl	_b_two
	movw	r0, :lower16:(_prog_data-(LT+4))
	movt	r0, :upper16:(_prog_data-(LT+4))
LT:
	add	r0, pc
	movw	r1, :lower16:_b_data
	movt	r1, :upper16:_b_data
	movw	r2, :lower16:(_prog_data+8)
	movt	r2, :upper16:(_prog_data+8)
	bx	lr

	.section	__TEXT,__other,regular,pure_instructions
	.globl	_arm_leaf
	.p2align	2
	.code	32
_arm_leaf:
	nop
	nop
	bx	lr
	.globl	_thumb_leaf
	.p2align	1
	.code	16
	.thumb_func	_thumb_leaf
_thumb_leaf:
	bx	lr

	.section	__DATA,__data
	.globl	_prog_data
	.p2align	2
_prog_data:
	.long	_thumb_leaf
	.long	_arm_leaf
	.long	_thumb_leaf - _prog_data
	.long	_arm_leaf - _prog_data
	.long	_prog_data+8
	.long	_b_one
	.long	_a_ptrs+4
	.long	_thumb_entry
	.long	_thumb_leaf+2
	.subsections_via_symbols
