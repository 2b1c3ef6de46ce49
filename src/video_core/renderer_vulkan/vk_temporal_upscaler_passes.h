// The arithmetic of the upscaler's reconstruction passes, apart from the
// device: how the sharpness setting splits between the upscalers and the
// sharpening passes, the TAA pass's diagnostic and variant word, the frame
// time handed to the upscalers, and the view cache's choice of entry.
#pragma once

#include <array>
#include <optional>

#include "common/types.h"

namespace Vulkan::UpscalerPasses {

// FSR 3.1, FSR 4 and DLSS accept a sharpness of at most 1.
float VendorSharpness(float sharpness);
// The TAA pass sharpens its own result with up to 2.
float TaaSharpenStrength(float sharpness);
// What lies above what the other upscalers accept; the extra pass runs only
// when this is above 0.
float ExtraSharpenStrength(float sharpness);

// ZARN_TAA_DIAGNOSTICS: 0 when unset, otherwise its decimal value clamped to
// 1..3.
u32 TaaDiagnosticMode(const char* value);
// The TAA pass's `pad` word: the diagnostic mode in bits 0-7 and bits 51-55
// of the runtime's mask as the shader's variant bits 8-12.
u32 TaaPad(u32 diagnostic_mode, u64 disabled_optimizations);
// The diagnostic line is printed for this many TAA passes of the process.
inline constexpr u32 TaaDiagnosticLines = 16;

// Milliseconds since the previous reconstruction; no time, a negative one or
// more than 200 ms (a stall, a first frame) is reported as one 60 Hz frame.
float FrameMilliseconds(double elapsed);

// Work groups of 8x8 over a width or height.
constexpr u32 Groups(u32 pixels) {
    return (pixels + 7) / 8;
}

// Picks the entry of a small cache of views by last-use stamps: a hit is
// stamped again; a miss takes the entry with the smallest stamp, the
// earlier one on a tie (entries never filled have stamp 0).
template <typename Key, std::size_t N> class StampedSlots {
  public:
    struct Pick {
        std::size_t index;
        bool hit;
    };

    Pick Find(const Key& key) {
        ++uses;
        for (std::size_t i = 0; i < N; ++i) {
            if (keys[i] && *keys[i] == key) {
                stamps[i] = uses;
                return {i, true};
            }
        }
        std::size_t victim = 0;
        for (std::size_t i = 1; i < N; ++i) {
            if (stamps[i] < stamps[victim]) {
                victim = i;
            }
        }
        keys[victim] = key;
        stamps[victim] = uses;
        return {victim, false};
    }

    // Forgets every entry, as after the views were released.
    void Clear() {
        keys = {};
        stamps = {};
    }

  private:
    std::array<std::optional<Key>, N> keys{};
    std::array<u64, N> stamps{};
    u64 uses = 0;
};

} // namespace Vulkan::UpscalerPasses
