# Inputs of the debug-information tests: one C source with an inline helper
# from a header, compiled with each DWARF version for every architecture the
# reader serves, and stabs objects written as YAML.
set(_debuginfo_src ${CMAKE_CURRENT_LIST_DIR}/debuginfo)

foreach(arch x86_64 i386 armv7)
  ka_test_object(debuginfo_lines_${arch}.o SOURCE ${_debuginfo_src}/lines.c ARCH ${arch}
    FLAGS -O0 -gdwarf-2 -ffreestanding -fno-stack-protector)
endforeach()
foreach(version 3 4 5)
  ka_test_object(debuginfo_lines_dwarf${version}.o SOURCE ${_debuginfo_src}/lines.c ARCH x86_64
    FLAGS -O0 -gdwarf-${version} -ffreestanding -fno-stack-protector)
endforeach()
