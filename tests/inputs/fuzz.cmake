# What the whole-link fuzz targets (fuzz/link.cpp) link beside the fuzzed
# object, per architecture: an entry point for their executables. (They also
# take basal_<arch>.o and basal/<arch>/libBasal.dylib, see runner.cmake.)
foreach(arch x86_64 i386 armv7)
  ka_test_object(fuzz_entry_${arch}.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/entry.s ARCH ${arch})
endforeach()
