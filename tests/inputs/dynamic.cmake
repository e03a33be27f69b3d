# Dynamic test programs that call the host's C library through the system
# library fixture: each source becomes a Mach-O object per architecture that
# the tests link (dylibs and main executables) with ka, and the same sources
# are built natively by gcc (GNU ld) into shared libraries and executables
# (dynamic_native/), so that tests can compare what the two print.
# dynamic_<src>.o is x86_64; dynamic_<src>_i386.o i386 (absolute code, as
# i386 C must be compiled here); dynamic_<src>_armv7.o Thumb and
# dynamic_<src>_armv7_arm.o ARM code.
set(_ka_dynamic ${CMAKE_CURRENT_LIST_DIR}/dynamic)
set(_ka_dynamic_sources bottom top weak main other entry app)
foreach(src ${_ka_dynamic_sources})
  ka_test_object(dynamic_${src}.o SOURCE ${_ka_dynamic}/${src}.c ARCH x86_64
    FLAGS -O1 -isystem /usr/include/x86_64-linux-gnu)
  ka_test_object(dynamic_${src}_i386.o SOURCE ${_ka_dynamic}/${src}.c ARCH i386
    FLAGS -O1 -fno-pic ${KA_TEST_NO_EH_FRAME})
  ka_test_object(dynamic_${src}_armv7.o SOURCE ${_ka_dynamic}/${src}.c ARCH armv7 FLAGS -O1)
  ka_test_object(dynamic_${src}_armv7_arm.o SOURCE ${_ka_dynamic}/${src}.c ARCH armv7 FLAGS -O1 -marm)
endforeach()

set(_ka_native ${KA_TEST_INPUTS_DIR}/dynamic_native)
set(_ka_gcc ${CMAKE_C_COMPILER} -O1 -fuse-ld=bfd)
add_custom_command(OUTPUT ${_ka_native}/main ${_ka_native}/app
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_ka_native}
  COMMAND ${_ka_gcc} -shared -fPIC -Wl,-init,bottom_init ${_ka_dynamic}/bottom.c -o ${_ka_native}/libbottom.so
  COMMAND ${_ka_gcc} -shared -fPIC ${_ka_dynamic}/top.c ${_ka_native}/libbottom.so -o ${_ka_native}/libtop.so
  COMMAND ${_ka_gcc} -shared -fPIC ${_ka_dynamic}/entry.c ${_ka_native}/libtop.so ${_ka_native}/libbottom.so
    -o ${_ka_native}/libentry.so
  COMMAND ${_ka_gcc} ${_ka_dynamic}/main.c ${_ka_dynamic}/other.c ${_ka_native}/libtop.so
    ${_ka_native}/libbottom.so -Wl,-rpath,${_ka_native} -lm -o ${_ka_native}/main
  COMMAND ${_ka_gcc} ${_ka_dynamic}/app.c ${_ka_native}/libentry.so ${_ka_native}/libtop.so
    ${_ka_native}/libbottom.so -Wl,-rpath,${_ka_native} -o ${_ka_native}/app
  DEPENDS ${_ka_dynamic}/dyn.h ${_ka_dynamic}/bottom.c ${_ka_dynamic}/top.c ${_ka_dynamic}/entry.c
    ${_ka_dynamic}/main.c ${_ka_dynamic}/other.c ${_ka_dynamic}/app.c ${_ka_dynamic}/libc.h
  COMMENT "native dynamic test programs" VERBATIM)
_ka_add_test_input(dynamic_native/main)
_ka_add_test_input(dynamic_native/app)
