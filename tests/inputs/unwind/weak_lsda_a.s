# The first of two definitions of the weak function _f, each with its own
# LSDA (see weak_lsda_b.s). Named first, this one wins.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_main
_main:
	.cfi_startproc
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	callq	_f
	popq	%rbp
	retq
	.cfi_endproc

	.globl	_f
	.weak_definition	_f
_f:
	.cfi_startproc
	.cfi_personality 155, ___gxx_personality_v0
	.cfi_lsda 16, Lexception0
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	movl	$1, %eax
	popq	%rbp
	retq
	.cfi_endproc

	.section	__TEXT,__gcc_except_tab
	.p2align	2
GCC_except_table0:
Lexception0:
	.byte	0xff, 0xff, 0x01, 0x00
	.subsections_via_symbols
