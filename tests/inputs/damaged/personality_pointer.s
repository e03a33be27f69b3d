# An i386 function whose CIE reaches its personality routine through a
# non-lazy pointer to the external _p.
	.text
	.globl	_f
_f:
	.cfi_startproc
	.cfi_personality 0x9b, L_p$non_lazy_ptr
	retl
	.cfi_endproc
	.section	__IMPORT,__pointers,non_lazy_symbol_pointers
L_p$non_lazy_ptr:
	.indirect_symbol _p
	.long	0
	.subsections_via_symbols
