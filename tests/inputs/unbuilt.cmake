# Inputs that need a part of the linker that is not built yet.
set(_unbuilt_src ${CMAKE_CURRENT_LIST_DIR}/unbuilt)

ka_test_object(unbuilt_dtrace_x86_64.o SOURCE ${_unbuilt_src}/dtrace.s ARCH x86_64)
