# One small C object per architecture, for the structure views.
foreach(arch x86_64 i386 armv7 armv7s)
  ka_test_object(core_views_${arch}.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/core/views.c ARCH ${arch} FLAGS -O1
    ${KA_TEST_NO_EH_FRAME})
endforeach()
ka_test_universal(core_views_fat.o SLICES core_views_x86_64.o core_views_i386.o core_views_armv7.o)
