# A dylib function found at load time by a resolver function.
    .section __TEXT,__text,regular,pure_instructions
    .globl _foo
    .symbol_resolver _foo
_foo:
    leaq _impl(%rip), %rax
    retq
_impl:
    retq
.subsections_via_symbols
