# The classic lazy binder's entry, as startup code would define it.
	.section __TEXT,__text,regular,pure_instructions
	.private_extern vorn_stub_binding_helper
vorn_stub_binding_helper:
	ret
.subsections_via_symbols
