# The image checker's fixtures: objects that its tests link into valid
# images of each output kind, and big-endian ppc and ppc64 main executables
# described in YAML (the linker does not write those architectures).
foreach(arch ppc ppc64)
  ka_test_object(imagelint_${arch}.out SOURCE ${CMAKE_CURRENT_LIST_DIR}/imagelint/${arch}.yaml ARCH ${arch})
endforeach()
ka_test_object(imagelint_prog_x86_64.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/imagelint/prog.c ARCH x86_64)
ka_test_object(imagelint_prog_armv7.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/imagelint/prog.c ARCH armv7)
# Absolute i386 code: the link disables PIE and writes no rebase stream.
ka_test_object(imagelint_prog_i386.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/imagelint/prog.c ARCH i386
  FLAGS -fno-pic ${KA_TEST_NO_EH_FRAME})
ka_test_object(imagelint_start_x86_64.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/imagelint/start.c ARCH x86_64)
foreach(arch x86_64 i386 armv7)
  ka_test_object(imagelint_classic_${arch}.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/imagelint/classic.c ARCH ${arch}
    FLAGS -fno-pic ${KA_TEST_NO_EH_FRAME})
endforeach()
