# Inputs of the debug-information tests: one C source with an inline helper
# from a header, compiled with each DWARF version for every architecture the
# reader serves, and stabs objects written as YAML.
set(_debuginfo_src ${CMAKE_CURRENT_LIST_DIR}/debuginfo)

foreach(arch x86_64 i386 armv7)
  ka_test_object(debuginfo_lines_${arch}.o SOURCE ${_debuginfo_src}/lines.c ARCH ${arch}
    FLAGS -O0 -gdwarf-2 -ffreestanding -fno-stack-protector)
endforeach()
foreach(version 3 4 5)
  ka_test_object(debuginfo_lines_dwarf${version}.o SOURCE ${_debuginfo_src}/lines.c ARCH x86_64
    FLAGS -O0 -gdwarf-${version} -ffreestanding -fno-stack-protector)
endforeach()

# Hand-written DWARF and its variants. Each argument pair after the name is a
# marker and the text that replaces the line carrying "#@marker".
set(_debuginfo_variants_dir ${CMAKE_CURRENT_BINARY_DIR}/inputs/debuginfo)
function(debuginfo_variant name)
  ka_test_variant(debuginfo_${name}.o ${_debuginfo_src}/handmade.s x86_64 ${_debuginfo_variants_dir}/${name}.s ${ARGN})
endfunction()

debuginfo_variant(handmade)
debuginfo_variant(no_compile_unit INFO_SECTION "	.section __DWARF,__debug_other,regular,debug")
# Compile units.
debuginfo_variant(relative_no_dir COMP_DIR_FORM "	# no directory" COMP_DIR "	# no directory")
debuginfo_variant(absolute_name NAME "	.asciz \"/tmp/a.c\"")
debuginfo_variant(no_name NAME_FORM "	.byte 0x3a, 0x0b" NAME "	.byte 1")
debuginfo_variant(cu_version4 INFO_VERSION "	.short 4")
debuginfo_variant(cu_length_past_section INFO_LENGTH "	.long 0x1000")
debuginfo_variant(cu_abbrev_past_section ABBREV_OFFSET "	.long 0x1000")
debuginfo_variant(cu_not_compile_unit TAG "	.byte 0x2e")
debuginfo_variant(cu_form_unknown STMT_LIST_FORM "	.byte 0x10, 0x20")
debuginfo_variant(cu_name_form_data NAME_FORM "	.byte 0x03, 0x0b" NAME "	.byte 7")
debuginfo_variant(cu_string_unterminated COMP_DIR "	.ascii \"/src\"" STMT_LIST "	# no line program")
debuginfo_variant(strp_past_section NAME_FORM "	.byte 0x03, 0x0e" NAME "	.long 0x100"
  STRINGS "	.section __DWARF,__debug_str,regular,debug\n	.asciz \"a.c\"")
debuginfo_variant(strp_at_section_end NAME_FORM "	.byte 0x03, 0x0e" NAME "	.long 4"
  STRINGS "	.section __DWARF,__debug_str,regular,debug\n	.asciz \"a.c\"")
debuginfo_variant(strp_unterminated NAME_FORM "	.byte 0x03, 0x0e" NAME "	.long 0"
  STRINGS "	.section __DWARF,__debug_str,regular,debug\n	.ascii \"a.c\"")
debuginfo_variant(strp_in_section NAME_FORM "	.byte 0x03, 0x0e" NAME "	.long 4"
  STRINGS "	.section __DWARF,__debug_str,regular,debug\n	.asciz \"x.c\"\n	.asciz \"a.c\"")
debuginfo_variant(strp_without_section NAME_FORM "	.byte 0x03, 0x0e" NAME "	.long 0")
debuginfo_variant(stmt_list_data8 STMT_LIST_FORM "	.byte 0x10, 0x07" STMT_LIST "	.quad 0")
debuginfo_variant(stmt_list_past_section STMT_LIST "	.long 0x10000")
# Line programs.
debuginfo_variant(line_version3 LINE_VERSION "	.short 3")
debuginfo_variant(line_length_past_section LINE_LENGTH "	.long 0x10000")
debuginfo_variant(line_range_zero LINE_RANGE "	.byte 0")
debuginfo_variant(set_address_length3 SET_ADDRESS "	.byte 0, 3, 2, 0, 0")
debuginfo_variant(file_without_entry SET_FILE_2 "	.byte 4, 9")
debuginfo_variant(files_unterminated FILES_END "	# no end of the file table")
debuginfo_variant(file_number_past_header FILE_3_NUMBERS "	.byte 1, 0, 0x80" FILES_END "	# no end of the file table")

# Stabs, with LC_UUID and without it.
ka_test_object(debuginfo_stabs_uuid.o SOURCE ${_debuginfo_src}/stabs.yaml ARCH x86_64)
file(READ ${_debuginfo_src}/stabs.yaml _debuginfo_stabs)
string(REGEX REPLACE "[^\n]*#@NCMDS\n" "  ncmds: 3\n" _debuginfo_stabs "${_debuginfo_stabs}")
string(REGEX REPLACE "[^\n]*#@SIZEOFCMDS\n" "  sizeofcmds: 336\n" _debuginfo_stabs "${_debuginfo_stabs}")
string(REGEX REPLACE "[^\n]*#@UUID\n" "" _debuginfo_stabs "${_debuginfo_stabs}")
file(CONFIGURE OUTPUT ${_debuginfo_variants_dir}/stabs_no_uuid.yaml CONTENT "${_debuginfo_stabs}" @ONLY)
ka_test_object(debuginfo_stabs.o SOURCE ${_debuginfo_variants_dir}/stabs_no_uuid.yaml ARCH x86_64)

# One function of 5,000 lines, each its own statement and line row.
set(_debuginfo_long "int counter;\nvoid long_function(void) {\n")
foreach(i RANGE 1 5000)
  string(APPEND _debuginfo_long "    counter += ${i};\n")
endforeach()
string(APPEND _debuginfo_long "}\n")
file(CONFIGURE OUTPUT ${_debuginfo_variants_dir}/long_function.c CONTENT "${_debuginfo_long}" @ONLY)
ka_test_object(debuginfo_long_function.o SOURCE ${_debuginfo_variants_dir}/long_function.c ARCH x86_64
  FLAGS -O0 -gdwarf-2)
