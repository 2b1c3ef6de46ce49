# Recovery points, fault dispatch and the fatal report.
# Included by tests/runtime/CMakeLists.txt.
add_executable(runtime_fault_tests ${CMAKE_CURRENT_LIST_DIR}/fault_test.cpp)
target_link_libraries(runtime_fault_tests PRIVATE zarn_process GTest::gtest_main)
gtest_discover_tests(runtime_fault_tests PROPERTIES LABELS unit TIMEOUT 60)
