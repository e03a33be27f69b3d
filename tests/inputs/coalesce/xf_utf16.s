# A constant-string object of the UTF-16 string "abc".
	.section	__TEXT,__ustring
l_abc:
	.short	97, 98, 99, 0
	.section	__DATA,__xfstring
	.p2align	3
	.quad	___XFConstantStringClassReference
	.long	2000
	.space	4
	.quad	l_abc
	.quad	3
.subsections_via_symbols
