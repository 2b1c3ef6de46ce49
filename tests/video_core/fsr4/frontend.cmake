# The FSR 4 front end: its asset reader and loads without a device.
add_executable(fsr4_frontend_unit_tests ${CMAKE_CURRENT_LIST_DIR}/frontend_assets_test.cpp)
target_link_libraries(fsr4_frontend_unit_tests PRIVATE zarn_temporal_upscaler GTest::gtest_main)
gtest_discover_tests(fsr4_frontend_unit_tests PROPERTIES LABELS unit TIMEOUT 60)
