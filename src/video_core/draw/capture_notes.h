// The notes the recorders add to a frame capture's entries, in the capture
// text's own formats.
#pragma once

#include <array>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "common/types.h"
#include "amdgpu/resource.h"

namespace Vulkan::CaptureNotes {

namespace Detail {
// The text is cut at 255 characters: snprintf returns the length the whole text would have had, so
// 300 becomes min(300, 255) = 255, while a negative return, its error case, gives an empty string.
// The arguments go through C varargs, which convert nothing to match the format, so callers cast
// each one to what its specifier expects: a u64 to unsigned long long for %llx, a bool to an int
// for %d.
template <typename... Args> std::string Format(const char* format, Args... args) {
    std::array<char, 256> text{};
    const int length = std::snprintf(text.data(), text.size(), format, args...);
    return std::string{text.data(),
                       length < 0 ? 0 : std::min<std::size_t>(length, text.size() - 1)};
}
// Takes `bits` bits of value starting at bit `first`: Field(0x504, 8, 5) shifts to 5, masks with
// 0x1F and gives 5. Both first and bits must stay below 32, since a 32-bit shift by 32 is
// undefined.
inline u32 Field(u32 value, u32 first, u32 bits) {
    return (value >> first) & ((1u << bits) - 1);
}
inline constexpr u32 BlendEnable = 1u << 30;
} // namespace Detail

inline std::string TargetMask(u32 mask) {
    return Detail::Format("\n  target mask %08x", mask);
}

// Only for a blending draw into a valid colour target 0: empty otherwise.
inline std::string Blend(u64 ps_hash, u32 count, u32 blend_control, u32 depth_control) {
    using Detail::Field;
    // The enable bit is the only condition tested here; that colour target 0 is valid is for the
    // caller to check.
    if ((blend_control & Detail::BlendEnable) == 0) return {};
    // The hash is cut to its low 32 bits. The two digits after z are bits 1 and 2 of
    // depth_control, in that order: 0x2 prints "z 10" and 0x6 prints "z 11".
    return Detail::Format("\n  blend ps %08x idx %u: src %u dst %u func %u z %u%u",
                          static_cast<u32>(ps_hash), count, Field(blend_control, 0, 5),
                          Field(blend_control, 8, 5), Field(blend_control, 5, 3),
                          Field(depth_control, 1, 1), Field(depth_control, 2, 1));
}

// The arguments as guest memory holds them (zeros where it is not mapped)
// and whether the buffer cache saw the CPU or the GPU write them.
inline std::string IndirectDraw(bool indexed, u64 arguments, u32 stride, u32 max_count,
                                u64 count_address, const std::array<u32, 5>& words,
                                bool cpu_modified, bool gpu_modified) {
    // The fourth word is printed signed, so 0xFFFFFFFF shows as -1. All five words are printed
    // whether or not the draw is indexed.
    return Detail::Format("\n  indirect%s args %#llx stride %u max %u count %#llx; guest memory: "
                          "%u %u %u %d %u; cpu modified %d, gpu modified %d",
                          indexed ? " indexed" : "", static_cast<unsigned long long>(arguments),
                          stride, max_count, static_cast<unsigned long long>(count_address),
                          words[0], words[1], words[2], static_cast<s32>(words[3]), words[4],
                          cpu_modified ? 1 : 0, gpu_modified ? 1 : 0);
}

inline std::string IndirectBlend(u64 ps_hash, u32 blend_control) {
    using Detail::Field;
    // Unlike Blend, a draw without blending still leaves a note here, so the capture shows that
    // the indirect draw was seen.
    if ((blend_control & Detail::BlendEnable) == 0) {
        return Detail::Format("\n  blend ps %08x indirect: off", static_cast<u32>(ps_hash));
    }
    // The colour fields sit in the low bits and the alpha ones from bit 16 up: a blend_control of
    // 0x45010504 gives src 4, dst 5, func 0, alpha src 1, alpha dst 5, alpha func 0, separate 0.
    return Detail::Format("\n  blend ps %08x indirect: src %u dst %u func %u, alpha src %u dst %u "
                          "func %u separate %u",
                          static_cast<u32>(ps_hash), Field(blend_control, 0, 5),
                          Field(blend_control, 8, 5), Field(blend_control, 5, 3),
                          Field(blend_control, 16, 5), Field(blend_control, 24, 5),
                          Field(blend_control, 21, 3), Field(blend_control, 29, 1));
}

// A vertex-stage guest buffer of the G-buffer pass with its first floats.
inline std::string GBufferVertexBuffer(u64 shader_hash, u32 index, u64 base, u32 size, u32 stride,
                                       const std::array<float, 4>& first) {
    return Detail::Format("\n  gb vs %08x slot %u at %#llx size %u stride %u: %g %g %g %g",
                          static_cast<u32>(shader_hash), index,
                          static_cast<unsigned long long>(base), size, stride,
                          static_cast<double>(first[0]), static_cast<double>(first[1]),
                          static_cast<double>(first[2]), static_cast<double>(first[3]));
}

// A vertex buffer of the G-buffer pass.
inline std::string GBufferVertexInput(u64 base, u32 size, u32 stride) {
    return Detail::Format("\n  gb vb at %#llx size %u stride %u",
                          static_cast<unsigned long long>(base), size, stride);
}

// A bound S# field by field, with the bias added to it.
inline std::string SamplerState(u32 index, const AmdGpu::Sampler& sharp, float extra_bias,
                                bool depth) {
    // The lower-numbered word is the low half: raw[0] = 1 and raw[1] = 2 print as
    // 0000000200000001. Each word is widened before the shift, as a 32-bit value cannot be shifted
    // by 32.
    const u64 low = u64{sharp.raw[0]} | u64{sharp.raw[1]} << 32;
    const u64 high = u64{sharp.raw[2]} | u64{sharp.raw[3]} << 32;
    // Built with fmt, so the 255-character cut of Detail::Format does not apply, and the text has
    // no leading line break. The LOD values are divided by 256, so a MinLod() of 384 prints as
    // 1.500; the secondary bias is printed as the bare six-bit field.
    return fmt::format("sampler {} raw {:016x} {:016x}: mag {} min {} mip {} aniso {} (threshold "
                       "{}) lod bias {:.3f} (secondary {}) + extra {:.2f}, lod {:.3f}..{:.3f}, "
                       "perf_mip {}, filter_mode {}, depth {}",
                       index, low, high, sharp.XyMagFilter(), sharp.XyMinFilter(),
                       sharp.MipFilter(), sharp.MaxAnisoRatio(), sharp.AnisoThreshold(),
                       sharp.LodBias() / 256.0f, Detail::Field(sharp.raw[2], 14, 6), extra_bias,
                       sharp.MinLod() / 256.0f, sharp.MaxLod() / 256.0f,
                       Detail::Field(sharp.raw[1], 24, 4), Detail::Field(sharp.raw[0], 29, 2),
                       depth ? 1 : 0);
}

inline std::string IndirectDispatch(u64 arguments) {
    return Detail::Format("\n  indirect dispatch args %#llx",
                          static_cast<unsigned long long>(arguments));
}

} // namespace Vulkan::CaptureNotes
