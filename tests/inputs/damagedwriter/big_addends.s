# Pointers whose addends reach the ends of the signed 64-bit range: the sums
# wrap modulo 2^64.
	.section __TEXT,__text,regular,pure_instructions
	.globl _start
_start:
	retq
	.section __TEXT,__const
	.globl _difference
_difference:
	.quad _target - _start + 0x7fffffffffffffff
	.section __DATA,__data
	.globl _target
_target:
	.quad 0
	.globl _largest
_largest:
	.quad _target + 0x7fffffffffffffff
	.globl _smallest
_smallest:
	.quad _target - 0x7fffffffffffffff - 1
	.subsections_via_symbols
