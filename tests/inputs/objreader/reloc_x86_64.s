# One or more of every x86_64 relocation type, in extern and non-extern forms.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_func
	.p2align	4
_func:
	callq	_external_fn
	movq	_external_data@GOTPCREL(%rip), %rax
	pushq	_external_data@GOTPCREL(%rip)
	movl	_global_data(%rip), %eax
	movl	_global_data+4(%rip), %eax
	movb	$1, _global_data(%rip)
	movw	$1, _global_data(%rip)
	movl	$1, _global_data(%rip)
	movq	_tlv_var@TLVP(%rip), %rdi
	leaq	L_.str(%rip), %rsi
	movb	$1, L_.str+1(%rip)
	movw	$1, L_.str(%rip)
	movl	$1, L_.str+2(%rip)
	callq	___dtrace_probe$myprov$fire$v1$696e74
	callq	___dtrace_isenabled$myprov$fire$v1
	jmp	L_jt
L_jt:
	.data_region jt32
	.long	L_case0-L_jt
	.long	L_case1-L_jt
	.end_data_region
L_case0:
	retq
L_case1:
	retq
	.globl	_other
	.weak_definition _other
_other:
	callq	_other
	callq	_func
	retq

	.section	__TEXT,__cstring,cstring_literals
L_.str:
	.asciz	"hello"

	.section	__DATA,__data
	.globl	_global_data
	.p2align	3
_global_data:
	.quad	0
	.quad	0
	.globl	_ptrs
_ptrs:
	.quad	_external_fn
	.quad	_external_fn+8
	.long	_global_data
	.quad	_func - _other
	.long	_func - _other
	.quad	L_.str
	.long	L_.str+3
	.quad	___dtrace_stability$myprov$v1$1_0_0
	.long	_external_data@GOTPCREL

	.section	__DATA,__thread_vars,thread_local_variables
	.globl	_tlv_var
_tlv_var:
	.quad	__tlv_bootstrap
	.quad	0
	.quad	_tlv_var$tlv$init
	.section	__DATA,__thread_data,thread_local_regular
_tlv_var$tlv$init:
	.long	7
	.subsections_via_symbols
