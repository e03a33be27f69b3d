# Probe and is-enabled sites of four providers in two functions, with the
# providers' stability and type names. myproviderA, B and C share their first
# nine characters; the last site names no probe after its provider.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_main
_main:
	pushq	%rbp
	callq	"___dtrace_probe$alpha$start$v1"
	callq	"___dtrace_isenabled$alpha$start$v1"
	callq	"___dtrace_probe$myproviderA$go$v1"
	callq	_helper
	popq	%rbp
	retq

	.globl	_helper
_helper:
	callq	"___dtrace_probe$myproviderB$go$v1"
	callq	"___dtrace_probe$alpha$stop$v1"
	callq	"___dtrace_probe$myproviderC$go$v1"
	callq	"___dtrace_probe$nodollar"
	retq

	.globl	"___dtrace_stability$alpha$v1$1_1_0_1_1_0_1_1_0_1_1_0_1_1_0"
	.globl	"___dtrace_typedefs$alpha$v2"
	.globl	"___dtrace_stability$myproviderA$v1$1_1_0_1_1_0_1_1_0_1_1_0_1_1_0"
	.subsections_via_symbols
