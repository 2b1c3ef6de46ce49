// The register block of one colour target, read in place, with the format
// and swizzle fix-ups the host applies to it.
#pragma once

#include <array>

#include "common/types.h"
#include "amdgpu/image_types.h"
#include "amdgpu/pixel_format.h"

namespace AmdGpu {

struct ColorBuffer {
    u32 base_address; // guest address >> 8
    u32 pitch;        // bits 0-10: pitch / 8 - 1
    u32 slice;        // bits 0-21: pixels per slice / 64 - 1
    u32 view;         // slice_start bits 0-10 (its low byte is an address offset when linear
                      // general), slice_max bits 13-23
    u32 info;         // format 2-6, linear general 7, number type 8-10, comp swap 11-12, fast
                      // clear 13, compression 14, alternate tiling 31
    u32 attrib;       // tile mode index 0-4, log2 fragments 15-16
    u32 dcc_control;
    u32 cmask; // >> 8
    u32 cmask_slice;
    u32 fmask; // >> 8
    u32 fmask_slice;
    u32 clear_word0;
    u32 clear_word1;

    constexpr u32 PitchTileMax() const { return pitch & 0x7FF; }
    constexpr u32 SliceTileMax() const { return slice & 0x3FFFFF; }
    constexpr u32 SliceStart() const { return view & 0x7FF; }
    constexpr u32 SliceMax() const { return (view >> 13) & 0x7FF; }
    constexpr DataFormat RawDataFormat() const { return static_cast<DataFormat>((info >> 2) & 31); }
    constexpr bool IsLinearGeneral() const { return (info >> 7) & 1; }
    constexpr u32 NumberType() const { return (info >> 8) & 7; }
    constexpr u32 CompSwap() const { return (info >> 11) & 3; }
    constexpr bool FastClear() const { return (info >> 13) & 1; }
    constexpr bool Compression() const { return (info >> 14) & 1; }
    constexpr bool AltTileMode() const { return (info >> 31) & 1; }
    constexpr u32 TileModeIndex() const { return attrib & 31; }
    constexpr u32 NumFragmentsLog2() const { return (attrib >> 15) & 3; }
    constexpr u32 NumSamples() const { return 1u << NumFragmentsLog2(); }
    constexpr u64 CmaskAddress() const { return u64(cmask) << 8; }
    constexpr u64 FmaskAddress() const { return u64(fmask) << 8; }
    constexpr u64 Address() const {
        return (u64(base_address) << 8) + (IsLinearGeneral() ? (view & 0xFF) : 0);
    }

    constexpr DataFormat GetDataFmt() const { return RemapDataFormat(RawDataFormat()); }
    // Number type 6 is the targets' sRGB.
    constexpr NumberFormat GetNumberFmt() const {
        const u32 type = NumberType();
        const NumberFormat raw = type == 6 ? NumberFormat::Srgb : static_cast<NumberFormat>(type);
        return RemapNumberFormat(raw, RawDataFormat());
    }
    // The component order the comp swap field selects for the format's
    // component count; a format without components reads the identity.
    constexpr CompMapping Swizzle() const {
        using S = CompSwizzle;
        constexpr S Z = S::Zero, R = S::Red, G = S::Green, B = S::Blue, A = S::Alpha;
        constexpr std::array<std::array<CompMapping, 4>, 4> mrt_swizzles{{
            {{{R, Z, Z, Z}, {R, G, Z, Z}, {R, G, B, Z}, {R, G, B, A}}},
            {{{G, Z, Z, Z}, {R, A, Z, Z}, {R, G, A, Z}, {B, G, R, A}}},
            {{{B, Z, Z, Z}, {G, R, Z, Z}, {B, G, R, Z}, {A, B, G, R}}},
            {{{A, Z, Z, Z}, {A, R, Z, Z}, {A, G, R, Z}, {A, R, G, B}}},
        }};
        const u32 components = NumComponents(RawDataFormat());
        if (components == 0) {
            return RemapSwizzle(RawDataFormat(), CompMapping{});
        }
        return RemapSwizzle(RawDataFormat(), mrt_swizzles[CompSwap()][components - 1]);
    }
};

} // namespace AmdGpu
