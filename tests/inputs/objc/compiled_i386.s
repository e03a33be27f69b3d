## What clang writes for compiled.m (beside this file) for i386, with the
## Objective-C runtime whose metadata lives in the __objc_* sections (clang -S).
	.section	__TEXT,__text,regular,pure_instructions
	.p2align	4, 0x90                         ## -- Begin function -[Shape sides]
"-[Shape sides]":                       ## @"\01-[Shape sides]"
	.cfi_startproc
## %bb.0:
	pushl	%ebp
	.cfi_def_cfa_offset 8
	.cfi_offset %ebp, -8
	movl	%esp, %ebp
	.cfi_def_cfa_register %ebp
	movl	12(%ebp), %eax
	movl	8(%ebp), %eax
	movl	$4, %eax
	popl	%ebp
	.cfi_def_cfa %esp, 4
	retl
	.cfi_endproc
                                        ## -- End function
	.p2align	4, 0x90                         ## -- Begin function +[Shape count]
"+[Shape count]":                       ## @"\01+[Shape count]"
	.cfi_startproc
## %bb.0:
	pushl	%ebp
	.cfi_def_cfa_offset 8
	.cfi_offset %ebp, -8
	movl	%esp, %ebp
	.cfi_def_cfa_register %ebp
	movl	12(%ebp), %eax
	movl	8(%ebp), %eax
	movl	$1, %eax
	popl	%ebp
	.cfi_def_cfa %esp, 4
	retl
	.cfi_endproc
                                        ## -- End function
	.p2align	4, 0x90                         ## -- Begin function -[Shape(Extras) name]
"-[Shape(Extras) name]":                ## @"\01-[Shape(Extras) name]"
	.cfi_startproc
## %bb.0:
	pushl	%ebp
	.cfi_def_cfa_offset 8
	.cfi_offset %ebp, -8
	movl	%esp, %ebp
	.cfi_def_cfa_register %ebp
	movl	12(%ebp), %eax
	movl	8(%ebp), %eax
	movl	$5, %eax
	popl	%ebp
	.cfi_def_cfa %esp, 4
	retl
	.cfi_endproc
                                        ## -- End function
	.p2align	4, 0x90                         ## -- Begin function -[Shape(Extras) corners]
"-[Shape(Extras) corners]":             ## @"\01-[Shape(Extras) corners]"
	.cfi_startproc
## %bb.0:
	pushl	%ebp
	.cfi_def_cfa_offset 8
	.cfi_offset %ebp, -8
	movl	%esp, %ebp
	.cfi_def_cfa_register %ebp
	movl	12(%ebp), %eax
	movl	8(%ebp), %eax
	movl	$4, %eax
	popl	%ebp
	.cfi_def_cfa %esp, 4
	retl
	.cfi_endproc
                                        ## -- End function
	.p2align	4, 0x90                         ## -- Begin function +[Shape(Extras) kinds]
"+[Shape(Extras) kinds]":               ## @"\01+[Shape(Extras) kinds]"
	.cfi_startproc
## %bb.0:
	pushl	%ebp
	.cfi_def_cfa_offset 8
	.cfi_offset %ebp, -8
	movl	%esp, %ebp
	.cfi_def_cfa_register %ebp
	movl	12(%ebp), %eax
	movl	8(%ebp), %eax
	movl	$3, %eax
	popl	%ebp
	.cfi_def_cfa %esp, 4
	retl
	.cfi_endproc
                                        ## -- End function
	.p2align	4, 0x90                         ## -- Begin function -[Shape(Extras) colour]
"-[Shape(Extras) colour]":              ## @"\01-[Shape(Extras) colour]"
	.cfi_startproc
## %bb.0:
	pushl	%ebp
	.cfi_def_cfa_offset 8
	.cfi_offset %ebp, -8
	movl	%esp, %ebp
	.cfi_def_cfa_register %ebp
	movl	12(%ebp), %eax
	movl	8(%ebp), %eax
	movl	$2, %eax
	popl	%ebp
	.cfi_def_cfa %esp, 4
	retl
	.cfi_endproc
                                        ## -- End function
	.p2align	4, 0x90                         ## -- Begin function -[Shape(Extras) setColour:]
"-[Shape(Extras) setColour:]":          ## @"\01-[Shape(Extras) setColour:]"
	.cfi_startproc
## %bb.0:
	pushl	%ebp
	.cfi_def_cfa_offset 8
	.cfi_offset %ebp, -8
	movl	%esp, %ebp
	.cfi_def_cfa_register %ebp
	movl	16(%ebp), %eax
	movl	12(%ebp), %eax
	movl	8(%ebp), %eax
	popl	%ebp
	.cfi_def_cfa %esp, 4
	retl
	.cfi_endproc
                                        ## -- End function
	.section	__DATA,__objc_data
	.globl	_OBJC_CLASS_$_Shape             ## @"OBJC_CLASS_$_Shape"
	.p2align	2
_OBJC_CLASS_$_Shape:
	.long	_OBJC_METACLASS_$_Shape
	.long	0
	.long	__objc_empty_cache
	.long	0
	.long	__OBJC_CLASS_RO_$_Shape

	.globl	_OBJC_METACLASS_$_Shape         ## @"OBJC_METACLASS_$_Shape"
	.p2align	2
_OBJC_METACLASS_$_Shape:
	.long	_OBJC_METACLASS_$_Shape
	.long	_OBJC_CLASS_$_Shape
	.long	__objc_empty_cache
	.long	0
	.long	__OBJC_METACLASS_RO_$_Shape

	.section	__TEXT,__objc_classname,cstring_literals
L_OBJC_CLASS_NAME_:                     ## @OBJC_CLASS_NAME_
	.asciz	"Shape"

	.section	__TEXT,__objc_methname,cstring_literals
L_OBJC_METH_VAR_NAME_:                  ## @OBJC_METH_VAR_NAME_
	.asciz	"count"

	.section	__TEXT,__objc_methtype,cstring_literals
L_OBJC_METH_VAR_TYPE_:                  ## @OBJC_METH_VAR_TYPE_
	.asciz	"i8@0:4"

	.section	__DATA,__objc_const
	.p2align	2                               ## @"_OBJC_$_CLASS_METHODS_Shape"
__OBJC_$_CLASS_METHODS_Shape:
	.long	12                              ## 0xc
	.long	1                               ## 0x1
	.long	L_OBJC_METH_VAR_NAME_
	.long	L_OBJC_METH_VAR_TYPE_
	.long	"+[Shape count]"

	.p2align	2                               ## @"_OBJC_METACLASS_RO_$_Shape"
__OBJC_METACLASS_RO_$_Shape:
	.long	3                               ## 0x3
	.long	20                              ## 0x14
	.long	20                              ## 0x14
	.long	0
	.long	L_OBJC_CLASS_NAME_
	.long	__OBJC_$_CLASS_METHODS_Shape
	.long	0
	.long	0
	.long	0
	.long	0

	.section	__TEXT,__objc_methname,cstring_literals
L_OBJC_METH_VAR_NAME_.1:                ## @OBJC_METH_VAR_NAME_.1
	.asciz	"sides"

	.section	__DATA,__objc_const
	.p2align	2                               ## @"_OBJC_$_INSTANCE_METHODS_Shape"
__OBJC_$_INSTANCE_METHODS_Shape:
	.long	12                              ## 0xc
	.long	1                               ## 0x1
	.long	L_OBJC_METH_VAR_NAME_.1
	.long	L_OBJC_METH_VAR_TYPE_
	.long	"-[Shape sides]"

	.section	__DATA,__objc_ivar
	.globl	_OBJC_IVAR_$_Shape.sides        ## @"OBJC_IVAR_$_Shape.sides"
	.p2align	2
_OBJC_IVAR_$_Shape.sides:
	.long	0                               ## 0x0

	.section	__TEXT,__objc_methtype,cstring_literals
L_OBJC_METH_VAR_TYPE_.2:                ## @OBJC_METH_VAR_TYPE_.2
	.asciz	"i"

	.section	__DATA,__objc_const
	.p2align	2                               ## @"_OBJC_$_INSTANCE_VARIABLES_Shape"
__OBJC_$_INSTANCE_VARIABLES_Shape:
	.long	20                              ## 0x14
	.long	1                               ## 0x1
	.long	_OBJC_IVAR_$_Shape.sides
	.long	L_OBJC_METH_VAR_NAME_.1
	.long	L_OBJC_METH_VAR_TYPE_.2
	.long	2                               ## 0x2
	.long	4                               ## 0x4

	.p2align	2                               ## @"_OBJC_CLASS_RO_$_Shape"
__OBJC_CLASS_RO_$_Shape:
	.long	2                               ## 0x2
	.long	0                               ## 0x0
	.long	4                               ## 0x4
	.long	0
	.long	L_OBJC_CLASS_NAME_
	.long	__OBJC_$_INSTANCE_METHODS_Shape
	.long	0
	.long	__OBJC_$_INSTANCE_VARIABLES_Shape
	.long	0
	.long	0

	.section	__TEXT,__objc_classname,cstring_literals
L_OBJC_CLASS_NAME_.3:                   ## @OBJC_CLASS_NAME_.3
	.asciz	"Extras"

	.section	__TEXT,__objc_methname,cstring_literals
L_OBJC_METH_VAR_NAME_.4:                ## @OBJC_METH_VAR_NAME_.4
	.asciz	"name"

L_OBJC_METH_VAR_NAME_.5:                ## @OBJC_METH_VAR_NAME_.5
	.asciz	"corners"

L_OBJC_METH_VAR_NAME_.6:                ## @OBJC_METH_VAR_NAME_.6
	.asciz	"colour"

L_OBJC_METH_VAR_NAME_.7:                ## @OBJC_METH_VAR_NAME_.7
	.asciz	"setColour:"

	.section	__TEXT,__objc_methtype,cstring_literals
L_OBJC_METH_VAR_TYPE_.8:                ## @OBJC_METH_VAR_TYPE_.8
	.asciz	"v12@0:4i8"

	.section	__DATA,__objc_const
	.p2align	2                               ## @"_OBJC_$_CATEGORY_INSTANCE_METHODS_Shape_$_Extras"
__OBJC_$_CATEGORY_INSTANCE_METHODS_Shape_$_Extras:
	.long	12                              ## 0xc
	.long	4                               ## 0x4
	.long	L_OBJC_METH_VAR_NAME_.4
	.long	L_OBJC_METH_VAR_TYPE_
	.long	"-[Shape(Extras) name]"
	.long	L_OBJC_METH_VAR_NAME_.5
	.long	L_OBJC_METH_VAR_TYPE_
	.long	"-[Shape(Extras) corners]"
	.long	L_OBJC_METH_VAR_NAME_.6
	.long	L_OBJC_METH_VAR_TYPE_
	.long	"-[Shape(Extras) colour]"
	.long	L_OBJC_METH_VAR_NAME_.7
	.long	L_OBJC_METH_VAR_TYPE_.8
	.long	"-[Shape(Extras) setColour:]"

	.section	__TEXT,__objc_methname,cstring_literals
L_OBJC_METH_VAR_NAME_.9:                ## @OBJC_METH_VAR_NAME_.9
	.asciz	"kinds"

	.section	__DATA,__objc_const
	.p2align	2                               ## @"_OBJC_$_CATEGORY_CLASS_METHODS_Shape_$_Extras"
__OBJC_$_CATEGORY_CLASS_METHODS_Shape_$_Extras:
	.long	12                              ## 0xc
	.long	1                               ## 0x1
	.long	L_OBJC_METH_VAR_NAME_.9
	.long	L_OBJC_METH_VAR_TYPE_
	.long	"+[Shape(Extras) kinds]"

	.section	__TEXT,__objc_classname,cstring_literals
L_OBJC_CLASS_NAME_.10:                  ## @OBJC_CLASS_NAME_.10
	.asciz	"Named"

	.section	__DATA,__objc_const
	.p2align	2                               ## @"_OBJC_$_PROTOCOL_INSTANCE_METHODS_Named"
__OBJC_$_PROTOCOL_INSTANCE_METHODS_Named:
	.long	12                              ## 0xc
	.long	1                               ## 0x1
	.long	L_OBJC_METH_VAR_NAME_.4
	.long	L_OBJC_METH_VAR_TYPE_
	.long	0

	.p2align	2                               ## @"_OBJC_$_PROTOCOL_METHOD_TYPES_Named"
__OBJC_$_PROTOCOL_METHOD_TYPES_Named:
	.long	L_OBJC_METH_VAR_TYPE_

	.private_extern	__OBJC_PROTOCOL_$_Named ## @"_OBJC_PROTOCOL_$_Named"
	.section	__DATA,__data
	.globl	__OBJC_PROTOCOL_$_Named
	.weak_definition	__OBJC_PROTOCOL_$_Named
	.p2align	2
__OBJC_PROTOCOL_$_Named:
	.long	0
	.long	L_OBJC_CLASS_NAME_.10
	.long	0
	.long	__OBJC_$_PROTOCOL_INSTANCE_METHODS_Named
	.long	0
	.long	0
	.long	0
	.long	0
	.long	52                              ## 0x34
	.long	0                               ## 0x0
	.long	__OBJC_$_PROTOCOL_METHOD_TYPES_Named
	.long	0
	.long	0

	.private_extern	__OBJC_LABEL_PROTOCOL_$_Named ## @"_OBJC_LABEL_PROTOCOL_$_Named"
	.section	__DATA,__objc_protolist,coalesced,no_dead_strip
	.globl	__OBJC_LABEL_PROTOCOL_$_Named
	.weak_definition	__OBJC_LABEL_PROTOCOL_$_Named
	.p2align	2
__OBJC_LABEL_PROTOCOL_$_Named:
	.long	__OBJC_PROTOCOL_$_Named

	.section	__DATA,__objc_const
	.p2align	2                               ## @"_OBJC_CATEGORY_PROTOCOLS_$_Shape_$_Extras"
__OBJC_CATEGORY_PROTOCOLS_$_Shape_$_Extras:
	.long	1                               ## 0x1
	.long	__OBJC_PROTOCOL_$_Named
	.long	0

	.section	__TEXT,__objc_methname,cstring_literals
L_OBJC_PROP_NAME_ATTR_:                 ## @OBJC_PROP_NAME_ATTR_
	.asciz	"colour"

L_OBJC_PROP_NAME_ATTR_.11:              ## @OBJC_PROP_NAME_ATTR_.11
	.asciz	"Ti"

	.section	__DATA,__objc_const
	.p2align	2                               ## @"_OBJC_$_PROP_LIST_Shape_$_Extras"
__OBJC_$_PROP_LIST_Shape_$_Extras:
	.long	8                               ## 0x8
	.long	1                               ## 0x1
	.long	L_OBJC_PROP_NAME_ATTR_
	.long	L_OBJC_PROP_NAME_ATTR_.11

	.p2align	2                               ## @"_OBJC_$_CATEGORY_Shape_$_Extras"
__OBJC_$_CATEGORY_Shape_$_Extras:
	.long	L_OBJC_CLASS_NAME_.3
	.long	_OBJC_CLASS_$_Shape
	.long	__OBJC_$_CATEGORY_INSTANCE_METHODS_Shape_$_Extras
	.long	__OBJC_$_CATEGORY_CLASS_METHODS_Shape_$_Extras
	.long	__OBJC_CATEGORY_PROTOCOLS_$_Shape_$_Extras
	.long	__OBJC_$_PROP_LIST_Shape_$_Extras
	.long	0
	.long	32                              ## 0x20

	.section	__DATA,__objc_classlist,regular,no_dead_strip
	.p2align	2                               ## @"OBJC_LABEL_CLASS_$"
l_OBJC_LABEL_CLASS_$:
	.long	_OBJC_CLASS_$_Shape

	.section	__DATA,__objc_catlist,regular,no_dead_strip
	.p2align	2                               ## @"OBJC_LABEL_CATEGORY_$"
l_OBJC_LABEL_CATEGORY_$:
	.long	__OBJC_$_CATEGORY_Shape_$_Extras

	.no_dead_strip	__OBJC_PROTOCOL_$_Named
	.no_dead_strip	__OBJC_LABEL_PROTOCOL_$_Named
	.section	__DATA,__objc_imageinfo,regular,no_dead_strip
L_OBJC_IMAGE_INFO:
	.long	0
	.long	64

.subsections_via_symbols
