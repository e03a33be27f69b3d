# Inputs of the i386 and ARM relocation tests.
set(_relocs_src ${CMAKE_CURRENT_LIST_DIR}/relocs)

# Objects from clang (i386 code is absolute; armv7 compiles to Thumb unless
# -marm) and from llvm-mc (i386 position-independent code, ARM and Thumb).
ka_test_object(relocs_i386_pic.o SOURCE ${_relocs_src}/i386_pic.s ARCH i386)
ka_test_object(relocs_i386_short.o SOURCE ${_relocs_src}/i386_short.s ARCH i386)
ka_test_object(relocs_x86_64_tlv_addend.o SOURCE ${_relocs_src}/x86_64_tlv_addend.s ARCH x86_64)
ka_test_object(relocs_stabs_commons.o SOURCE ${_relocs_src}/stabs_commons.yaml ARCH x86_64)
ka_test_object(relocs_thumb_call_unlabelled_armv7.o SOURCE ${_relocs_src}/thumb_call_unlabelled.s ARCH armv7)
ka_test_object(relocs_thumb_call_unlabelled_armv7s.o SOURCE ${_relocs_src}/thumb_call_unlabelled.s ARCH armv7s)
ka_test_object(relocs_i386_clang.o SOURCE ${_relocs_src}/i386_clang.c ARCH i386 FLAGS -O1)
ka_test_object(relocs_i386_objc1.o SOURCE ${_relocs_src}/i386_objc1.s ARCH i386)
ka_test_object(relocs_i386_objc1_not_a_name.o SOURCE ${_relocs_src}/i386_objc1_not_a_name.s ARCH i386)
ka_test_object(relocs_thumb_clang_armv7.o SOURCE ${_relocs_src}/arm.c ARCH armv7 FLAGS -O1)
ka_test_object(relocs_thumb_clang_armv7s.o SOURCE ${_relocs_src}/arm.c ARCH armv7s FLAGS -O1)
ka_test_object(relocs_arm_clang_armv7.o SOURCE ${_relocs_src}/arm.c ARCH armv7 FLAGS -O1 -marm)
ka_test_object(relocs_arm_asm_armv7.o SOURCE ${_relocs_src}/arm_asm.s ARCH armv7)
ka_test_object(relocs_thumb_blx_armv7.o SOURCE ${_relocs_src}/thumb_blx.s ARCH armv7)
ka_test_object(relocs_arm_objc1_armv7.o SOURCE ${_relocs_src}/arm_objc1.s ARCH armv7)

# Variants of i386_base.yaml and arm_base.yaml. Each argument pair after the
# base is a marker and the text that replaces the line carrying "#@marker".
set(_relocs_variants_dir ${CMAKE_CURRENT_BINARY_DIR}/inputs/relocs)
function(relocs_variant name base)
  ka_test_variant(relocs_${name}.o ${_relocs_src}/${base}.yaml ${base} ${_relocs_variants_dir}/${name}.yaml ${ARGN})
endfunction()

relocs_variant(i386_base i386_base)
relocs_variant(i386_sectdiff_without_pair i386_base R2_TYPE "            type:            0")
relocs_variant(i386_sectdiff_length i386_base R1_LENGTH "            length:          0")
relocs_variant(i386_length_3 i386_base R0_LENGTH "            length:          3")
relocs_variant(i386_byte_not_pcrel i386_base
  R0_LENGTH "            length:          0" R0_PCREL "            pcrel:           false")
relocs_variant(i386_tlv_not_extern i386_base
  R0_TYPE "            type:            5" R0_EXTERN "            extern:          false")
relocs_variant(i386_tlv_length i386_base
  R0_TYPE "            type:            5" R0_LENGTH "            length:          1")
relocs_variant(i386_ordinary_sectdiff i386_base R0_TYPE "            type:            2")
relocs_variant(i386_scattered_vanilla_length i386_base D1_LENGTH "            length:          1")
relocs_variant(i386_scattered_pcrel_length i386_base
  D1_PCREL "            pcrel:           true" D1_LENGTH "            length:          3")
relocs_variant(i386_scattered_target_outside i386_base D1_VALUE "            value:           4096")
# Addresses in the empty section, which no atom covers.
relocs_variant(i386_scattered_target_uncovered i386_base D1_VALUE "            value:           28")
relocs_variant(i386_sectdiff_from_uncovered i386_base R2_VALUE "            value:           28")
# Well formed: a SECTDIFF whose PAIR is an ordinary entry (pair value 0).
relocs_variant(i386_ordinary_pair i386_base R2_SCATTERED "            scattered:       false")
# Well formed: a scattered GENERIC_RELOC_PB_LA_PTR entry, which makes nothing.
relocs_variant(i386_scattered_pb_la_ptr i386_base D1_TYPE "            type:            3")
# Well formed: a scattered 1-byte pc-relative reference whose stored byte is
# 0xF0 (-16).
relocs_variant(i386_scattered_byte i386_base
  D1_PCREL "            pcrel:           true" D1_LENGTH "            length:          0"
  DATA_CONTENT "        content:         'F000000000000000'")

relocs_variant(arm_base arm_base)
relocs_variant(arm_half_without_pair arm_base R7_TYPE "            type:            0")
relocs_variant(arm_half_last arm_base R8_TYPE "            type:            8")
relocs_variant(arm_scattered_half_without_pair arm_base
  R0_TYPE "            type:            8" R1_TYPE "            type:            0")
relocs_variant(arm_half_sectdiff_without_pair arm_base R1_TYPE "            type:            0")
relocs_variant(arm_scattered_pb_la_ptr arm_base D1_TYPE "            type:            4")
relocs_variant(arm_scattered_type_12 arm_base D1_TYPE "            type:            12")
relocs_variant(arm_ordinary_pb_la_ptr arm_base D0_TYPE "            type:            4")
relocs_variant(arm_ordinary_type_9 arm_base D0_TYPE "            type:            9")
relocs_variant(arm_sectdiff_without_pair arm_base D2_TYPE "            type:            0")
relocs_variant(arm_sectdiff_length arm_base D1_LENGTH "            length:          1")
relocs_variant(arm_vanilla_length arm_base D0_LENGTH "            length:          1")
relocs_variant(arm_scattered_vanilla_length arm_base D3_LENGTH "            length:          3")
relocs_variant(arm_scattered_vanilla_uncovered arm_base D3_VALUE "            value:           36")
relocs_variant(arm_sectdiff_from_uncovered arm_base D2_VALUE "            value:           36")
relocs_variant(arm_half_sectdiff_from_uncovered arm_base R1_VALUE "            value:           36")
# Well formed: a 32-bit Thumb branch entry, which makes nothing; a scattered
# ARM_RELOC_HALF carrying the other half of _value+4 in its pair.
relocs_variant(arm_thumb_32bit_branch arm_base R8_TYPE "            type:            7")
# Well formed: an extern pointer to the file's own exported Thumb function
# whose stored value is 1.
relocs_variant(arm_extern_thumb_word arm_base
  D0_SYMBOLNUM "            symbolnum:       0"
  DATA_CONTENT "        content:         05000000E9FFFFFF01000000")
relocs_variant(arm_scattered_half arm_base
  R0_TYPE "            type:            8" R1_ADDRESS "          - address:         0x1C")

# Linked images: two clang-made objects and one llvm-mc-made object per
# target (i386; armv7 Thumb and ARM; armv7s Thumb), and calls out of range.
set(_relocs_image_flags -O1 -fno-unwind-tables -fno-asynchronous-unwind-tables)
foreach(part a b)
  ka_test_object(relocs_image_${part}_i386.o SOURCE ${_relocs_src}/image_${part}.c ARCH i386
    FLAGS ${_relocs_image_flags})
  foreach(arch armv7 armv7s)
    ka_test_object(relocs_image_${part}_thumb_${arch}.o SOURCE ${_relocs_src}/image_${part}.c ARCH ${arch}
      FLAGS ${_relocs_image_flags} -static)
  endforeach()
  ka_test_object(relocs_image_${part}_arm_armv7.o SOURCE ${_relocs_src}/image_${part}.c ARCH armv7
    FLAGS ${_relocs_image_flags} -static -marm)
endforeach()
ka_test_object(relocs_image_asm_i386.o SOURCE ${_relocs_src}/image_i386.s ARCH i386)
ka_test_object(relocs_image_asm_armv7.o SOURCE ${_relocs_src}/image_arm.s ARCH armv7)
ka_test_object(relocs_image_asm_armv7s.o SOURCE ${_relocs_src}/image_arm.s ARCH armv7s)
ka_test_object(relocs_far_arm_armv7.o SOURCE ${_relocs_src}/far_arm.s ARCH armv7)
ka_test_object(relocs_far_thumb_armv7.o SOURCE ${_relocs_src}/far_thumb.s ARCH armv7)

# Data words of 16 and 32 bits joining the i386 image; calls between ARM and
# Thumb code, from llvm-mc (every pairing, with call sites and callees at 0
# and 2 mod 4) and from clang (an ARM main calling a Thumb function at 2 mod 4).
ka_test_object(relocs_words_i386.o SOURCE ${_relocs_src}/words_i386.s ARCH i386)
foreach(part arm thumb callees)
  ka_test_object(relocs_calls_${part}_armv7.o SOURCE ${_relocs_src}/calls_${part}.s ARCH armv7)
endforeach()
ka_test_object(relocs_calls_main_armv7.o SOURCE ${_relocs_src}/calls_main.c ARCH armv7
  FLAGS ${_relocs_image_flags} -static -marm)
ka_test_object(relocs_calls_thumb_c_armv7.o SOURCE ${_relocs_src}/calls_thumb.c ARCH armv7
  FLAGS ${_relocs_image_flags} -static)
