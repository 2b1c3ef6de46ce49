# The provider over a recording fake of the backend interface.
add_executable(provider_tests
  provider_fake.cpp
  provider_assets_test.cpp
  provider_dispatch_test.cpp
)
target_link_libraries(provider_tests PRIVATE zarn_fsr4 GTest::gtest_main)
gtest_discover_tests(provider_tests PROPERTIES LABELS unit TIMEOUT 60)

# The synthetic assets against the names, sizes and binding contract.
add_executable(provider_asset_files_tests provider_asset_files_test.cpp)
add_dependencies(provider_asset_files_tests fsr4_v07_assets)
target_compile_definitions(provider_asset_files_tests PRIVATE
  ZARN_FSR4_V07_ASSET_DIR="${ZARN_FSR4_V07_ASSET_DIR}")
target_link_libraries(provider_asset_files_tests PRIVATE zarn_fsr4 GTest::gtest_main)
gtest_discover_tests(provider_asset_files_tests PROPERTIES LABELS unit TIMEOUT 60)

# The provider over the real back end on the test device, with the synthetic
# assets, and the same under the validation layers.
add_executable(provider_gpu_tests provider_gpu_test.cpp ../../vulkan/vk_test_device.cpp)
add_dependencies(provider_gpu_tests fsr4_v07_assets)
target_compile_definitions(provider_gpu_tests PRIVATE
  ZARN_FSR4_V07_ASSET_DIR="${ZARN_FSR4_V07_ASSET_DIR}")
target_link_libraries(provider_gpu_tests PRIVATE zarn_fsr4 zarn_video_core GTest::gtest_main)
gtest_discover_tests(provider_gpu_tests PROPERTIES LABELS gpu TIMEOUT 120)
add_test(NAME provider_gpu_tests_validation COMMAND provider_gpu_tests)
set_tests_properties(provider_gpu_tests_validation PROPERTIES
  LABELS gpu TIMEOUT 300 ENVIRONMENT
  "ZARN_VK_VALIDATION=1;ZARN_VK_VALIDATION_SYNC=1;ZARN_GPU_LOG=info"
  FAIL_REGULAR_EXPRESSION "<Error> [^ ]+ DebugUtilsCallback")
