# A constant-string object of the C string "abc".
	.section	__TEXT,__cstring,cstring_literals
L_abc:
	.asciz	"abc"
	.section	__DATA,__xfstring
	.p2align	3
	.quad	___XFConstantStringClassReference
	.long	1992
	.space	4
	.quad	L_abc
	.quad	3
.subsections_via_symbols
