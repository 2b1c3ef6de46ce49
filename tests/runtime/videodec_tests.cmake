# The video decoders: the NV12 writer and what a picture reports to guest
# memory. Included by tests/runtime/CMakeLists.txt.
pkg_check_modules(VIDEODEC_TEST_AV REQUIRED IMPORTED_TARGET libavutil)
add_executable(runtime_videodec_tests ${CMAKE_CURRENT_LIST_DIR}/videodec_test.cpp)
target_link_libraries(runtime_videodec_tests PRIVATE zarn_process PkgConfig::VIDEODEC_TEST_AV
                                                     GTest::gtest_main)
gtest_discover_tests(runtime_videodec_tests PROPERTIES LABELS unit TIMEOUT 60)
