# A common symbol of 4 GB less a byte in an i386 image: its section ends past
# the 32-bit address space.
	.section __TEXT,__text,regular,pure_instructions
	.globl _start
_start:
	movl _big, %eax
	retl
	.comm _big, 0xFFFFFFFF, 2
	.subsections_via_symbols
