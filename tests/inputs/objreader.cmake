# Inputs of the object reader's tests.
set(_objreader_src ${CMAKE_CURRENT_LIST_DIR}/objreader)

# Labels, aliases, literals, strings, commons and absolute symbols, and clang's
# own objects, for every architecture.
foreach(arch x86_64 i386 armv7 armv7s)
  ka_test_object(objreader_labels_${arch}.o SOURCE ${_objreader_src}/labels.s ARCH ${arch})
  ka_test_object(objreader_atoms_${arch}.o SOURCE ${_objreader_src}/atoms.c ARCH ${arch} FLAGS -O1 -fcommon)
endforeach()
ka_test_object(objreader_arm_align_armv7.o SOURCE ${_objreader_src}/arm_align.s ARCH armv7)
ka_test_object(objreader_pointers_i386.o SOURCE ${_objreader_src}/pointers_i386.s ARCH i386)
foreach(arch x86_64 i386)
  ka_test_object(objreader_catlist_${arch}.o SOURCE ${_objreader_src}/catlist.s ARCH ${arch})
  ka_test_object(objreader_category1_${arch}.o SOURCE ${_objreader_src}/category1.s ARCH ${arch})
endforeach()

# Relocations.
ka_test_object(objreader_reloc_x86_64.o SOURCE ${_objreader_src}/reloc_x86_64.s ARCH x86_64)
ka_test_object(objreader_reloc_clang_x86_64.o SOURCE ${_objreader_src}/reloc_x86_64_clang.c ARCH x86_64 FLAGS -O2)
ka_test_object(objreader_nosubs_x86_64.o SOURCE ${_objreader_src}/nosubs.s ARCH x86_64)
ka_test_object(objreader_reloc_literal_difference_x86_64.o SOURCE ${_objreader_src}/reloc_x86_64_literal_difference.s
  ARCH x86_64)
ka_test_object(objreader_xfstring_x86_64.o SOURCE ${_objreader_src}/xfstring.s ARCH x86_64)
ka_test_object(objreader_unwind_sections_x86_64.o SOURCE ${_objreader_src}/unwind_sections.s ARCH x86_64)

# Damaged objects: variants of malformed.yaml. Each argument pair after the
# name is a marker and the text that replaces the line carrying "#@marker".
set(_objreader_variants_dir ${CMAKE_CURRENT_BINARY_DIR}/inputs/objreader)
function(objreader_variant name)
  ka_test_variant(objreader_${name}.o ${_objreader_src}/malformed.yaml x86_64 ${_objreader_variants_dir}/${name}.yaml
    ${ARGN})
endfunction()

objreader_variant(base)
# Load commands, sections and symbols.
objreader_variant(bad_sizeofcmds SIZEOFCMDS "  sizeofcmds: 100")
objreader_variant(bad_nsects NSECTS "    nsects: 5")
objreader_variant(bad_n_sect S1_SECT "      n_sect: 9")
objreader_variant(label_outside_section S1_VALUE "      n_value: 4096")
objreader_variant(name_outside_pool S0_STRX "    - n_strx: 4000")
objreader_variant(undefined_range NUNDEFSYM "    nundefsym: 100")
objreader_variant(unterminated_cstring CSTR_CONTENT "        content: '686969'")
objreader_variant(gb_zerofill DATA_FLAGS "        flags: 0xC")
objreader_variant(literal_cut_short CSTR_FLAGS "        flags: 0x4")
objreader_variant(overlapping_sections CSTR_ADDR "        addr: 0x10")
objreader_variant(stub_size_zero SPARE_FLAGS "        flags: 0x8")
objreader_variant(indirect_table_past_end INDIRECTSYMOFF "    indirectsymoff: 700"
                  NINDIRECTSYMS "    nindirectsyms: 16")
# Debug notes whose type bits read as absolute or common, and a common symbol
# outside the undefined range: the base object's atoms, nothing more.
objreader_variant(stabs_and_commons
  NSYMS "    nsyms: 6"
  STROFF "    stroff: 712"
  IUNDEFSYM "    iundefsym: 3"
  NUNDEFSYM "    nundefsym: 1"
  EXTRA_SYMBOLS "    - n_strx: 9
      n_type: 0x22
      n_sect: 0
      n_desc: 0
      n_value: 0x40
    - n_strx: 28
      n_type: 0x20
      n_sect: 0
      n_desc: 0
      n_value: 0x10")
# Relocations.
objreader_variant(reloc_unknown_type R0_TYPE "            type: 10")
objreader_variant(reloc_subtractor_alone D1_TYPE "            type: 1")
objreader_variant(reloc_subtractor_length D1_LENGTH "            length: 2")
objreader_variant(reloc_subtractor_last D2_TYPE "            type: 5")
objreader_variant(reloc_pcrel_unsigned D2_PCREL "            pcrel: true")
objreader_variant(reloc_symbol_range R2_SYMBOLNUM "            symbolnum: 99")
objreader_variant(reloc_section_number R1_SYMBOLNUM "            symbolnum: 7")
objreader_variant(reloc_absolute R1_SYMBOLNUM "            symbolnum: 0")
objreader_variant(reloc_branch_length R2_LENGTH "            length: 1")
objreader_variant(reloc_table_past_end TEXT_NRELOC "        nreloc: 1000")
objreader_variant(reloc_place_outside_section R0_ADDRESS "          - address: 0x11")
objreader_variant(reloc_store_past_atom
  R0_ADDRESS "          - address: 0xF"
  NSYMS "    nsyms: 5"
  STROFF "    stroff: 696"
  EXTRA_SYMBOLS "    - n_strx: 10
      n_type: 0xE
      n_sect: 1
      n_desc: 0
      n_value: 18")
objreader_variant(non_lazy_pointers_x86_64 SPARE_FLAGS "        flags: 0x6")
# Well formed: pc-relative references 8 bytes before the string section and
# at its end; "L$start$" labels in the code.
objreader_variant(reloc_before_section
  TEXT_CONTENT "        content: E800000000488D05FFFFFFFF8B0500000000C3")
objreader_variant(reloc_branch_local R2_EXTERN "            extern: false" R2_SYMBOLNUM "            symbolnum: 1")
objreader_variant(reloc_at_section_end
  TEXT_CONTENT "        content: E800000000488D050A0000008B0500000000C3")
objreader_variant(data_in_code_labels
  NSYMS "    nsyms: 7"
  STROFF "    stroff: 728"
  STRSIZE "    strsize: 83"
  LAST_STRING "    - 'L$start$jt16$0'
    - 'L$start$jt16'
    - 'L$start$other$0'"
  EXTRA_SYMBOLS "    - n_strx: 39
      n_type: 0xE
      n_sect: 1
      n_desc: 0
      n_value: 4
    - n_strx: 54
      n_type: 0xE
      n_sect: 1
      n_desc: 0
      n_value: 12
    - n_strx: 67
      n_type: 0xE
      n_sect: 1
      n_desc: 0
      n_value: 16")
