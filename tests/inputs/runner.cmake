# Hand-made static x86_64 executables that prove the test runner itself.
foreach(image thread main pie)
  ka_test_object(runner_${image}.out SOURCE ${CMAKE_CURRENT_LIST_DIR}/runner/${image}.yaml ARCH x86_64)
endforeach()
