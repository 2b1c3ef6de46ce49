// The arithmetic of the upscaler's reconstruction passes, apart from the
// device: how the sharpness setting splits between the upscalers and the
// sharpening passes, the TAA pass's diagnostic and variant word, the issue
// line of a rejected FSR 3.1 record and the view cache's choice of entry.
#pragma once

#include <cstddef>
#include <span>

#include "common/types.h"

namespace Vulkan::UpscalerPasses {

// FSR 3.1, FSR 4 and DLSS accept a sharpness of at most 1.
float VendorSharpness(float sharpness);
// The TAA pass sharpens its own result with up to 2.
float TaaSharpenStrength(float sharpness);
// What lies above what the other upscalers accept; the extra pass runs only
// when this is above 0.
float ExtraSharpenStrength(float sharpness);

// ZARN_TAA_DIAGNOSTICS: 0 when unset or empty, otherwise its decimal value
// clamped to 1..3; a malformed value prints one line naming the switch and
// gives 0.
u32 TaaDiagnosticMode(const char* value);
// The TAA pass's `pad` word: the diagnostic mode in bits 0-7 and bits 51-55
// of the runtime's mask as the shader's variant bits 8-12.
u32 TaaPad(u32 diagnostic_mode, u64 disabled_optimizations);
// The diagnostic line is printed for this many TAA passes of the process.
inline constexpr u32 TaaDiagnosticLines = 16;

// "Upscaler: <what> invalid:" and the name of every set issue bit, lowest
// first, on one line.
void PrintIssues(const char* what, u64 issues, const char* (*name)(u64 issue));

// True when the record has issues; they are printed only while `printed`
// is clear, which this sets.
bool Rejected(const char* what, u64 issues, const char* (*name)(u64 issue), bool& printed);

// Work groups of 8x8 over a width or height.
constexpr u32 Groups(u32 pixels) {
    return (pixels + 7) / 8;
}

// The entry a cache miss takes: the smallest last-use stamp, the earlier
// entry on a tie (entries never filled have stamp 0).
std::size_t OldestEntry(std::span<const u64> stamps);

} // namespace Vulkan::UpscalerPasses
