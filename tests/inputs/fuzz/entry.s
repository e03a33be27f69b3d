# The entry point of the fuzz targets' executables (fuzz/link.cpp): a weak
# _main, which a _main of the fuzzed object replaces. One source for every
# architecture; its body is never run.
    .text
    .p2align 2
    .globl _main
    .weak_definition _main
_main:
    .long 0
    .subsections_via_symbols
