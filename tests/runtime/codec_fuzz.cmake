# The codec units under AddressSanitizer, on their own over stand-ins of the
# runtime: its low mappings lie where the sanitizer keeps its shadow.
# Included by tests/runtime/CMakeLists.txt.
pkg_check_modules(CODEC_FUZZ_AV REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
set(codec_fuzz_sources mp3.cpp atrac9.cpp ajm.cpp ajm_job.cpp ajm_at9.cpp videodec_core.cpp
    videodec.cpp videodec2.cpp runtime_options.cpp)
list(TRANSFORM codec_fuzz_sources PREPEND ${CMAKE_SOURCE_DIR}/src/runtime/)
add_executable(runtime_codec_fuzz_asan ${CMAKE_CURRENT_LIST_DIR}/codec_fuzz_test.cpp
                                       ${codec_fuzz_sources})
target_include_directories(runtime_codec_fuzz_asan PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(runtime_codec_fuzz_asan PRIVATE -fsanitize=address,undefined
                       -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -g)
target_link_options(runtime_codec_fuzz_asan PRIVATE -fsanitize=address,undefined)
target_link_libraries(runtime_codec_fuzz_asan PRIVATE zarn_platform PkgConfig::CODEC_FUZZ_AV
                                                      GTest::gtest_main)
add_test(NAME runtime_codec_fuzz_asan COMMAND runtime_codec_fuzz_asan)
set_tests_properties(runtime_codec_fuzz_asan PROPERTIES LABELS unit TIMEOUT 300)
