# Resolver: weak and strong definitions, tentative definitions, shared
# literals, duplicates, undefined names, dead stripping and a long follow-on chain.
set(_d ${CMAKE_CURRENT_LIST_DIR}/resolver)
foreach(src tmpl_a tmpl_b tmpl_c)
  ka_test_object(resolver_${src}.o SOURCE ${_d}/${src}.cpp ARCH x86_64 FLAGS -O1 ${KA_TEST_NO_EH_FRAME})
endforeach()
foreach(src pick_weak pick_strong pick_main literals_a literals_b dup_a dup_b dup_c dup_main undefined deadstrip
            boundary boundary_bad chain_main chain_1 chain_2 chain_3 chain_x hidden)
  ka_test_object(resolver_${src}.o SOURCE ${_d}/${src}.c ARCH x86_64 FLAGS -O1 ${KA_TEST_NO_EH_FRAME})
endforeach()
foreach(src common_small common_big common_real)
  ka_test_object(resolver_${src}.o SOURCE ${_d}/${src}.c ARCH x86_64 FLAGS -O1 -fcommon ${KA_TEST_NO_EH_FRAME})
endforeach()

ka_test_object(resolver_deadstrip_dwarf.o SOURCE ${_d}/deadstrip.c ARCH x86_64
  FLAGS -O1 -gdwarf-2 ${KA_TEST_NO_EH_FRAME})
# Each member needs the one before it in the archive: one round of the
# undefined-name loop per member.
ka_test_archive(resolver_chain.a MEMBERS resolver_chain_3.o resolver_chain_x.o resolver_chain_2.o resolver_chain_1.o)

# 200,000 functions in one object without MH_SUBSECTIONS_VIA_SYMBOLS: every
# atom of __text follows the one before it.
set(_chain_src ${KA_TEST_INPUTS_DIR}/resolver_chain.s)
add_custom_command(OUTPUT ${_chain_src}
  COMMAND ${CMAKE_COMMAND} -DOUT=${_chain_src} -DCOUNT=200000 -P ${_d}/make_chain.cmake
  DEPENDS ${_d}/make_chain.cmake COMMENT "test input resolver_chain.s" VERBATIM)
set(_chain_obj ${KA_TEST_INPUTS_DIR}/resolver_chain.o)
add_custom_command(OUTPUT ${_chain_obj}
  COMMAND ${KA_LLVM_MC} -triple=x86_64-none-macho -filetype=obj ${_chain_src} -o ${_chain_obj}
  DEPENDS ${_chain_src} COMMENT "test input resolver_chain.o" VERBATIM)
_ka_add_test_input(resolver_chain.o)

# Names for -alias pairs, on each architecture.
foreach(arch x86_64 i386 armv7)
  set(_arm_flags)
  if(arch STREQUAL "armv7")
    set(_arm_flags -defsym ARM=1)
  endif()
  ka_test_object(resolver_aliases_${arch}.o SOURCE ${_d}/aliases.s ARCH ${arch} FLAGS ${_arm_flags})
  set(_user_flags ${_arm_flags})
  if(arch STREQUAL "x86_64")
    set(_user_flags -defsym WIDE=1)
  endif()
  ka_test_object(resolver_alias_user_${arch}.o SOURCE ${_d}/alias_user.s ARCH ${arch} FLAGS ${_user_flags})
  set(_c_flags -O1)
  if(arch STREQUAL "i386")
    set(_c_flags -O1 -fno-pic ${KA_TEST_NO_EH_FRAME})
  endif()
  ka_test_object(resolver_alias_import_user_${arch}.o SOURCE ${_d}/alias_import_user.c ARCH ${arch} FLAGS ${_c_flags})
endforeach()
# The same program built natively, its two names defined to puts.
set(_native ${KA_TEST_INPUTS_DIR}/resolver_alias_import_native)
add_custom_command(OUTPUT ${_native}
  COMMAND ${CMAKE_C_COMPILER} -O1 -fuse-ld=bfd -Dnewname=puts -Dsecond=puts ${_d}/alias_import_user.c -o ${_native}
  DEPENDS ${_d}/alias_import_user.c COMMENT "native test program resolver_alias_import_native" VERBATIM)
_ka_add_test_input(resolver_alias_import_native)

# i386 users of an undefined name through non-lazy pointers, in
# __IMPORT,__pointers and __DATA,__nl_symbol_ptr.
foreach(src nlp_pic nlp_abs nlp_import)
  ka_test_object(resolver_${src}.o SOURCE ${_d}/${src}.s ARCH i386)
endforeach()
