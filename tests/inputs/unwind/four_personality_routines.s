# Stand-ins for four personality routines (see four_personalities.s).
	.section	__TEXT,__text,regular,pure_instructions
	.globl	___personality0
___personality0:
	retq
	.globl	___personality1
___personality1:
	retq
	.globl	___personality2
___personality2:
	retq
	.globl	___personality3
___personality3:
	retq
	.subsections_via_symbols
