# Defines _foo and an entry point.
	.text
	.globl	_start
_start:
	retl
	.data
	.globl	_foo
_foo:
	.long	42
.subsections_via_symbols
