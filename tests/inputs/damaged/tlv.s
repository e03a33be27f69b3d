# A thread-local variable read through its descriptor. TEMPLATE names what
# the descriptor's template reference points at: the variable's initial
# value (well formed), an external symbol, or ordinary data of this file.
# With UNREAD defined nothing reads the variable: the descriptor alone makes
# the file thread-local.
	.set	TEMPLATE_OWN, 0
	.set	TEMPLATE_EXTERNAL, 1
	.set	TEMPLATE_DATA, 2
.ifndef TEMPLATE
	.set	TEMPLATE, TEMPLATE_OWN
.endif
	.text
	.globl	_main
_main:
.ifndef UNREAD
	movq	_v@TLVP(%rip), %rdi
	callq	*(%rdi)
	movl	(%rax), %eax
.endif
	retq

	.section	__DATA,__thread_vars,thread_local_variables
	.globl	_v
_v:
	.quad	__tlv_bootstrap
	.quad	0
.if TEMPLATE == TEMPLATE_EXTERNAL
	.quad	_elsewhere
.elseif TEMPLATE == TEMPLATE_DATA
	.quad	_plain
.else
	.quad	_v$tlv$init
.endif
	.section	__DATA,__thread_data,thread_local_regular
_v$tlv$init:
	.long	7
	.section	__DATA,__data
_plain:
	.long	3
	.subsections_via_symbols
