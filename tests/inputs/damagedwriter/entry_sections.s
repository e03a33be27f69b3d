# Entries and contents outside __text, by SHAPE (VALUE is an address inside
# __TEXT, 0x800 bytes past the header's address):
#   0: _start and _main label a word in __DATA,__data; _code is the one
#      instruction of __text;
#   1: _start labels the one instruction of __TEXT,__code; there is no __text;
#   2: no code: a word in __DATA,__data, and _start absolute, valued VALUE;
#   3: nothing but _start, absolute, valued VALUE;
#   4: _start absolute, valued VALUE, and one local instruction in __text
#      that nothing references.
    .globl _start
.if SHAPE >= 2
    .set _start, VALUE
.endif
.if SHAPE == 0
    .globl _main, _code
    .text
.ifdef ARM
    .p2align 2
.endif
_code:
.elseif SHAPE == 1
    .section __TEXT,__code,regular,pure_instructions
.ifdef ARM
    .p2align 2
.endif
_start:
.elseif SHAPE == 4
    .text
.ifdef ARM
    .p2align 2
.endif
_local:
.endif
.if SHAPE == 0 || SHAPE == 1 || SHAPE == 4
.ifdef ARM
    bx lr
.else
    ret
.endif
.endif
.if SHAPE == 0 || SHAPE == 2
    .data
    .p2align 2
.if SHAPE == 0
_start:
_main:
.endif
    .long 0x11223344
.endif
    .subsections_via_symbols
