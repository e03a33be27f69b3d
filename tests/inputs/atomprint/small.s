# A small object for the atom listing: code with a call, a string reference
# and a GOT load; pointer data with an addend and a weak reference; an
# anonymous 8-byte literal and an unlabelled start of a data section.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_main_fn
	.p2align	4
_main_fn:
	pushq	%rbp
	movq	%rsp, %rbp
	callq	_helper
	leaq	L_.str(%rip), %rax
	movq	_ext@GOTPCREL(%rip), %rcx
	popq	%rbp
	retq

	.globl	_helper
	.private_extern	_helper
_helper:
	retq

	.globl	_kept
	.no_dead_strip	_kept
	.weak_definition	_kept
_kept:
	retq

	.section	__TEXT,__cstring,cstring_literals
L_.str:
	.asciz	"hello"

	.section	__TEXT,__literal8,8byte_literals
	.p2align	3
L_lit8:
	.long	1
	.long	2

	.section	__DATA,__const
	.p2align	3
	.quad	7
	.globl	_after
_after:
	.quad	8

	.section	__DATA,__data
	.globl	_ptrs
	.p2align	3
_ptrs:
	.quad	_helper+8
	.quad	_ext
	.quad	_weakext
	.weak_reference	_weakext

.subsections_via_symbols
