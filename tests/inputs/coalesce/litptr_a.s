# A literal pointer to "hello" in __DATA,__litptrs.
	.section	__TEXT,__cstring,cstring_literals
L_hello:
	.asciz	"hello"
	.section	__DATA,__litptrs,literal_pointers
	.p2align	3
	.quad	L_hello
.subsections_via_symbols
