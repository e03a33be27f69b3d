# A non-lazy pointer to data of this file only, like nlp_local.s.
	.text
	.globl	_local_user_b
_local_user_b:
	movl	L_own$non_lazy_ptr, %eax
	retl
	.data
_own:
	.long	5
	.section	__DATA,__nl_symbol_ptr,non_lazy_symbol_pointers
L_own$non_lazy_ptr:
	.indirect_symbol	_own
	.long	_own
.subsections_via_symbols
