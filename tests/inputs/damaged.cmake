# Damaged inputs that reach the link passes and the writer: each is one small
# object whose bytes were changed, made by llvm-mc (a switch picks the damage)
# or by yaml2obj from an edited copy of a real object.
set(_damaged_src ${CMAKE_CURRENT_LIST_DIR}/damaged)
set(_damaged_variants_dir ${CMAKE_CURRENT_BINARY_DIR}/inputs/damaged)

# Thread-local variable descriptors.
ka_test_object(damaged_tlv_base.o SOURCE ${_damaged_src}/tlv.s ARCH x86_64)
ka_test_object(damaged_tlv_template_external.o SOURCE ${_damaged_src}/tlv.s ARCH x86_64 FLAGS -defsym TEMPLATE=1)
ka_test_object(damaged_tlv_template_not_tlv.o SOURCE ${_damaged_src}/tlv.s ARCH x86_64 FLAGS -defsym TEMPLATE=2)
ka_test_object(damaged_tlv_unread_not_tlv.o SOURCE ${_damaged_src}/tlv.s ARCH x86_64
               FLAGS -defsym TEMPLATE=2 -defsym UNREAD=1)

# Pointer differences with an imported half.
function(damaged_variant name base arch)
  ka_test_variant(damaged_${name}.o ${_damaged_src}/${base} ${arch} ${_damaged_variants_dir}/${name}.yaml ${ARGN})
endfunction()
damaged_variant(difference_base pointer_difference.yaml x86_64)
damaged_variant(difference_minus_imported pointer_difference.yaml x86_64 MINUS_SYMBOL "            symbolnum:       2")
damaged_variant(difference_plus_imported pointer_difference.yaml x86_64 PLUS_SYMBOL "            symbolnum:       2")
# A difference to the label of a symbol stub, which names an imported symbol.
ka_test_object(damaged_difference_to_stub.o SOURCE ${_damaged_src}/difference_to_stub.s ARCH x86_64)

# Unwind information: __eh_frame flagged as code, an all-ones compact unwind encoding.
damaged_variant(eh_frame_base eh_frame.yaml x86_64)
damaged_variant(eh_frame_as_code eh_frame.yaml x86_64 EH_FRAME_FLAGS "        flags:           0xE800000B")
# A weak function's hand-written call frames, with and without data that
# points into its FDE (through a label, an assembler-local label, or at the
# FDE's start), and a strong definition that wins over it.
foreach(arch x86_64 i386)
  if(arch STREQUAL "x86_64")
    set(p64 1)
  else()
    set(p64 0)
  endif()
  foreach(shape BASE LABEL LOCAL START STRONG)
    string(TOLOWER ${shape} name)
    ka_test_object(damaged_fde_${name}_${arch}.o SOURCE ${_damaged_src}/fde_label.s ARCH ${arch}
      FLAGS -defsym P64=${p64} -defsym ${shape}=1)
  endforeach()
endforeach()
ka_test_object(damaged_compact_unwind_base.o SOURCE ${_damaged_src}/compact_unwind.s ARCH x86_64)
ka_test_object(damaged_compact_unwind_all_ones.o SOURCE ${_damaged_src}/compact_unwind.s ARCH x86_64
  FLAGS -defsym ENCODING=0xFFFFFFFF)

# Objective-C categories to merge; the shape as written, the category list
# entry that names an import and the one that points into a merged category
# also for the 32-bit targets.
function(damaged_objc out shape arch p64)
  ka_test_object(${out} SOURCE ${_damaged_src}/objc_category.s ARCH ${arch}
    FLAGS -I ${CMAKE_CURRENT_LIST_DIR}/objc -defsym P64=${p64} -defsym ${shape}=1)
  add_custom_command(OUTPUT ${KA_TEST_INPUTS_DIR}/${out} APPEND DEPENDS ${CMAKE_CURRENT_LIST_DIR}/objc/metadata.inc)
endfunction()
foreach(shape BASE NO_CLASS SHORT NO_CONST NO_CLASS_RO NL_EMPTY SEL_LOCAL SEL_LITERAL IMPORTED INSIDE)
  string(TOLOWER ${shape} name)
  damaged_objc(damaged_objc_${name}.o ${shape} x86_64 1)
endforeach()
foreach(arch i386 armv7)
  foreach(shape BASE IMPORTED INSIDE)
    string(TOLOWER ${shape} name)
    damaged_objc(damaged_objc_${name}_${arch}.o ${shape} ${arch} 0)
  endforeach()
endforeach()

# An object with DWARF whose common symbol _c lost its external bit (an
# undefined-type symbol with a value, not external).
ka_test_object(damaged_common_base.o SOURCE ${_damaged_src}/common_with_debug_info.s ARCH x86_64
  FLAGS -g -dwarf-version=2)
function(damaged_edit out base from to)
  set(dst ${KA_TEST_INPUTS_DIR}/${out})
  add_custom_command(OUTPUT ${dst}
    COMMAND ${CMAKE_COMMAND} -DOBJ2YAML=${KA_OBJ2YAML} -DYAML2OBJ=${KA_YAML2OBJ} -DINPUT=${KA_TEST_INPUTS_DIR}/${base}
      -DYAML=${_damaged_variants_dir}/${out}.yaml -DOUTPUT=${dst} -DFROM=${from} -DTO=${to}
      -P ${_damaged_src}/edit_object.cmake
    DEPENDS ${KA_TEST_INPUTS_DIR}/${base} ${_damaged_src}/edit_object.cmake COMMENT "test input ${out}" VERBATIM)
  set_property(GLOBAL APPEND PROPERTY KA_TEST_INPUT_FILES ${dst})
endfunction()
file(MAKE_DIRECTORY ${_damaged_variants_dir})
damaged_edit(damaged_common_not_external.o damaged_common_base.o "      n_type:          0x1"
  "      n_type:          0x0")

# An i386 archive member whose CIE's personality pointer lost its symbol
# (INDIRECT_SYMBOL_LOCAL in the indirect symbol table).
ka_test_object(damaged_personality_base_i386.o SOURCE ${_damaged_src}/personality_pointer.s ARCH i386)
damaged_edit(damaged_personality_local_i386.o damaged_personality_base_i386.o "  IndirectSymbols: [ 0x1 ]"
  "  IndirectSymbols: [ 0x80000000 ]")
ka_test_archive(damaged_personality_base_i386.a MEMBERS damaged_personality_base_i386.o)
ka_test_archive(damaged_personality_local_i386.a MEMBERS damaged_personality_local_i386.o)

# The class-reference section flagged as code as well (S_ATTR_PURE_INSTRUCTIONS):
# read as class references, typed as code.
ka_test_object(damaged_class_reference_base.o SOURCE ${_damaged_src}/class_reference.s ARCH x86_64)
damaged_edit(damaged_class_reference_as_code.o damaged_class_reference_base.o "        flags:           0x10000000"
  "        flags:           0x90000000")

# An i386 resolver function renamed to a linker-private label ("lr").
ka_test_object(damaged_resolver_base_i386.o SOURCE ${_damaged_src}/resolver.s ARCH i386)
damaged_edit(damaged_resolver_private_i386.o damaged_resolver_base_i386.o "    - _r" "    - lr")

# A data section in __DATA (as written), in __PAGEZERO and in __HEADER.
foreach(arch x86_64 i386 armv7)
  set(_arm_flags)
  if(arch STREQUAL "armv7")
    set(_arm_flags -defsym ARM=1)
  endif()
  set(_segment 0)
  foreach(name data pagezero header)
    ka_test_object(damaged_section_in_${name}_${arch}.o SOURCE ${_damaged_src}/section_segment.s ARCH ${arch}
      FLAGS -defsym SEGMENT=${_segment} ${_arm_flags})
    math(EXPR _segment "${_segment} + 1")
  endforeach()
  # A pointer to a boundary name of __DATA (as written), and of __PAGEZERO
  # and __HEADER.
  set(_p64 0)
  if(arch STREQUAL "x86_64")
    set(_p64 1)
  endif()
  set(_boundary 0)
  foreach(name data pagezero_start pagezero_end header_section_start header_end)
    ka_test_object(damaged_boundary_${name}_${arch}.o SOURCE ${_damaged_src}/section_segment.s ARCH ${arch}
      FLAGS -defsym SEGMENT=0 -defsym BOUNDARY=${_boundary} -defsym P64=${_p64} ${_arm_flags})
    math(EXPR _boundary "${_boundary} + 1")
  endforeach()
endforeach()
