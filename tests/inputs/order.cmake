# Atom ordering: functions and data named by order files, file-local names
# used by two objects, an object without MH_SUBSECTIONS_VIA_SYMBOLS, alias
# labels, unnamed code after a named function, and tentative definitions.
set(_d ${CMAKE_CURRENT_LIST_DIR}/order)
foreach(src main helper_a helper_b nodata)
  ka_test_object(order_${src}.o SOURCE ${_d}/${src}.c ARCH x86_64 FLAGS -O1 -fcommon ${KA_TEST_NO_EH_FRAME})
endforeach()
foreach(src whole pieces)
  ka_test_object(order_${src}.o SOURCE ${_d}/${src}.s ARCH x86_64)
endforeach()
