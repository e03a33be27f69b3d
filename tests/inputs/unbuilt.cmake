# Inputs that need a part of the linker that is not built yet. The tests also
# use objreader_catlist_x86_64.o (Objective-C image info).
set(_unbuilt_src ${CMAKE_CURRENT_LIST_DIR}/unbuilt)

ka_test_object(unbuilt_dtrace_x86_64.o SOURCE ${_unbuilt_src}/dtrace.s ARCH x86_64)
