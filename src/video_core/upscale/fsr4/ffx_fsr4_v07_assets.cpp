// SPDX-License-Identifier: GPL-2.0-or-later

#include <cstdio>
#include <cstring>
#include <iterator>

#include "video_core/upscale/fsr4/ffx_fsr4_v07.h"

namespace {

// Indexed by preset number, so the order has to follow the FFX_FSR4_PRESET_ constants. The strings
// also go into the asset file names, so renaming one changes which files are asked for.
constexpr const char* kPresetNames[] = {"native",      "quality",   "balanced",
                                        "performance", "ultraperf", "drs"};

// The one range test behind the tier, the scratch size, the asset names and the dot4 schedule, so
// they all refuse the same sizes. Its upper bounds also keep the additions in the padding and in
// divUp far from 32-bit overflow.
bool sizeInRange(uint32_t width, uint32_t height) {
    return width >= 1 && width <= FFX_FSR4_V07_MAX_OUTPUT_WIDTH && height >= 1 &&
           height <= FFX_FSR4_V07_MAX_OUTPUT_HEIGHT;
}

uint32_t divUp(uint32_t value, uint32_t divisor) {
    return (value + divisor - 1) / divisor;
}

// snprintf into one name slot; false when it would not fit.
template <typename... Args>
bool formatName(char (&slot)[FFX_FSR4_V07_ASSET_NAME_LENGTH], const char* format, Args... args) {
    // snprintf returns the length the whole text needs without its terminator, so 95 characters is
    // the longest name that fits a 96-byte slot.
    const int length = std::snprintf(slot, sizeof(slot), format, args...);
    return length >= 0 && static_cast<uint32_t>(length) < sizeof(slot);
}

} // namespace

const char* ffxFsr4ModelPresetName(uint32_t preset) {
    return preset < std::size(kPresetNames) ? kPresetNames[preset] : "unknown";
}

const char* ffxFsr4V07SelectAssetTier(uint32_t width, uint32_t height) {
    if (!sizeInRange(width, height)) {
        return nullptr;
    }
    // Both sides have to fit and are not swapped for portrait output: 1080x1920 is too tall for
    // this tier and gets "2160".
    if (width <= 1920 && height <= 1080) {
        return "1080";
    }
    if (width <= 3840 && height <= 2160) {
        return "2160";
    }
    return "4320";
}

uint64_t ffxFsr4GetDot4ScratchSize(uint32_t outputWidth, uint32_t outputHeight) {
    const char* tier = ffxFsr4V07SelectAssetTier(outputWidth, outputHeight);
    if (!tier) {
        return 0;
    }
    // The first digit is enough to tell the three tiers apart; the default case is "4320".
    switch (tier[0]) {
    case '1':
        return 20880256;
    case '2':
        return 83232256;
    default:
        return 332352256;
    }
}

// The arguments are checked before outSet is touched. Once a name does not fit, formed skips the
// later ones and their slots stay empty from the memset, so a set is complete only when true is
// returned.
bool ffxFsr4V07BuildAssetSet(uint32_t preset, uint32_t outputWidth, uint32_t outputHeight,
                             FfxFsr4V07AssetSet* outSet) {
    const char* tier = ffxFsr4V07SelectAssetTier(outputWidth, outputHeight);
    if (!outSet || preset > FFX_FSR4_PRESET_DRS || !tier) {
        return false;
    }
    const char* name = ffxFsr4ModelPresetName(preset);
    std::memset(outSet, 0, sizeof(*outSet));
    outSet->preset = preset;
    std::memcpy(outSet->tier, tier, std::strlen(tier) + 1);
    auto& names = outSet->names;
    bool formed =
        formatName(names[FFX_FSR4_V07_ASSET_PRE], "fsr4_model_v07_i8_%s_%s_pre.spv", name, tier);
    for (uint32_t pass = 1; pass <= 12; ++pass) {
        formed = formed &&
                 formatName(names[pass], "fsr4_model_v07_i8_%s_%s_pass%u.spv", name, tier, pass);
    }
    formed = formed && formatName(names[FFX_FSR4_V07_ASSET_POST],
                                  "fsr4_model_v07_i8_%s_%s_post.spv", name, tier);
    // The two weight blobs depend on the preset alone, so their names carry no tier and all output
    // sizes of a preset share them.
    formed = formed && formatName(names[FFX_FSR4_V07_ASSET_INITIALIZER],
                                  "fsr4_model_v07_i8_%s_initializers.bin", name);
    formed = formed && formatName(names[FFX_FSR4_V07_ASSET_PRE_WEIGHTS],
                                  "fsr4_model_v07_i8_%s_pre_weights.bin", name);
    formed = formed && formatName(names[FFX_FSR4_V07_ASSET_RCAS], "%s", "rcas.spv");
    formed = formed && formatName(names[FFX_FSR4_V07_ASSET_SPD], "%s", "spd_auto_exposure.spv");
    return formed;
}

bool ffxFsr4BuildDot4Schedule(uint32_t outputWidth, uint32_t outputHeight,
                              FfxFsr4Dot4Schedule* outSchedule) {
    if (!outSchedule || !sizeInRange(outputWidth, outputHeight)) {
        return false;
    }
    // Rounds up to a multiple of 8: 1366 becomes 1368, while 1080 stays 1080. The mask keeps bits
    // 3 to 13, enough for the largest padded width of 7680, and the multiple of 8 makes the height
    // shifts of up to 3 below exact.
    const uint32_t wp = (outputWidth + 7) & 0x3FF8;
    const uint32_t hp = (outputHeight + 7) & 0x3FF8;
    outSchedule->paddedWidth = wp;
    outSchedule->paddedHeight = hp;
    // Per pass: the width divisor and the height level (a right shift), or
    // the rounded-up height divisor for the full-resolution and pass-9 tiles.
    struct Shape {
        uint32_t widthDivisor;
        uint32_t heightShift;
        uint32_t heightDivisor;
    };
    constexpr Shape kShapes[15] = {
        {16, 0, 16}, {128, 1, 0}, {128, 1, 0}, {256, 2, 0}, {256, 2, 0},
        {256, 2, 0}, {512, 3, 0}, {512, 3, 0}, {512, 3, 0}, {64, 0, 64},
        {256, 2, 0}, {256, 2, 0}, {128, 1, 0}, {16, 0, 16}, {16, 0, 16},
    };
    // For 1920x1080, pass 0 gets 120x68 groups, pass 1 gets 15x540, pass 6 gets 4x135 and pass 9
    // gets 30x17. A heightDivisor of 0 selects the shift.
    for (uint32_t pass = 0; pass < 15; ++pass) {
        const Shape& shape = kShapes[pass];
        FfxFsr4DispatchSize& size = outSchedule->passes[pass];
        size.x = divUp(wp, shape.widthDivisor);
        size.y = shape.heightDivisor ? divUp(hp, shape.heightDivisor) : hp >> shape.heightShift;
        size.z = 1;
    }
    return true;
}

bool ffxFsr4BuildSpdSchedule(uint32_t renderWidth, uint32_t renderHeight,
                             FfxFsr4SpdSchedule* outSchedule) {
    if (!outSchedule || renderWidth == 0 || renderHeight == 0) {
        return false;
    }
    // Widened to 64 bits first, so that neither adding 63 nor the product of the two counts can
    // wrap before the check against 32 bits.
    const uint64_t x = (uint64_t{renderWidth} + 63) / 64;
    const uint64_t y = (uint64_t{renderHeight} + 63) / 64;
    if (x * y > UINT32_MAX) {
        return false;
    }
    const uint32_t largest = renderWidth > renderHeight ? renderWidth : renderHeight;
    uint32_t mips = 0;
    // Counts the halvings until the larger side reaches 1, capped at 12. A 1920x1080 input gives
    // 10 mips and 30x17 = 510 work groups; a 1x1 input gives 0 mips.
    while (mips < 12 && (largest >> (mips + 1)) != 0) {
        ++mips;
    }
    outSchedule->workGroups = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), 1};
    outSchedule->totalWorkGroups = static_cast<uint32_t>(x * y);
    outSchedule->mipCount = mips;
    return true;
}

uint32_t ffxFsr4SelectModelPreset(uint32_t renderDimension, uint32_t outputDimension,
                                  uint8_t dynamicResolution) {
    if (dynamicResolution) {
        return FFX_FSR4_PRESET_DRS;
    }
    if (renderDimension == 0) {
        return FFX_FSR4_PRESET_NATIVE;
    }
    // The thresholds are tested from the largest ratio down, so the first hit wins. Those just
    // under 3, 2 and 1.7 allow for rounded render sizes: 1080 / 541 is about 1.996 and still
    // selects the performance preset.
    const float ratio = static_cast<float>(outputDimension) / static_cast<float>(renderDimension);
    if (ratio >= 2.99f) {
        return FFX_FSR4_PRESET_ULTRA_PERFORMANCE;
    }
    if (ratio >= 1.99f) {
        return FFX_FSR4_PRESET_PERFORMANCE;
    }
    if (ratio >= 1.69f) {
        return FFX_FSR4_PRESET_BALANCED;
    }
    if (ratio >= 1.5f) {
        return FFX_FSR4_PRESET_QUALITY;
    }
    return FFX_FSR4_PRESET_NATIVE;
}

uint16_t float_to_half(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
    const uint32_t exponent = (bits >> 23) & 0xFF;
    const uint32_t mantissa = bits & 0x7FFFFF;
    if (exponent == 0xFF) {
        // Keep a NaN a NaN even when its payload lives in the low bits only.
        return sign | (mantissa ? 0x7E00 : 0x7C00);
    }
    const int32_t unbiased = static_cast<int32_t>(exponent) - 127;
    // Above 65504 (the largest half) is infinity, not a truncated 65504.
    if (unbiased > 15 || (unbiased == 15 && mantissa > 0x7FE000)) {
        return sign | 0x7C00;
    }
    // Normal halves: the exponent is rebiased from 127 to 15 and the low 13 mantissa bits are
    // dropped. 1.0 becomes 15 << 10 = 0x3C00, and 65504 becomes 0x7BFF.
    if (unbiased >= -14) {
        return sign | static_cast<uint16_t>(((unbiased + 15) << 10) | (mantissa >> 13));
    }
    // Half subnormals: (1.mantissa) x 2^unbiased in units of 2^-24, truncated.
    if (unbiased < -24) {
        return sign;
    }
    // Puts back the implicit leading 1, which a subnormal half has to store explicitly. For 2^-15
    // the shift is 14 and the result 0x200; for 2^-24 it is 23 and the result 1.
    const uint32_t significand = mantissa | 0x800000;
    return sign | static_cast<uint16_t>(significand >> (-unbiased - 1));
}
