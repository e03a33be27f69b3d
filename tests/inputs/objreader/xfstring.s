# A constant-string object: its class pointer binds by name, its string
# pointer by the address of the string.
	.section	__TEXT,__cstring,cstring_literals
	.globl	_text
_text:
	.asciz	"xf"
	.section	__DATA,__xfstring
	.p2align	3
	.quad	___ConstantStringClass
	.quad	1992
	.quad	_text
	.quad	2
	.subsections_via_symbols
