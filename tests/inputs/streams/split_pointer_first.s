# Two words in __TEXT,__const of an armv7 library: a pointer to data, then a difference of two labels.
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
	.long	_data
	.long	_code - _name

	.section	__TEXT,__cstring,cstring_literals
_name:
	.asciz	"words"

	.section	__DATA,__data
	.globl	_data
	.p2align	2
_data:
	.long	7
	.subsections_via_symbols
