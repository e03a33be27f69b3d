@ Thumb calls into ARM code that has no symbol of its own (it begins the
@ section, before any symbol, so it is an atom without a name): the
@ relocations name the section, not a symbol.
	.syntax unified
	.section	__TEXT,__text,regular,pure_instructions
	.p2align	2
	.code	32
Larm:
	mov	r0, #1
	bx	lr
	.globl	_t
	.p2align	1
	.code	16
	.thumb_func	_t
_t:
	blx	Larm
	nop
	blx	Larm
	bx	lr
	.subsections_via_symbols
