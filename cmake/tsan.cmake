# Builds a target's own sources under ThreadSanitizer. The libraries it links
# stay uninstrumented, so only the code a test means to watch is watched.
function(zarn_tsan_instrument target)
  target_compile_options(${target} PRIVATE -fsanitize=thread -O1 -g ${ARGN})
  target_link_options(${target} PRIVATE -fsanitize=thread)
endfunction()

# One sanitized test executable over the given sources, run as one test that
# stops at the first report.
#   zarn_tsan_test(name TIMEOUT seconds SOURCES ... [LIBRARIES ...]
#                  [COMPILE_OPTIONS ...])
function(zarn_tsan_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "SOURCES;LIBRARIES;COMPILE_OPTIONS")
  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  zarn_tsan_instrument(${name} ${arg_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT ${arg_TIMEOUT}
                       ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
endfunction()
