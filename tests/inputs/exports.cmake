# Dylibs whose exports the export trie lists, and clients linked against them.
foreach(source lib client unexported_client resolver)
  ka_test_object(exports_${source}.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/exports/${source}.s ARCH x86_64)
endforeach()
foreach(arch x86_64 i386 armv7)
  ka_test_object(exports_arith_${arch}.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/exports/arith.c ARCH ${arch}
    FLAGS -O1 -fno-pic)
endforeach()
