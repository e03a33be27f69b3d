# One provider's probe and is-enabled sites in i386 code.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_main
_main:
	nop
	calll	"___dtrace_probe$small$fire$v1"
	calll	"___dtrace_isenabled$small$fire$v1"
	retl
	.subsections_via_symbols
