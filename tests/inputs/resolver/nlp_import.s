# _user_e loads _missing through a non-lazy pointer in __IMPORT,__pointers,
# like the one of nlp_pic.s.
	.text
	.globl	_user_e
_user_e:
	movl	L_missing$non_lazy_ptr, %eax
	retl
	.section	__IMPORT,__pointers,non_lazy_symbol_pointers
L_missing$non_lazy_ptr:
	.indirect_symbol	_missing
	.long	0
.subsections_via_symbols
