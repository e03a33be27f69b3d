# Inputs of the bitcode reader and link-time optimisation tests.
set(_lto_src ${CMAKE_CURRENT_LIST_DIR}/lto)
set(_lto_program_flags -ffreestanding -fno-builtin -fno-stack-protector -O1 -I${CMAKE_CURRENT_LIST_DIR}/programs)

ka_test_object(lto_kinds.o SOURCE ${_lto_src}/kinds.ll ARCH x86_64 FLAGS -flto -Wno-override-module)
ka_test_object(lto_static_only.o SOURCE ${_lto_src}/static_only.ll ARCH x86_64 FLAGS -flto -Wno-override-module)
ka_test_object(lto_protected.o SOURCE ${_lto_src}/protected.ll ARCH x86_64 FLAGS -flto -Wno-override-module)
ka_test_object(lto_boundary_bc.o SOURCE ${_lto_src}/boundary_bc.c ARCH x86_64 FLAGS ${_lto_program_flags} -flto)
ka_test_object(lto_boundary_obj.o SOURCE ${_lto_src}/boundary_obj.c ARCH x86_64 FLAGS ${_lto_program_flags})

# i386 and ARM: a bitcode unit and an object unit each; ARM also as ARM code
# (-marm, triple armv7-) and as armv6 bitcode, which no ARM row accepts.
ka_test_object(lto_arch_bc_i386.o SOURCE ${_lto_src}/arch_bc.c ARCH i386 FLAGS -O1 -fno-pic -flto)
ka_test_object(lto_arch_obj_i386.o SOURCE ${_lto_src}/arch_obj.c ARCH i386 FLAGS -O1 -fno-pic)
ka_test_object(lto_arch_bc_armv7.o SOURCE ${_lto_src}/arch_bc.c ARCH armv7 FLAGS -O1 -flto)
ka_test_object(lto_arch_bc_armv7_arm.o SOURCE ${_lto_src}/arch_bc.c ARCH armv7 FLAGS -O1 -marm -flto)
ka_test_object(lto_arch_obj_armv7.o SOURCE ${_lto_src}/arch_obj.c ARCH armv7 FLAGS -O1)
ka_test_object(lto_arch_bc_armv6.o SOURCE ${_lto_src}/arch_bc.c ARCH armv6 FLAGS -O1 -flto)

# Bitcode of a dynamic main executable that calls into the system library.
ka_test_object(lto_dynamic.o SOURCE ${_lto_src}/dynamic.c ARCH x86_64 FLAGS -O1 -flto)
# An archive of ordinary objects, for a link that must not load libLTO.
ka_test_archive(lto_calc_objects.a MEMBERS prog_calc_table.o prog_calc_data.o)

# A thread-local variable as bitcode and as an ordinary object of the same source.
ka_test_object(lto_tlv_bc.o SOURCE ${_lto_src}/tlv.ll ARCH x86_64 FLAGS -flto -Wno-override-module)
ka_test_object(lto_tlv_obj.o SOURCE ${_lto_src}/tlv.ll ARCH x86_64 FLAGS -Wno-override-module)

# A weak function defined in an object and in bitcode, whose bitcode copy
# loses, for each architecture.
foreach(arch x86_64 i386 armv7)
  set(_pic)
  if(arch STREQUAL "i386")
    set(_pic -fno-pic)
  endif()
  ka_test_object(lto_weak_twin_obj_${arch}.o SOURCE ${_lto_src}/weak_twin_obj.c ARCH ${arch}
    FLAGS -O1 -funwind-tables ${_pic})
  ka_test_object(lto_weak_twin_bc_${arch}.o SOURCE ${_lto_src}/weak_twin_bc.c ARCH ${arch}
    FLAGS -O1 -funwind-tables ${_pic} -flto)
endforeach()

# A C++ program whose inline function, which throws, is defined in bitcode and
# in an object (eh_main.s, with hand-completed exception tables as in
# tests/inputs/eh), and the same sources built natively by g++ (GNU ld).
ka_test_object(lto_eh_lib_bc.o SOURCE ${_lto_src}/eh_lib.cpp ARCH x86_64
  FLAGS -O1 -fexceptions -fcxx-exceptions ${KA_CXX_HOST_HEADERS} -flto)
ka_test_object(lto_eh_main.o SOURCE ${_lto_src}/eh_main.s ARCH x86_64)
set(_lto_eh_native ${KA_TEST_INPUTS_DIR}/lto_eh_native)
add_custom_command(OUTPUT ${_lto_eh_native}/ehinline
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_lto_eh_native}
  COMMAND ${CMAKE_CXX_COMPILER} -O1 -fuse-ld=bfd ${_lto_src}/eh_main.cpp ${_lto_src}/eh_lib.cpp
    -o ${_lto_eh_native}/ehinline
  DEPENDS ${_lto_src}/eh_inline.h ${_lto_src}/eh_main.cpp ${_lto_src}/eh_lib.cpp
  COMMENT "native C++ program of an inline function in bitcode and an object" VERBATIM)
_ka_add_test_input(lto_eh_native/ehinline)

# A program whose own small C library (memmove, memcpy, memset) is an object
# and whose other code is bitcode that calls the library only once code is
# generated: for each architecture the library, the bitcode and a main
# executable that calls the bitcode in a dylib; for x86_64 also the static
# program's main (as bitcode, on the programs' runtime) and its native build.
# Beside them, the library whose memset calls a function of bitcode that
# nothing else calls, with that bitcode; the program computes the same.
foreach(arch x86_64 i386 armv7)
  set(_flags ${_lto_program_flags})
  if(arch STREQUAL "i386")
    list(APPEND _flags -fno-pic ${KA_TEST_NO_EH_FRAME})
  endif()
  ka_test_object(lto_libcalls_lib_${arch}.o SOURCE ${_lto_src}/libcalls_lib.c ARCH ${arch} FLAGS ${_flags})
  ka_test_object(lto_libcalls_hooked_lib_${arch}.o SOURCE ${_lto_src}/libcalls_lib.c ARCH ${arch}
    FLAGS ${_flags} -DLIBCALLS_CALLS_BITCODE)
  ka_test_object(lto_libcalls_hooks_${arch}.o SOURCE ${_lto_src}/libcalls_hooks.c ARCH ${arch} FLAGS ${_flags} -flto)
  ka_test_object(lto_libcalls_code_${arch}.o SOURCE ${_lto_src}/libcalls_code.c ARCH ${arch} FLAGS ${_flags} -flto)
  ka_test_object(lto_libcalls_dylib_main_${arch}.o SOURCE ${_lto_src}/libcalls_dylib_main.c ARCH ${arch}
    FLAGS ${_flags})
endforeach()
ka_test_object(lto_libcalls_main_bc.o SOURCE ${_lto_src}/libcalls_main.c ARCH x86_64 FLAGS ${_lto_program_flags} -flto)
set(_lto_libcalls_sources ${CMAKE_CURRENT_LIST_DIR}/programs/rt.c ${_lto_src}/libcalls_main.c ${_lto_src}/libcalls_code.c
  ${_lto_src}/libcalls_lib.c)
add_custom_command(OUTPUT ${KA_TEST_INPUTS_DIR}/lto_libcalls_native
  COMMAND ${CMAKE_C_COMPILER} ${_lto_program_flags} -nostdlib -static -no-pie -fuse-ld=bfd ${_lto_libcalls_sources}
    -o ${KA_TEST_INPUTS_DIR}/lto_libcalls_native
  DEPENDS ${_lto_libcalls_sources} ${CMAKE_CURRENT_LIST_DIR}/programs/rt.h
  COMMENT "native test program lto_libcalls" VERBATIM)
_ka_add_test_input(lto_libcalls_native)
