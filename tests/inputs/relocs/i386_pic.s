# i386 relocations from hand-written code: position-independent references
# through the L0$pb label (differences with pairs), absolute and pc-relative
# ordinary and scattered references, 8- and 16-bit fields, a thread-local
# variable and a call into a function of another section.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_get
_get:
	calll	L0$pb
L0$pb:
	popl	%eax
	movl	_g-L0$pb(%eax), %ecx
	movl	_g+4-L0$pb(%eax), %ecx
	leal	L_.str-L0$pb(%eax), %edx
	movl	L_ext$non_lazy_ptr-L0$pb(%eax), %eax
	movl	_local_data-L0$pb(%eax), %eax
	calll	_ext_fn
	calll	_local_fn
	calll	_local_fn+2
	jmp	_weak_fn
	movl	_g, %eax
	movl	_g+8, %eax
	movl	_local_data+4, %eax
	jecxz	_ext_fn
	movl	_tv@TLVP, %eax
	calll	L_inner+2
	movl	L_inner+2, %eax
	calll	___dtrace_probe$prov$fire$v1$696e74
	calll	___dtrace_isenabled$prov$fire$v1
	retl
_local_fn:
	nop
	nop
	retl
	.globl	_weak_fn
	.weak_definition _weak_fn
_weak_fn:
	retl

	.section	__TEXT,__other,regular,pure_instructions
	.globl	_other
_other:
	nop
	nop
L_inner:
	nop
	nop
	nop
	retl

	.section	__TEXT,__cstring,cstring_literals
L_.str:
	.asciz	"hello"

	.section	__DATA,__data
	.globl	_g
	.p2align	2
_g:
	.long	1
	.long	2
	.long	3
_local_data:
	.long	_g
	.long	_g+4
	.long	_ext_fn
	.long	_ext_fn+12
	.long	_get - _local_fn
	.long	L_.str
	.long	_local_fn
	.long	_weak_fn
	.short	_local_fn - _get
	.short	_ext_fn
	.short	_get
	.p2align	2
	.long	___dtrace_stability$prov$v1$1_0_0

	.section	__IMPORT,__pointers,non_lazy_symbol_pointers
L_ext$non_lazy_ptr:
	.indirect_symbol	_ext_data
	.long	0

	.section	__DATA,__thread_vars,thread_local_variables
	.globl	_tv
_tv:
	.long	__tlv_bootstrap
	.long	0
	.long	_tv$tlv$init
	.section	__DATA,__thread_data,thread_local_regular
_tv$tlv$init:
	.long	7
	.subsections_via_symbols
