# i386 position-independent code: data of the system library read through a
# non-lazy pointer, and a call to one of its functions.
	.section __TEXT,__text,regular,pure_instructions
	.globl _main
_main:
	calll L0$pb
L0$pb:
	popl %eax
	movl L_shared_data$non_lazy_ptr-L0$pb(%eax), %eax
	pushl (%eax)
	calll _puts
	addl $4, %esp
	xorl %eax, %eax
	retl

	.section __IMPORT,__pointers,non_lazy_symbol_pointers
L_shared_data$non_lazy_ptr:
	.indirect_symbol _shared_data
	.long 0
.subsections_via_symbols
