# Stubs pass: programs that call into the system library (made from the
# stubs_*.desc descriptions in tests/inputs/dylib), resolver functions, weak
# and normal references to one import, and a classic binding helper.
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
