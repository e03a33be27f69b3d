# Two root classes, each with one category, and a data word that may point at
# metadata that merging would replace. Held has its own instance methods and
# protocol list; Held(More) adds the instance method beta, protocol Q and
# property prop, so merging replaces both of Held's lists, and the class_ro
# of Held (for the property) and of its metaclass (for the protocol) by
# overlays. Free has no lists; Free(Add) adds the instance method omega, so
# merging replaces Free's class_ro by an overlay.
# REF, when defined, adds the word _metadata_ref in __DATA,__data, pointing at:
#   1   the category Held(More)
#   2   Held(More)'s instance method list
#   3   Held's own instance method list
#   4   Held's own protocol list
#   5   Held(More)'s property list
#   6   Free's class_ro
	.include "metadata.inc"
	.set	ENTSIZE, 3 * (4 + 4 * P64)

	.section	__TEXT,__text,regular,pure_instructions
	.p2align	2
_Held_alpha:
	.long	0
_More_beta:
	.long	0
_Add_omega:
	.long	0

	.section	__TEXT,__objc_classname,cstring_literals
L_name_Held:
	.asciz	"Held"
L_name_Free:
	.asciz	"Free"
L_name_More:
	.asciz	"More"
L_name_Add:
	.asciz	"Add"
L_name_P:
	.asciz	"P"
L_name_Q:
	.asciz	"Q"
	.section	__TEXT,__objc_methname,cstring_literals
L_sel_alpha:
	.asciz	"alpha"
L_sel_beta:
	.asciz	"beta"
L_sel_omega:
	.asciz	"omega"
	.section	__TEXT,__objc_methtype,cstring_literals
L_type_v:
	.asciz	"v16@0:8"
	.section	__TEXT,__cstring,cstring_literals
L_prop_name:
	.asciz	"prop"
L_prop_attributes:
	.asciz	"Ti,N"

	.section	__DATA,__data
	PALIGN
l_protocol_P:
	PROTOCOL L_name_P
l_protocol_Q:
	PROTOCOL L_name_Q
.ifdef REF
	.globl	_metadata_ref
_metadata_ref:
.if REF == 1
	PTR	l_category_Held_More
.elseif REF == 2
	PTR	l_More_instance_methods
.elseif REF == 3
	PTR	l_Held_instance_methods
.elseif REF == 4
	PTR	l_Held_protocols
.elseif REF == 5
	PTR	l_More_properties
.elseif REF == 6
	PTR	l_Free_ro
.else
	.error	"REF names no metadata"
.endif
.endif

	.section	__DATA,__objc_const
	PALIGN
l_Held_instance_methods:
	LISTHEAD ENTSIZE, 1
	METHOD	L_sel_alpha, L_type_v, _Held_alpha
l_Held_protocols:
	PTR	1
	PTR	l_protocol_P
l_More_instance_methods:
	LISTHEAD ENTSIZE, 1
	METHOD	L_sel_beta, L_type_v, _More_beta
l_More_protocols:
	PTR	1
	PTR	l_protocol_Q
l_More_properties:
	LISTHEAD 2 * (4 + 4 * P64), 1
	PTR	L_prop_name
	PTR	L_prop_attributes
l_Add_instance_methods:
	LISTHEAD ENTSIZE, 1
	METHOD	L_sel_omega, L_type_v, _Add_omega

l_Held_meta_ro:
	CLASSRO	3, 5 * (4 + 4 * P64), 5 * (4 + 4 * P64), L_name_Held, 0, 0
l_Held_ro:
	CLASSRO	2, 4 + 4 * P64, 4 + 4 * P64, L_name_Held, l_Held_instance_methods, l_Held_protocols
l_Free_meta_ro:
	CLASSRO	3, 5 * (4 + 4 * P64), 5 * (4 + 4 * P64), L_name_Free, 0, 0
l_Free_ro:
	CLASSRO	2, 4 + 4 * P64, 4 + 4 * P64, L_name_Free, 0, 0

l_category_Held_More:
	CATEGORY L_name_More, _OBJC_CLASS_$_Held, l_More_instance_methods, 0, l_More_protocols, l_More_properties
l_category_Free_Add:
	CATEGORY L_name_Add, _OBJC_CLASS_$_Free, l_Add_instance_methods, 0, 0, 0

	.section	__DATA,__objc_data
	PALIGN
	ROOTCLASS Held, l_Held_meta_ro, l_Held_ro
	ROOTCLASS Free, l_Free_meta_ro, l_Free_ro

	.section	__DATA,__objc_classlist,regular,no_dead_strip
	PALIGN
	PTR	_OBJC_CLASS_$_Held
	PTR	_OBJC_CLASS_$_Free

	.section	__DATA,__objc_catlist,regular,no_dead_strip
	PALIGN
	PTR	l_category_Held_More
	PTR	l_category_Free_Add

	.section	__DATA,__objc_imageinfo,regular,no_dead_strip
	.long	0
	.long	0
	.subsections_via_symbols
