# A non-lazy pointer to _foo.
	.section	__DATA,__nl_symbol_ptr,non_lazy_symbol_pointers
L_foo$non_lazy_ptr:
	.indirect_symbol	_foo
	.long	0
.subsections_via_symbols
