# Damaged inputs that reach the writer: zero-fill sections followed by data,
# addends at the ends of the 64-bit range, initializer and terminator tables
# of odd sizes.
set(_damagedwriter_src ${CMAKE_CURRENT_LIST_DIR}/damagedwriter)
ka_test_object(damagedwriter_zerofill_text.o SOURCE ${_damagedwriter_src}/zerofill_text.yaml ARCH x86_64)
foreach(name zerofill_last big_addends abs32_past_4g init_odd_size init_unaligned constructor_odd_size)
  ka_test_object(damagedwriter_${name}.o SOURCE ${_damagedwriter_src}/${name}.s ARCH x86_64)
endforeach()
ka_test_object(damagedwriter_term_odd_size_i386.o SOURCE ${_damagedwriter_src}/term_odd_size_i386.s ARCH i386)
ka_test_object(damagedwriter_common_past_4g_i386.o SOURCE ${_damagedwriter_src}/common_past_4g_i386.s ARCH i386)
