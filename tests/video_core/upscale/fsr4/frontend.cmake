# The FSR 4 front end: its asset reader and loads without a device, and its
# roads on the test device over the build's synthetic assets.
add_executable(fsr4_frontend_unit_tests ${CMAKE_CURRENT_LIST_DIR}/frontend_assets_test.cpp)
target_link_libraries(fsr4_frontend_unit_tests PRIVATE zarn_temporal_upscaler GTest::gtest_main)
gtest_discover_tests(fsr4_frontend_unit_tests PROPERTIES LABELS unit TIMEOUT 60)

set(FSR4_FRONTEND_ASSETS
  FSR4_V07_ASSET_DIR="${ZARN_FSR4_V07_ASSET_DIR}"
  FSR4_REPLAY_ASSET_DIR="${replay_out}")

add_executable(fsr4_frontend_gpu_tests
  ${CMAKE_CURRENT_LIST_DIR}/frontend_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frontend_gpu_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frontend_replay_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../vulkan/vk_test_device.cpp
)
target_link_libraries(fsr4_frontend_gpu_tests PRIVATE zarn_temporal_upscaler zarn_video_core
                      zarn_process GTest::gtest_main)
target_compile_definitions(fsr4_frontend_gpu_tests PRIVATE ${FSR4_FRONTEND_ASSETS})
add_dependencies(fsr4_frontend_gpu_tests fsr4_v07_assets fsr4_replay_assets)
gtest_discover_tests(fsr4_frontend_gpu_tests PROPERTIES LABELS gpu TIMEOUT 300)
add_test(NAME fsr4_frontend_gpu_tests_validation COMMAND fsr4_frontend_gpu_tests)
set_tests_properties(fsr4_frontend_gpu_tests_validation PROPERTIES
  LABELS gpu TIMEOUT 900 ENVIRONMENT
  "ZARN_VK_VALIDATION=1;ZARN_VK_VALIDATION_SYNC=1;ZARN_GPU_LOG=info"
  FAIL_REGULAR_EXPRESSION "<Error> [^ ]+ DebugUtilsCallback")

# Counts the recording thread's heap allocations: an executable of its own,
# for it replaces operator new.
add_executable(fsr4_frontend_alloc_tests
  ${CMAKE_CURRENT_LIST_DIR}/frontend_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frontend_alloc_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../vulkan/vk_test_device.cpp
)
target_link_libraries(fsr4_frontend_alloc_tests PRIVATE zarn_temporal_upscaler zarn_video_core
                      zarn_process GTest::gtest_main)
target_compile_definitions(fsr4_frontend_alloc_tests PRIVATE ${FSR4_FRONTEND_ASSETS})
add_dependencies(fsr4_frontend_alloc_tests fsr4_v07_assets)
gtest_discover_tests(fsr4_frontend_alloc_tests PROPERTIES LABELS gpu TIMEOUT 300)
