# A resolver function that only its own image can see, and the
# implementation it picks (2x + 1).
	.section __TEXT,__text,regular,pure_instructions
	.private_extern _pick
	.symbol_resolver _pick
_pick:
	leaq _impl(%rip), %rax
	ret
_impl:
	leal 1(%rdi,%rdi), %eax
	ret
.subsections_via_symbols
