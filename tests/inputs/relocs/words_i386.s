# A fourth object for the i386 test images: data words of 16 and 32 bits,
# differences and plain pointers, with and without offsets, to symbols of this
# file and of the clang-made objects; and 1- and 2-byte pc-relative branches
# with offsets, which take scattered relocations.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_words_code
_words_code:
	jecxz	_words_fn+1
	jecxz	_words_fn
	.code16
	jmp	_words_fn+1
	.code32
	retl

	.section	__TEXT,__other,regular,pure_instructions
	.globl	_words_fn
_words_fn:
	nop
	nop
	retl

	.section	__DATA,__const
	.globl	_words_y
	.p2align	2
_words_y:
	.long	1
	.long	2
_words_local:
	.long	3

	.section	__DATA,__data
	.globl	_words_x
	.p2align	2
_words_x:
	.long	_words_y - _words_x
	.short	_words_y - _words_x
	.short	_words_y + 4 - _words_x
	.short	_words_local - _words_x
	.short	_words_code - _words_fn
	.long	_words_fn
	.short	_words_fn
	.short	_b_one
	.long	_words_y + 4
	.long	_b_data + 2
	.subsections_via_symbols
