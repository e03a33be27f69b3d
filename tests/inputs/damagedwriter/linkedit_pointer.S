// A section of the object's own in segment __LINKEDIT that holds a pointer
// to POINTEE: _start, the object's code (also labelled _main), or
// _elsewhere, a name it does not define. ABSOLUTE adds an absolute symbol.
// NONLAZY makes the section __nl, a non-lazy pointer section whose one slot
// names POINTEE (i386 and armv7 only; for _start the indirect symbol table
// gives the slot as local). TEXT_ABSOLUTE has the code load its own address
// by absolute addressing, which turns a PIE's position independence off.
// Preprocessed rather than assembled with -defsym, which would add absolute
// symbols of its own.
    .text
    .globl _start, _main
_start:
_main:
#ifdef __arm__
    .p2align 2
#ifdef TEXT_ABSOLUTE
    ldr r0, 1f
#endif
    bx lr
#ifdef TEXT_ABSOLUTE
1:
    .long _start
#endif
#else
#ifdef TEXT_ABSOLUTE
#ifdef __x86_64__
    movabsq $_start, %rax
#else
    movl $_start, %eax
#endif
#endif
    ret
#endif
#ifdef ABSOLUTE
    .globl _fixed
_fixed = 0x10
#endif
#ifdef NONLAZY
    .section __LINKEDIT,__nl,non_lazy_symbol_pointers
    .indirect_symbol POINTEE
    .long 0
#else
    .section __LINKEDIT,__stuff
#ifdef __x86_64__
    .quad POINTEE
#else
    .long POINTEE
#endif
#endif
