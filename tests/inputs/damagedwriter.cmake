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
# Entry labels at the end of __text (entry_end_<arch>: _start after the last
# instruction; main_end_<arch>: _main after it; entry_end_cstring_<arch>: both
# after it, __cstring after __text), and an object section in __LINKEDIT.
foreach(arch x86_64 i386 armv7)
  set(_arm_flags)
  if(arch STREQUAL "armv7")
    set(_arm_flags -defsym ARM=1)
  endif()
  set(_shape 0)
  foreach(name entry_end main_end entry_end_cstring linkedit_section)
    ka_test_object(damagedwriter_${name}_${arch}.o SOURCE ${_damagedwriter_src}/segment_ends.s ARCH ${arch}
      FLAGS -defsym SHAPE=${_shape} ${_arm_flags})
    math(EXPR _shape "${_shape} + 1")
  endforeach()
endforeach()
# Absolute entry symbols (abs_entry_<arch>: valued 0x5000, outside __TEXT;
# abs_entry_in_text_<arch>: inside __TEXT, 0x800 bytes past the header's
# address), and entries and contents outside __text
# (entry_sections_<shape>_<arch>, the shapes listed in the source, with the
# same in-text value).
foreach(arch x86_64 i386 armv7)
  set(_arm_flags)
  if(arch STREQUAL "armv7")
    set(_arm_flags -defsym ARM=1)
  endif()
  if(arch STREQUAL "x86_64")
    set(_in_text 0x100000800)
  else()
    set(_in_text 0x1800)
  endif()
  ka_test_object(damagedwriter_abs_entry_${arch}.o SOURCE ${_damagedwriter_src}/abs_entry.s ARCH ${arch}
    FLAGS -defsym VALUE=0x5000 ${_arm_flags})
  ka_test_object(damagedwriter_abs_entry_in_text_${arch}.o SOURCE ${_damagedwriter_src}/abs_entry.s ARCH ${arch}
    FLAGS -defsym VALUE=${_in_text} ${_arm_flags})
  foreach(shape 0 1 2 3 4)
    ka_test_object(damagedwriter_entry_sections_${shape}_${arch}.o SOURCE ${_damagedwriter_src}/entry_sections.s
      ARCH ${arch} FLAGS -defsym SHAPE=${shape} -defsym VALUE=${_in_text} ${_arm_flags})
  endforeach()
endforeach()
# An object section in __LINKEDIT holding a pointer: linkedit_pointer_<arch>
# to the object's code, linkedit_import_<arch> to a name it does not define,
# linkedit_pointer_absolute_x86_64 the first with an absolute symbol. The
# text_absolute_ ones (linkedit_text_absolute_pointer_<arch>,
# linkedit_text_absolute_import_<arch>) have code that loads its own address
# by absolute addressing.
foreach(arch x86_64 i386 armv7)
  ka_test_object(damagedwriter_linkedit_pointer_${arch}.o SOURCE ${_damagedwriter_src}/linkedit_pointer.S
    ARCH ${arch} FLAGS -DPOINTEE=_start)
  ka_test_object(damagedwriter_linkedit_import_${arch}.o SOURCE ${_damagedwriter_src}/linkedit_pointer.S
    ARCH ${arch} FLAGS -DPOINTEE=_elsewhere)
  ka_test_object(damagedwriter_linkedit_text_absolute_pointer_${arch}.o
    SOURCE ${_damagedwriter_src}/linkedit_pointer.S ARCH ${arch} FLAGS -DPOINTEE=_start -DTEXT_ABSOLUTE)
  ka_test_object(damagedwriter_linkedit_text_absolute_import_${arch}.o
    SOURCE ${_damagedwriter_src}/linkedit_pointer.S ARCH ${arch} FLAGS -DPOINTEE=_elsewhere -DTEXT_ABSOLUTE)
endforeach()
ka_test_object(damagedwriter_linkedit_pointer_absolute_x86_64.o SOURCE ${_damagedwriter_src}/linkedit_pointer.S
  ARCH x86_64 FLAGS -DPOINTEE=_start -DABSOLUTE)
# A non-lazy pointer section of the object's own in __LINKEDIT (x86_64
# objects have none): linkedit_nonlazy_local_<arch> a slot of the object's
# code, linkedit_nonlazy_import_<arch> of a name it does not define,
# linkedit_text_absolute_nonlazy_<arch> the first with absolute addressing in
# its code.
foreach(arch i386 armv7)
  ka_test_object(damagedwriter_linkedit_nonlazy_local_${arch}.o SOURCE ${_damagedwriter_src}/linkedit_pointer.S
    ARCH ${arch} FLAGS -DPOINTEE=_start -DNONLAZY)
  ka_test_object(damagedwriter_linkedit_nonlazy_import_${arch}.o SOURCE ${_damagedwriter_src}/linkedit_pointer.S
    ARCH ${arch} FLAGS -DPOINTEE=_elsewhere -DNONLAZY)
  ka_test_object(damagedwriter_linkedit_text_absolute_nonlazy_${arch}.o
    SOURCE ${_damagedwriter_src}/linkedit_pointer.S ARCH ${arch} FLAGS -DPOINTEE=_start -DNONLAZY -DTEXT_ABSOLUTE)
endforeach()
