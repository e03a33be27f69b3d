# A resolver function that nothing in the image calls, and a main.
	.section __TEXT,__text,regular,pure_instructions
	.globl _pick
	.symbol_resolver _pick
_pick:
	leaq _impl(%rip), %rax
	ret
_impl:
	ret
	.globl _main
_main:
	xorl %eax, %eax
	ret
.subsections_via_symbols
