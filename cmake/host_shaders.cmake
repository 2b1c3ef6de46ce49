# Host shaders: GLSL compiled to SPIR-V at build time and embedded as headers.
#
#   zarn_add_host_shaders(<target> [SCALAR_BLOCK_LAYOUT] <glsl source files...>
#                         [VARIANT <source> <name.ext> <DEFINE[=value],...>]...)
#
# Each source "name.ext" becomes "host_shaders/name_ext.h" holding
# `HostShaders::NAME_EXT`, a word array of the module. A VARIANT compiles
# <source> once more with the comma-separated macros defined, as the module
# <name.ext>. <target> is an INTERFACE library exposing those headers; linking
# it orders the generation first. One CTest test, spirv_val_<target>,
# validates every module (with scalar block layout allowed when asked).
# Sources ending in ".glsl" are include files: not compiled, but their users
# rebuild with them.
#
# The same file runs in script mode (cmake -P) for the build-time steps, so the
# rules and the tools that carry them out stay in one place.

if(CMAKE_SCRIPT_MODE_FILE)
  if(ZARN_HOST_SHADERS_MODE STREQUAL "header")
    file(READ "${SPV}" words HEX)
    string(LENGTH "${words}" hex_length)
    math(EXPR rem "${hex_length} % 8")
    if(hex_length EQUAL 0 OR NOT rem EQUAL 0)
      message(FATAL_ERROR "${SPV}: not a whole number of 32-bit words")
    endif()
    # SPIR-V words are little-endian on disk.
    string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1," words "${words}")
    string(REGEX REPLACE "((0x[0-9a-f]+,){8})" "\\1\n    " words "${words}")
    string(STRIP "${words}" words)
    file(WRITE "${HEADER}.tmp"
         "// Generated from ${SOURCE}; do not edit.\n"
         "#pragma once\n\n"
         "namespace HostShaders {\n"
         "inline constexpr unsigned int ${SYMBOL}[] = {\n    ${words}\n};\n"
         "} // namespace HostShaders\n")
    file(RENAME "${HEADER}.tmp" "${HEADER}")
  elseif(ZARN_HOST_SHADERS_MODE STREQUAL "validate")
    string(REPLACE "|" ";" modules "${MODULES}")
    set(extra)
    if(SCALAR)
      set(extra --scalar-block-layout)
    endif()
    set(failed 0)
    foreach(module IN LISTS modules)
      execute_process(COMMAND "${SPIRV_VAL}" --target-env vulkan1.3 ${extra} "${module}"
                      RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(SEND_ERROR "spirv-val rejected ${module}")
        set(failed 1)
      else()
        message(STATUS "valid: ${module}")
      endif()
    endforeach()
    if(failed)
      message(FATAL_ERROR "invalid SPIR-V modules")
    endif()
  else()
    message(FATAL_ERROR "host_shaders.cmake: unknown mode '${ZARN_HOST_SHADERS_MODE}'")
  endif()
  return()
endif()

include_guard(GLOBAL)

find_program(ZARN_GLSLANG_VALIDATOR glslangValidator)
if(NOT ZARN_GLSLANG_VALIDATOR)
  message(FATAL_ERROR
    "glslangValidator not found: host shaders cannot be compiled. "
    "Install glslang-tools (scripts/setup-deps.sh).")
endif()
find_program(ZARN_SPIRV_VAL spirv-val)
if(NOT ZARN_SPIRV_VAL)
  message(FATAL_ERROR
    "spirv-val not found: host shaders cannot be validated. "
    "Install spirv-tools (scripts/setup-deps.sh).")
endif()

set(ZARN_HOST_SHADERS_SCRIPT "${CMAKE_CURRENT_LIST_FILE}" CACHE INTERNAL "")

# Tests are registered at the end of the top directory, after include(CTest)
# has enabled testing there, wherever the shaders were declared.
function(_zarn_host_shaders_add_test target modules scalar)
  if(BUILD_TESTING)
    add_test(NAME spirv_val_${target}
             COMMAND ${CMAKE_COMMAND} -DZARN_HOST_SHADERS_MODE=validate
                     -DSPIRV_VAL=${ZARN_SPIRV_VAL} "-DMODULES=${modules}" -DSCALAR=${scalar}
                     -P ${ZARN_HOST_SHADERS_SCRIPT})
    set_tests_properties(spirv_val_${target} PROPERTIES LABELS unit TIMEOUT 60)
  endif()
endfunction()

function(zarn_add_host_shaders target)
  set(sources)
  set(variants)
  set(scalar OFF)
  list(LENGTH ARGN count)
  set(i 0)
  while(i LESS count)
    list(GET ARGN ${i} arg)
    if(arg STREQUAL "SCALAR_BLOCK_LAYOUT")
      set(scalar ON)
      math(EXPR i "${i} + 1")
    elseif(arg STREQUAL "VARIANT")
      math(EXPR last "${i} + 3")
      if(NOT last LESS count)
        message(FATAL_ERROR "zarn_add_host_shaders(${target}): VARIANT needs source, name, defines")
      endif()
      math(EXPR a "${i} + 1")
      math(EXPR b "${i} + 2")
      list(GET ARGN ${a} variant_source)
      list(GET ARGN ${b} variant_name)
      list(GET ARGN ${last} variant_defines)
      list(APPEND variants "${variant_source}|${variant_name}|${variant_defines}")
      math(EXPR i "${i} + 4")
    else()
      list(APPEND sources "${arg}")
      math(EXPR i "${i} + 1")
    endif()
  endwhile()
  if(NOT sources AND NOT variants)
    message(FATAL_ERROR "zarn_add_host_shaders(${target}): no shader sources")
  endif()
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(header_dir "${out_dir}/include/host_shaders")
  set(spv_dir "${out_dir}/spv")
  file(MAKE_DIRECTORY "${header_dir}" "${spv_dir}")

  set(dependencies)
  foreach(source IN LISTS sources)
    get_filename_component(source_path "${source}" ABSOLUTE)
    list(APPEND dependencies "${source_path}")
  endforeach()
  # Every stage to compile: source path, module name, macros.
  set(stages)
  foreach(source IN LISTS sources)
    get_filename_component(name "${source}" NAME)
    if(name MATCHES "\\.glsl$")
      continue() # an include of the others, not a stage of its own
    endif()
    get_filename_component(source_path "${source}" ABSOLUTE)
    list(APPEND stages "${source_path}|${name}|")
  endforeach()
  foreach(variant IN LISTS variants)
    string(REPLACE "|" ";" parts "${variant}")
    list(GET parts 0 variant_source)
    list(GET parts 1 variant_name)
    list(GET parts 2 variant_defines)
    get_filename_component(source_path "${variant_source}" ABSOLUTE)
    list(APPEND dependencies "${source_path}")
    list(APPEND stages "${source_path}|${variant_name}|${variant_defines}")
  endforeach()

  set(outputs)
  set(modules)
  foreach(stage IN LISTS stages)
    string(REPLACE "|" ";" parts "${stage}")
    list(GET parts 0 source_path)
    list(GET parts 1 name)
    list(LENGTH parts part_count)
    set(define_flags)
    if(part_count GREATER 2)
      list(GET parts 2 defines)
      string(REPLACE "," ";" defines "${defines}")
      foreach(define IN LISTS defines)
        list(APPEND define_flags "-D${define}")
      endforeach()
    endif()
    get_filename_component(source_dir "${source_path}" DIRECTORY)
    string(REPLACE "." "_" base "${name}")
    string(TOUPPER "${base}" symbol)
    set(spv "${spv_dir}/${name}.spv")
    set(header "${header_dir}/${base}.h")
    # Every source of the target is a dependency so that shared include files
    # listed alongside rebuild their users.
    add_custom_command(
      OUTPUT "${spv}" "${header}"
      COMMAND ${ZARN_GLSLANG_VALIDATOR} --quiet -V --target-env vulkan1.3 -I${source_dir}
              ${define_flags} -o "${spv}" "${source_path}"
      COMMAND ${CMAKE_COMMAND} -DZARN_HOST_SHADERS_MODE=header "-DSPV=${spv}"
              "-DHEADER=${header}" "-DSYMBOL=${symbol}" "-DSOURCE=${name}"
              -P ${ZARN_HOST_SHADERS_SCRIPT}
      DEPENDS ${dependencies} ${ZARN_HOST_SHADERS_SCRIPT}
      COMMENT "Compiling host shader ${name}"
      VERBATIM)
    list(APPEND outputs "${spv}" "${header}")
    list(APPEND modules "${spv}")
  endforeach()

  # Part of the default build, so the validation test always finds its modules.
  add_custom_target(${target}_generate ALL DEPENDS ${outputs})
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE "${out_dir}/include")
  add_dependencies(${target} ${target}_generate)

  string(REPLACE ";" "|" modules "${modules}")
  # Bake the values in now: deferred arguments are read when the call runs.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL _zarn_host_shaders_add_test \"${target}\" \"${modules}\" \"${scalar}\")")
endfunction()
