# A provider's sites in ARM code and another's in Thumb code.
	.syntax	unified
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_main
	.p2align	2
	.code	32
_main:
	nop
	bl	"___dtrace_probe$small$fire$v1"
	bl	"___dtrace_isenabled$small$fire$v1"
	bl	_tmain
	bx	lr

	.globl	_tmain
	.p2align	1
	.code	16
	.thumb_func	_tmain
_tmain:
	push	{r7, lr}
	bl	"___dtrace_probe$thumbs$fire$v1"
	bl	"___dtrace_isenabled$thumbs$fire$v1"
	pop	{r7, pc}
	.subsections_via_symbols
