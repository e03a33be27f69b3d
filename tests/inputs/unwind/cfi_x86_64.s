# Functions whose call-frame directives are written by hand (the assembler
# adds no epilogue rules), one per compact encoding of x86_64, and some that
# the compact encoding cannot describe.
	.section	__TEXT,__text,regular,pure_instructions

# rbp frame saving rbx and r12.
	.globl	_frame_rbx_r12
_frame_rbx_r12:
	.cfi_startproc
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	pushq	%rbx
	pushq	%r12
	.cfi_offset %rbx, -24
	.cfi_offset %r12, -32
	popq	%r12
	popq	%rbx
	popq	%rbp
	retq
	.cfi_endproc

# rbp frame saving nothing else.
	.globl	_frame_plain
_frame_plain:
	.cfi_startproc
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	popq	%rbp
	retq
	.cfi_endproc

# A leaf: nothing saved, the return address only.
	.globl	_leaf
_leaf:
	.cfi_startproc
	retq
	.cfi_endproc

# Frameless, rbx then rbp pushed.
	.globl	_frameless_rbx_rbp
_frameless_rbx_rbp:
	.cfi_startproc
	pushq	%rbx
	.cfi_def_cfa_offset 16
	.cfi_offset %rbx, -16
	pushq	%rbp
	.cfi_def_cfa_offset 24
	.cfi_offset %rbp, -24
	popq	%rbp
	popq	%rbx
	retq
	.cfi_endproc

# Frameless with a stack too large for the encoding: its size is read from
# the subq immediate at offset 4.
	.globl	_big_stack
_big_stack:
	.cfi_startproc
	nop
	subq	$0x1000, %rsp
	.cfi_def_cfa_offset 0x1008
	addq	$0x1000, %rsp
	retq
	.cfi_endproc

# Frameless, all six callee-saved registers.
	.globl	_six_saved
_six_saved:
	.cfi_startproc
	pushq	%rbx
	.cfi_def_cfa_offset 16
	pushq	%r12
	.cfi_def_cfa_offset 24
	pushq	%r13
	.cfi_def_cfa_offset 32
	pushq	%r14
	.cfi_def_cfa_offset 40
	pushq	%r15
	.cfi_def_cfa_offset 48
	pushq	%rbp
	.cfi_def_cfa_offset 56
	.cfi_offset %rbx, -16
	.cfi_offset %r12, -24
	.cfi_offset %r13, -32
	.cfi_offset %r14, -40
	.cfi_offset %r15, -48
	.cfi_offset %rbp, -56
	retq
	.cfi_endproc

# Saves rsi, which the encoding has no slot for.
	.globl	_saves_rsi
_saves_rsi:
	.cfi_startproc
	pushq	%rsi
	.cfi_def_cfa_offset 16
	.cfi_offset %rsi, -16
	popq	%rsi
	retq
	.cfi_endproc

# Claims rbx is saved where the return address is.
	.globl	_rbx_at_return_address
_rbx_at_return_address:
	.cfi_startproc
	.cfi_def_cfa_offset 16
	.cfi_offset %rbx, -8
	retq
	.cfi_endproc

# States rbx's rule twice.
	.globl	_rbx_saved_twice
_rbx_saved_twice:
	.cfi_startproc
	pushq	%rbx
	.cfi_def_cfa_offset 16
	.cfi_offset %rbx, -16
	.cfi_offset %rbx, -24
	popq	%rbx
	retq
	.cfi_endproc

# A personality reached through the GOT and an LSDA.
	.globl	_with_lsda
_with_lsda:
	.cfi_startproc
	.cfi_personality 155, ___gxx_personality_v0
	.cfi_lsda 16, Lexception0
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	popq	%rbp
	retq
	.cfi_endproc

	.section	__TEXT,__gcc_except_tab
	.p2align	2
Lexception0:
	.long	0
	.subsections_via_symbols
