// The replay's fixed arithmetic: pass order, variant names, dispatch sizes,
// constant blocks and tensor sizes. No Vulkan objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Fsr411 {

struct Frame;

constexpr std::size_t kPassCount = 29;
constexpr std::size_t kTensorSizesBytes = 512;
constexpr std::size_t kTensorSizesBound = 272;
constexpr std::size_t kModelConstantsBytes = 104;
constexpr std::size_t kAutoExposureConstantsBytes = 32;
constexpr std::size_t kSharpeningConstantsBytes = 32;
constexpr std::uint32_t kMaxOutputWidth = 3840;
constexpr std::uint32_t kMaxOutputHeight = 2160;

enum class PassKind : std::uint8_t { Spd, Prepass, Run, Post, Postpass, Rcas };

struct PassInfo {
    const char* name;
    PassKind kind;
    // n of "passN" and "passN_post".
    std::uint32_t n;
};

// In recording order; the index is the pass number of the profile.
extern const PassInfo kPasses[kPassCount];

struct Dispatch {
    std::uint32_t x, y, z;
};

// Output W x H and render w x h are non-zero, W <= 3840, H <= 2160, w <= W
// and h <= H.
bool SizeSupported(std::uint32_t W, std::uint32_t H, std::uint32_t w, std::uint32_t h);

// "t1080" or "t2160", then "_m0" or "_m1".
std::string VariantName(std::uint32_t W, std::uint32_t H, bool model_variant);
bool LargeTier(const std::string& variant);

// `group_width` is the pass shader's work-group width (x).
Dispatch PassDispatch(const PassInfo& pass, std::uint32_t W, std::uint32_t H, std::uint32_t w,
                      std::uint32_t h, bool large_tier, std::uint32_t group_width);

// Round to nearest, ties to even; exponents that do not fit give +-0 or
// infinity.
std::uint16_t FloatToHalf(float value);

void ModelConstants(const Frame& frame, float last_pre_exposure,
                    std::uint8_t (&out)[kModelConstantsBytes]);
void AutoExposureConstants(const Frame& frame, std::uint8_t (&out)[kAutoExposureConstantsBytes]);
void SharpeningConstants(const Frame& frame, std::uint8_t (&out)[kSharpeningConstantsBytes]);
void TensorSizes(std::uint32_t W, std::uint32_t H, std::uint8_t (&out)[kTensorSizesBytes]);

} // namespace Fsr411
