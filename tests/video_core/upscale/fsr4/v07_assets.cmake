# Synthetic v07 model assets, generated into the build tree as the asset set
# names them: the fourteen network shaders under opt/, sharpening,
# auto-exposure, initializer and pre-pass weights beside it. Tests copy
# ZARN_FSR4_V07_ASSET_DIR into a temporary directory and depend on the target
# fsr4_v07_assets. Each entry of the list is preset:tier.
include(${PROJECT_SOURCE_DIR}/cmake/host_shaders.cmake)

set(ZARN_FSR4_V07_ASSET_SETS "quality:1080")
set(ZARN_FSR4_V07_ASSET_DIR "${CMAKE_CURRENT_BINARY_DIR}/v07_assets" CACHE INTERNAL
    "Synthetic v07 assets (opt/ holds the network shaders)")

set(_v07_source "${CMAKE_CURRENT_SOURCE_DIR}/v07_synthetic.comp")
set(_v07_dir "${ZARN_FSR4_V07_ASSET_DIR}")
file(MAKE_DIRECTORY "${_v07_dir}/opt")
set(_v07_outputs)
set(_v07_modules)

# out: module path; pass: V07_PASS; entry: renamed entry point or empty.
function(_zarn_v07_shader out pass entry)
  set(entry_flags)
  if(entry)
    set(entry_flags -e ${entry} --source-entrypoint main)
  endif()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${ZARN_GLSLANG_VALIDATOR} --quiet -V -S comp -DV07_PASS=${pass} ${entry_flags}
            -o "${out}" "${_v07_source}"
    DEPENDS "${_v07_source}"
    COMMENT "Compiling synthetic v07 pass ${pass}"
    VERBATIM)
endfunction()

function(_zarn_v07_blob out size)
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} "-DFILE=${out}" -DSIZE=${size}
            -P "${CMAKE_CURRENT_SOURCE_DIR}/v07_blob.cmake"
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/v07_blob.cmake"
    COMMENT "Writing synthetic v07 blob ${size} bytes"
    VERBATIM)
endfunction()

foreach(_set IN LISTS ZARN_FSR4_V07_ASSET_SETS)
  string(REPLACE ":" ";" _parts "${_set}")
  list(GET _parts 0 _preset)
  list(GET _parts 1 _tier)
  set(_prefix "${_v07_dir}/opt/fsr4_model_v07_i8_${_preset}_${_tier}")
  _zarn_v07_shader("${_prefix}_pre.spv" 0 "")
  _zarn_v07_shader("${_prefix}_post.spv" 13 "")
  list(APPEND _v07_modules "${_prefix}_pre.spv" "${_prefix}_post.spv")
  foreach(_pass RANGE 1 12)
    _zarn_v07_shader("${_prefix}_pass${_pass}.spv" ${_pass} fsr4_model_v07_i8_pass${_pass})
    list(APPEND _v07_modules "${_prefix}_pass${_pass}.spv")
  endforeach()
  _zarn_v07_blob("${_v07_dir}/fsr4_model_v07_i8_${_preset}_initializers.bin" 89216)
  _zarn_v07_blob("${_v07_dir}/fsr4_model_v07_i8_${_preset}_pre_weights.bin" 1024)
  list(APPEND _v07_outputs "${_v07_dir}/fsr4_model_v07_i8_${_preset}_initializers.bin"
       "${_v07_dir}/fsr4_model_v07_i8_${_preset}_pre_weights.bin")
endforeach()
_zarn_v07_shader("${_v07_dir}/rcas.spv" 14 "")
_zarn_v07_shader("${_v07_dir}/spd_auto_exposure.spv" 15 "")
list(APPEND _v07_modules "${_v07_dir}/rcas.spv" "${_v07_dir}/spd_auto_exposure.spv")
list(APPEND _v07_outputs ${_v07_modules})

add_custom_target(fsr4_v07_assets ALL DEPENDS ${_v07_outputs})

string(REPLACE ";" "|" _v07_modules "${_v07_modules}")
add_test(NAME spirv_val_fsr4_v07_assets
         COMMAND ${CMAKE_COMMAND} -DZARN_HOST_SHADERS_MODE=validate -DSPIRV_VAL=${ZARN_SPIRV_VAL}
                 "-DMODULES=${_v07_modules}" -DSCALAR=OFF -P ${ZARN_HOST_SHADERS_SCRIPT})
set_tests_properties(spirv_val_fsr4_v07_assets PROPERTIES LABELS unit TIMEOUT 60)
