# _user_c loads _missing through a non-lazy pointer in __DATA,__nl_symbol_ptr;
# _user_d calls it directly.
	.text
	.globl	_user_c
_user_c:
	movl	L_missing$non_lazy_ptr, %eax
	retl
	.globl	_user_d
_user_d:
	calll	_missing
	retl
	.section	__DATA,__nl_symbol_ptr,non_lazy_symbol_pointers
L_missing$non_lazy_ptr:
	.indirect_symbol	_missing
	.long	0
.subsections_via_symbols
