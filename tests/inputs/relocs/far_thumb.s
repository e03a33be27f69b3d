@ A Thumb call to a function 16 MB away: a large zero-fill section ends the
@ __TEXT segment, and the callee is in __DATA.
	.syntax unified
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_main
	.p2align	1
	.code	16
	.thumb_func	_main
_main:
	bl	_far
	bx	lr
	.zerofill	__TEXT,__pad,_pad,0x1000000,4
	.section	__DATA,__far,regular,pure_instructions
	.globl	_far
	.p2align	1
	.code	16
	.thumb_func	_far
_far:
	bx	lr
	.subsections_via_symbols
