// The host device's capabilities and the global switches a shader is
// translated under. A plain record filled once by the pipeline cache and
// compared bytewise, so every byte is a member and none is padding.
#pragma once

#include <cstddef>
#include <cstring>

#include "common/types.h"

namespace Shader {

// Byte-packed: 63 bytes, all of them members.
#pragma pack(push, 1)
struct Profile {
    u32 max_viewport_width = 0;
    u32 max_viewport_height = 0;
    u32 subgroup_size = 0;
    u32 supported_spirv = 0x00010600;
    u32 max_shared_memory_size = 0;
    u32 dma_page_bits = 0; // the direct-read page-size exponent
    u8 support_separate_denorm_behavior = 0;
    u8 support_separate_rounding_mode = 0;
    u8 support_fp32_denorm_preserve = 0;
    u8 support_fp32_denorm_flush = 0;
    u8 support_float64 = 0; // byte 28
    u8 support_fp32_round_to_zero = 0;
    u8 support_fp16_denorm_preserve = 0;
    u8 support_fp16_denorm_flush = 0;
    u8 support_fp16_round_to_zero = 0;
    u8 support_fp64_denorm_preserve = 0;
    u8 support_fp64_denorm_flush = 0;
    u8 support_fp64_round_to_zero = 0;
    u8 support_fp16_signed_zero_nan_preserve = 0;
    u8 support_fp32_signed_zero_nan_preserve = 0;
    u8 support_fp64_signed_zero_nan_preserve = 0;
    u8 support_float16 = 0;
    u8 supports_image_load_store_lod = 0;
    u8 supports_amd_cube_face = 0;
    u8 supports_trinary_minmax = 0;
    u8 supports_buffer_float_minmax = 0;
    u8 supports_image_float_minmax = 0;
    u8 supports_buffer_int64_atomics = 0;
    u8 supports_shared_int64_atomics = 0;
    u8 supports_workgroup_explicit_memory_layout = 0;
    u8 supports_shader_clock = 0;
    u8 avoid_clamp_instructions = 0;
    u8 lower_left_origin_mode = 0;
    u8 supports_explicit_vertex_parameter = 0;   // byte 51
    u8 supports_fragment_shader_barycentric = 0; // byte 52
    u8 barycentric_component_base = 0;
    u8 needs_manual_interpolation = 0;
    u8 needs_clip_distance_attribute = 0;
    u8 bias_8bit_color_exports = 0;
    u8 needs_interpolated_int_fix = 0; // byte 57
    u8 supports_stencil_export = 0;
    u8 wave_split = 0;
    u8 needs_buffer_offsets = 0;
    u8 supports_image_read_without_format = 0; // byte 61
    u8 reserved[1]{};

    friend bool operator==(const Profile& a, const Profile& b) noexcept {
        return std::memcmp(&a, &b, sizeof(Profile)) == 0;
    }
};
#pragma pack(pop)
static_assert(offsetof(Profile, supported_spirv) == 12);
static_assert(offsetof(Profile, support_float64) == 28);
static_assert(offsetof(Profile, supports_explicit_vertex_parameter) == 51);
static_assert(offsetof(Profile, supports_fragment_shader_barycentric) == 52);
static_assert(offsetof(Profile, needs_interpolated_int_fix) == 57);
static_assert(offsetof(Profile, supports_image_read_without_format) == 61);
static_assert(sizeof(Profile) == 63);

} // namespace Shader
