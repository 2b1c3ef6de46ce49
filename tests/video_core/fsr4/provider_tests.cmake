# The provider over a recording fake of the backend interface.
add_executable(provider_tests
  provider_fake.cpp
  provider_assets_test.cpp
  provider_dispatch_test.cpp
)
target_link_libraries(provider_tests PRIVATE zarn_fsr4 GTest::gtest_main)
gtest_discover_tests(provider_tests PROPERTIES LABELS unit TIMEOUT 60)
