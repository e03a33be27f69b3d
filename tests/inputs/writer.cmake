# Objects for the output writer's linked images: optimised, and with DWARF
# line information for the debug notes.
foreach(source start other)
  ka_test_object(writer_${source}.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/writer/${source}.c ARCH x86_64
    FLAGS -O1 -ffreestanding -fno-stack-protector)
  ka_test_object(writer_${source}_dwarf.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/writer/${source}.c ARCH x86_64
    FLAGS -O1 -ffreestanding -fno-stack-protector -gdwarf-2)
endforeach()
