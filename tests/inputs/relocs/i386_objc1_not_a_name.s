# An Objective-C 1 class reference that points at code, not at a class name.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_use
_use:
	retl
	.section	__OBJC,__cls_refs,literal_pointers,no_dead_strip
	.long	_use
	.globl	.objc_class_name_Thing
.objc_class_name_Thing = 0
	.subsections_via_symbols
