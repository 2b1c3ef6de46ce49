# Audio output over a stand-in host clock and device. Included by
# tests/runtime/CMakeLists.txt.
add_executable(runtime_audio_tests ${CMAKE_CURRENT_LIST_DIR}/audio_test.cpp)
target_link_libraries(runtime_audio_tests PRIVATE zarn_process GTest::gtest_main)
gtest_discover_tests(runtime_audio_tests PROPERTIES LABELS unit TIMEOUT 60)
