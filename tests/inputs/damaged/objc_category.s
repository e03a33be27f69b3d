# One root class and one category on it, in a single object, as a compiler
# would write them (P64 picks the pointer width, 64-bit unless given); each
# switch damages one thing:
#   NO_CLASS      the category's class pointer has no relocation (reads 0)
#   SHORT         the category record is cut after its class pointer
#   NO_CONST      the lists and read-only data sit in __DATA,__data, and the
#                 object has no __DATA,__objc_const
#   NO_CLASS_RO   the class's read-only data pointer has no relocation
#   NL_EMPTY      a non-lazy category list whose only entry has no relocation
#   SEL_LOCAL     the category method's name points at code of the object
#   SEL_LITERAL   the category method's name points at an 8-byte literal
#   IMPORTED      the category list's entry names l_category_Base_Elsewhere,
#                 which the object does not define
#   INSIDE        a second category list entry points into
#                 l_category_Base_Extra, at its class pointer
.ifndef P64
	.set	P64, 1
.endif
	.include "metadata.inc"
	.set	ENTSIZE, 3 * (4 + 4 * P64)
.ifndef NO_CLASS
	.set	NO_CLASS, 0
.endif
.ifndef SHORT
	.set	SHORT, 0
.endif
.ifndef NO_CONST
	.set	NO_CONST, 0
.endif
.ifndef NO_CLASS_RO
	.set	NO_CLASS_RO, 0
.endif
.ifndef NL_EMPTY
	.set	NL_EMPTY, 0
.endif
.ifndef SEL_LOCAL
	.set	SEL_LOCAL, 0
.endif
.ifndef SEL_LITERAL
	.set	SEL_LITERAL, 0
.endif
.ifndef IMPORTED
	.set	IMPORTED, 0
.endif
.ifndef INSIDE
	.set	INSIDE, 0
.endif

	.section	__TEXT,__text,regular,pure_instructions
	.p2align	2
_Base_alpha:
	.long	0
_Extra_beta:
	.long	0

	.section	__TEXT,__objc_classname,cstring_literals
L_name_Base:
	.asciz	"Base"
L_name_Extra:
	.asciz	"Extra"
	.section	__TEXT,__objc_methname,cstring_literals
L_sel_alpha:
	.asciz	"alpha"
L_sel_beta:
	.asciz	"beta"
	.section	__TEXT,__literal8,8byte_literals
	.p2align	3
L_literal:
	.quad	0x6174656200000000
	.section	__TEXT,__objc_methtype,cstring_literals
L_type_v:
	.asciz	"v16@0:8"

.if NO_CONST
	.section	__DATA,__data
.else
	.section	__DATA,__objc_const
.endif
	PALIGN
l_Base_instance_methods:
	LISTHEAD ENTSIZE, 1
	METHOD	L_sel_alpha, L_type_v, _Base_alpha
l_Extra_instance_methods:
	LISTHEAD ENTSIZE, 1
.if SEL_LOCAL
	METHOD	_Extra_beta, L_type_v, _Extra_beta
.elseif SEL_LITERAL
	METHOD	L_literal, L_type_v, _Extra_beta
.else
	METHOD	L_sel_beta, L_type_v, _Extra_beta
.endif
l_Base_meta_ro:
	CLASSRO	3, 5 * (4 + 4 * P64), 5 * (4 + 4 * P64), L_name_Base, 0, 0
l_Base_ro:
	CLASSRO	2, 4 + 4 * P64, 4 + 4 * P64, L_name_Base, l_Base_instance_methods, 0
l_category_Base_Extra:
.if NO_CLASS
	CATEGORY L_name_Extra, 0, l_Extra_instance_methods, 0, 0, 0
.elseif SHORT
	PTR	L_name_Extra
	PTR	_OBJC_CLASS_$_Base
.else
	CATEGORY L_name_Extra, _OBJC_CLASS_$_Base, l_Extra_instance_methods, 0, 0, 0
.endif
l_after_category:
	PTR	0

	.section	__DATA,__objc_data
	PALIGN
.if NO_CLASS_RO
	ROOTCLASS Base, l_Base_meta_ro, 0
.else
	ROOTCLASS Base, l_Base_meta_ro, l_Base_ro
.endif

	.section	__DATA,__objc_classlist,regular,no_dead_strip
	PALIGN
	PTR	_OBJC_CLASS_$_Base

	.section	__DATA,__objc_catlist,regular,no_dead_strip
	PALIGN
.if IMPORTED
	PTR	l_category_Base_Elsewhere
.else
	PTR	l_category_Base_Extra
.endif
.if INSIDE
	PTR	l_category_Base_Extra + 4 + 4 * P64
.endif

.if NL_EMPTY
	.section	__DATA,__objc_nlcatlist,regular,no_dead_strip
	PALIGN
	PTR	0
.endif

	.section	__DATA,__objc_imageinfo,regular,no_dead_strip
	.long	0
	.long	0
	.subsections_via_symbols
