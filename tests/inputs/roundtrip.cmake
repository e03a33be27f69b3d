# Two units whose string literals coalesce across objects, and a main
# executable that prints them: the tests take b.o through -r output and link
# it after and before a.o, as a dylib and as an executable, for x86_64, i386
# (absolute code) and armv7 (Thumb). The same sources are built natively.
set(_ka_roundtrip ${CMAKE_CURRENT_LIST_DIR}/roundtrip)
foreach(src a b main)
  ka_test_object(roundtrip_${src}.o SOURCE ${_ka_roundtrip}/${src}.c ARCH x86_64 FLAGS -O2)
  ka_test_object(roundtrip_${src}_i386.o SOURCE ${_ka_roundtrip}/${src}.c ARCH i386
    FLAGS -O2 -fno-pic ${KA_TEST_NO_EH_FRAME})
  ka_test_object(roundtrip_${src}_armv7.o SOURCE ${_ka_roundtrip}/${src}.c ARCH armv7 FLAGS -O2)
endforeach()

# A word and an instruction holding g - (a "beta" literal), one source per
# architecture, and a main that prints the strings they lead back to; linked
# after and before a.o, whose equal "beta" then stays.
ka_test_object(roundtrip_difference.o SOURCE ${_ka_roundtrip}/difference_x86_64.s ARCH x86_64)
ka_test_object(roundtrip_difference_i386.o SOURCE ${_ka_roundtrip}/difference_i386.s ARCH i386)
ka_test_object(roundtrip_difference_armv7.o SOURCE ${_ka_roundtrip}/difference_armv7.s ARCH armv7)
ka_test_object(roundtrip_difference_main.o SOURCE ${_ka_roundtrip}/difference_main.c ARCH x86_64 FLAGS -O2)
ka_test_object(roundtrip_difference_main_i386.o SOURCE ${_ka_roundtrip}/difference_main.c ARCH i386
  FLAGS -O2 -fno-pic ${KA_TEST_NO_EH_FRAME})
ka_test_object(roundtrip_difference_main_armv7.o SOURCE ${_ka_roundtrip}/difference_main.c ARCH armv7 FLAGS -O2)

set(_ka_roundtrip_native ${KA_TEST_INPUTS_DIR}/roundtrip_native)
add_custom_command(OUTPUT ${_ka_roundtrip_native}
  COMMAND ${CMAKE_C_COMPILER} -O2 -fuse-ld=bfd ${_ka_roundtrip}/main.c ${_ka_roundtrip}/a.c ${_ka_roundtrip}/b.c
    -o ${_ka_roundtrip_native}
  DEPENDS ${_ka_roundtrip}/main.c ${_ka_roundtrip}/a.c ${_ka_roundtrip}/b.c
  COMMENT "native round-trip test program" VERBATIM)
_ka_add_test_input(roundtrip_native)
