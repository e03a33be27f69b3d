# Objects for the link driver's tests.
foreach(name first second)
  ka_test_object(driver_${name}.o SOURCE ${CMAKE_CURRENT_LIST_DIR}/driver/${name}.s ARCH x86_64)
endforeach()
