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
