# Inputs of the unwind-information tests: hand-written call frames and
# compact unwind entries.
set(_unwind_src ${CMAKE_CURRENT_LIST_DIR}/unwind)
ka_test_object(unwind_cfi_x86_64.o SOURCE ${_unwind_src}/cfi_x86_64.s ARCH x86_64)
ka_test_object(unwind_cfi_i386.o SOURCE ${_unwind_src}/cfi_i386.s ARCH i386)
ka_test_object(unwind_compact_x86_64.o SOURCE ${_unwind_src}/compact_unwind_x86_64.s ARCH x86_64)
ka_test_object(unwind_personality_x86_64.o SOURCE ${_unwind_src}/personality.s ARCH x86_64)
ka_test_object(unwind_compact_i386.o SOURCE ${_unwind_src}/compact_unwind_i386.s ARCH i386)
