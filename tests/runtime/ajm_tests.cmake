# The audio-codec job manager and MP3 frames from the host side. Included by
# tests/runtime/CMakeLists.txt.
add_executable(runtime_ajm_tests ${CMAKE_CURRENT_LIST_DIR}/ajm_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/mp3_test.cpp)
target_link_libraries(runtime_ajm_tests PRIVATE zarn_process GTest::gtest_main)
gtest_discover_tests(runtime_ajm_tests PROPERTIES LABELS unit TIMEOUT 60)
