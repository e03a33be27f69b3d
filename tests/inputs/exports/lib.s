# A dylib exporting every kind of definition: functions, data, a weak
# definition and a thread-local variable (re-exports come from the command line).
    .section __TEXT,__text,regular,pure_instructions
    .globl _func
_func:
    movl $1, %eax
    retq
    .globl _weakfn
    .weak_definition _weakfn
_weakfn:
    movl $2, %eax
    retq
_local:
    retq

    .section __DATA,__data
    .globl _value
    .p2align 2
_value:
    .long 42

    .section __DATA,__thread_vars,thread_local_variables
    .globl _tlv
_tlv:
    .quad __tlv_bootstrap
    .quad 0
    .quad _tlv$tlv$init

    .section __DATA,__thread_data,thread_local_regular
_tlv$tlv$init:
    .long 7
.subsections_via_symbols
