# No .subsections_via_symbols: the object's atoms are chained by follow-ons.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_first
	.p2align	4
_first:
	leaq	L_table(%rip), %rax
	movslq	(%rax,%rdi,4), %rcx
	addq	%rax, %rcx
	jmpq	*%rcx
	.p2align	2
L_table:
	.data_region jt32
	.long	L_case0-L_table
	.long	L_case1-L_table
	.end_data_region
L_case0:
	retq
L_case1:
	retq
	.globl	_second
_second:
	callq	_first
	retq
_third:
	retq

	.section	__DATA,__data
	.globl	_data_one
_data_one:
	.quad	_second
_data_two:
	.quad	1
