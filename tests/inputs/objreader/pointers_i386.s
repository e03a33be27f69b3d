# i386 element sections: non-lazy pointers to an undefined, a global and a
# local symbol, literal pointers, constant-string objects and class references.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_global_fn
_global_fn:
	retl
_local_fn:
	retl
	.section	__IMPORT,__pointers,non_lazy_symbol_pointers
L_ext$non_lazy_ptr:
	.indirect_symbol	_undefined_thing
	.long	0
L_glob$non_lazy_ptr:
	.indirect_symbol	_global_fn
	.long	0
L_loc$non_lazy_ptr:
	.indirect_symbol	_local_fn
	.long	_local_fn
	.section	__TEXT,__cstring,cstring_literals
L_.str:
	.asciz	"text"
	.section	__DATA,__const_ptrs,literal_pointers
	.long	L_.str
	.long	L_.str
	.section	__DATA,__xfstring
	.long	___some_class
	.long	1992
	.long	L_.str
	.long	4
	.long	___some_class
	.long	1992
	.long	L_.str
	.long	4
	.section	__DATA,__objc_classrefs,regular,no_dead_strip
	.long	_OBJC_CLASS_$_Thing
	.subsections_via_symbols
