# One atom of each kind whose hash has a known value.
	.section	__TEXT,__cstring,cstring_literals
L_abc:
	.asciz	"abc"
L_e9:
	.asciz	"\351"
	.section	__TEXT,__ustring
l_ab:
	.short	97, 98, 0
	.section	__DATA,__xfstring
	.p2align	3
L_xf_cstring:
	.quad	___XFConstantStringClassReference
	.long	1992
	.space	4
	.quad	L_abc
	.quad	3
L_xf_utf16:
	.quad	___XFConstantStringClassReference
	.long	2000
	.space	4
	.quad	l_ab
	.quad	2
.subsections_via_symbols
