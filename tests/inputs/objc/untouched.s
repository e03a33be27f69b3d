# Categories that merging leaves alone, each with an instance method:
# Base(Eager) is also in the non-lazy category list; Remote(Far) extends a
# class that a dylib defines; the third category has no symbol; the fourth
# entry points into Base(Eager) with an addend. Last, the root class Lone
# with the category Lone(Nothing), whose only list is empty: merging removes
# it and its entry, and makes nothing.
	.include "metadata.inc"
	.set	ENTSIZE, 3 * (4 + 4 * P64)

	.section	__TEXT,__text,regular,pure_instructions
	.p2align	2
_Eager_epsilon:
	.long	0

	.section	__TEXT,__objc_classname,cstring_literals
L_name_Eager:
	.asciz	"Eager"
L_name_Lone:
	.asciz	"Lone"
	.section	__TEXT,__objc_methname,cstring_literals
L_sel_epsilon:
	.asciz	"epsilon"
	.section	__TEXT,__objc_methtype,cstring_literals
L_type_v:
	.asciz	"v16@0:8"

	.section	__DATA,__objc_const
	PALIGN
l_Eager_instance_methods:
	LISTHEAD ENTSIZE, 1
	METHOD	L_sel_epsilon, L_type_v, _Eager_epsilon
l_category_Base_Eager:
	CATEGORY L_name_Eager, _OBJC_CLASS_$_Base, l_Eager_instance_methods, 0, 0, 0
l_category_Remote_Far:
	CATEGORY L_name_Eager, _OBJC_CLASS_$_Remote, l_Eager_instance_methods, 0, 0, 0
L_category_unnamed:
	CATEGORY L_name_Eager, _OBJC_CLASS_$_Base, l_Eager_instance_methods, 0, 0, 0

l_Lone_meta_ro:
	CLASSRO	3, 5 * (4 + 4 * P64), 5 * (4 + 4 * P64), L_name_Lone, 0, 0
l_Lone_ro:
	CLASSRO	2, 4 + 4 * P64, 4 + 4 * P64, L_name_Lone, 0, 0
l_Nothing_instance_methods:
	LISTHEAD ENTSIZE, 0
l_category_Lone_Nothing:
	CATEGORY L_name_Eager, _OBJC_CLASS_$_Lone, l_Nothing_instance_methods, 0, 0, 0

	.section	__DATA,__objc_data
	PALIGN
	ROOTCLASS Lone, l_Lone_meta_ro, l_Lone_ro

	.section	__DATA,__objc_classlist,regular,no_dead_strip
	PALIGN
	PTR	_OBJC_CLASS_$_Lone

	.section	__DATA,__objc_catlist,regular,no_dead_strip
	PALIGN
	PTR	l_category_Base_Eager
	PTR	l_category_Remote_Far
	PTR	L_category_unnamed
	PTR	l_category_Base_Eager + 8
	PTR	l_category_Lone_Nothing

	.section	__DATA,__objc_nlcatlist,regular,no_dead_strip
	PALIGN
	PTR	l_category_Base_Eager

	.section	__DATA,__objc_imageinfo,regular,no_dead_strip
	.long	0
	.long	0
	.subsections_via_symbols
