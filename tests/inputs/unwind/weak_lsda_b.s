# The second definition of the weak function _f (see weak_lsda_a.s), which
# loses; data of this file points at its LSDA.
	.section	__TEXT,__text,regular,pure_instructions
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
	movl	$2, %eax
	popq	%rbp
	retq
	.cfi_endproc

	.section	__TEXT,__gcc_except_tab
	.p2align	2
GCC_except_table0:
Lexception0:
	.byte	0xff, 0xff, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00

	.section	__DATA,__data
	.globl	_table_ref
	.p2align	3
_table_ref:
	.quad	GCC_except_table0
	.subsections_via_symbols
