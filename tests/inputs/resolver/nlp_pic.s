# Two functions load _missing position-independently through one non-lazy
# pointer in __IMPORT,__pointers; nothing refers to _missing directly.
	.text
	.globl	_main
_main:
	calll	_user_a
	retl
	.globl	_user_a
_user_a:
	calll	L0$pb
L0$pb:
	popl	%eax
	movl	L_missing$non_lazy_ptr-L0$pb(%eax), %eax
	retl
	.globl	_user_b
_user_b:
	calll	L1$pb
L1$pb:
	popl	%eax
	movl	L_missing$non_lazy_ptr-L1$pb(%eax), %eax
	retl
	.section	__IMPORT,__pointers,non_lazy_symbol_pointers
L_missing$non_lazy_ptr:
	.indirect_symbol	_missing
	.long	0
.subsections_via_symbols
