# A non-lazy pointer to _foo in a section of another name.
	.text
	.globl	_fourth
_fourth:
	movl	L_foo$non_lazy_ptr, %eax
	retl
	.section	__IMPORT,__pointers,non_lazy_symbol_pointers
L_foo$non_lazy_ptr:
	.indirect_symbol	_foo
	.long	0
.subsections_via_symbols
