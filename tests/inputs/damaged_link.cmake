# Objects whose whole links the fuzz targets found to end badly
# (damaged_link_fuzz_test.cpp), one per shape.
ka_test_object(damaged_link_entry_in_other_segment.o
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/damaged_link/entry_in_other_segment.s ARCH x86_64)
ka_test_object(damaged_link_unknown_subtype.o
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/damaged_link/unknown_subtype.yaml ARCH armv7)
ka_test_object(damaged_link_initializer_in_other_segment.o
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/damaged_link/initializer_in_other_segment.s ARCH x86_64)
ka_test_object(damaged_link_initializer_imported.o
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/damaged_link/initializer_imported.s ARCH x86_64)
ka_test_object(damaged_link_initializer_not_rebased_x86_64.o
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/damaged_link/initializer_not_rebased.s ARCH x86_64 FLAGS -defsym=WIDE=1)
foreach(arch i386 armv7)
  ka_test_object(damaged_link_initializer_not_rebased_${arch}.o
    SOURCE ${CMAKE_CURRENT_LIST_DIR}/damaged_link/initializer_not_rebased.s ARCH ${arch} FLAGS -defsym=WIDE=0)
endforeach()
foreach(arch x86_64 i386)
  ka_test_object(damaged_link_terminator_absolute_${arch}.o
    SOURCE ${CMAKE_CURRENT_LIST_DIR}/damaged_link/terminator_absolute_${arch}.yaml ARCH ${arch})
endforeach()
