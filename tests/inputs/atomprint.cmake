# Inputs of the AtomPrint tests.
set(_atomprint_src ${CMAKE_CURRENT_LIST_DIR}/atomprint)

ka_test_object(atomprint_small_x86_64.o SOURCE ${_atomprint_src}/small.s ARCH x86_64)
ka_test_object(atomprint_warn_x86_64.o SOURCE ${_atomprint_src}/warn.s ARCH x86_64)
ka_test_object(atomprint_bitcode_x86_64.o SOURCE ${_atomprint_src}/bitcode.c ARCH x86_64 FLAGS -flto)
# A universal file holding an x86_64 slice only.
ka_test_universal(atomprint_fat_x86_64.o SLICES atomprint_small_x86_64.o)
ka_test_object(atomprint_litptr_i386.o SOURCE ${_atomprint_src}/litptr.s ARCH i386)
ka_test_object(atomprint_litptr_no_reloc.o SOURCE ${_atomprint_src}/litptr_no_reloc.yaml ARCH x86_64)
