# Guest address space, the guest's memory functions and the back end's
# memory services. Included by tests/runtime/CMakeLists.txt.
add_executable(runtime_memory_tests ${CMAKE_CURRENT_LIST_DIR}/memory_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/failing_realloc.cpp)
target_link_libraries(runtime_memory_tests PRIVATE zarn_process GTest::gtest_main)
gtest_discover_tests(runtime_memory_tests PROPERTIES LABELS unit TIMEOUT 120)
