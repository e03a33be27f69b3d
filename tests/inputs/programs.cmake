# Freestanding x86_64 test programs: each source becomes a Mach-O object for
# ka to link, and the same sources are built natively by gcc (GNU ld) so that
# tests can compare what the two print.
#
#   ka_test_program(<name> SOURCES <file>...)
#     -> prog_<name>_<base>.o for rt.c and each source, prog_<name>_<base>_bc.o
#        (the same unit as bitcode), and prog_<name>_native
set(KA_PROGRAM_DIR ${CMAKE_CURRENT_LIST_DIR}/programs)
set(KA_PROGRAM_FLAGS -ffreestanding -fno-builtin -fno-stack-protector -fcommon -O1 -I${KA_PROGRAM_DIR})
set(KA_PROGRAM_CXX_FLAGS -fno-exceptions -fno-rtti)

function(ka_test_program name)
  cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
  set(sources ${KA_PROGRAM_DIR}/rt.c)
  set(cxx FALSE)
  foreach(src ${A_SOURCES})
    list(APPEND sources ${KA_PROGRAM_DIR}/${name}/${src})
    if(src MATCHES "\\.cpp$")
      set(cxx TRUE)
    endif()
  endforeach()
  foreach(src ${sources})
    get_filename_component(base ${src} NAME_WE)
    set(flags ${KA_PROGRAM_FLAGS})
    if(src MATCHES "\\.cpp$")
      list(APPEND flags ${KA_PROGRAM_CXX_FLAGS})
    endif()
    ka_test_object(prog_${name}_${base}.o SOURCE ${src} ARCH x86_64 FLAGS ${flags})
    ka_test_object(prog_${name}_${base}_bc.o SOURCE ${src} ARCH x86_64 FLAGS ${flags} -flto)
  endforeach()
  set(native ${KA_TEST_INPUTS_DIR}/prog_${name}_native)
  if(cxx)
    set(compiler ${CMAKE_CXX_COMPILER})
    set(flags ${KA_PROGRAM_FLAGS} ${KA_PROGRAM_CXX_FLAGS})
  else()
    set(compiler ${CMAKE_C_COMPILER})
    set(flags ${KA_PROGRAM_FLAGS})
  endif()
  add_custom_command(OUTPUT ${native}
    COMMAND ${compiler} ${flags} -nostdlib -static -no-pie -fuse-ld=bfd ${sources} -o ${native}
    DEPENDS ${sources} ${KA_PROGRAM_DIR}/rt.h
    COMMENT "native test program ${name}" VERBATIM)
  _ka_add_test_input(prog_${name}_native)
endfunction()

ka_test_program(calc SOURCES main.c ops.c table.c data.c)
ka_test_program(shapes SOURCES main.cpp a.cpp b.cpp)
ka_test_program(members SOURCES main.c used.c)
ka_test_object(prog_members_dup_bc.o SOURCE ${KA_PROGRAM_DIR}/members/dup.c ARCH x86_64
  FLAGS ${KA_PROGRAM_FLAGS} -flto)

# Archives of bitcode members (llvm-ar writes its own host format for them
# unless told otherwise).
ka_test_archive(prog_calc_bc.a MEMBERS prog_calc_table_bc.o prog_calc_data_bc.o FORMAT bsd)
ka_test_archive(prog_shapes_bc.a MEMBERS prog_shapes_b_bc.o FORMAT bsd)
# The member the program loads, and one that defines a name of the program's own.
ka_test_archive(prog_members_bc.a MEMBERS prog_members_used_bc.o prog_members_dup_bc.o FORMAT bsd)

# Code that reaches data through a 32-bit RIP-relative displacement; linked
# with __DATA placed 8 GiB away the reference is out of range.
ka_test_object(programs_far.o SOURCE ${KA_PROGRAM_DIR}/far.s ARCH x86_64)
