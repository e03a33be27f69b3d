# A freestanding multi-object x86_64 program whose static image, linked with
# -pie, carries local relocations: pointers to names, functions and data of
# other objects.
set(_d ${CMAKE_CURRENT_LIST_DIR}/slide)
foreach(src rt main table funcs)
  ka_test_object(slide_${src}.o SOURCE ${_d}/${src}.c ARCH x86_64
    FLAGS -ffreestanding -fno-builtin -fno-stack-protector -O1)
endforeach()
