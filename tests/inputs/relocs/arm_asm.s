@ ARM relocations from hand-written code: ARM and Thumb branches (bl, blx,
@ calls into the other instruction set, to local and global functions, with
@ and without an offset), movw/movt pairs, pointers and differences in data,
@ exception data, a stub of a local function and probe sites.
	.syntax unified
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_arm_fn
	.p2align	2
	.code	32
_arm_fn:
	bl	_ext_fn
	bl	_thumb_fn
	blx	_thumb_fn
	bl	_arm_local
	b	_ext_fn
	movw	r0, :lower16:_ext_data
	movt	r0, :upper16:_ext_data
	movw	r1, :lower16:(_data_local+4)
	movt	r1, :upper16:(_data_local+4)
	movw	r2, :lower16:_data_global
	movt	r2, :upper16:_data_global
	bl	_arm_local+4
	bl	___dtrace_probe$prov$fire$v1$696e74
	bl	___dtrace_isenabled$prov$fire$v1
	bx	lr
_arm_local:
	nop
	bx	lr

	.globl	_thumb_fn
	.p2align	1
	.code	16
	.thumb_func	_thumb_fn
_thumb_fn:
	bl	_ext_fn
	blx	_arm_fn
	bl	_thumb_local
	movw	r0, :lower16:_ext_data
	movt	r0, :upper16:_ext_data
	movw	r1, :lower16:(_data_local+4)
	movt	r1, :upper16:(_data_local+4)
	movw	r2, :lower16:(_data_local-(L1+4))
	movt	r2, :upper16:(_data_local-(L1+4))
L1:
	add	r2, pc
	movw	r3, :lower16:L_thumb_fn$stub
	movt	r3, :upper16:L_thumb_fn$stub
	bl	___dtrace_probe$prov$fire$v1$696e74
	bl	___dtrace_isenabled$prov$fire$v1
	bx	lr
	.thumb_func	_thumb_local
_thumb_local:
	bx	lr

	.section	__TEXT,__picsymbolstub4,symbol_stubs,none,16
L_thumb_fn$stub:
	.indirect_symbol	_thumb_fn
	.long	0
	.long	0
	.long	0
	.long	0

	.section	__TEXT,__gcc_except_tab
GCC_except_table0:
	.long	0

	.section	__DATA,__data
	.globl	_data_global
	.p2align	2
_data_global:
	.long	_thumb_fn
	.long	_thumb_local
	.long	_arm_fn
	.long	_ext_fn
	.long	_ext_fn+8
	.long	_data_local+4
	.long	_data_local - _data_global
	.long	_thumb_local - _arm_fn
	.long	_thumb_fn - _data_global
	.long	L_thumb_fn$stub - _data_global
	.long	___dtrace_stability$prov$v1$1_0_0
_data_local:
	.long	0
	.long	_thumb_local+2
	.long	GCC_except_table0
	.long	GCC_except_table0 - _data_local
	.subsections_via_symbols
