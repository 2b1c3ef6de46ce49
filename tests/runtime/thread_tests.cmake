# Guest thread records, TLS blocks, the errno table and the module resolvers
# from the host side. Included by tests/runtime/CMakeLists.txt.
add_executable(runtime_thread_tests ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp)
target_link_libraries(runtime_thread_tests PRIVATE zarn_process GTest::gtest_main)
gtest_discover_tests(runtime_thread_tests PROPERTIES LABELS unit TIMEOUT 60)
