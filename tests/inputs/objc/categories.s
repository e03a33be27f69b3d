# Three categories, in this order: Base(Extra) adds instance methods beta and
# gamma and the class method make (which Base defines too); Base(More) adds
# instance methods beta (again) and delta and protocol Q; Bare(Add) adds the
# instance method omega, the class method create, protocol Q and property
# prop. EXTRA_COUNT, when defined, replaces the count of Extra's instance
# method list. REF_EXTRA, when defined, adds the word _metadata_ref in
# __DATA,__data, pointing at Base(Extra).
	.include "metadata.inc"
	.set	ENTSIZE, 3 * (4 + 4 * P64)
.ifndef EXTRA_COUNT
	.set	EXTRA_COUNT, 2
.endif

	.section	__TEXT,__text,regular,pure_instructions
	.p2align	2
_Extra_beta:
	.long	0
_Extra_gamma:
	.long	0
_Extra_make:
	.long	0
_More_beta:
	.long	0
_More_delta:
	.long	0
_Add_omega:
	.long	0
_Add_create:
	.long	0

	.section	__TEXT,__objc_classname,cstring_literals
L_name_Extra:
	.asciz	"Extra"
L_name_More:
	.asciz	"More"
L_name_Add:
	.asciz	"Add"
L_name_Q:
	.asciz	"Q"
	.section	__TEXT,__objc_methname,cstring_literals
L_sel_beta:
	.asciz	"beta"
L_sel_gamma:
	.asciz	"gamma"
L_sel_make:
	.asciz	"make"
L_sel_delta:
	.asciz	"delta"
L_sel_omega:
	.asciz	"omega"
L_sel_create:
	.asciz	"create"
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
l_protocol_Q:
	PROTOCOL L_name_Q
.ifdef REF_EXTRA
	.globl	_metadata_ref
_metadata_ref:
	PTR	l_category_Base_Extra
.endif

	.section	__DATA,__objc_const
	PALIGN
l_Extra_instance_methods:
	LISTHEAD ENTSIZE, EXTRA_COUNT
	METHOD	L_sel_beta, L_type_v, _Extra_beta
	METHOD	L_sel_gamma, L_type_v, _Extra_gamma
l_Extra_class_methods:
	LISTHEAD ENTSIZE, 1
	METHOD	L_sel_make, L_type_v, _Extra_make
l_More_instance_methods:
	LISTHEAD ENTSIZE, 2
	METHOD	L_sel_beta, L_type_v, _More_beta
	METHOD	L_sel_delta, L_type_v, _More_delta
l_Q_protocols:
	PTR	1
	PTR	l_protocol_Q
l_Add_instance_methods:
	LISTHEAD ENTSIZE, 1
	METHOD	L_sel_omega, L_type_v, _Add_omega
l_Add_class_methods:
	LISTHEAD ENTSIZE, 1
	METHOD	L_sel_create, L_type_v, _Add_create
l_Add_properties:
	LISTHEAD 2 * (4 + 4 * P64), 1
	PTR	L_prop_name
	PTR	L_prop_attributes

l_category_Base_Extra:
	CATEGORY L_name_Extra, _OBJC_CLASS_$_Base, l_Extra_instance_methods, l_Extra_class_methods, 0, 0
l_category_Base_More:
	CATEGORY L_name_More, _OBJC_CLASS_$_Base, l_More_instance_methods, 0, l_Q_protocols, 0
l_category_Bare_Add:
	CATEGORY L_name_Add, _OBJC_CLASS_$_Bare, l_Add_instance_methods, l_Add_class_methods, l_Q_protocols, l_Add_properties

	.section	__DATA,__objc_catlist,regular,no_dead_strip
	PALIGN
	PTR	l_category_Base_Extra
	PTR	l_category_Base_More
	PTR	l_category_Bare_Add

	.section	__DATA,__objc_selrefs,literal_pointers,no_dead_strip
	PALIGN
L_selref_beta:
	PTR	L_sel_beta

	.section	__DATA,__objc_imageinfo,regular,no_dead_strip
	.long	0
	.long	0
	.subsections_via_symbols
