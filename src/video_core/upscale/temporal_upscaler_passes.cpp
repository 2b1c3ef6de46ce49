/*
 * Splits one sharpness setting between passes, packs the TAA variant word, reports rejected
 * records and picks a cache entry to replace. The functions hold no state: the once-only flag of a
 * report and the stamps of a cache belong to the caller.
 */
#include "video_core/upscale/temporal_upscaler_passes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/switch_number.h"

namespace Vulkan::UpscalerPasses {

float VendorSharpness(float sharpness) {
    return std::min(sharpness, 1.0f);
}

float TaaSharpenStrength(float sharpness) {
    return std::clamp(sharpness, 0.0f, 2.0f);
}

float ExtraSharpenStrength(float sharpness) {
    // A setting of 1.5 leaves 0.5 for the extra pass, while 0.5 gives -0.5.
    return sharpness < 0.0f ? -1.0f : std::min(sharpness, 2.0f) - 1.0f;
}

u32 TaaDiagnosticMode(const char* value) {
    if (value == nullptr || value[0] == '\0') {
        return 0;
    }
    if (const std::optional<s64> mode = platform::parse_switch_number(value)) {
        // A parsed 0 is raised to 1, and 7 is lowered to 3.
        return static_cast<u32>(std::clamp<s64>(*mode, 1, 3));
    }
    // Malformed: the one line naming the switch, and the default (off).
    return static_cast<u32>(platform::switch_number("ZARN_TAA_DIAGNOSTICS", value, 0));
}

u32 TaaPad(u32 diagnostic_mode, u64 disabled_optimizations) {
    // The shift by 43 moves bit 51 to bit 8, and the mask drops all but the five variant bits.
    return diagnostic_mode | static_cast<u32>((disabled_optimizations >> 43) & 0x1F00);
}

void PrintIssues(const char* what, u64 issues, const char* (*name)(u64 issue)) {
    std::printf("Upscaler: %s invalid:", what);
    for (u32 bit = 0; bit < 64; ++bit) {
        if ((issues >> bit) & 1) {
            // The callback receives the single-bit mask, not the bit's index.
            std::printf(" %s", name(u64{1} << bit));
        }
    }
    std::printf("\n");
}

bool Rejected(const char* what, u64 issues, const char* (*name)(u64 issue), bool& printed) {
    if (issues == 0) {
        return false;
    }
    if (!printed) {
        printed = true;
        PrintIssues(what, issues, name);
    }
    return true;
}

std::size_t OldestEntry(std::span<const u64> stamps) {
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        // The strict comparison keeps the earlier entry on a tie; an empty span gives 0.
        if (stamps[i] < stamps[oldest]) {
            oldest = i;
        }
    }
    return oldest;
}

} // namespace Vulkan::UpscalerPasses
