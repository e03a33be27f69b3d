# Inputs of the unwind-information tests: hand-written call frames and
# compact unwind entries.
set(_unwind_src ${CMAKE_CURRENT_LIST_DIR}/unwind)
ka_test_object(unwind_cfi_x86_64.o SOURCE ${_unwind_src}/cfi_x86_64.s ARCH x86_64)
ka_test_object(unwind_cfi_i386.o SOURCE ${_unwind_src}/cfi_i386.s ARCH i386)
ka_test_object(unwind_compact_x86_64.o SOURCE ${_unwind_src}/compact_unwind_x86_64.s ARCH x86_64)
ka_test_object(unwind_personality_x86_64.o SOURCE ${_unwind_src}/personality.s ARCH x86_64)
ka_test_object(unwind_compact_i386.o SOURCE ${_unwind_src}/compact_unwind_i386.s ARCH i386)

# An __eh_frame larger than the stack copy: 2,000 functions, each saving rbx.
set(_big "\t.section\t__TEXT,__text,regular,pure_instructions\n")
foreach(i RANGE 1 2000)
  string(APPEND _big "\t.globl\t_f${i}\n_f${i}:\n\t.cfi_startproc\n\tpushq\t%rbx\n\t.cfi_def_cfa_offset 16\n"
    "\t.cfi_offset %rbx, -16\n\tpopq\t%rbx\n\tretq\n\t.cfi_endproc\n")
endforeach()
string(APPEND _big "\t.subsections_via_symbols\n")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/inputs/unwind/big_eh_frame.s CONTENT "${_big}")
ka_test_object(unwind_big_eh_frame_x86_64.o SOURCE ${CMAKE_CURRENT_BINARY_DIR}/inputs/unwind/big_eh_frame.s
  ARCH x86_64)
