	.section	__TEXT,__text,regular,pure_instructions
	.p2align	2
	.globl	_alias_b
	.globl	_alias_a
_alias_a:
_alias_b:
	.long	0x11111111
	.long	0x22222222
_local_one:
	.globl	_global_one
_global_one:
	.long	0x33333333
	.globl	_weak_fn
	.weak_definition _weak_fn
_weak_fn:
	.long	0x44444444
	.globl	_hidden_weak
	.weak_def_can_be_hidden _hidden_weak
_hidden_weak:
	.long	0x55555555
	.globl	_kept
	.no_dead_strip _kept
_kept:
	.long	0x66666666
	.globl	_pext
	.private_extern _pext
_pext:
	.long	0x77777777
lprivate_label:
	.long	0x88888888
Ltemp_label:
	.long	0x99999999
	.globl	lglobal_l
lglobal_l:
	.long	0xaaaaaaaa
	.globl	lrefdyn
	.desc	lrefdyn, 0x10
lrefdyn:
	.long	0xbbbbbbbb
	.globl	_pext_weak
	.private_extern	_pext_weak
	.weak_def_can_be_hidden	_pext_weak
_pext_weak:
	.long	0xcccccccc

	.section	__DATA,__data
	.p2align	3
	.long	1
	.long	2
	.long	3
	.long	4
	.globl	_sixteen_in
_sixteen_in:
	.quad	5

	.section	__TEXT,__cstring,cstring_literals
	.asciz	"ab"
	.asciz	""
	.globl	_named_string
_named_string:
	.asciz	"ab"
lhidden_string:
	.asciz	"xyz"

	.section	__TEXT,__literal8,8byte_literals
	.p2align	3
	.quad	0x4009000000000000
	.globl	_named_double
_named_double:
	.quad	0x400c000000000000

	.section	__TEXT,__literal4,4byte_literals
	.p2align	2
	.long	1
_k:
_k_twin:
	.long	2

	.section	__TEXT,__literal16,16byte_literals
	.p2align	4
	.quad	1
	.quad	2
	.quad	3
	.quad	4

	.globl	_abs_sym
_abs_sym = 0x1234
	.comm	_common_big,24
	.comm	_common_aligned,8,4
	.comm	_common_one,1
	.comm	_common_huge,1048576
	.globl	.objc_class_name_Foo
.objc_class_name_Foo = 0
x.eh = 4
	.lcomm	_lcomm_thing,16,4
	.subsections_via_symbols
