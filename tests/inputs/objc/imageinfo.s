# One function and, when FLAGS is defined, Objective-C image info with those
# flags (2: supports garbage collection, 6: requires it).
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_function
	.p2align	2
_function:
	.long	0
.ifdef FLAGS
	.section	__DATA,__objc_imageinfo,regular,no_dead_strip
	.long	0
	.long	FLAGS
.endif
	.subsections_via_symbols
