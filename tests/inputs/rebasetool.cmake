# Rebase tool: small dylibs and bundles described for yaml2obj under
# tests/inputs/rebasetool/. Variants (other file types, the ARM form of the
# i386 image) are derived from those descriptions by text replacement.
set(_ka_rb_dir ${CMAKE_CURRENT_LIST_DIR}/rebasetool)

ka_test_object(rebasetool_x86_64.dylib SOURCE ${_ka_rb_dir}/x86_64_compressed.yaml ARCH x86_64)
ka_test_object(rebasetool_i386.dylib SOURCE ${_ka_rb_dir}/i386_classic.yaml ARCH i386)

# Writes <name>.yaml into the inputs directory: <source> with each FROM text
# replaced by the TO text that follows it, and turns it into <name>.
function(_ka_rebasetool_variant name source)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  set(pairs ${ARGN})
  list(LENGTH pairs n)
  while(n GREATER 1)
    list(POP_FRONT pairs from to)
    string(REPLACE "${from}" "${to}" text "${text}")
    list(LENGTH pairs n)
  endwhile()
  set(yaml ${KA_TEST_INPUTS_DIR}/${name}.yaml)
  # Written only when its text changes: every run of cmake (scripts/build.sh
  # and scripts/test.sh run it) would otherwise make the input again.
  set(written "")
  if(EXISTS ${yaml})
    file(READ ${yaml} written)
  endif()
  if(NOT written STREQUAL text)
    file(WRITE ${yaml} "${text}")
  endif()
  ka_test_object(${name} SOURCE ${yaml} ARCH any)
endfunction()

_ka_rebasetool_variant(rebasetool_x86_64.bundle ${_ka_rb_dir}/x86_64_compressed.yaml
  "filetype: 0x6" "filetype: 0x8")
_ka_rebasetool_variant(rebasetool_x86_64.executable ${_ka_rb_dir}/x86_64_compressed.yaml
  "filetype: 0x6" "filetype: 0x2")
_ka_rebasetool_variant(rebasetool_x86_64_split.dylib ${_ka_rb_dir}/x86_64_compressed.yaml
  "flags: 0x00100085" "flags: 0x001000A5")
# The only writable segment made read-only.
_ka_rebasetool_variant(rebasetool_x86_64_nowrite.dylib ${_ka_rb_dir}/x86_64_compressed.yaml
  "maxprot: 3\n    initprot: 3" "maxprot: 1\n    initprot: 1")
# ARM: the prebound lazy pointer's scattered relocation has type 4 there.
_ka_rebasetool_variant(rebasetool_armv7.dylib ${_ka_rb_dir}/i386_classic.yaml
  "cputype: 0x7\n  cpusubtype: 0x3" "cputype: 0xC\n  cpusubtype: 0x9"
  "type: 3\n            scattered: true" "type: 4\n            scattered: true")

ka_test_universal(rebasetool_fat.dylib SLICES rebasetool_i386.dylib rebasetool_x86_64.dylib)
_ka_rebasetool_variant(rebasetool_armv7s.dylib ${_ka_rb_dir}/i386_classic.yaml
  "cputype: 0x7\n  cpusubtype: 0x3" "cputype: 0xC\n  cpusubtype: 0xB"
  "type: 3\n            scattered: true" "type: 4\n            scattered: true")
ka_test_universal(rebasetool_fat_arm.dylib SLICES rebasetool_armv7.dylib rebasetool_armv7s.dylib)

# Big-endian forms. yaml2obj writes section contents as given, so the pointer
# values are spelled big-endian here; it writes IndirectSymbols in the host's
# byte order, so those entries are given byte-swapped.
_ka_rebasetool_variant(rebasetool_ppc.dylib ${_ka_rb_dir}/i386_classic.yaml
  "--- !mach-o\n" "--- !mach-o\nIsLittleEndian: false\n"
  "cputype: 0x7\n  cpusubtype: 0x3" "cputype: 0x12\n  cpusubtype: 0x0"
  "type: 3\n            scattered: true" "type: 1\n            scattered: false"
  "'000F0000080F0000000F0000AAAAAAAA'" "'00000F0000000F0800000F00AAAAAAAA'"
  "'040F0000040F000000000000'" "'00000F0400000F0400000000'"
  "[ 0x80000000, 0xC0000000, 0x2 ]" "[ 0x80, 0xC0, 0x2000000 ]")
_ka_rebasetool_variant(rebasetool_ppc64.dylib ${_ka_rb_dir}/x86_64_compressed.yaml
  "--- !mach-o\n" "--- !mach-o\nIsLittleEndian: false\n"
  "cputype: 0x01000007\n  cpusubtype: 0x3" "cputype: 0x01000012\n  cpusubtype: 0x0"
  "'000F000000000000100F000000000000000F000000000000000F0000AAAAAAAA'"
  "'0000000000000F000000000000000F100000000000000F0000000F00AAAAAAAA'")

# The same three locations named with the counted, skipping and adding opcodes.
_ka_rebasetool_variant(rebasetool_x86_64_opcodes.dylib ${_ka_rb_dir}/x86_64_compressed.yaml
  [[    - Opcode: REBASE_OPCODE_DO_REBASE_IMM_TIMES
      Imm: 2
    - Opcode: REBASE_OPCODE_SET_TYPE_IMM
      Imm: 2
    - Opcode: REBASE_OPCODE_ADD_ADDR_IMM_SCALED
      Imm: 1
    - Opcode: REBASE_OPCODE_DO_REBASE_IMM_TIMES
      Imm: 1
]]
  [[    - Opcode: REBASE_OPCODE_DO_REBASE_ULEB_TIMES
      Imm: 0
      ExtraData: [ 0x1 ]
    - Opcode: REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB
      Imm: 0
      ExtraData: [ 0x0 ]
    - Opcode: REBASE_OPCODE_ADD_ADDR_ULEB
      Imm: 0
      ExtraData: [ 0x8 ]
    - Opcode: REBASE_OPCODE_SET_TYPE_IMM
      Imm: 2
    - Opcode: REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB
      Imm: 0
      ExtraData: [ 0x1, 0x0 ]
]])
