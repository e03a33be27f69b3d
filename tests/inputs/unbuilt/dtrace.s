# A DTrace probe site: a call to a probe function, which the DTrace pass
# replaces by no-ops and describes in a DOF section.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_main
_main:
	callq	___dtrace_probe$prov$fire$v1
	retq
	.subsections_via_symbols
