@ The classic lazy binder's entry, as startup code would define it.
	.section __TEXT,__text,regular,pure_instructions
	.private_extern vorn_stub_binding_helper
	.align 2
vorn_stub_binding_helper:
	bx lr
.subsections_via_symbols
