// The device capability record shaders are translated under, filled once
// from the device. Its bytes are stored with the shader cache and compared
// with the stored ones, so any change of device, driver or switch here
// discards cached shaders.
#pragma once

#include <optional>

#include "common/types.h"
#include "shader_recompiler/profile.h"

namespace Vulkan {

class Instance;

// What the profile records of a device; tests fill it by hand.
struct DeviceProfileInput {
    u32 max_viewport_width = 0;
    u32 max_viewport_height = 0;
    u32 max_compute_shared_memory = 0;
    u32 subgroup_size = 0;
    u32 page_bits = 0; // log2 of the buffer cache's page size
    bool float16 = false;
    bool float64 = false;
    bool denorm_independence = false;   // denormBehaviorIndependence not NONE
    bool rounding_independence = false; // roundingModeIndependence not NONE
    // Denormal preserve, flush to zero, round to zero; by 16, 32, 64 bits.
    bool denorm_preserve[3] = {};
    bool denorm_flush[3] = {};
    bool round_to_zero[3] = {};
    bool signed_zero_inf_nan_preserve[3] = {};
    bool image_load_store_lod = false;
    bool amd_gcn_shader = false;
    bool trinary_minmax = false;
    bool buffer_float_minmax = false; // the feature, with VK_EXT_shader_atomic_float2
    bool image_float_minmax = false;  // likewise
    bool buffer_int64_atomics = false;
    bool shared_int64_atomics = false;
    bool workgroup_explicit_layout_16bit = false; // the feature, with its extension
    bool explicit_vertex_parameter = false;
    bool fragment_shader_barycentric = false;
    bool shader_clock = false; // shaderSubgroupClock, with VK_KHR_shader_clock
    bool stencil_export = false;
    u32 driver_id = 0;
    u64 min_storage_buffer_offset_alignment = 0;
    // The interpolated-integer fix forced on or off (ZARN_INTERP_INT_FIX:
    // set, whether it begins with '1'); unset, the driver rule decides.
    std::optional<bool> interp_int_fix;

    static DeviceProfileInput FromInstance(const Instance& instance, u32 page_bits,
                                           std::optional<bool> interp_int_fix = std::nullopt);
};

// The subgroup size shaders run with: pipelines ask for 64 lanes where the
// device lets them choose a size that wide, else they get the reported one.
[[nodiscard]] constexpr bool RequestsWave64(bool size_control, u32 max_subgroup_size) {
    return size_control && max_subgroup_size >= 64;
}
[[nodiscard]] constexpr u32 PipelineSubgroupSize(bool size_control, u32 max_subgroup_size,
                                                 u32 reported) {
    return RequestsWave64(size_control, max_subgroup_size) ? 64 : reported;
}

// ZARN_INTERP_INT_FIX is read from the environment at each call.
[[nodiscard]] Shader::Profile BuildDeviceProfile(const DeviceProfileInput& device);

} // namespace Vulkan
