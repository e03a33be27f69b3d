# A word that imports the global name of kept.s in shape 4 (Other(Add)'s
# instance method list) or 5 (the category Other(Add)).
	.include "metadata.inc"
	.section	__DATA,__data
	PALIGN
	.globl	_client_ref
_client_ref:
.if SHAPE == 4
	PTR	_Add_methods
.else
	PTR	_Other_Add
.endif
	.subsections_via_symbols
