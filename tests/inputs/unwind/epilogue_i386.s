# i386 functions whose call-frame directives describe their epilogues too.
# Registers are given by number, in the numbering of this target's unwind
# tables (4 is ebp, 5 is esp), and each function restates its CFA first, as
# in cfi_i386.s.
	.section	__TEXT,__text,regular,pure_instructions

# ebp frame saving nothing else; the epilogue puts the CFA back on esp.
	.globl	_ep_frame_plain
_ep_frame_plain:
	.cfi_startproc
	.cfi_def_cfa 5, 4
	pushl	%ebp
	.cfi_def_cfa_offset 8
	.cfi_offset 4, -8
	movl	%esp, %ebp
	.cfi_def_cfa_register 4
	popl	%ebp
	.cfi_def_cfa 5, 4
	retl
	.cfi_endproc

# ebp frame saving ebx and esi, two returns; the block after the first
# return restates the frame.
	.globl	_ep_frame_two_returns
_ep_frame_two_returns:
	.cfi_startproc
	.cfi_def_cfa 5, 4
	pushl	%ebp
	.cfi_def_cfa_offset 8
	.cfi_offset 4, -8
	movl	%esp, %ebp
	.cfi_def_cfa_register 4
	pushl	%ebx
	pushl	%esi
	.cfi_offset 3, -12
	.cfi_offset 6, -16
	testl	%eax, %eax
	je	1f
	popl	%esi
	popl	%ebx
	popl	%ebp
	.cfi_def_cfa 5, 4
	retl
1:
	.cfi_def_cfa 4, 8
	popl	%esi
	popl	%ebx
	popl	%ebp
	.cfi_def_cfa 5, 4
	retl
	.cfi_endproc

# Frameless, edi then ebp pushed, two returns.
	.globl	_ep_frameless_two_returns
_ep_frameless_two_returns:
	.cfi_startproc
	.cfi_def_cfa 5, 4
	pushl	%edi
	.cfi_def_cfa_offset 8
	.cfi_offset 7, -8
	pushl	%ebp
	.cfi_def_cfa_offset 12
	.cfi_offset 4, -12
	testl	%eax, %eax
	je	1f
	popl	%ebp
	.cfi_def_cfa_offset 8
	popl	%edi
	.cfi_def_cfa_offset 4
	retl
1:
	.cfi_def_cfa_offset 12
	popl	%ebp
	.cfi_def_cfa_offset 8
	popl	%edi
	.cfi_def_cfa_offset 4
	retl
	.cfi_endproc

# Frameless, ebx pushed and 24 bytes allocated.
	.globl	_ep_frameless_stack
_ep_frameless_stack:
	.cfi_startproc
	.cfi_def_cfa 5, 4
	pushl	%ebx
	.cfi_def_cfa_offset 8
	subl	$24, %esp
	.cfi_def_cfa_offset 32
	.cfi_offset 3, -8
	addl	$24, %esp
	.cfi_def_cfa_offset 8
	popl	%ebx
	.cfi_def_cfa_offset 4
	retl
	.cfi_endproc

# ebp frame saving esi, with remember and restore.
	.globl	_ep_frame_remember
_ep_frame_remember:
	.cfi_startproc
	.cfi_def_cfa 5, 4
	pushl	%ebp
	.cfi_def_cfa_offset 8
	.cfi_offset 4, -8
	movl	%esp, %ebp
	.cfi_def_cfa_register 4
	pushl	%esi
	.cfi_offset 6, -12
	testl	%eax, %eax
	je	1f
	.cfi_remember_state
	popl	%esi
	.cfi_restore 6
	popl	%ebp
	.cfi_restore 4
	.cfi_def_cfa 5, 4
	retl
1:
	.cfi_restore_state
	popl	%esi
	popl	%ebp
	.cfi_def_cfa 5, 4
	retl
	.cfi_endproc

# Call arguments pushed at two different depths, as code without a frame
# pointer pushes them.
	.globl	_ep_pushed_arguments
_ep_pushed_arguments:
	.cfi_startproc
	.cfi_def_cfa 5, 4
	pushl	%esi
	.cfi_def_cfa_offset 8
	.cfi_offset 6, -8
	pushl	$2
	.cfi_adjust_cfa_offset 4
	pushl	$1
	.cfi_adjust_cfa_offset 4
	calll	_ep_frame_plain
	addl	$8, %esp
	.cfi_adjust_cfa_offset -8
	pushl	$3
	.cfi_adjust_cfa_offset 4
	calll	_ep_frame_plain
	addl	$4, %esp
	.cfi_adjust_cfa_offset -4
	popl	%esi
	.cfi_def_cfa_offset 4
	retl
	.cfi_endproc
	.subsections_via_symbols
