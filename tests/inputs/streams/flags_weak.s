# A pointer to a dylib's data that this object imports weakly.
	.section	__DATA,__data
	.p2align	3
	.globl	_weak_ref
_weak_ref:
	.quad	_ext_data
	.weak_reference	_ext_data

	.subsections_via_symbols
