        .text
        .globl _main
_main:
        pushq %rbp
        movq %rsp, %rbp
        popq %rbp
        retq
_helper:
        subq $24, %rsp
        addq $24, %rsp
        retq
        .globl _thrower
_thrower:
        retq

        .section __TEXT,__gcc_except_tab
Lexcept:
        .byte 0xff, 0x9b, 0, 0
Lexcept2:
        .byte 0xff, 0

        .section __KA,__compact_unwind,regular,debug
        .quad _main
        .long _helper - _main
        .long 0x01000000
        .quad 0
        .quad 0
        .quad _helper + 2
        .long 8
        .long 0x02030000
        .quad 0
        .quad 0
        .quad _thrower
        .long 1
        .long 0x41000000
        .quad ___gxx_personality_v0
        .quad Lexcept2
        .quad _main
        .long 1
        .long 0x40000000
        .quad 0
        .quad 0
        .quad _thrower
        .long 1
        .long 0x03043C00
        .quad 0
        .quad 0
        .subsections_via_symbols
