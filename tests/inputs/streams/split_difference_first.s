# Two words in __TEXT,__const of an armv7 library: a difference of two labels, then a pointer to data.
# LLVM writes the relocations in descending address order, so the linker
# meets the fixups of the second word first.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_code
	.p2align	2
_code:
	bx	lr

	.section	__TEXT,__const
	.globl	_words
	.p2align	2
_words:
	.long	_code - _name
	.long	_data

	.section	__TEXT,__cstring,cstring_literals
_name:
	.asciz	"words"

	.section	__DATA,__data
	.globl	_data
	.p2align	2
_data:
	.long	7
	.subsections_via_symbols
