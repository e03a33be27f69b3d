# Objective-C 1 metadata of an i386 object: a class "Thing" whose superclass
# is "Base", and a reference to the class "Other".
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_use
_use:
	movl	L_OBJC_CLASS_REFERENCES_0, %eax
	retl
	.section	__TEXT,__cstring,cstring_literals
L_OBJC_CLASS_NAME_0:
	.asciz	"Thing"
L_OBJC_CLASS_NAME_1:
	.asciz	"Base"
L_OBJC_CLASS_NAME_2:
	.asciz	"Other"
	.section	__OBJC,__cls_refs,literal_pointers,no_dead_strip
L_OBJC_CLASS_REFERENCES_0:
	.long	L_OBJC_CLASS_NAME_2
	.section	__OBJC,__meta_class,regular,no_dead_strip
L_OBJC_METACLASS_Thing:
	.long	L_OBJC_CLASS_NAME_1
	.long	L_OBJC_CLASS_NAME_1
	.long	L_OBJC_CLASS_NAME_0
	.space	36
	.section	__OBJC,__class,regular,no_dead_strip
	.p2align	2
L_OBJC_CLASS_Thing:
	.long	L_OBJC_METACLASS_Thing
	.long	L_OBJC_CLASS_NAME_1
	.long	L_OBJC_CLASS_NAME_0
	.long	0
	.long	1
	.long	4
	.space	24
	.globl	.objc_class_name_Thing
.objc_class_name_Thing = 0
	.subsections_via_symbols
