# An Objective-C 1 category section, and an empty category list.
	.section	__OBJC,__category,regular,no_dead_strip
	.long	0
	.section	__DATA,__objc_catlist,regular,no_dead_strip
	.subsections_via_symbols
