@ An Objective-C 1 class reference in an ARM object.
	.section	__TEXT,__cstring,cstring_literals
L_name:
	.asciz	"Other"
	.section	__OBJC,__cls_refs,literal_pointers,no_dead_strip
	.long	L_name
	.subsections_via_symbols
