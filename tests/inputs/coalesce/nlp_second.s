# Another non-lazy pointer to _foo.
	.text
	.globl	_second
_second:
	movl	L_foo$non_lazy_ptr, %eax
	ret
	.section	__DATA,__nl_symbol_ptr,non_lazy_symbol_pointers
L_foo$non_lazy_ptr:
	.indirect_symbol	_foo
	.long	0
.subsections_via_symbols
