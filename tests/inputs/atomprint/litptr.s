# Literal pointers that point at ordinary data rather than at C strings.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_f
_f:
	retl
	.section	__DATA,__data
Ld:
	.long	5
	.section	__DATA,__const_ptrs,literal_pointers
	.long	Ld
	.long	Ld
	.subsections_via_symbols
