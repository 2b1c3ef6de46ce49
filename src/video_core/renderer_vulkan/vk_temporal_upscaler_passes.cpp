/*
 * Stateless arithmetic for the upscaler passes: each result depends on the arguments alone.
 */
#include "video_core/renderer_vulkan/vk_temporal_upscaler_passes.h"

#include <algorithm>
#include <cstdlib>

namespace Vulkan::UpscalerPasses {

float VendorSharpness(float sharpness) {
    return std::min(sharpness, 1.0f);
}

float TaaSharpenStrength(float sharpness) {
    return std::clamp(sharpness, 0.0f, 2.0f);
}

float ExtraSharpenStrength(float sharpness) {
    // 1.5 leaves 0.5 and 3 leaves 1; 0.4 gives -0.6, so no extra pass.
    return sharpness < 0.0f ? -1.0f : std::min(sharpness, 2.0f) - 1.0f;
}

u32 TaaDiagnosticMode(const char* value) {
    if (value == nullptr) {
        return 0;
    }
    const long mode = std::strtol(value, nullptr, 10);
    // Text without a number parses as 0 and becomes mode 1.
    return static_cast<u32>(std::clamp(mode, 1L, 3L));
}

u32 TaaPad(u32 diagnostic_mode, u64 disabled_optimizations) {
    return diagnostic_mode | static_cast<u32>((disabled_optimizations >> 43) & 0x1F00);
}

float FrameMilliseconds(double elapsed) {
    // The negated comparison also catches NaN, which `elapsed <= 0.0` would let through.
    if (!(elapsed > 0.0) || elapsed > 200.0) {
        return 16.6f;
    }
    return static_cast<float>(elapsed);
}

} // namespace Vulkan::UpscalerPasses
