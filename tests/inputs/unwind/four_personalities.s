# Four personality routines (four_personality_routines.s), each named by the
# compact unwind record of one function with an LSDA. The table holds three
# routines; the fourth routine's function, _p3, has no FDE to fall back to.
# _after follows it with an encoding of its own.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_main
_main:
	pushq	%rbp
	movq	%rsp, %rbp
	popq	%rbp
	retq

	.globl	_p0
_p0:
	pushq	%rbp
	movq	%rsp, %rbp
	popq	%rbp
	retq
	.globl	_p1
_p1:
	pushq	%rbp
	movq	%rsp, %rbp
	popq	%rbp
	retq
	.globl	_p2
_p2:
	pushq	%rbp
	movq	%rsp, %rbp
	popq	%rbp
	retq
	.globl	_p3
_p3:
	pushq	%rbp
	movq	%rsp, %rbp
	popq	%rbp
	retq
	.globl	_after
_after:
	pushq	%rbx
	popq	%rbx
	retq

	.section	__TEXT,__gcc_except_tab
	.p2align	2
GCC_except_table0:
	.byte	0xff, 0xff, 0x01, 0x00
GCC_except_table1:
	.byte	0xff, 0xff, 0x01, 0x00
GCC_except_table2:
	.byte	0xff, 0xff, 0x01, 0x00
GCC_except_table3:
	.byte	0xff, 0xff, 0x01, 0x00

	.section	__KA,__compact_unwind,regular,debug
	.p2align	3
	.quad	_main
	.long	6
	.long	0x01000000
	.quad	0
	.quad	0

	.quad	_p0
	.long	6
	.long	0x41000000
	.quad	___personality0
	.quad	GCC_except_table0

	.quad	_p1
	.long	6
	.long	0x41000000
	.quad	___personality1
	.quad	GCC_except_table1

	.quad	_p2
	.long	6
	.long	0x41000000
	.quad	___personality2
	.quad	GCC_except_table2

	.quad	_p3
	.long	6
	.long	0x41000000
	.quad	___personality3
	.quad	GCC_except_table3

	.quad	_after
	.long	3
	.long	0x02010001
	.quad	0
	.quad	0
	.subsections_via_symbols
