// Views of the guest's resource descriptors: the buffer (V#, 4 dwords),
// image (T#, 8 dwords) and sampler (S#, 4 dwords) descriptors, read in place.
// Every accessor is a pure function of the dwords and takes any value a
// guest may have written; the fix-ups turn raw formats and swizzles into
// what the host reads.
#pragma once

#include <array>
#include <bit>

#include "common/log.h"
#include "common/types.h"
#include "amdgpu/image_types.h"
#include "amdgpu/pixel_format.h"
#include "amdgpu/tiling.h"

namespace AmdGpu {

constexpr u32 Bits(u32 word, u32 first, u32 count) {
    return (word >> first) & ((count >= 32 ? 0u : (1u << count)) - 1u);
}

// V#.
struct Buffer {
    std::array<u32, 4> raw{};

    constexpr u64 BaseAddress() const { return u64(raw[0]) | u64(Bits(raw[1], 0, 8)) << 32; }
    constexpr u32 Stride() const { return Bits(raw[1], 16, 14); }
    constexpr bool SwizzleEnable() const { return Bits(raw[1], 31, 1) != 0; }
    constexpr u32 NumRecords() const { return raw[2]; }
    constexpr u32 DstSel(u32 component) const { return Bits(raw[3], component * 3, 3); }
    constexpr u32 NumFormat() const { return Bits(raw[3], 12, 3); }
    constexpr u32 DataFormat() const { return Bits(raw[3], 15, 4); }
    constexpr u32 ElementSize() const { return Bits(raw[3], 19, 2); }
    constexpr u32 IndexStride() const { return Bits(raw[3], 21, 2); }
    constexpr bool AddTid() const { return Bits(raw[3], 23, 1) != 0; }
    constexpr u32 MemoryType() const { return Bits(raw[3], 27, 3); }
    // 0 for a buffer descriptor.
    constexpr u32 Type() const { return Bits(raw[3], 30, 2); }

    static constexpr Buffer Null() { return Buffer{{1, 0, 0, 0}}; }
    constexpr bool operator==(const Buffer&) const = default;
};

// T#.
struct Image {
    std::array<u32, 8> raw{};

    constexpr u64 BaseAddress() const { return (u64(raw[0]) | u64(Bits(raw[1], 0, 6)) << 32) << 8; }
    // Unsigned 4.8 fixed point.
    constexpr u32 MinLod() const { return Bits(raw[1], 8, 12); }
    constexpr AmdGpu::DataFormat RawDataFormat() const {
        return static_cast<AmdGpu::DataFormat>(Bits(raw[1], 20, 6));
    }
    constexpr AmdGpu::NumberFormat RawNumberFormat() const {
        return static_cast<AmdGpu::NumberFormat>(Bits(raw[1], 26, 4));
    }
    constexpr u32 Width() const { return Bits(raw[2], 0, 14) + 1; }
    constexpr u32 Height() const { return Bits(raw[2], 14, 14) + 1; }
    constexpr u32 DstSel(u32 component) const { return Bits(raw[3], component * 3, 3); }
    constexpr u32 BaseLevel() const { return Bits(raw[3], 12, 4); }
    // For the two MSAA types: log2 of the sample count.
    constexpr u32 LastLevel() const { return Bits(raw[3], 16, 4); }
    constexpr u32 TilingIndex() const { return Bits(raw[3], 20, 5); }
    constexpr bool Pow2Pad() const { return Bits(raw[3], 25, 1) != 0; }
    constexpr ImageType GetType() const { return static_cast<ImageType>(Bits(raw[3], 28, 4)); }
    // Depth for 3D images, array size otherwise (cubes count whole cubes).
    constexpr u32 Depth() const { return Bits(raw[4], 0, 13) + 1; }
    constexpr u32 Pitch() const { return Bits(raw[4], 13, 14) + 1; }
    constexpr u32 BaseArray() const { return Bits(raw[5], 0, 13); }
    constexpr u32 LastArray() const { return Bits(raw[5], 13, 13); }
    constexpr bool AltTileMode() const { return Bits(raw[6], 24, 1) != 0; }

    // Types below 8 mean the descriptor is not an image.
    constexpr bool IsImage() const { return Bits(raw[3], 31, 1) != 0; }
    constexpr bool IsMsaa() const {
        return GetType() == ImageType::Color2DMsaa || GetType() == ImageType::Color2DMsaaArray;
    }
    constexpr TileMode GetTileMode() const { return static_cast<TileMode>(TilingIndex()); }

    constexpr AmdGpu::DataFormat GetDataFmt() const { return RemapDataFormat(RawDataFormat()); }
    constexpr NumberFormat GetNumberFmt() const {
        return RemapNumberFormat(RawNumberFormat(), RawDataFormat());
    }
    constexpr CompMapping DstSelect() const {
        const CompMapping mapping{static_cast<u8>(DstSel(0)), static_cast<u8>(DstSel(1)),
                                  static_cast<u8>(DstSel(2)), static_cast<u8>(DstSel(3))};
        return RemapSwizzle(RawDataFormat(), mapping);
    }
    // 0 when the descriptor has no alternate tiling, an invalid or
    // non-macro-tiled tile mode, or no format.
    u32 GetBankSwizzle() const;

    // Layers as the descriptor counts them: 1 for 3D, six per cube, a power
    // of two when padded. Wider than the 16-bit fields it ends up in.
    constexpr u32 NumLayers() const {
        if (GetType() == ImageType::Color3D) {
            return 1;
        }
        u32 layers = Depth();
        if (GetType() == ImageType::Cube) {
            layers *= 6;
        }
        if (Pow2Pad()) {
            layers = layers < 2 ? 1 : std::bit_ceil(layers);
        }
        return layers;
    }

    static constexpr Image Null() { return Image{{0, 0x00A00000, 0, 0x90D00FAC, 0, 0, 0, 0}}; }
    static constexpr Image NullDepth() { return Image{{0, 0x1C400000, 0, 0x90D00FAC, 0, 0, 0, 0}}; }
    constexpr bool operator==(const Image&) const = default;
};

// Guest address >> 8 of the border-colour table.
struct BorderColorBuffer {
    u64 base = 0;
};

// S#.
struct Sampler {
    std::array<u32, 4> raw{};

    constexpr u32 ClampX() const { return Bits(raw[0], 0, 3); }
    constexpr u32 ClampY() const { return Bits(raw[0], 3, 3); }
    constexpr u32 ClampZ() const { return Bits(raw[0], 6, 3); }
    constexpr u32 MaxAnisoRatio() const { return Bits(raw[0], 9, 3); }
    constexpr u32 DepthCompareFunc() const { return Bits(raw[0], 12, 3); }
    constexpr bool ForceUnnormalized() const { return Bits(raw[0], 15, 1) != 0; }
    constexpr u32 AnisoThreshold() const { return Bits(raw[0], 16, 3); }
    constexpr bool ForceDegamma() const { return Bits(raw[0], 20, 1) != 0; }
    // Unsigned 4.8 fixed point.
    constexpr u32 MinLod() const { return Bits(raw[1], 0, 12); }
    constexpr u32 MaxLod() const { return Bits(raw[1], 12, 12); }
    // Signed, in 1/256 units.
    constexpr s32 LodBias() const {
        const u32 field = Bits(raw[2], 0, 14);
        return static_cast<s32>(field << 18) >> 18;
    }
    constexpr u32 XyMagFilter() const { return Bits(raw[2], 20, 2); }
    constexpr u32 XyMinFilter() const { return Bits(raw[2], 22, 2); }
    constexpr u32 MipFilter() const { return Bits(raw[2], 26, 2); }
    constexpr u32 BorderColorPtr() const { return Bits(raw[3], 0, 12); }
    constexpr u32 BorderColorType() const { return Bits(raw[3], 30, 2); }

    constexpr bool IsAnisotropic() const { return ((XyMagFilter() | XyMinFilter()) & 2) != 0; }
    // 1, 2, 4, 8 or 16; the three values past 16x read as 16x.
    constexpr float MaxAniso() const {
        constexpr std::array<float, 5> ratios{1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
        const u32 ratio = MaxAnisoRatio();
        return ratios[ratio < ratios.size() ? ratio : ratios.size() - 1];
    }

    constexpr bool operator==(const Sampler&) const = default;
};

inline u32 Image::GetBankSwizzle() const {
    const u32 tile_mode = TilingIndex();
    if (!IsValidTileMode(tile_mode)) {
        // A guest value: the descriptor is unusable, not the process.
        LOG_ERROR(Render, "Unknown tile mode = {}", tile_mode);
        return 0;
    }
    const AmdGpu::DataFormat format = GetDataFmt();
    const u32 bpp = NumBitsPerElement(format);
    if (!AltTileMode() || format == AmdGpu::DataFormat::FormatInvalid ||
        !IsMacroTiled(GetTileMode()) || bpp == 0 || bpp > 128) {
        return 0;
    }
    const u32 samples = IsMsaa() ? 1u << LastLevel() : 1u;
    if (samples > 16) {
        return 0;
    }
    const u32 macro_mode = CalculateMacrotileMode(GetTileMode(), bpp, samples);
    return (raw[0] & GetBankSwizzleMask(macro_mode)) >> 4;
}

} // namespace AmdGpu
