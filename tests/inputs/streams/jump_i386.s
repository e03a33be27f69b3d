# i386 position-independent code with a jump table inside the function (the
# form clang gives a -O2 switch), and internal pointers.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_dispatch
	.p2align	4, 0x90
_dispatch:
	calll	L0$pb
L0$pb:
	popl	%ecx
	movl	4(%esp), %eax
	cmpl	$3, %eax
	ja	LBB0_5
	movl	LJTI0_0-L0$pb(%ecx,%eax,4), %eax
	addl	%ecx, %eax
	jmpl	*%eax
LBB0_1:
	movl	$10, %eax
	retl
LBB0_2:
	movl	$20, %eax
	retl
LBB0_3:
	movl	$30, %eax
	retl
LBB0_4:
	movl	_g-L0$pb(%ecx), %eax
	retl
LBB0_5:
	xorl	%eax, %eax
	retl
	.p2align	2, 0x90
	.data_region jt32
.set L0_0_set_1, LBB0_1-L0$pb
.set L0_0_set_2, LBB0_2-L0$pb
.set L0_0_set_3, LBB0_3-L0$pb
.set L0_0_set_4, LBB0_4-L0$pb
LJTI0_0:
	.long	L0_0_set_1
	.long	L0_0_set_2
	.long	L0_0_set_3
	.long	L0_0_set_4
	.end_data_region

	.globl	_other
	.p2align	4, 0x90
_other:
	movl	$1, %eax
	retl

	.section	__DATA,__data
	.globl	_g
	.p2align	2
_g:
	.long	7
	.globl	_fptrs
	.p2align	2
_fptrs:
	.long	_dispatch
	.long	_other
	.long	_g

	.subsections_via_symbols
