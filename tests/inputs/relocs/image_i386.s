# The third object of the i386 test images: position-independent references
# through L0$pb, scattered references with offsets, calls into the clang-made
# objects, and differences in data.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_pic_get
_pic_get:
	calll	L0$pb
L0$pb:
	popl	%eax
	movl	_pic_data-L0$pb(%eax), %ecx
	movl	_pic_global+4-L0$pb(%eax), %ecx
	leal	_pic_fn-L0$pb(%eax), %edx
	calll	_pic_local+2
	calll	L_inner+2
	calll	_pic_fn
	calll	_b_one
	jmp	_pic_weak
	movl	_a_global, %eax
	movl	_pic_data+4, %eax
	retl

	.section	__TEXT,__other,regular,pure_instructions
	.globl	_pic_fn
_pic_fn:
	nop
	nop
L_inner:
	nop
	retl
_pic_local:
	nop
	nop
	retl
	.globl	_pic_weak
	.weak_definition _pic_weak
_pic_weak:
	retl

	.section	__DATA,__data
	.globl	_pic_global
	.p2align	2
_pic_global:
	.long	1
	.long	2
_pic_data:
	.long	_pic_global
	.long	_pic_global+4
	.long	_pic_fn - _pic_get
	.long	_pic_local - _pic_get
	.long	_b_one
	.long	_a_ptrs+4
	.long	_pic_weak
	.short	_pic_local - _pic_fn
	.short	0
	.subsections_via_symbols
