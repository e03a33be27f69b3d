# A literal pointer to "hello" in a section of another name.
	.section	__TEXT,__cstring,cstring_literals
L_hello:
	.asciz	"hello"
	.section	__DATA,__litptrs2,literal_pointers
	.p2align	3
	.quad	L_hello
.subsections_via_symbols
