# _third loads _foo position-independently through a non-lazy pointer: the
# reference to the pointer is bound by content.
	.text
	.globl	_third
_third:
	calll	L0$pb
L0$pb:
	popl	%eax
	movl	L_foo$non_lazy_ptr-L0$pb(%eax), %eax
	retl
	.section	__DATA,__nl_symbol_ptr,non_lazy_symbol_pointers
L_foo$non_lazy_ptr:
	.indirect_symbol	_foo
	.long	0
.subsections_via_symbols
