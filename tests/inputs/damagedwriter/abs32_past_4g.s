# A 32-bit absolute pointer whose target plus addend lies past 4 GiB.
	.section __TEXT,__text,regular,pure_instructions
	.globl _start
_start:
	retq
	.section __DATA,__data
	.globl _target
_target:
	.quad 0
	.globl _near
_near:
	.long _target + 0x7fffffff
	.subsections_via_symbols
