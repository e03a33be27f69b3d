# A weak function _f with a hand-written __eh_frame, and data _d that points
# at _f; P64 picks x86_64 (1) or i386 (0). Switches:
#   STRONG   instead: a strong _f without call frames, which wins over the
#            weak one, and _main calling it
#   LABEL    _d points at the label inner inside the FDE of the weak _f
#   LOCAL    _d points at the assembler-local label Linner there instead
#   START    _d points at the start of that FDE, through a local label
#            (only tested with .ifdef: a default would add a symbol to every object)
.ifndef STRONG
	.set	STRONG, 0
.endif
.ifndef LABEL
	.set	LABEL, 0
.endif
.ifndef LOCAL
	.set	LOCAL, 0
.endif
	.section	__TEXT,__text,regular,pure_instructions
.if STRONG
	.globl	_main
_main:
.if P64
	callq	_f
	retq
.else
	calll	_f
	retl
.endif
	.globl	_f
_f:
	ret
.else
	.globl	_f
	.weak_definition	_f
_f:
.if P64
	pushq	%rbp
	movq	%rsp, %rbp
	popq	%rbp
	retq
.else
	pushl	%ebp
	movl	%esp, %ebp
	popl	%ebp
	retl
.endif
Lf_end:

	.section	__TEXT,__eh_frame,coalesced,no_toc+strip_static_syms+live_support
Lcie:
	.long	Lcie_end - Lcie_start
Lcie_start:
	.long	0			# CIE id
	.byte	1			# version
	.asciz	"zR"
	.byte	1			# code alignment factor
.if P64
	.byte	0x78			# data alignment factor -8
	.byte	16			# return address column
	.byte	1
	.byte	0x10			# FDE pointers pc-relative
	.byte	0x0c, 7, 8		# DW_CFA_def_cfa rsp 8
	.byte	0x90, 1			# DW_CFA_offset rip at cfa-8
	.p2align	3
.else
	.byte	0x7c			# data alignment factor -4
	.byte	8			# return address column
	.byte	1
	.byte	0x10			# FDE pointers pc-relative
	.byte	0x0c, 5, 4		# DW_CFA_def_cfa esp (5 here) 4
	.byte	0x88, 1			# DW_CFA_offset eip at cfa-4
	.p2align	2
.endif
Lcie_end:
Lfde:
	.long	Lfde_end - Lfde_start
Lfde_start:
	.long	Lfde_start - Lcie	# CIE pointer
.if P64
	.quad	_f - .			# pc begin
	.quad	Lf_end - _f		# pc range
.else
	.long	_f - .
	.long	Lf_end - _f
.endif
	.byte	0			# augmentation data length
.if LABEL
inner:
.endif
Linner:
.if P64
	.byte	0x41, 0x0e, 16		# at +1: DW_CFA_def_cfa_offset 16
	.byte	0x86, 2			# DW_CFA_offset rbp at cfa-16
	.byte	0x44, 0x0d, 6		# at +4: DW_CFA_def_cfa_register rbp
	.p2align	3
.else
	.byte	0x41, 0x0e, 8		# at +1: DW_CFA_def_cfa_offset 8
	.byte	0x84, 2			# DW_CFA_offset ebp (4 here) at cfa-8
	.byte	0x42, 0x0d, 4		# at +3: DW_CFA_def_cfa_register ebp
	.p2align	2
.endif
Lfde_end:

	.section	__DATA,__data
	.globl	_d
.if P64
	.p2align	3
_d:
	.quad	_f
.if LABEL
	.quad	inner
.endif
.if LOCAL
	.quad	Linner
.endif
.ifdef START
	.quad	Lfde
.endif
.else
	.p2align	2
_d:
	.long	_f
.if LABEL
	.long	inner
.endif
.if LOCAL
	.long	Linner
.endif
.ifdef START
	.long	Lfde
.endif
.endif
.endif
	.subsections_via_symbols
