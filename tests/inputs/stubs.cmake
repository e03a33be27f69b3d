# Stubs pass: programs that call into the system library (made from the
# stubs_*.desc descriptions in tests/inputs/dylib), resolver functions, weak
# and normal references to one import, a classic binding helper, and weak
# definitions that the link hides.
set(_ka_stubs ${CMAKE_CURRENT_LIST_DIR}/stubs)
ka_test_object(stubs_calls_x86_64.o SOURCE ${_ka_stubs}/calls.c ARCH x86_64 FLAGS -O1)
ka_test_object(stubs_calls_i386.o SOURCE ${_ka_stubs}/calls.c ARCH i386 FLAGS -O1 -fno-pic ${KA_TEST_NO_EH_FRAME})
ka_test_object(stubs_calls_armv7.o SOURCE ${_ka_stubs}/calls.c ARCH armv7 FLAGS -O1)
ka_test_object(stubs_resolver.o SOURCE ${_ka_stubs}/resolver.s ARCH x86_64)
ka_test_object(stubs_resolver_armv7.o SOURCE ${_ka_stubs}/resolver_arm.s ARCH armv7)
ka_test_object(stubs_weak_ref.o SOURCE ${_ka_stubs}/weak_ref.c ARCH x86_64 FLAGS -O1)
ka_test_object(stubs_strong_ref.o SOURCE ${_ka_stubs}/strong_ref.c ARCH x86_64 FLAGS -O1)
ka_test_object(stubs_binding_helper_x86_64.o SOURCE ${_ka_stubs}/binding_helper.s ARCH x86_64)
ka_test_object(stubs_binding_helper_i386.o SOURCE ${_ka_stubs}/binding_helper.s ARCH i386)
ka_test_object(stubs_binding_helper_armv7.o SOURCE ${_ka_stubs}/binding_helper_arm.s ARCH armv7)
ka_test_object(stubs_pic_i386.o SOURCE ${_ka_stubs}/pic_i386.s ARCH i386)
ka_test_object(stubs_strong_ref_armv7.o SOURCE ${_ka_stubs}/strong_ref.c ARCH armv7 FLAGS -O1)
ka_test_object(stubs_resolver_i386.o SOURCE ${_ka_stubs}/resolver_i386.s ARCH i386)

# A C++ inline function kept out of line (a weak definition the link may hide),
# called in a dylib and in a program that loads it; the native build of the
# same two sources prints what the program should.
foreach(arch x86_64 i386 armv7)
  set(flags -O1 -fno-exceptions -fno-rtti)
  if(arch STREQUAL "i386")
    list(APPEND flags -fno-pic ${KA_TEST_NO_EH_FRAME})
  endif()
  foreach(part lib main)
    ka_test_object(stubs_hidden_weak_${part}_${arch}.o SOURCE ${_ka_stubs}/hidden_weak_${part}.cpp ARCH ${arch}
      FLAGS ${flags})
  endforeach()
endforeach()
set(_ka_hidden_weak_native ${KA_TEST_INPUTS_DIR}/stubs_hidden_weak_native)
set(_ka_hidden_weak_gxx ${CMAKE_CXX_COMPILER} -O1 -fno-exceptions -fno-rtti -fuse-ld=bfd)
add_custom_command(OUTPUT ${_ka_hidden_weak_native}/main
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_ka_hidden_weak_native}
  COMMAND ${_ka_hidden_weak_gxx} -shared -fPIC ${_ka_stubs}/hidden_weak_lib.cpp -o ${_ka_hidden_weak_native}/libhw.so
  COMMAND ${_ka_hidden_weak_gxx} ${_ka_stubs}/hidden_weak_main.cpp ${_ka_hidden_weak_native}/libhw.so
    -Wl,-rpath,${_ka_hidden_weak_native} -o ${_ka_hidden_weak_native}/main
  DEPENDS ${_ka_stubs}/hidden_weak.h ${_ka_stubs}/hidden_weak_lib.cpp ${_ka_stubs}/hidden_weak_main.cpp
  COMMENT "native hidden weak definition program" VERBATIM)
_ka_add_test_input(stubs_hidden_weak_native/main)

# A resolver function that its dylib hides (private extern), called from C in
# the dylib, and a program that loads the dylib; the native build
# makes the same two images with an indirect function of the same shape.
ka_test_object(stubs_hidden_resolver_x86_64.o SOURCE ${_ka_stubs}/hidden_resolver.s ARCH x86_64)
ka_test_object(stubs_hidden_resolver_i386.o SOURCE ${_ka_stubs}/hidden_resolver_i386.s ARCH i386)
ka_test_object(stubs_hidden_resolver_armv7.o SOURCE ${_ka_stubs}/hidden_resolver_arm.s ARCH armv7)
ka_test_object(stubs_hidden_resolver_lib_x86_64.o SOURCE ${_ka_stubs}/hidden_resolver_lib.c ARCH x86_64 FLAGS -O1)
ka_test_object(stubs_hidden_resolver_lib_i386.o SOURCE ${_ka_stubs}/hidden_resolver_lib.c ARCH i386
  FLAGS -O1 -fno-pic ${KA_TEST_NO_EH_FRAME})
ka_test_object(stubs_hidden_resolver_lib_armv7.o SOURCE ${_ka_stubs}/hidden_resolver_lib.c ARCH armv7 FLAGS -O1)
ka_test_object(stubs_hidden_resolver_main_x86_64.o SOURCE ${_ka_stubs}/hidden_resolver_main.c ARCH x86_64 FLAGS -O1)
ka_test_object(stubs_hidden_resolver_main_i386.o SOURCE ${_ka_stubs}/hidden_resolver_main.c ARCH i386
  FLAGS -O1 -fno-pic ${KA_TEST_NO_EH_FRAME})
ka_test_object(stubs_hidden_resolver_main_armv7.o SOURCE ${_ka_stubs}/hidden_resolver_main.c ARCH armv7 FLAGS -O1)
set(_ka_hidden_resolver_native ${KA_TEST_INPUTS_DIR}/stubs_hidden_resolver_native)
set(_ka_hidden_resolver_gcc ${CMAKE_C_COMPILER} -O1 -fuse-ld=bfd)
add_custom_command(OUTPUT ${_ka_hidden_resolver_native}/main
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_ka_hidden_resolver_native}
  COMMAND ${_ka_hidden_resolver_gcc} -shared -fPIC ${_ka_stubs}/hidden_resolver_native.c
    ${_ka_stubs}/hidden_resolver_lib.c -o ${_ka_hidden_resolver_native}/libhr.so
  COMMAND ${_ka_hidden_resolver_gcc} ${_ka_stubs}/hidden_resolver_main.c ${_ka_hidden_resolver_native}/libhr.so
    -Wl,-rpath,${_ka_hidden_resolver_native} -o ${_ka_hidden_resolver_native}/main
  DEPENDS ${_ka_stubs}/hidden_resolver_native.c ${_ka_stubs}/hidden_resolver_lib.c ${_ka_stubs}/hidden_resolver_main.c
  COMMENT "native hidden resolver function program" VERBATIM)
_ka_add_test_input(stubs_hidden_resolver_native/main)
