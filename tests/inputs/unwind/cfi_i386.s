# i386 functions whose call-frame directives are written by hand. Registers
# are given by number, in the numbering of this target's unwind tables (4 is
# ebp, 5 is esp, 8 the return address); the assembler here numbers them for
# other targets, so each function restates its CFA first.
	.section	__TEXT,__text,regular,pure_instructions

# ebp frame saving ebx and esi.
	.globl	_frame_ebx_esi
_frame_ebx_esi:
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
	popl	%esi
	popl	%ebx
	popl	%ebp
	retl
	.cfi_endproc

# ebp frame saving nothing else.
	.globl	_frame_plain
_frame_plain:
	.cfi_startproc
	.cfi_def_cfa 5, 4
	pushl	%ebp
	.cfi_def_cfa_offset 8
	.cfi_offset 4, -8
	movl	%esp, %ebp
	.cfi_def_cfa_register 4
	popl	%ebp
	retl
	.cfi_endproc

# A leaf.
	.globl	_leaf
_leaf:
	.cfi_startproc
	.cfi_def_cfa 5, 4
	retl
	.cfi_endproc

# Frameless, edi then ebp pushed.
	.globl	_frameless_edi_ebp
_frameless_edi_ebp:
	.cfi_startproc
	.cfi_def_cfa 5, 4
	pushl	%edi
	.cfi_def_cfa_offset 8
	.cfi_offset 7, -8
	pushl	%ebp
	.cfi_def_cfa_offset 12
	.cfi_offset 4, -12
	popl	%ebp
	popl	%edi
	retl
	.cfi_endproc

# Frameless with a large stack: its size is read from the subl immediate at
# offset 3.
	.globl	_big_stack
_big_stack:
	.cfi_startproc
	.cfi_def_cfa 5, 4
	nop
	subl	$0x1000, %esp
	.cfi_def_cfa_offset 0x1004
	addl	$0x1000, %esp
	retl
	.cfi_endproc

# Saves eax, which the encoding has no slot for.
	.globl	_saves_eax
_saves_eax:
	.cfi_startproc
	.cfi_def_cfa 5, 4
	pushl	%eax
	.cfi_def_cfa_offset 8
	.cfi_offset 0, -8
	popl	%eax
	retl
	.cfi_endproc

# Claims ebx is saved where the return address is.
	.globl	_ebx_at_return_address
_ebx_at_return_address:
	.cfi_startproc
	.cfi_def_cfa 5, 8
	.cfi_offset 3, -4
	retl
	.cfi_endproc

# The CFA in eax.
	.globl	_cfa_in_eax
_cfa_in_eax:
	.cfi_startproc
	.cfi_def_cfa 0, 4
	retl
	.cfi_endproc

# A personality reached through a non-lazy pointer, and an LSDA.
	.globl	_with_lsda
_with_lsda:
	.cfi_startproc
	.cfi_personality 155, L___gxx_personality_v0$non_lazy_ptr
	.cfi_lsda 16, Lexception0
	.cfi_def_cfa 5, 4
	retl
	.cfi_endproc

	.section	__TEXT,__gcc_except_tab
	.p2align	2
Lexception0:
	.long	0

	.section	__IMPORT,__pointers,non_lazy_symbol_pointers
L___gxx_personality_v0$non_lazy_ptr:
	.indirect_symbol	___gxx_personality_v0
	.long	0
	.subsections_via_symbols
