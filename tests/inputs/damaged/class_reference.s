# A load through an Objective-C class reference to a class of another image.
	.text
	.globl	_main
_main:
	movq	L_ref(%rip), %rax
	retq
	.section	__DATA,__objc_classrefs,regular,no_dead_strip
	.p2align	3
L_ref:
	.quad	_OBJC_CLASS_$_Base
	.subsections_via_symbols
