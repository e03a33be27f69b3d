# A table of string offsets relative to the table, as clang writes for a
# constant array of string pointers: each entry is a SUBTRACTOR naming the
# table followed by a section-based UNSIGNED into the string section.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_use
_use:
	leaq	_strings_table(%rip), %rax
	retq

	.section	__TEXT,__cstring,cstring_literals
L_.str:
	.asciz	"one"
L_.str.1:
	.asciz	"two"

	.section	__TEXT,__const
	.p2align	3
_strings_table:
	.long	L_.str-_strings_table
	.long	L_.str.1-_strings_table
	.quad	L_.str.1+1-_strings_table
	.subsections_via_symbols
