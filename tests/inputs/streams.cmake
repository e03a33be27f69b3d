# Links that exercise the loader's streams and the other link-edit tables:
# internal pointers, imported data, weak definitions, jump tables in code,
# for x86_64, i386 and armv7.
set(_streams ${CMAKE_CURRENT_LIST_DIR}/streams)
ka_test_object(streams_pie.o SOURCE ${_streams}/pie.c ARCH x86_64 FLAGS -O1)
ka_test_object(streams_imports.o SOURCE ${_streams}/imports.s ARCH x86_64)
ka_test_object(streams_weak_again.o SOURCE ${_streams}/weak_again.s ARCH x86_64)
ka_test_object(streams_flags_weak.o SOURCE ${_streams}/flags_weak.s ARCH x86_64)
ka_test_object(streams_flags_plain.o SOURCE ${_streams}/flags_plain.s ARCH x86_64)
ka_test_object(streams_jump_i386.o SOURCE ${_streams}/jump_i386.s ARCH i386)
foreach(order pointer_first difference_first)
  ka_test_object(streams_split_${order}_armv7.o SOURCE ${_streams}/split_${order}.s ARCH armv7)
endforeach()
foreach(arch x86_64 armv7)
  foreach(src dispatch callees)
    ka_test_object(streams_${src}_${arch}.o SOURCE ${_streams}/${src}.c ARCH ${arch} FLAGS -O2)
  endforeach()
endforeach()
