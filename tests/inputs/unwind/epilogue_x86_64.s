# Functions whose call-frame directives describe their epilogues too, as a
# compiler writes them: after the epilogue the rules are those at the return,
# and a block after a return restates the body's rules or brings them back
# with .cfi_restore_state. The compact encoding describes the body.
	.section	__TEXT,__text,regular,pure_instructions

# rbp frame saving nothing else; the epilogue puts the CFA back on rsp.
	.globl	_ep_frame_plain
_ep_frame_plain:
	.cfi_startproc
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	popq	%rbp
	.cfi_def_cfa %rsp, 8
	retq
	.cfi_endproc

# rbp frame saving rbx and r12, two returns; the block after the first
# return restates the frame.
	.globl	_ep_frame_two_returns
_ep_frame_two_returns:
	.cfi_startproc
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	pushq	%r12
	pushq	%rbx
	.cfi_offset %rbx, -32
	.cfi_offset %r12, -24
	testl	%edi, %edi
	je	1f
	popq	%rbx
	popq	%r12
	popq	%rbp
	.cfi_def_cfa %rsp, 8
	retq
1:
	.cfi_def_cfa %rbp, 16
	popq	%rbx
	popq	%r12
	popq	%rbp
	.cfi_def_cfa %rsp, 8
	retq
	.cfi_endproc

# Frameless, rbx then rbp pushed, two returns; each epilogue takes the CFA
# offset down, and the block between them restates it.
	.globl	_ep_frameless_two_returns
_ep_frameless_two_returns:
	.cfi_startproc
	pushq	%rbx
	.cfi_def_cfa_offset 16
	pushq	%rbp
	.cfi_def_cfa_offset 24
	.cfi_offset %rbx, -16
	.cfi_offset %rbp, -24
	testl	%edi, %edi
	je	1f
	popq	%rbp
	.cfi_def_cfa_offset 16
	popq	%rbx
	.cfi_def_cfa_offset 8
	retq
1:
	.cfi_def_cfa_offset 24
	popq	%rbp
	.cfi_def_cfa_offset 16
	popq	%rbx
	.cfi_def_cfa_offset 8
	retq
	.cfi_endproc

# Frameless, rbx pushed and 32 bytes allocated.
	.globl	_ep_frameless_stack
_ep_frameless_stack:
	.cfi_startproc
	pushq	%rbx
	.cfi_def_cfa_offset 16
	subq	$32, %rsp
	.cfi_def_cfa_offset 48
	.cfi_offset %rbx, -16
	addq	$32, %rsp
	.cfi_def_cfa_offset 16
	popq	%rbx
	.cfi_def_cfa_offset 8
	retq
	.cfi_endproc

# Frameless with a large stack: the size is read from the subq immediate of
# the prolog, not from the epilogue's rule.
	.globl	_ep_big_stack
_ep_big_stack:
	.cfi_startproc
	nop
	subq	$0x1000, %rsp
	.cfi_def_cfa_offset 0x1008
	addq	$0x1000, %rsp
	.cfi_def_cfa_offset 8
	retq
	.cfi_endproc

# rbp frame saving rbx; the epilogue restores the registers' rules and the
# block after the return brings the body's rules back.
	.globl	_ep_frame_remember
_ep_frame_remember:
	.cfi_startproc
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	pushq	%rbx
	pushq	%rax
	.cfi_offset %rbx, -24
	testl	%edi, %edi
	je	1f
	.cfi_remember_state
	popq	%rax
	popq	%rbx
	.cfi_restore %rbx
	popq	%rbp
	.cfi_restore %rbp
	.cfi_def_cfa %rsp, 8
	retq
1:
	.cfi_restore_state
	popq	%rax
	popq	%rbx
	popq	%rbp
	.cfi_def_cfa %rsp, 8
	retq
	.cfi_endproc

# Frameless, rbx pushed, with remember and restore.
	.globl	_ep_frameless_remember
_ep_frameless_remember:
	.cfi_startproc
	pushq	%rbx
	.cfi_def_cfa_offset 16
	.cfi_offset %rbx, -16
	testl	%edi, %edi
	je	1f
	.cfi_remember_state
	popq	%rbx
	.cfi_def_cfa_offset 8
	.cfi_restore %rbx
	retq
1:
	.cfi_restore_state
	popq	%rbx
	.cfi_def_cfa_offset 8
	retq
	.cfi_endproc

# Call arguments pushed at two different depths: the first fall of the CFA
# is no epilogue, and no one stack size describes the body.
	.globl	_ep_pushed_arguments
_ep_pushed_arguments:
	.cfi_startproc
	pushq	%rbx
	.cfi_def_cfa_offset 16
	.cfi_offset %rbx, -16
	pushq	$1
	.cfi_adjust_cfa_offset 8
	pushq	$2
	.cfi_adjust_cfa_offset 8
	callq	_ep_frame_plain
	addq	$16, %rsp
	.cfi_adjust_cfa_offset -16
	pushq	$3
	.cfi_adjust_cfa_offset 8
	callq	_ep_frame_plain
	addq	$8, %rsp
	.cfi_adjust_cfa_offset -8
	popq	%rbx
	.cfi_def_cfa_offset 8
	retq
	.cfi_endproc

# A constant pushed and popped inside the body: the CFA shrinks and grows
# again without a return between, which the rules of call arguments pushed
# for a call look the same as.
	.globl	_ep_pushed_constant
_ep_pushed_constant:
	.cfi_startproc
	pushq	%rbx
	.cfi_def_cfa_offset 16
	.cfi_offset %rbx, -16
	pushq	$1
	.cfi_adjust_cfa_offset 8
	popq	%rsi
	.cfi_adjust_cfa_offset -8
	pushq	$2
	.cfi_adjust_cfa_offset 8
	popq	%rdx
	.cfi_adjust_cfa_offset -8
	callq	_ep_frame_plain
	popq	%rbx
	.cfi_def_cfa_offset 8
	retq
	.cfi_endproc

# Two prologs that save different registers, one on each path.
	.globl	_ep_second_prolog
_ep_second_prolog:
	.cfi_startproc
	testl	%edi, %edi
	je	1f
	pushq	%rbx
	.cfi_def_cfa_offset 16
	.cfi_offset %rbx, -16
	popq	%rbx
	.cfi_def_cfa_offset 8
	retq
1:
	pushq	%r12
	.cfi_def_cfa_offset 16
	.cfi_offset %r12, -16
	popq	%r12
	.cfi_def_cfa_offset 8
	retq
	.cfi_endproc
	.subsections_via_symbols
