# Mounts, translation, descriptors and kernel sleeps (host side).
# Included by tests/runtime/CMakeLists.txt.
add_executable(runtime_file_tests ${CMAKE_CURRENT_LIST_DIR}/file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/failing_realloc.cpp)
target_link_libraries(runtime_file_tests PRIVATE zarn_process GTest::gtest_main)
gtest_discover_tests(runtime_file_tests PROPERTIES LABELS unit TIMEOUT 60)
