## What clang writes for compiled.m (beside this file) for x86_64, with the
## Objective-C runtime whose metadata lives in the __objc_* sections (clang -S).
	.section	__TEXT,__text,regular,pure_instructions
	.p2align	4, 0x90                         ## -- Begin function -[Shape sides]
"-[Shape sides]":                       ## @"\01-[Shape sides]"
	.cfi_startproc
## %bb.0:
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	movq	%rdi, -8(%rbp)
	movq	%rsi, -16(%rbp)
	movl	$4, %eax
	popq	%rbp
	.cfi_def_cfa %rsp, 8
	retq
	.cfi_endproc
                                        ## -- End function
	.p2align	4, 0x90                         ## -- Begin function +[Shape count]
"+[Shape count]":                       ## @"\01+[Shape count]"
	.cfi_startproc
## %bb.0:
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	movq	%rdi, -8(%rbp)
	movq	%rsi, -16(%rbp)
	movl	$1, %eax
	popq	%rbp
	.cfi_def_cfa %rsp, 8
	retq
	.cfi_endproc
                                        ## -- End function
	.p2align	4, 0x90                         ## -- Begin function -[Shape(Extras) name]
"-[Shape(Extras) name]":                ## @"\01-[Shape(Extras) name]"
	.cfi_startproc
## %bb.0:
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	movq	%rdi, -8(%rbp)
	movq	%rsi, -16(%rbp)
	movl	$5, %eax
	popq	%rbp
	.cfi_def_cfa %rsp, 8
	retq
	.cfi_endproc
                                        ## -- End function
	.p2align	4, 0x90                         ## -- Begin function -[Shape(Extras) corners]
"-[Shape(Extras) corners]":             ## @"\01-[Shape(Extras) corners]"
	.cfi_startproc
## %bb.0:
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	movq	%rdi, -8(%rbp)
	movq	%rsi, -16(%rbp)
	movl	$4, %eax
	popq	%rbp
	.cfi_def_cfa %rsp, 8
	retq
	.cfi_endproc
                                        ## -- End function
	.p2align	4, 0x90                         ## -- Begin function +[Shape(Extras) kinds]
"+[Shape(Extras) kinds]":               ## @"\01+[Shape(Extras) kinds]"
	.cfi_startproc
## %bb.0:
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	movq	%rdi, -8(%rbp)
	movq	%rsi, -16(%rbp)
	movl	$3, %eax
	popq	%rbp
	.cfi_def_cfa %rsp, 8
	retq
	.cfi_endproc
                                        ## -- End function
	.p2align	4, 0x90                         ## -- Begin function -[Shape(Extras) colour]
"-[Shape(Extras) colour]":              ## @"\01-[Shape(Extras) colour]"
	.cfi_startproc
## %bb.0:
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	movq	%rdi, -8(%rbp)
	movq	%rsi, -16(%rbp)
	movl	$2, %eax
	popq	%rbp
	.cfi_def_cfa %rsp, 8
	retq
	.cfi_endproc
                                        ## -- End function
	.p2align	4, 0x90                         ## -- Begin function -[Shape(Extras) setColour:]
"-[Shape(Extras) setColour:]":          ## @"\01-[Shape(Extras) setColour:]"
	.cfi_startproc
## %bb.0:
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	movq	%rdi, -8(%rbp)
	movq	%rsi, -16(%rbp)
	movl	%edx, -20(%rbp)
	popq	%rbp
	.cfi_def_cfa %rsp, 8
	retq
	.cfi_endproc
                                        ## -- End function
	.section	__DATA,__objc_data
	.globl	_OBJC_CLASS_$_Shape             ## @"OBJC_CLASS_$_Shape"
	.p2align	3
_OBJC_CLASS_$_Shape:
	.quad	_OBJC_METACLASS_$_Shape
	.quad	0
	.quad	__objc_empty_cache
	.quad	0
	.quad	__OBJC_CLASS_RO_$_Shape

	.globl	_OBJC_METACLASS_$_Shape         ## @"OBJC_METACLASS_$_Shape"
	.p2align	3
_OBJC_METACLASS_$_Shape:
	.quad	_OBJC_METACLASS_$_Shape
	.quad	_OBJC_CLASS_$_Shape
	.quad	__objc_empty_cache
	.quad	0
	.quad	__OBJC_METACLASS_RO_$_Shape

	.section	__TEXT,__objc_classname,cstring_literals
L_OBJC_CLASS_NAME_:                     ## @OBJC_CLASS_NAME_
	.asciz	"Shape"

	.section	__TEXT,__objc_methname,cstring_literals
L_OBJC_METH_VAR_NAME_:                  ## @OBJC_METH_VAR_NAME_
	.asciz	"count"

	.section	__TEXT,__objc_methtype,cstring_literals
L_OBJC_METH_VAR_TYPE_:                  ## @OBJC_METH_VAR_TYPE_
	.asciz	"i16@0:8"

	.section	__DATA,__objc_const
	.p2align	3                               ## @"_OBJC_$_CLASS_METHODS_Shape"
__OBJC_$_CLASS_METHODS_Shape:
	.long	24                              ## 0x18
	.long	1                               ## 0x1
	.quad	L_OBJC_METH_VAR_NAME_
	.quad	L_OBJC_METH_VAR_TYPE_
	.quad	"+[Shape count]"

	.p2align	3                               ## @"_OBJC_METACLASS_RO_$_Shape"
__OBJC_METACLASS_RO_$_Shape:
	.long	3                               ## 0x3
	.long	40                              ## 0x28
	.long	40                              ## 0x28
	.space	4
	.quad	0
	.quad	L_OBJC_CLASS_NAME_
	.quad	__OBJC_$_CLASS_METHODS_Shape
	.quad	0
	.quad	0
	.quad	0
	.quad	0

	.section	__TEXT,__objc_methname,cstring_literals
L_OBJC_METH_VAR_NAME_.1:                ## @OBJC_METH_VAR_NAME_.1
	.asciz	"sides"

	.section	__DATA,__objc_const
	.p2align	3                               ## @"_OBJC_$_INSTANCE_METHODS_Shape"
__OBJC_$_INSTANCE_METHODS_Shape:
	.long	24                              ## 0x18
	.long	1                               ## 0x1
	.quad	L_OBJC_METH_VAR_NAME_.1
	.quad	L_OBJC_METH_VAR_TYPE_
	.quad	"-[Shape sides]"

	.section	__DATA,__objc_ivar
	.globl	_OBJC_IVAR_$_Shape.sides        ## @"OBJC_IVAR_$_Shape.sides"
	.p2align	3
_OBJC_IVAR_$_Shape.sides:
	.quad	0                               ## 0x0

	.section	__TEXT,__objc_methtype,cstring_literals
L_OBJC_METH_VAR_TYPE_.2:                ## @OBJC_METH_VAR_TYPE_.2
	.asciz	"i"

	.section	__DATA,__objc_const
	.p2align	3                               ## @"_OBJC_$_INSTANCE_VARIABLES_Shape"
__OBJC_$_INSTANCE_VARIABLES_Shape:
	.long	32                              ## 0x20
	.long	1                               ## 0x1
	.quad	_OBJC_IVAR_$_Shape.sides
	.quad	L_OBJC_METH_VAR_NAME_.1
	.quad	L_OBJC_METH_VAR_TYPE_.2
	.long	2                               ## 0x2
	.long	4                               ## 0x4

	.p2align	3                               ## @"_OBJC_CLASS_RO_$_Shape"
__OBJC_CLASS_RO_$_Shape:
	.long	2                               ## 0x2
	.long	0                               ## 0x0
	.long	4                               ## 0x4
	.space	4
	.quad	0
	.quad	L_OBJC_CLASS_NAME_
	.quad	__OBJC_$_INSTANCE_METHODS_Shape
	.quad	0
	.quad	__OBJC_$_INSTANCE_VARIABLES_Shape
	.quad	0
	.quad	0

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
	.asciz	"v20@0:8i16"

	.section	__DATA,__objc_const
	.p2align	3                               ## @"_OBJC_$_CATEGORY_INSTANCE_METHODS_Shape_$_Extras"
__OBJC_$_CATEGORY_INSTANCE_METHODS_Shape_$_Extras:
	.long	24                              ## 0x18
	.long	4                               ## 0x4
	.quad	L_OBJC_METH_VAR_NAME_.4
	.quad	L_OBJC_METH_VAR_TYPE_
	.quad	"-[Shape(Extras) name]"
	.quad	L_OBJC_METH_VAR_NAME_.5
	.quad	L_OBJC_METH_VAR_TYPE_
	.quad	"-[Shape(Extras) corners]"
	.quad	L_OBJC_METH_VAR_NAME_.6
	.quad	L_OBJC_METH_VAR_TYPE_
	.quad	"-[Shape(Extras) colour]"
	.quad	L_OBJC_METH_VAR_NAME_.7
	.quad	L_OBJC_METH_VAR_TYPE_.8
	.quad	"-[Shape(Extras) setColour:]"

	.section	__TEXT,__objc_methname,cstring_literals
L_OBJC_METH_VAR_NAME_.9:                ## @OBJC_METH_VAR_NAME_.9
	.asciz	"kinds"

	.section	__DATA,__objc_const
	.p2align	3                               ## @"_OBJC_$_CATEGORY_CLASS_METHODS_Shape_$_Extras"
__OBJC_$_CATEGORY_CLASS_METHODS_Shape_$_Extras:
	.long	24                              ## 0x18
	.long	1                               ## 0x1
	.quad	L_OBJC_METH_VAR_NAME_.9
	.quad	L_OBJC_METH_VAR_TYPE_
	.quad	"+[Shape(Extras) kinds]"

	.section	__TEXT,__objc_classname,cstring_literals
L_OBJC_CLASS_NAME_.10:                  ## @OBJC_CLASS_NAME_.10
	.asciz	"Named"

	.section	__DATA,__objc_const
	.p2align	3                               ## @"_OBJC_$_PROTOCOL_INSTANCE_METHODS_Named"
__OBJC_$_PROTOCOL_INSTANCE_METHODS_Named:
	.long	24                              ## 0x18
	.long	1                               ## 0x1
	.quad	L_OBJC_METH_VAR_NAME_.4
	.quad	L_OBJC_METH_VAR_TYPE_
	.quad	0

	.p2align	3                               ## @"_OBJC_$_PROTOCOL_METHOD_TYPES_Named"
__OBJC_$_PROTOCOL_METHOD_TYPES_Named:
	.quad	L_OBJC_METH_VAR_TYPE_

	.private_extern	__OBJC_PROTOCOL_$_Named ## @"_OBJC_PROTOCOL_$_Named"
	.section	__DATA,__data
	.globl	__OBJC_PROTOCOL_$_Named
	.weak_definition	__OBJC_PROTOCOL_$_Named
	.p2align	3
__OBJC_PROTOCOL_$_Named:
	.quad	0
	.quad	L_OBJC_CLASS_NAME_.10
	.quad	0
	.quad	__OBJC_$_PROTOCOL_INSTANCE_METHODS_Named
	.quad	0
	.quad	0
	.quad	0
	.quad	0
	.long	96                              ## 0x60
	.long	0                               ## 0x0
	.quad	__OBJC_$_PROTOCOL_METHOD_TYPES_Named
	.quad	0
	.quad	0

	.private_extern	__OBJC_LABEL_PROTOCOL_$_Named ## @"_OBJC_LABEL_PROTOCOL_$_Named"
	.section	__DATA,__objc_protolist,coalesced,no_dead_strip
	.globl	__OBJC_LABEL_PROTOCOL_$_Named
	.weak_definition	__OBJC_LABEL_PROTOCOL_$_Named
	.p2align	3
__OBJC_LABEL_PROTOCOL_$_Named:
	.quad	__OBJC_PROTOCOL_$_Named

	.section	__DATA,__objc_const
	.p2align	3                               ## @"_OBJC_CATEGORY_PROTOCOLS_$_Shape_$_Extras"
__OBJC_CATEGORY_PROTOCOLS_$_Shape_$_Extras:
	.quad	1                               ## 0x1
	.quad	__OBJC_PROTOCOL_$_Named
	.quad	0

	.section	__TEXT,__objc_methname,cstring_literals
L_OBJC_PROP_NAME_ATTR_:                 ## @OBJC_PROP_NAME_ATTR_
	.asciz	"colour"

L_OBJC_PROP_NAME_ATTR_.11:              ## @OBJC_PROP_NAME_ATTR_.11
	.asciz	"Ti"

	.section	__DATA,__objc_const
	.p2align	3                               ## @"_OBJC_$_PROP_LIST_Shape_$_Extras"
__OBJC_$_PROP_LIST_Shape_$_Extras:
	.long	16                              ## 0x10
	.long	1                               ## 0x1
	.quad	L_OBJC_PROP_NAME_ATTR_
	.quad	L_OBJC_PROP_NAME_ATTR_.11

	.p2align	3                               ## @"_OBJC_$_CATEGORY_Shape_$_Extras"
__OBJC_$_CATEGORY_Shape_$_Extras:
	.quad	L_OBJC_CLASS_NAME_.3
	.quad	_OBJC_CLASS_$_Shape
	.quad	__OBJC_$_CATEGORY_INSTANCE_METHODS_Shape_$_Extras
	.quad	__OBJC_$_CATEGORY_CLASS_METHODS_Shape_$_Extras
	.quad	__OBJC_CATEGORY_PROTOCOLS_$_Shape_$_Extras
	.quad	__OBJC_$_PROP_LIST_Shape_$_Extras
	.quad	0
	.long	64                              ## 0x40
	.space	4

	.section	__DATA,__objc_classlist,regular,no_dead_strip
	.p2align	3                               ## @"OBJC_LABEL_CLASS_$"
l_OBJC_LABEL_CLASS_$:
	.quad	_OBJC_CLASS_$_Shape

	.section	__DATA,__objc_catlist,regular,no_dead_strip
	.p2align	3                               ## @"OBJC_LABEL_CATEGORY_$"
l_OBJC_LABEL_CATEGORY_$:
	.quad	__OBJC_$_CATEGORY_Shape_$_Extras

	.no_dead_strip	__OBJC_PROTOCOL_$_Named
	.no_dead_strip	__OBJC_LABEL_PROTOCOL_$_Named
	.section	__DATA,__objc_imageinfo,regular,no_dead_strip
L_OBJC_IMAGE_INFO:
	.long	0
	.long	64

.subsections_via_symbols
