# One small program per architecture for the image-header test: Thumb code
# for armv7 (clang's default), ARM code for armv7s, absolute code for i386.
foreach(arch x86_64 i386 armv7)
  ka_test_object(archheader_${arch}.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/archheader/start.c ARCH ${arch}
    FLAGS -O1 -ffreestanding -fno-pic)
endforeach()
ka_test_object(archheader_armv7s.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/archheader/start.c ARCH armv7s
  FLAGS -O1 -ffreestanding -fno-pic -marm)
