# A stand-in for the C++ runtime's personality routine.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	___gxx_personality_v0
___gxx_personality_v0:
	retq
	.subsections_via_symbols
