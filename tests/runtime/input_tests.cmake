# The controls file and the pad reader, in process: real files, a real SDL
# virtual game controller, and the reader's pieces over injected values.
# Included by tests/runtime/CMakeLists.txt.
pkg_check_modules(INPUT_TEST_SDL2 REQUIRED IMPORTED_TARGET sdl2)
add_executable(runtime_input_tests ${CMAKE_CURRENT_LIST_DIR}/input_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pad_test.cpp)
target_link_libraries(runtime_input_tests PRIVATE zarn_process PkgConfig::INPUT_TEST_SDL2
                      GTest::gtest_main)
gtest_discover_tests(runtime_input_tests PROPERTIES LABELS unit TIMEOUT 60)

add_executable(runtime_pad_replay_tests ${CMAKE_CURRENT_LIST_DIR}/pad_replay_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/failing_realloc.cpp)
target_link_libraries(runtime_pad_replay_tests PRIVATE zarn_process GTest::gtest_main)
gtest_discover_tests(runtime_pad_replay_tests PROPERTIES LABELS unit TIMEOUT 60)

# The hand-off's reads of the hooks' values, under ThreadSanitizer.
zarn_tsan_test(runtime_pad_race_tests_tsan TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pad_race_test.cpp
    ${CMAKE_SOURCE_DIR}/src/runtime/pad_mouse.cpp
    ${CMAKE_SOURCE_DIR}/src/runtime/runtime_options.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/switch_number.cpp)
