# start reaches _far through a RIP-relative displacement.
        .text
        .globl  start
start:
        leaq    _far(%rip), %rax
        movl    (%rax), %edi
        movl    $231, %eax
        syscall

        .data
        .globl  _far
_far:
        .long   7

        .subsections_via_symbols
