# Inputs of the bitcode reader and link-time optimisation tests.
set(_lto_src ${CMAKE_CURRENT_LIST_DIR}/lto)
set(_lto_program_flags -ffreestanding -fno-builtin -fno-stack-protector -O1 -I${CMAKE_CURRENT_LIST_DIR}/programs)

ka_test_object(lto_kinds.o SOURCE ${_lto_src}/kinds.ll ARCH x86_64 FLAGS -flto -Wno-override-module)
ka_test_object(lto_static_only.o SOURCE ${_lto_src}/static_only.ll ARCH x86_64 FLAGS -flto -Wno-override-module)
ka_test_object(lto_protected.o SOURCE ${_lto_src}/protected.ll ARCH x86_64 FLAGS -flto -Wno-override-module)
ka_test_object(lto_boundary_bc.o SOURCE ${_lto_src}/boundary_bc.c ARCH x86_64 FLAGS ${_lto_program_flags} -flto)
ka_test_object(lto_boundary_obj.o SOURCE ${_lto_src}/boundary_obj.c ARCH x86_64 FLAGS ${_lto_program_flags})

# i386 and ARM: a bitcode unit and an object unit each; ARM also as ARM code
# (-marm, triple armv7-) and as armv6 bitcode, which no ARM row accepts.
ka_test_object(lto_arch_bc_i386.o SOURCE ${_lto_src}/arch_bc.c ARCH i386 FLAGS -O1 -fno-pic -flto)
ka_test_object(lto_arch_obj_i386.o SOURCE ${_lto_src}/arch_obj.c ARCH i386 FLAGS -O1 -fno-pic)
ka_test_object(lto_arch_bc_armv7.o SOURCE ${_lto_src}/arch_bc.c ARCH armv7 FLAGS -O1 -flto)
ka_test_object(lto_arch_bc_armv7_arm.o SOURCE ${_lto_src}/arch_bc.c ARCH armv7 FLAGS -O1 -marm -flto)
ka_test_object(lto_arch_obj_armv7.o SOURCE ${_lto_src}/arch_obj.c ARCH armv7 FLAGS -O1)
ka_test_object(lto_arch_bc_armv6.o SOURCE ${_lto_src}/arch_bc.c ARCH armv6 FLAGS -O1 -flto)

# Bitcode of a dynamic main executable that calls into the system library.
ka_test_object(lto_dynamic.o SOURCE ${_lto_src}/dynamic.c ARCH x86_64 FLAGS -O1 -flto)
# An archive of ordinary objects, for a link that must not load libLTO.
ka_test_archive(lto_calc_objects.a MEMBERS prog_calc_table.o prog_calc_data.o)

# A thread-local variable as bitcode and as an ordinary object of the same source.
ka_test_object(lto_tlv_bc.o SOURCE ${_lto_src}/tlv.ll ARCH x86_64 FLAGS -flto -Wno-override-module)
ka_test_object(lto_tlv_obj.o SOURCE ${_lto_src}/tlv.ll ARCH x86_64 FLAGS -Wno-override-module)
