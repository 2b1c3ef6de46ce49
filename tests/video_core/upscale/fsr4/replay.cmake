# Synthetic FSR 4.1.1 replay assets, made at build time into the build tree:
# the 29 passes of variant t1080_m0 for the SPIR-V 1.5 target (work-group
# size as LocalSize) and of t1080_m1 for the Vulkan 1.3 target (LocalSizeId),
# a 131072-byte initializer for each, and single modules the tests swap in:
# the probe that reports what the passes were given, a pass with a binding
# outside the resource names, one that declares a buffer's name as an image,
# and a 131071-byte initializer.
set(replay_src ${CMAKE_CURRENT_SOURCE_DIR}/replay_assets/replay_pass.comp)
set(replay_out ${CMAKE_CURRENT_BINARY_DIR}/replay_assets)
set(replay_passes spd prepass pass0_post)
foreach(n RANGE 1 12)
  list(APPEND replay_passes pass${n} pass${n}_post)
endforeach()
list(APPEND replay_passes postpass rcas)
set(replay_outputs)

# replay_module(OUTPUT TARGET_ENV KIND PASS [DEFINES...])
function(replay_module output env kind pass)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${replay_out}/t1080_m0 ${replay_out}/t1080_m1
    COMMAND ${ZARN_GLSLANG_VALIDATOR} --quiet -V --target-env ${env} -S comp
            -DKIND=${kind} -DPASS=${pass} ${ARGN} ${replay_src} -o ${output}
    DEPENDS ${replay_src} VERBATIM)
  set(replay_outputs ${replay_outputs} ${output} PARENT_SCOPE)
endfunction()

list(LENGTH replay_passes replay_count)
math(EXPR replay_last "${replay_count} - 1")
foreach(index RANGE ${replay_last})
  list(GET replay_passes ${index} name)
  if(name STREQUAL "spd")
    set(kind 0)
  elseif(name STREQUAL "prepass")
    set(kind 1)
  elseif(name STREQUAL "postpass")
    set(kind 3)
  elseif(name STREQUAL "rcas")
    set(kind 4)
  else()
    set(kind 2)
  endif()
  replay_module(${replay_out}/t1080_m0/${name}.spv spirv1.5 ${kind} ${index})
  replay_module(${replay_out}/t1080_m1/${name}.spv vulkan1.3 ${kind} ${index})
endforeach()
replay_module(${replay_out}/probe.spv spirv1.5 5 28)
replay_module(${replay_out}/unknown_resource.spv spirv1.5 2 5 -DUNKNOWN_RESOURCE)
replay_module(${replay_out}/wrong_type.spv spirv1.5 2 5 -DWRONG_TYPE)

set(replay_init ${CMAKE_CURRENT_SOURCE_DIR}/replay_assets/make_initializer.py)
foreach(file t1080_m0/initializer.bin:131072 t1080_m1/initializer.bin:131072
             short_initializer.bin:131071)
  string(REPLACE ":" ";" file "${file}")
  list(GET file 0 name)
  list(GET file 1 size)
  add_custom_command(OUTPUT ${replay_out}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${replay_out}/t1080_m0 ${replay_out}/t1080_m1
    COMMAND ${Python3_EXECUTABLE} ${replay_init} ${replay_out}/${name} ${size}
    DEPENDS ${replay_init} VERBATIM)
  list(APPEND replay_outputs ${replay_out}/${name})
endforeach()
add_custom_target(fsr4_replay_assets DEPENDS ${replay_outputs})

# The plan, the reflection and the name table without a device.
add_executable(replay_unit_tests replay_plan_test.cpp replay_reflect_test.cpp)
target_link_libraries(replay_unit_tests PRIVATE zarn_fsr4 GTest::gtest_main)
target_compile_definitions(replay_unit_tests PRIVATE
  ZARN_REPLAY_ASSETS="${replay_out}")
add_dependencies(replay_unit_tests fsr4_replay_assets)
gtest_discover_tests(replay_unit_tests PROPERTIES LABELS unit TIMEOUT 60)

# Whole frames on the test device, and again under the validation layers.
add_executable(replay_gpu_tests replay_frame_test.cpp
  ../../vulkan/vk_test_device.cpp)
target_link_libraries(replay_gpu_tests PRIVATE zarn_fsr4 zarn_video_core GTest::gtest_main)
target_compile_definitions(replay_gpu_tests PRIVATE ZARN_REPLAY_ASSETS="${replay_out}")
add_dependencies(replay_gpu_tests fsr4_replay_assets)
gtest_discover_tests(replay_gpu_tests PROPERTIES LABELS gpu TIMEOUT 300)
add_test(NAME replay_gpu_tests_validation COMMAND replay_gpu_tests --gtest_filter=-*Profile*)
set_tests_properties(replay_gpu_tests_validation PROPERTIES
  LABELS gpu TIMEOUT 900 ENVIRONMENT
  "ZARN_VK_VALIDATION=1;ZARN_VK_VALIDATION_SYNC=1;ZARN_GPU_LOG=info"
  FAIL_REGULAR_EXPRESSION "<Error> [^ ]+ DebugUtilsCallback")
