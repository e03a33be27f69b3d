# Input-file manager and archive reader: small objects, archives and
# universal files.
set(_d ${CMAKE_CURRENT_LIST_DIR}/inputs)
foreach(src a b dup code_only data_def)
  ka_test_object(inputs_${src}_x86_64.o SOURCE ${_d}/${src}.c ARCH x86_64 FLAGS ${KA_TEST_NO_EH_FRAME})
endforeach()
ka_test_object(inputs_a_i386.o SOURCE ${_d}/a.c ARCH i386 FLAGS ${KA_TEST_NO_EH_FRAME})
ka_test_object(inputs_b_i386.o SOURCE ${_d}/b.c ARCH i386 FLAGS ${KA_TEST_NO_EH_FRAME})

ka_test_archive(inputs_lib.a MEMBERS inputs_a_x86_64.o inputs_b_x86_64.o)
ka_test_archive(inputs_lib_notoc.a MEMBERS inputs_a_x86_64.o inputs_b_x86_64.o NO_TOC)
ka_test_archive(inputs_lib_dup.a MEMBERS inputs_a_x86_64.o inputs_dup_x86_64.o)
ka_test_archive(inputs_lib_data.a MEMBERS inputs_code_only_x86_64.o inputs_data_def_x86_64.o)
ka_test_archive(inputs_lib_i386.a MEMBERS inputs_a_i386.o inputs_b_i386.o)
ka_test_archive(inputs_lib_i386_first.a MEMBERS inputs_a_i386.o inputs_b_x86_64.o)

# An archive whose second member is a text file: llvm-ar copies it in
# without a table of contents.
set(_txt ${KA_TEST_INPUTS_DIR}/inputs_notes.txt)
add_custom_command(OUTPUT ${_txt} COMMAND ${CMAKE_COMMAND} -E copy ${_d}/notes.txt ${_txt}
  DEPENDS ${_d}/notes.txt VERBATIM)
_ka_add_test_input(inputs_notes.txt)
ka_test_archive(inputs_lib_text.a MEMBERS inputs_a_x86_64.o inputs_notes.txt NO_TOC)

ka_test_universal(inputs_fat_mk.o SLICES inputs_a_i386.o inputs_a_x86_64.o)
foreach(fat fat_both fat_i386 fat_unread)
  ka_test_object(inputs_${fat}.o SOURCE ${_d}/${fat}.yaml ARCH x86_64)
endforeach()

# Dylibs for the dylib set and the library search, described for the
# dylib test tool.
ka_test_object(inputs_strong_x86_64.o SOURCE ${_d}/strong.c ARCH x86_64 FLAGS ${KA_TEST_NO_EH_FRAME})
ka_test_archive(inputs_lib_strong.a MEMBERS inputs_strong_x86_64.o)
foreach(name dyl_top dyl_dep dyl_same dyl_missing dyl_notdylib)
  set(yaml ${KA_TEST_INPUTS_DIR}/inputs_${name}.yaml)
  add_custom_command(OUTPUT ${yaml} COMMAND mkdylibyaml ${_d}/${name}.desc ${yaml}
    DEPENDS ${_d}/${name}.desc mkdylibyaml COMMENT "test dylib description ${name}" VERBATIM)
  ka_test_object(inputs_${name}.dylib SOURCE ${yaml} ARCH any)
endforeach()
ka_test_universal(inputs_fat_arm.o SLICES core_views_armv7.o core_views_armv7s.o)
