# Two self-contained root classes. Base has its own instance methods, class
# methods and one protocol; Bare has no lists at all, so that merged lists
# need overlays of its read-only data. The image info says retain/release.
	.include "metadata.inc"
	.set	ENTSIZE, 3 * (4 + 4 * P64)

	.section	__TEXT,__text,regular,pure_instructions
	.p2align	2
_Base_alpha:
	.long	0
_Base_shared:
	.long	0
_Base_make:
	.long	0

	.section	__TEXT,__objc_classname,cstring_literals
L_name_Base:
	.asciz	"Base"
L_name_Bare:
	.asciz	"Bare"
L_name_P:
	.asciz	"P"
	.section	__TEXT,__objc_methname,cstring_literals
L_sel_alpha:
	.asciz	"alpha"
L_sel_shared:
	.asciz	"shared"
L_sel_make:
	.asciz	"make"
	.section	__TEXT,__objc_methtype,cstring_literals
L_type_v:
	.asciz	"v16@0:8"

	.section	__DATA,__data
	PALIGN
l_protocol_P:
	PROTOCOL L_name_P

	.section	__DATA,__objc_const
	PALIGN
l_Base_instance_methods:
	LISTHEAD ENTSIZE, 2
	METHOD	L_sel_alpha, L_type_v, _Base_alpha
	METHOD	L_sel_shared, L_type_v, _Base_shared
l_Base_class_methods:
	LISTHEAD ENTSIZE, 1
	METHOD	L_sel_make, L_type_v, _Base_make
l_Base_protocols:
	PTR	1
	PTR	l_protocol_P

l_Base_meta_ro:
	CLASSRO	3, 5 * (4 + 4 * P64), 5 * (4 + 4 * P64), L_name_Base, l_Base_class_methods, 0
l_Base_ro:
	CLASSRO	2, 4 + 4 * P64, 4 + 4 * P64, L_name_Base, l_Base_instance_methods, l_Base_protocols
l_Bare_meta_ro:
	CLASSRO	3, 5 * (4 + 4 * P64), 5 * (4 + 4 * P64), L_name_Bare, 0, 0
l_Bare_ro:
	CLASSRO	2, 4 + 4 * P64, 4 + 4 * P64, L_name_Bare, 0, 0

	.section	__DATA,__objc_data
	PALIGN
	ROOTCLASS Base, l_Base_meta_ro, l_Base_ro
	ROOTCLASS Bare, l_Bare_meta_ro, l_Bare_ro

	.section	__DATA,__objc_classlist,regular,no_dead_strip
	PALIGN
	PTR	_OBJC_CLASS_$_Base
	PTR	_OBJC_CLASS_$_Bare

	.section	__DATA,__objc_imageinfo,regular,no_dead_strip
	.long	0
	.long	0
	.subsections_via_symbols
