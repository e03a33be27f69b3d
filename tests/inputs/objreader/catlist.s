# An Objective-C 2 category list and image info, beside a function.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_category_owner
_category_owner:
	.byte	0xc3
	.section	__DATA,__objc_catlist,regular,no_dead_strip
	.p2align	3
	.quad	0
	.section	__DATA,__objc_imageinfo,regular,no_dead_strip
	.long	0
	.long	2
	.subsections_via_symbols
