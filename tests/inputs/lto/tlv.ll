; A thread-local variable, built both as bitcode and as an ordinary object.
; Its descriptor refers to __tlv_bootstrap, which no input defines: in the
; bitcode the name appears only when code generation writes the descriptor.
; (clang refuses thread-local variables in C for these targets.)
target triple = "x86_64-none-macho"

@v = thread_local global i32 3, align 4
