# An alias label in front of its target, and a named function followed by a
# piece of unnamed code (split off at its call-frame entry).
	.text
	.globl	_p_first, _p_alias, _p_target, _p_named
_p_first:
	retq
_p_alias:
_p_target:
	nop
	retq
_p_named:
	.cfi_startproc
	nop
	retq
	.cfi_endproc
	.cfi_startproc
	movl	$0x12345678, %eax
	retq
	.cfi_endproc
_p_last:
	retq

.subsections_via_symbols
