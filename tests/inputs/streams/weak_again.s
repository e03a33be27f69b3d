# A second weak definition of _own_weak, coalesced away in favour of the
# first object's, and a pointer to it that must follow the kept definition.
	.section	__DATA,__data
	.globl	_own_weak
	.weak_definition	_own_weak
	.p2align	3
_own_weak:
	.quad	4
	.globl	_weak_ptr
	.p2align	3
_weak_ptr:
	.quad	_own_weak

	.subsections_via_symbols
