# x86_64 thread-local references with and without an addend, to a variable
# defined elsewhere.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_f
_f:
	movq	_tv@TLVP+16(%rip), %rdi
	movq	_tv@TLVP(%rip), %rdi
	retq
	.subsections_via_symbols
