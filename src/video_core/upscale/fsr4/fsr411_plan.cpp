/*
 * Computes the numbers a replayed frame needs without touching a GPU object: which passes run and
 * in what order, how many work groups each gets, and the bytes of the constant blocks. Sizes
 * should have passed SizeSupported first, because the constant blocks divide by the output and
 * render sizes. The prefix VariantName writes is what LargeTier reads back, and that answer feeds
 * PassDispatch. Dispatches of the numbered passes and TensorSizes both start from the output size
 * padded to a multiple of 8. Nothing is kept between calls; the previous pre-exposure is handed
 * in.
 */
#include "video_core/upscale/fsr4/fsr411_plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "video_core/upscale/fsr4/fsr411_upscaler.h"

namespace Fsr411 {

// PassDispatch uses n as an index into 13-entry level tables, so a Run or Post entry must keep it
// within 0 to 12.
const PassInfo kPasses[kPassCount] = {
    {"spd", PassKind::Spd, 0},           {"prepass", PassKind::Prepass, 0},
    {"pass0_post", PassKind::Post, 0},   {"pass1", PassKind::Run, 1},
    {"pass1_post", PassKind::Post, 1},   {"pass2", PassKind::Run, 2},
    {"pass2_post", PassKind::Post, 2},   {"pass3", PassKind::Run, 3},
    {"pass3_post", PassKind::Post, 3},   {"pass4", PassKind::Run, 4},
    {"pass4_post", PassKind::Post, 4},   {"pass5", PassKind::Run, 5},
    {"pass5_post", PassKind::Post, 5},   {"pass6", PassKind::Run, 6},
    {"pass6_post", PassKind::Post, 6},   {"pass7", PassKind::Run, 7},
    {"pass7_post", PassKind::Post, 7},   {"pass8", PassKind::Run, 8},
    {"pass8_post", PassKind::Post, 8},   {"pass9", PassKind::Run, 9},
    {"pass9_post", PassKind::Post, 9},   {"pass10", PassKind::Run, 10},
    {"pass10_post", PassKind::Post, 10}, {"pass11", PassKind::Run, 11},
    {"pass11_post", PassKind::Post, 11}, {"pass12", PassKind::Run, 12},
    {"pass12_post", PassKind::Post, 12}, {"postpass", PassKind::Postpass, 0},
    {"rcas", PassKind::Rcas, 0},
};

namespace {

// A level is a right shift of the padded output size: level 3 turns 1920 into 240. Padding to 8
// makes up to three halvings exact, so no entry here or in the two tables below may exceed 3
// without losing a remainder.
constexpr std::uint32_t kRunLevel[13] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 2, 2, 1};
constexpr std::uint32_t kPostLevel[13] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 2, 2, 1, 1};
constexpr std::uint32_t kShift[17] = {1, 0, 1, 1, 2, 2, 2, 3, 3, 3, 2, 2, 1, 1, 0, 0, 0};

constexpr std::uint32_t DivUp(std::uint32_t value, std::uint32_t divisor) {
    return (value + divisor - 1) / divisor;
}

// The size rounded up to a multiple of 8, in 13 bits.
constexpr std::uint32_t Padded(std::uint32_t value) {
    // 1080 stays 1080 and 1081 becomes 1088; the mask limits the result to 8184.
    return (value + 7) & 0x1FF8;
}

// word counts 4-byte units and is not checked against N. Having both an integer and a float
// overload makes a plain int argument ambiguous, which is why callers cast their 0 or 1 flags.
template <std::size_t N> void Put(std::uint8_t (&out)[N], std::size_t word, std::uint32_t value) {
    std::memcpy(out + word * 4, &value, 4);
}
template <std::size_t N> void Put(std::uint8_t (&out)[N], std::size_t word, float value) {
    std::memcpy(out + word * 4, &value, 4);
}

} // namespace

bool SizeSupported(std::uint32_t W, std::uint32_t H, std::uint32_t w, std::uint32_t h) {
    return W != 0 && H != 0 && w != 0 && h != 0 && W <= kMaxOutputWidth && H <= kMaxOutputHeight &&
           w <= W && h <= H;
}

std::string VariantName(std::uint32_t W, std::uint32_t H, bool model_variant) {
    // One dimension over the limit is enough: 2560 x 1080 gives "t2160", while 1920 x 1080 still
    // gives "t1080".
    std::string name = W > 1920 || H > 1080 ? "t2160" : "t1080";
    name += model_variant ? "_m1" : "_m0";
    return name;
}

bool LargeTier(const std::string& variant) {
    return variant.compare(0, 5, "t2160") == 0;
}

Dispatch PassDispatch(const PassInfo& pass, std::uint32_t W, std::uint32_t H, std::uint32_t w,
                      std::uint32_t h, bool large_tier, std::uint32_t group_width) {
    const std::uint32_t Wp = Padded(W);
    const std::uint32_t Hp = Padded(H);
    switch (pass.kind) {
    case PassKind::Spd:
        // The only pass sized by the render size: 1920 x 1080 gives 30 x 17 groups.
        return {DivUp(w, 64), DivUp(h, 64), 1};
    case PassKind::Prepass:
    case PassKind::Rcas:
        return {DivUp(W, 16), DivUp(H, 16), 1};
    case PassKind::Postpass:
        return {DivUp(W, 32), DivUp(H, 32), 1};
    case PassKind::Run: {
        const std::uint32_t level = kRunLevel[pass.n];
        // The height is not divided, so every row of the reduced tensor gets its own groups: 3840
        // x 2160 at level 1 gives 30 x 1080.
        return {DivUp(Wp >> level, 64), Hp >> level, 1};
    }
    case PassKind::Post:
        break;
    }
    const std::uint32_t level = pass.n == 0 ? 1 : kPostLevel[pass.n];
    // Signed 64-bit values let tw - sw + 1 go negative when the output is larger than the tier,
    // where unsigned arithmetic would wrap.
    const std::int64_t sw = Wp >> level;
    const std::int64_t sh = Hp >> level;
    const std::int64_t tw = (large_tier ? kMaxOutputWidth : 1920) >> level;
    const std::int64_t th = (large_tier ? kMaxOutputHeight : 1080) >> level;
    // k is the room left in the tier's width plus one, at most 5: a full-width 1920 output gives
    // 1, a 1280 one at level 1 gives 5.
    const std::int64_t k = std::min<std::int64_t>(tw - sw + 1, 5);
    const std::int64_t a = sw + k + 1;
    const std::int64_t b = th + 1 == sh ? 0 : a;
    // For 1920 x 1080 in the small tier at level 1, sw is 960, sh 540, k 1 and a and b 962, so
    // total is 540 + 962 + 540 + 962 = 3004. A group width of 64 then gives 47 groups.
    const std::int64_t total = std::max<std::int64_t>(sh + a + k * sh + b, 0);
    const std::int64_t g = std::max<std::uint32_t>(group_width, 1);
    return {static_cast<std::uint32_t>((total + g - 1) / g), 1, 1};
}

std::uint16_t FloatToHalf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    const std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xFF);
    const std::uint32_t mantissa = bits & 0x7FFFFF;
    if (exponent == 0xFF) {
        // Infinity keeps an empty mantissa; any NaN becomes a quiet NaN with its sign kept and its
        // payload dropped.
        return static_cast<std::uint16_t>(sign | 0x7C00 | (mantissa != 0 ? 0x200 : 0));
    }
    const std::int32_t half_exponent = exponent - 127 + 15;
    if (half_exponent >= 31) {
        return static_cast<std::uint16_t>(sign | 0x7C00);
    }
    if (half_exponent <= 0) {
        // Magnitudes below 2^-14 become signed zero; no subnormal halves are produced.
        return sign;
    }
    std::uint32_t half = (static_cast<std::uint32_t>(half_exponent) << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1) != 0)) {
        // A carry out of the mantissa correctly raises the exponent: 65520 starts as 0x7BFF, is a
        // tie with an odd last bit, and becomes 0x7C00, infinity.
        ++half;
    }
    return static_cast<std::uint16_t>(sign | half);
}

void ModelConstants(const Frame& frame, float last_pre_exposure,
                    std::uint8_t (&out)[kModelConstantsBytes]) {
    const std::uint32_t W = frame.output_width, H = frame.output_height;
    const std::uint32_t w = frame.render_width, h = frame.render_height;
    const float fW = static_cast<float>(W), fH = static_cast<float>(H);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    // Words 14, 15 and 25 are not written below and stay zero.
    std::memset(out, 0, sizeof(out));
    Put(out, 0, 1.0f / fW);
    Put(out, 1, 1.0f / fH);
    Put(out, 2, fW / fw);
    Put(out, 3, fH / fh);
    Put(out, 4, fw / fW);
    Put(out, 5, fh / fH);
    Put(out, 6, frame.jitter[0]);
    Put(out, 7, frame.jitter[1]);
    Put(out, 8, frame.motion_scale[0] / fw);
    Put(out, 9, frame.motion_scale[1] / fh);
    Put(out, 10, fW);
    Put(out, 11, fH);
    Put(out, 12, fW);
    Put(out, 13, fH);
    Put(out, 16, W);
    Put(out, 17, H);
    Put(out, 18, static_cast<std::uint32_t>(frame.reset ? 1 : 0));
    Put(out, 19, w);
    Put(out, 20, h);
    // Zero, negative and NaN pre-exposure all fail the comparison and are replaced by 1.
    Put(out, 21, frame.pre_exposure > 0.0f ? frame.pre_exposure : 1.0f);
    Put(out, 22, last_pre_exposure);
    Put(out, 23, static_cast<std::uint32_t>(frame.sharpen ? 1 : 0));
    Put(out, 24, frame.sharpness);
}

void AutoExposureConstants(const Frame& frame, std::uint8_t (&out)[kAutoExposureConstantsBytes]) {
    const std::uint32_t w = frame.render_width, h = frame.render_height;
    const std::uint32_t largest = std::max(w, h);
    std::uint32_t mips = 0;
    // Finds the floor of log2 of the larger side, capped at 12: 1920 gives 10.
    while (mips < 12 && (largest >> (mips + 1)) != 0) {
        ++mips;
    }
    std::memset(out, 0, sizeof(out));
    Put(out, 0, mips);
    // The total group count of the Spd dispatch, so it must use the same divisor of 64 as
    // PassDispatch.
    Put(out, 1, DivUp(w, 64) * DivUp(h, 64));
    Put(out, 4, 1.0f / static_cast<float>(w));
    Put(out, 5, 1.0f / static_cast<float>(h));
    Put(out, 6, frame.pre_exposure);
}

void SharpeningConstants(const Frame& frame, std::uint8_t (&out)[kSharpeningConstantsBytes]) {
    // NaN sharpness counts as none.
    const float sharpness = std::clamp(frame.sharpness > 0.0f ? frame.sharpness : 0.0f, 0.0f, 1.0f);
    // Maps sharpness 0 to 0.25 and 1 to 1.0, doubling for each half step.
    const float s = std::exp2(-(2.0f - 2.0f * sharpness));
    const std::uint32_t half = FloatToHalf(s);
    std::memset(out, 0, sizeof(out));
    Put(out, 0, s);
    // The half-precision copy fills both 16-bit halves: 0.25 gives 0x34003400.
    Put(out, 1, half | (half << 16));
    Put(out, 4, frame.pre_exposure);
}

void TensorSizes(std::uint32_t W, std::uint32_t H, std::uint8_t (&out)[kTensorSizesBytes]) {
    const std::uint32_t Wp = Padded(W), Hp = Padded(H);
    std::memset(out, 0, sizeof(out));
    for (std::size_t k = 0; k < 17; ++k) {
        // Each record takes four words with the last two zero, so 17 records fill 272 bytes, which
        // is kTensorSizesBound; the rest of the block stays zero.
        Put(out, k * 4, Wp >> kShift[k]);
        Put(out, k * 4 + 1, Hp >> kShift[k]);
    }
}

} // namespace Fsr411
