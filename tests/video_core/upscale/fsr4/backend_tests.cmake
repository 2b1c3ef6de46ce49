# The FSR 4 Vulkan back end: pass shaders of the binding contract (and ones
# that break it) compiled at build time, the reflection without a device, and
# the context, frames and jobs on the test device behind the capability
# waiver.
set(fsr4_backend_shader_dir ${CMAKE_CURRENT_BINARY_DIR}/backend_shaders)
set(fsr4_backend_shaders)
function(fsr4_backend_shader name source)
  set(out ${fsr4_backend_shader_dir}/${name}.spv)
  set(defines)
  foreach(define ${ARGN})
    list(APPEND defines -D${define})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${fsr4_backend_shader_dir}
    COMMAND ${ZARN_GLSLANG_VALIDATOR} -V --target-env vulkan1.2 -S comp ${defines} -o ${out}
            ${CMAKE_CURRENT_LIST_DIR}/backend_shaders/${source} > /dev/null
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/backend_shaders/${source}
    VERBATIM)
  set(fsr4_backend_shaders ${fsr4_backend_shaders} ${out} PARENT_SCOPE)
endfunction()
fsr4_backend_shader(model model.comp)
fsr4_backend_shader(model_uniform_at_0 model.comp UNIFORM_AT_0)
fsr4_backend_shader(model_set_1 model.comp SET_1)
fsr4_backend_shader(model_binding_44 model.comp BINDING_44)
fsr4_backend_shader(model_binding_twice model.comp BINDING_TWICE)
fsr4_backend_shader(full full.comp)
fsr4_backend_shader(pre full.comp PRE)
fsr4_backend_shader(sharpen full.comp SHARPEN)
add_custom_target(fsr4_backend_shaders DEPENDS ${fsr4_backend_shaders})

add_executable(fsr4_backend_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/backend_reflect_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backend_shaders.cpp
)
add_dependencies(fsr4_backend_unit_tests fsr4_backend_shaders)
target_compile_definitions(fsr4_backend_unit_tests PRIVATE
  FSR4_BACKEND_SHADER_DIR="${fsr4_backend_shader_dir}")
target_link_libraries(fsr4_backend_unit_tests PRIVATE zarn_fsr4 GTest::gtest_main)
gtest_discover_tests(fsr4_backend_unit_tests PROPERTIES LABELS unit TIMEOUT 60)

add_executable(fsr4_backend_gpu_tests
  ${CMAKE_CURRENT_LIST_DIR}/backend_context_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backend_frames_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backend_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backend_shaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../vulkan/vk_test_device.cpp
)
add_dependencies(fsr4_backend_gpu_tests fsr4_backend_shaders)
target_compile_definitions(fsr4_backend_gpu_tests PRIVATE
  FSR4_BACKEND_SHADER_DIR="${fsr4_backend_shader_dir}")
target_link_libraries(fsr4_backend_gpu_tests PRIVATE zarn_fsr4 zarn_video_core zarn_process
                      GTest::gtest_main)
gtest_discover_tests(fsr4_backend_gpu_tests PROPERTIES LABELS gpu TIMEOUT 180)
add_test(NAME fsr4_backend_gpu_tests_validation COMMAND fsr4_backend_gpu_tests)
set_tests_properties(fsr4_backend_gpu_tests_validation PROPERTIES
  LABELS gpu TIMEOUT 600 ENVIRONMENT
  "ZARN_VK_VALIDATION=1;ZARN_VK_VALIDATION_SYNC=1;ZARN_GPU_LOG=info"
  FAIL_REGULAR_EXPRESSION "<Error> [^ ]+ DebugUtilsCallback")
