# No .subsections_via_symbols: every atom of a section stays right before
# the next one, so naming any of them places them all, in input order.
	.text
	.globl	_w_one, _w_two, _w_three
_w_one:
	nop
	retq
_w_two:
	nop
	nop
	retq
_w_three:
	nop
	nop
	nop
	retq

	.data
	.globl	_wd_one, _wd_two
_wd_one:
	.long	11
_wd_two:
	.long	22
