# DTrace probe sites for the DTrace pass.
set(_dtrace_src ${CMAKE_CURRENT_LIST_DIR}/dtrace)

ka_test_object(dtrace_providers_x86_64.o SOURCE ${_dtrace_src}/providers.s ARCH x86_64)
ka_test_object(dtrace_small_i386.o SOURCE ${_dtrace_src}/small_i386.s ARCH i386)
ka_test_object(dtrace_small_armv7.o SOURCE ${_dtrace_src}/small_armv7.s ARCH armv7)
