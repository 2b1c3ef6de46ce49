/*
 * Turns a Vulkan device's limits and features into the profile that shaders are translated under,
 * in two steps. FromInstance copies what the instance and a feature query report into a plain
 * DeviceProfileInput, and BuildDeviceProfile maps that record to a Shader::Profile without
 * touching the device. The driver-specific rules sit in the second step, which depends on nothing
 * but its input, so equal records give equal profiles. A new capability therefore needs a field in
 * the record, a line that fills it and a line that maps it.
 */
#include "video_core/draw/pipelines/device_profile.h"

#include <cstdlib>

#include "video_core/vulkan/device_features.h"
#include "video_core/vulkan/instance.h"

namespace Vulkan {

namespace {

constexpr u32 DriverNvidiaProprietary = 4;
constexpr u32 DriverMoltenVk = 28;

// The profile is stored and compared as bytes, so a true value has to be the same byte each time;
// this pins it to exactly 1 or 0.
u8 Flag(bool value) {
    return value ? 1 : 0;
}

} // namespace

DeviceProfileInput DeviceProfileInput::FromInstance(const Instance& instance, u32 page_bits,
                                                    std::optional<bool> interp_int_fix) {
    const vk::PhysicalDeviceLimits& limits = instance.GetProperties().limits;
    const vk::PhysicalDeviceFeatures& features = instance.GetFeatures();
    const vk::PhysicalDeviceVulkan12Features& vk12 = instance.GetVulkan12Features();
    const vk::PhysicalDeviceVulkan12Properties& controls = instance.GetVulkan12Properties();
    // The instance keeps no records of these extensions' features; devices
    // enable them as reported.
    const FeatureQuery reported = QueryFeatures(instance.GetPhysicalDevice());
    const ReportedExtensionFeatures extension = ExtensionFeatures(reported);

    DeviceProfileInput device;
    device.max_viewport_width = limits.maxViewportDimensions[0];
    device.max_viewport_height = limits.maxViewportDimensions[1];
    device.max_compute_shared_memory = limits.maxComputeSharedMemorySize;
    // This is the width that pipelines will request, which can differ from the reported one. With
    // size control, a maximum of 128 and a reported size of 32 the result is 64; with a maximum of
    // 32 it stays 32.
    device.subgroup_size = PipelineSubgroupSize(
        instance.GetVulkan13Features().subgroupSizeControl != 0,
        instance.GetVulkan13Properties().maxSubgroupSize, instance.GetSubgroupSize());
    device.page_bits = page_bits;
    device.float16 = vk12.shaderFloat16 != 0;
    device.float64 = features.shaderFloat64 != 0;
    // Independence limited to 32-bit floats counts as independence here too, because the test is
    // only against eNone.
    device.denorm_independence =
        controls.denormBehaviorIndependence != vk::ShaderFloatControlsIndependence::eNone;
    device.rounding_independence =
        controls.roundingModeIndependence != vk::ShaderFloatControlsIndependence::eNone;
    // Index 0 is 16-bit, 1 is 32-bit and 2 is 64-bit in these four arrays. BuildDeviceProfile
    // reads them by the same numbers, so the order must change in both places or in neither.
    device.denorm_preserve[0] = controls.shaderDenormPreserveFloat16;
    device.denorm_preserve[1] = controls.shaderDenormPreserveFloat32;
    device.denorm_preserve[2] = controls.shaderDenormPreserveFloat64;
    device.denorm_flush[0] = controls.shaderDenormFlushToZeroFloat16;
    device.denorm_flush[1] = controls.shaderDenormFlushToZeroFloat32;
    device.denorm_flush[2] = controls.shaderDenormFlushToZeroFloat64;
    device.round_to_zero[0] = controls.shaderRoundingModeRTZFloat16;
    device.round_to_zero[1] = controls.shaderRoundingModeRTZFloat32;
    device.round_to_zero[2] = controls.shaderRoundingModeRTZFloat64;
    device.signed_zero_inf_nan_preserve[0] = controls.shaderSignedZeroInfNanPreserveFloat16;
    device.signed_zero_inf_nan_preserve[1] = controls.shaderSignedZeroInfNanPreserveFloat32;
    device.signed_zero_inf_nan_preserve[2] = controls.shaderSignedZeroInfNanPreserveFloat64;
    device.image_load_store_lod = instance.SupportsImageLoadStoreLod();
    device.amd_gcn_shader = instance.SupportsAmdGcnShader();
    device.trinary_minmax = instance.SupportsTrinaryMinMax();
    // Having the extension does not imply this feature, since the extension's features are
    // individually optional. Both tests must hold before shaders may use the operation on buffers;
    // images have their own feature bit below.
    device.buffer_float_minmax = instance.SupportsShaderAtomicFloat2() &&
                                 extension.atomic_float2.shaderBufferFloat32AtomicMinMax;
    device.image_float_minmax = instance.SupportsShaderAtomicFloat2() &&
                                extension.atomic_float2.shaderImageFloat32AtomicMinMax;
    device.buffer_int64_atomics = vk12.shaderBufferInt64Atomics != 0;
    device.shared_int64_atomics = vk12.shaderSharedInt64Atomics != 0;
    device.workgroup_explicit_layout_16bit =
        instance.SupportsWorkgroupMemoryExplicitLayout() &&
        extension.workgroup.workgroupMemoryExplicitLayout16BitAccess;
    device.explicit_vertex_parameter = instance.SupportsAmdExplicitVertexParameter();
    device.fragment_shader_barycentric = instance.SupportsFragmentShaderBarycentric();
    // The extension reports separate subgroup and device clocks; only the subgroup one counts
    // here.
    device.shader_clock =
        instance.SupportsShaderClock() && extension.shader_clock.shaderSubgroupClock;
    device.stencil_export = instance.SupportsShaderStencilExport();
    // Kept as a plain number, so a record filled by hand can select a driver's rules without an
    // instance.
    device.driver_id = static_cast<u32>(instance.GetDriverId());
    // Kept as the alignment itself and judged later: a device that reports 4 needs no buffer
    // offsets from the shader, while one that reports 16 sets needs_buffer_offsets.
    device.min_storage_buffer_offset_alignment = limits.minStorageBufferOffsetAlignment;
    device.interp_int_fix = interp_int_fix;
    return device;
}

Shader::Profile BuildDeviceProfile(const DeviceProfileInput& device) {
    const bool nvidia = device.driver_id == DriverNvidiaProprietary;
    const bool moltenvk = device.driver_id == DriverMoltenVk;
    // Value initialization gives fields that are not assigned below a fixed content, which a
    // record compared by its bytes depends on.
    Shader::Profile profile{};
    profile.max_viewport_width = device.max_viewport_width;
    profile.max_viewport_height = device.max_viewport_height;
    profile.max_shared_memory_size = device.max_compute_shared_memory;
    // A constant, not a device query. In SPIR-V's version word the major number sits in bits 16 to
    // 23 and the minor in bits 8 to 15, so this reads as 1.6.
    profile.supported_spirv = 0x00010600;
    profile.subgroup_size = device.subgroup_size;
    profile.dma_page_bits = device.page_bits;
    profile.support_float16 = Flag(device.float16);
    profile.support_float64 = Flag(device.float64);
    profile.support_separate_denorm_behavior = Flag(device.denorm_independence);
    profile.support_separate_rounding_mode = Flag(device.rounding_independence);
    profile.support_fp16_denorm_preserve = Flag(device.denorm_preserve[0]);
    profile.support_fp16_denorm_flush = Flag(device.denorm_flush[0]);
    profile.support_fp16_round_to_zero = Flag(device.round_to_zero[0]);
    profile.support_fp32_denorm_preserve = Flag(device.denorm_preserve[1]);
    profile.support_fp32_denorm_flush = Flag(device.denorm_flush[1]);
    profile.support_fp32_round_to_zero = Flag(device.round_to_zero[1]);
    profile.support_fp64_denorm_preserve = Flag(device.denorm_preserve[2]);
    profile.support_fp64_denorm_flush = Flag(device.denorm_flush[2]);
    profile.support_fp64_round_to_zero = Flag(device.round_to_zero[2]);
    profile.support_fp16_signed_zero_nan_preserve = Flag(device.signed_zero_inf_nan_preserve[0]);
    profile.support_fp32_signed_zero_nan_preserve = Flag(device.signed_zero_inf_nan_preserve[1]);
    profile.support_fp64_signed_zero_nan_preserve = Flag(device.signed_zero_inf_nan_preserve[2]);
    profile.supports_image_load_store_lod = Flag(device.image_load_store_lod);
    profile.supports_amd_cube_face = Flag(device.amd_gcn_shader);
    profile.supports_trinary_minmax = Flag(device.trinary_minmax);
    profile.supports_buffer_float_minmax = Flag(device.buffer_float_minmax);
    profile.supports_image_float_minmax = Flag(device.image_float_minmax);
    profile.supports_buffer_int64_atomics = Flag(device.buffer_int64_atomics);
    profile.supports_shared_int64_atomics = Flag(device.shared_int64_atomics);
    profile.supports_workgroup_explicit_memory_layout =
        Flag(device.workgroup_explicit_layout_16bit);
    profile.supports_explicit_vertex_parameter = Flag(device.explicit_vertex_parameter);
    profile.supports_fragment_shader_barycentric = Flag(device.fragment_shader_barycentric);
    profile.supports_shader_clock = Flag(device.shader_clock);
    // With the driver rule below, this driver gets one of two treatments: manual interpolation
    // when barycentrics are available, the interpolated-integer fix when they are not. Other
    // drivers get neither unless the fix is forced.
    profile.needs_manual_interpolation = Flag(device.fragment_shader_barycentric && nvidia);
    // The optional has three states, and an explicit false differs from unset: false turns the fix
    // off even on a driver whose rule would turn it on.
    if (device.interp_int_fix) {
        profile.needs_interpolated_int_fix = Flag(*device.interp_int_fix);
    } else {
        profile.needs_interpolated_int_fix = Flag(!device.fragment_shader_barycentric && nvidia);
    }
    profile.wave_split = Flag(moltenvk || nvidia);
    // Guest buffer offsets then travel in the push block.
    profile.needs_buffer_offsets = Flag(device.min_storage_buffer_offset_alignment > 4);
    profile.bias_8bit_color_exports = Flag(moltenvk);
    profile.needs_clip_distance_attribute = Flag(nvidia);
    profile.supports_stencil_export = Flag(device.stencil_export);
    return profile;
}

} // namespace Vulkan
