// The upscaler's arithmetic and text parsing, free of Vulkan: render sizes,
// jitter phases, the Halton sequence, the preset file, the environment's
// sizes and hashes, the frame-time input.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "common/types.h"

namespace Vulkan::Upscale {

struct Size {
    u32 width = 0;
    u32 height = 0;
    bool operator==(const Size&) const = default;
};

// 2 x max(1, lround(output / scale / 2)) in each dimension, in double
// precision; scale is that of a quality preset.
Size RenderSizeFor(Size output, double scale);

// ceil(8 x ratio^2) clamped to [8, 256], ratio = numerator / denominator;
// 8 when either is 0.
u32 JitterPhaseCount(u32 numerator, u32 denominator);

// The digits of index in base mirrored behind the point, summed in single
// precision.
float RadicalInverse(u32 index, u32 base);

// Halton (2, 3) of the phase, each minus 0.5.
std::array<float, 2> HaltonJitter(u32 phase);

// Up to three decimal integers separated by white space: quality preset
// (0 to 4), output-size index (0 to 3), method (0 to 5). A value is given
// when it and every value before it were read and it is in its range; a
// number too large for an int is read but out of range.
struct PresetFileValues {
    std::optional<int> preset;
    std::optional<int> output_index;
    std::optional<int> method;
};
PresetFileValues ParsePresetFile(std::string_view text);

// "WxH" with both numbers read and not zero; leading white space and a
// trailing rest are allowed.
std::optional<Size> ParseSize(std::string_view text);

// Base 16 with an optional 0x prefix; 0 when no digit is read.
u64 ParseHash(std::string_view text);

// Milliseconds between reconstructions as the reconstruction's frame-time
// input: above 200, 0 or negative give 16.6.
float FrameTimeInput(double milliseconds);

} // namespace Vulkan::Upscale
