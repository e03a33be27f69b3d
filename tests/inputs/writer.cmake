# Objects for the output writer's linked images: optimised, and with DWARF
# line information for the debug notes.
foreach(source start other)
  ka_test_object(writer_${source}.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/writer/${source}.c ARCH x86_64
    FLAGS -O1 -ffreestanding -fno-stack-protector)
  ka_test_object(writer_${source}_dwarf.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/writer/${source}.c ARCH x86_64
    FLAGS -O1 -ffreestanding -fno-stack-protector -gdwarf-2)
endforeach()
# An initializer that is a global function of the image (writer_initializer_<arch>),
# or a global weak definition (writer_initializer_weak_<arch>).
foreach(arch x86_64 i386)
  set(_wide 0)
  if(arch STREQUAL "x86_64")
    set(_wide 1)
  endif()
  ka_test_object(writer_initializer_${arch}.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/writer/initializer.s ARCH ${arch}
    FLAGS -defsym WIDE=${_wide} -defsym WEAK=0)
  ka_test_object(writer_initializer_weak_${arch}.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/writer/initializer.s
    ARCH ${arch} FLAGS -defsym WIDE=${_wide} -defsym WEAK=1)
endforeach()
ka_test_object(writer_pie_turned_off.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/writer/pie_turned_off.s ARCH x86_64)
# Layout and symbol table shapes, for each architecture: __DATA ending in
# zero-fill (writer_zerofill_tail_<arch>), and a dylib's only content, one data
# word without a name or with a local one (writer_data_word_<arch>,
# writer_data_word_local_<arch>).
foreach(arch x86_64 i386 armv7)
  ka_test_object(writer_zerofill_tail_${arch}.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/writer/zerofill_tail.s ARCH ${arch})
  ka_test_object(writer_data_word_${arch}.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/writer/data_word.s ARCH ${arch}
    FLAGS -defsym LOCAL=0)
  ka_test_object(writer_data_word_local_${arch}.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/writer/data_word.s ARCH ${arch}
    FLAGS -defsym LOCAL=1)
endforeach()
