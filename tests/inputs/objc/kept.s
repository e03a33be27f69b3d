# Two root classes, Own and Other, with one category each, in shapes where
# merging one of them would take away something that stays in the image.
# In the plain shape (SHAPE 0) both merge: Own has its own instance method
# alpha and Own(Proto) adds the instance method beta and protocol Q; Other
# has no lists and Other(Add) adds the instance method omega. SHAPE:
#   1  Own's class_ro takes its instance methods from Other(Add)'s list, and
#      Own(Proto) adds only protocol Q: Own's merge leaves that slot as it is
#   2  as 1, but Own(Proto) adds beta too: Own's merge rewrites the slot
#   3  Other's class_ro takes its instance methods from Own's own list, and
#      Other(Add) adds only protocol Q, from a list of its own
#   4  Other(Add)'s instance method list has the global name _Add_methods
#   5  the category Other(Add) has the global name _Other_Add
#   6  Other's class_ro lies in __DATA,__data
#   7  Own's class_ro lies in __DATA,__data, and Own(Proto) adds only beta,
#      which goes in Own's own list slot
#   8  Other shares Own's class_ro: both merges would point its method slot
#      at their own merged list
	.include "metadata.inc"
	.set	ENTSIZE, 3 * (4 + 4 * P64)
.ifndef SHAPE
	.set	SHAPE, 0
.endif

	.section	__TEXT,__text,regular,pure_instructions
	.p2align	2
_Own_alpha:
	.long	0
_Proto_beta:
	.long	0
_Add_omega:
	.long	0

	.section	__TEXT,__objc_classname,cstring_literals
L_name_Own:
	.asciz	"Own"
L_name_Other:
	.asciz	"Other"
L_name_Proto:
	.asciz	"Proto"
L_name_Add:
	.asciz	"Add"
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

	.section	__DATA,__data
	PALIGN
l_protocol_Q:
	PROTOCOL L_name_Q

	.section	__DATA,__objc_const
	PALIGN
l_Own_instance_methods:
	LISTHEAD ENTSIZE, 1
	METHOD	L_sel_alpha, L_type_v, _Own_alpha
l_Proto_instance_methods:
	LISTHEAD ENTSIZE, 1
	METHOD	L_sel_beta, L_type_v, _Proto_beta
l_Q_protocols:
	PTR	1
	PTR	l_protocol_Q
l_Add_protocols:
	PTR	1
	PTR	l_protocol_Q
.if SHAPE == 4
	.globl	_Add_methods
_Add_methods:
.else
l_Add_instance_methods:
.endif
	LISTHEAD ENTSIZE, 1
	METHOD	L_sel_omega, L_type_v, _Add_omega

l_Own_meta_ro:
	CLASSRO	3, 5 * (4 + 4 * P64), 5 * (4 + 4 * P64), L_name_Own, 0, 0
l_Other_meta_ro:
	CLASSRO	3, 5 * (4 + 4 * P64), 5 * (4 + 4 * P64), L_name_Other, 0, 0
.if SHAPE == 7
	.section	__DATA,__data
	PALIGN
.endif
l_Own_ro:
.if SHAPE == 1 || SHAPE == 2
	CLASSRO	2, 4 + 4 * P64, 4 + 4 * P64, L_name_Own, l_Add_instance_methods, 0
.else
	CLASSRO	2, 4 + 4 * P64, 4 + 4 * P64, L_name_Own, l_Own_instance_methods, 0
.endif
.if SHAPE == 6
	.section	__DATA,__data
	PALIGN
.else
	.section	__DATA,__objc_const
	PALIGN
.endif
l_Other_ro:
.if SHAPE == 3
	CLASSRO	2, 4 + 4 * P64, 4 + 4 * P64, L_name_Other, l_Own_instance_methods, 0
.else
	CLASSRO	2, 4 + 4 * P64, 4 + 4 * P64, L_name_Other, 0, 0
.endif

	.section	__DATA,__objc_const
	PALIGN
l_category_Own_Proto:
.if SHAPE == 1
	CATEGORY L_name_Proto, _OBJC_CLASS_$_Own, 0, 0, l_Q_protocols, 0
.elseif SHAPE == 7
	CATEGORY L_name_Proto, _OBJC_CLASS_$_Own, l_Proto_instance_methods, 0, 0, 0
.else
	CATEGORY L_name_Proto, _OBJC_CLASS_$_Own, l_Proto_instance_methods, 0, l_Q_protocols, 0
.endif
.if SHAPE == 5
	.globl	_Other_Add
_Other_Add:
.else
l_category_Other_Add:
.endif
.if SHAPE == 3
	CATEGORY L_name_Add, _OBJC_CLASS_$_Other, 0, 0, l_Add_protocols, 0
.elseif SHAPE == 4
	CATEGORY L_name_Add, _OBJC_CLASS_$_Other, _Add_methods, 0, 0, 0
.else
	CATEGORY L_name_Add, _OBJC_CLASS_$_Other, l_Add_instance_methods, 0, 0, 0
.endif

	.section	__DATA,__objc_data
	PALIGN
	ROOTCLASS Own, l_Own_meta_ro, l_Own_ro
.if SHAPE == 8
	ROOTCLASS Other, l_Other_meta_ro, l_Own_ro
.else
	ROOTCLASS Other, l_Other_meta_ro, l_Other_ro
.endif

	.section	__DATA,__objc_classlist,regular,no_dead_strip
	PALIGN
	PTR	_OBJC_CLASS_$_Own
	PTR	_OBJC_CLASS_$_Other

	.section	__DATA,__objc_catlist,regular,no_dead_strip
	PALIGN
	PTR	l_category_Own_Proto
.if SHAPE == 5
	PTR	_Other_Add
.else
	PTR	l_category_Other_Add
.endif

	.section	__DATA,__objc_imageinfo,regular,no_dead_strip
	.long	0
	.long	0
	.subsections_via_symbols
