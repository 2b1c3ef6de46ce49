# Host compatibility layer and param.sfo reader.
# Included by tests/runtime/CMakeLists.txt.
add_executable(runtime_compat_tests
  ${CMAKE_CURRENT_LIST_DIR}/compat_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sfo_test.cpp
)
target_link_libraries(runtime_compat_tests PRIVATE zarn_process GTest::gtest_main)
gtest_discover_tests(runtime_compat_tests PROPERTIES LABELS unit TIMEOUT 60)
