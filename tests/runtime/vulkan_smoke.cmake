# The Vulkan smoke test of `zarn --vulkan-only`.
# Included by tests/runtime/CMakeLists.txt. The wrapper checks the exit code
# and the stream text together (PASS_REGULAR_EXPRESSION alone ignores the
# exit code); any mismatch prints "vulkan_smoke_check: FAIL".
set(ZARN_VULKAN_SMOKE_CHECK ${CMAKE_CURRENT_LIST_DIR}/vulkan_smoke_check.py)

add_test(NAME runtime_vulkan_smoke
  COMMAND ${Python3_EXECUTABLE} ${ZARN_VULKAN_SMOKE_CHECK}
          --exit 0
          --stdout "^Vulkan: llvmpipe.*; command submission \\+ 4096-byte readback PASS$"
          -- $<TARGET_FILE:zarn> --vulkan-only)
set_tests_properties(runtime_vulkan_smoke PROPERTIES
  LABELS gpu
  TIMEOUT 60
  PASS_REGULAR_EXPRESSION "Vulkan: llvmpipe.*; command submission \\+ 4096-byte readback PASS"
  FAIL_REGULAR_EXPRESSION "vulkan_smoke_check: FAIL")

# No driver: the loader finds no ICD. Depending on the loader, instance
# creation fails or the instance has no devices; either way the failing step's
# message is on standard error and the exit code is 1.
add_test(NAME runtime_vulkan_smoke_no_driver
  COMMAND ${Python3_EXECUTABLE} ${ZARN_VULKAN_SMOKE_CHECK}
          --exit 1
          --stderr "^Vulkan: (vkCreateInstance\\(&ici, NULL, &instance\\) returned -[0-9]+|vkEnumeratePhysicalDevices\\(instance, &count, NULL\\) returned -[0-9]+|no physical devices)$"
          --not-stdout "readback"
          -- $<TARGET_FILE:zarn> --vulkan-only)
set_tests_properties(runtime_vulkan_smoke_no_driver PROPERTIES
  LABELS gpu
  TIMEOUT 60
  ENVIRONMENT "VK_ICD_FILENAMES=/nonexistent/zarn_no_icd.json;VK_DRIVER_FILES=/nonexistent/zarn_no_icd.json"
  FAIL_REGULAR_EXPRESSION "vulkan_smoke_check: FAIL")
