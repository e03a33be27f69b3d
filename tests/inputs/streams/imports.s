# Data of two dylibs reached through GOT loads and through pointers with
# addends; weak definitions that override a dylib's weak definitions.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_main
_main:
	movq	_ext_data@GOTPCREL(%rip), %rax
	movq	_ext_more@GOTPCREL(%rip), %rcx
	movl	(%rcx), %ecx
	addl	(%rax), %ecx
	movl	%ecx, %eax
	retq

	.section	__DATA,__data
	.p2align	3
	.globl	_ptrs
_ptrs:
	.quad	_ext_data
	.quad	_ext_data+8
	.quad	_ext_more-1
	.quad	_ext_more+64
	.quad	_second
	.quad	_own_weak

# Weakly defined here and weakly in the dylib.
	.globl	_wdef
	.weak_definition	_wdef
	.p2align	3
_wdef:
	.quad	1
# Strongly defined here, weakly in the dylib.
	.globl	_wstrong
	.p2align	3
_wstrong:
	.quad	2
# Weakly defined here only: its pointer gets a weak bind.
	.globl	_own_weak
	.weak_definition	_own_weak
	.p2align	3
_own_weak:
	.quad	3

	.subsections_via_symbols
