# A resolver function that only its own image can see, and the
# implementation it picks (2x + 1).
	.section __TEXT,__text,regular,pure_instructions
	.private_extern _pick
	.symbol_resolver _pick
_pick:
	calll L0
L0:
	popl %eax
	leal _impl-L0(%eax), %eax
	retl
_impl:
	movl 4(%esp), %eax
	leal 1(%eax,%eax), %eax
	retl
.subsections_via_symbols
