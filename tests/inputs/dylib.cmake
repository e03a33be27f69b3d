# Dylib reader: small dylibs, stubs, executables and bundles described in
# tests/inputs/dylib/*.desc, turned into yaml2obj descriptions by the test
# tool mkdylibyaml (which lays out the commands and builds the export trie)
# and then into Mach-O files by yaml2obj.
add_executable(mkdylibyaml ${CMAKE_CURRENT_LIST_DIR}/../tools/mkdylibyaml.cpp)
target_compile_options(mkdylibyaml PRIVATE ${KA_WARNINGS})
target_include_directories(mkdylibyaml PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support ${CMAKE_SOURCE_DIR}/src/abstraction)

file(GLOB _ka_dylib_descs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/dylib/*.desc)
foreach(desc ${_ka_dylib_descs})
  get_filename_component(name ${desc} NAME_WE)
  set(yaml ${KA_TEST_INPUTS_DIR}/dylib_${name}.yaml)
  add_custom_command(OUTPUT ${yaml} COMMAND mkdylibyaml ${desc} ${yaml}
    DEPENDS ${desc} mkdylibyaml COMMENT "test dylib description ${name}" VERBATIM)
  ka_test_object(dylib_${name} SOURCE ${yaml} ARCH any)
endforeach()

# A caller of one name that dylib_undef_exports exports and one it does not.
ka_test_object(dylib_undef_caller.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/dylib/undef_caller.c ARCH x86_64 FLAGS -O1
  ${KA_TEST_NO_EH_FRAME})

# A bundle for -bundle_loader dylib_executable; an umbrella that uses nothing
# of the dylib it re-exports, and a client that reaches that dylib's name
# through the umbrella.
foreach(src plug umbrella umbrella_client)
  ka_test_object(dylib_${src}.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/dylib/${src}.c ARCH x86_64 FLAGS -O1
    ${KA_TEST_NO_EH_FRAME})
endforeach()
