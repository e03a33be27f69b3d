# A C++ program that throws (tests/inputs/eh): the main executable's objects
# and the dylib libeh's, for ka to link and the test runner to run, and the
# same sources built natively by g++ (GNU ld) into eh_native/ so that tests
# can compare what the two print. The files with landing pads come as
# assembly with hand-completed exception tables (see the header of each .s);
# errors.cpp only throws and is compiled as it stands.
set(_ka_eh ${CMAKE_CURRENT_LIST_DIR}/eh)
set(KA_CXX_HOST_HEADERS -isystem /usr/include/c++/12 -isystem /usr/include/x86_64-linux-gnu/c++/12
  -isystem /usr/include/x86_64-linux-gnu)
ka_test_object(eh_errors.o SOURCE ${_ka_eh}/errors.cpp ARCH x86_64
  FLAGS -O1 -fexceptions -fcxx-exceptions ${KA_CXX_HOST_HEADERS})
foreach(src guard deep main)
  ka_test_object(eh_${src}.o SOURCE ${_ka_eh}/${src}.s ARCH x86_64)
endforeach()

set(_ka_eh_native ${KA_TEST_INPUTS_DIR}/eh_native)
set(_ka_gxx ${CMAKE_CXX_COMPILER} -O1 -fuse-ld=bfd)
add_custom_command(OUTPUT ${_ka_eh_native}/ehmain
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_ka_eh_native}
  COMMAND ${_ka_gxx} -shared -fPIC ${_ka_eh}/errors.cpp ${_ka_eh}/guard.cpp -o ${_ka_eh_native}/libeh.so
  COMMAND ${_ka_gxx} ${_ka_eh}/main.cpp ${_ka_eh}/deep.cpp ${_ka_eh_native}/libeh.so
    -Wl,-rpath,${_ka_eh_native} -o ${_ka_eh_native}/ehmain
  DEPENDS ${_ka_eh}/eh.h ${_ka_eh}/errors.cpp ${_ka_eh}/guard.cpp ${_ka_eh}/main.cpp ${_ka_eh}/deep.cpp
  COMMENT "native C++ exception test program" VERBATIM)
_ka_add_test_input(eh_native/ehmain)
