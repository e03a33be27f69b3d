// A non-lazy pointer section of the object's own in segment __LINKEDIT
// (i386 and armv7 objects only): one slot of POINTEE, _start (the object's
// code, a slot the indirect symbol table gives as local) or _elsewhere (a
// name it does not define).
    .text
    .globl _start, _main
_start:
_main:
#ifdef __arm__
    .p2align 2
    bx lr
#else
    ret
#endif
    .section __LINKEDIT,__nl,non_lazy_symbol_pointers
Lslot:
    .indirect_symbol POINTEE
    .long 0
