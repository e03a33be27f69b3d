# An image-info section longer than its 8-byte record: the reader warns and
# goes on.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_f
_f:
	retq

	.section	__DATA,__objc_imageinfo,regular,no_dead_strip
	.long	0
	.long	0
	.long	0
	.long	0

.subsections_via_symbols
