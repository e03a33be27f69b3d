# Hand-made x86_64 executables that prove the test runner itself: static ones,
# and a dynamic main executable with the two dylibs it loads.
foreach(image thread main pie dyn_main dyn_top dyn_bottom)
  ka_test_object(runner_${image}.out SOURCE ${CMAKE_CURRENT_LIST_DIR}/runner/${image}.yaml ARCH x86_64)
endforeach()

# Static i386 and armv7 (Thumb) programs that the 32-bit runners enter
# through their thread states; the tests link them with ka.
ka_test_object(runner_thread_i386.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/runner/thread_i386.s ARCH i386)
ka_test_object(runner_thread_armv7.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/runner/thread_armv7.s ARCH armv7)

# The system library at link time, per architecture: basal/<arch>/libBasal.dylib,
# installed as /usr/lib/libBasal.B.dylib, for -L<dir> -lBasal.
foreach(arch x86_64 i386 armv7)
  ka_test_object(basal_${arch}.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/runner/basal.s ARCH ${arch})
  if(arch STREQUAL "armv7")
    set(minimum -pell_version_min 4.3)
  else()
    set(minimum -tarnos_version_min 10.8)
  endif()
  ka_test_dylib(basal/${arch}/libBasal.dylib ARCH ${arch} INSTALL_NAME /usr/lib/libBasal.B.dylib
    OBJECTS basal_${arch}.o FLAGS ${minimum})
endforeach()
