@ A resolver function that only its own image can see, and the
@ implementation it picks (2x + 1), both in ARM state.
	.section __TEXT,__text,regular,pure_instructions
	.private_extern _pick
	.symbol_resolver _pick
	.align 2
	.code 32
_pick:
	ldr r0, L1
L0:
	add r0, pc, r0
	bx lr
L1:
	.long _impl-(L0+8)
	.align 2
_impl:
	add r0, r0, r0
	add r0, r0, #1
	bx lr
.subsections_via_symbols
