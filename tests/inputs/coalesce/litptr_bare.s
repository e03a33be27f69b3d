# A literal pointer slot without a relocation: it points nowhere.
	.section	__DATA,__litptrs,literal_pointers
	.p2align	3
	.quad	0
.subsections_via_symbols
