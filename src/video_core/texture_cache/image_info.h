// The cache's description of one guest surface: how it looks to the host
// (format, type, extent, mips, layers, samples) and how it lies in guest
// memory (address, tiling, per-mip layout, total size).
//
// A guest source that describes no usable surface (an unknown format or tile
// mode, a size that does not fit, more levels than the extent has) gives an
// inert description: pixel_format Undefined, guest_size 0, one level and one
// layer, and one logged line. An image made from it has no Vulkan image.
#pragma once

#include <array>

#include "common/types.h"
#include "amdgpu/image_types.h"
#include "amdgpu/tiling.h"
#include "video_core/vulkan/common.h"
#include "video_core/texture_cache/tile.h"

namespace AmdGpu {
struct ColorBuffer;
struct DepthBuffer;
struct CbDbExtent;
struct Image;
} // namespace AmdGpu

namespace Libraries::VideoOut {
struct BufferAttributeGroup;
} // namespace Libraries::VideoOut

namespace Shader {
struct ImageResource;
} // namespace Shader

namespace VideoCore {

struct SubresourceBase {
    u16 level = 0;
    u16 layer = 0;

    constexpr bool operator==(const SubresourceBase&) const = default;
};

struct SubresourceExtent {
    u16 levels = 1;
    u16 layers = 1;

    constexpr bool operator==(const SubresourceExtent&) const = default;
};

struct SubresourceRange {
    SubresourceBase base;
    SubresourceExtent extent;

    constexpr bool operator==(const SubresourceRange&) const = default;
};

struct ImageInfo {
    ImageInfo() = default;
    ImageInfo(const Libraries::VideoOut::BufferAttributeGroup& group, u64 cpu_address);
    ImageInfo(const AmdGpu::ColorBuffer& buffer, AmdGpu::CbDbExtent hint);
    ImageInfo(const AmdGpu::DepthBuffer& buffer, u32 num_slices, u64 htile_address,
              AmdGpu::CbDbExtent hint, bool write_buffer);
    ImageInfo(const AmdGpu::Image& image, const Shader::ImageResource& desc);

    // Fills mips_layout, guest_size and macro_fallback_mips from the other
    // fields; makes the description inert when they describe no layout.
    void UpdateSize();

    bool IsCompatible(const ImageInfo& other) const;
    // The parent's mip this description is, or -1. With mip_fix a
    // description at the mip's start may have a wider pitch than the mip.
    s32 MipOf(const ImageInfo& parent, bool mip_fix) const;
    // The slice of the parent's mip this description is, or -1 (mip_fix as
    // for MipOf).
    s32 SliceOf(const ImageInfo& parent, s32 mip, bool mip_fix) const;

    bool IsInert() const { return pixel_format == vk::Format::eUndefined; }

    u64 cmask_addr = 0;
    u64 fmask_addr = 0;
    u64 htile_addr = 0;
    u32 htile_clear_mask = ~0u;
    struct Properties {
        u32 is_volume : 1 = 0;
        u32 is_tiled : 1 = 0;
        u32 is_pow2 : 1 = 0;
        u32 is_block : 1 = 0;
        u32 is_depth : 1 = 0;
        u32 has_stencil : 1 = 0;
    } props;
    vk::Format pixel_format = vk::Format::eUndefined;
    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D;
    SubresourceExtent resources;
    struct {
        u32 width = 1;
        u32 height = 1;
        u32 depth = 1;
    } size;
    u32 num_bits = 0;
    u32 num_samples = 1;
    u32 pitch = 0;
    AmdGpu::TileMode tile_mode = AmdGpu::TileMode::DisplayLinearAligned;
    AmdGpu::ArrayMode array_mode = AmdGpu::ArrayMode::ArrayLinearAligned;
    std::array<MipInfo, 16> mips_layout{};
    u32 macro_fallback_mips = 0;
    u64 guest_address = 0;
    u32 guest_size = 0;
    u8 bank_swizzle = 0;
    bool alt_tile = false;
    u64 stencil_addr = 0;
    u32 stencil_size = 0;

  private:
    void MakeInert(const char* why);
};

// Square power-of-two block-compressed surfaces with a full mip chain in
// Thin1DThin tiling, precomputed: entry log2(pitch) of 12.
struct Pow2BcnEntry {
    u32 total_size = 0;
    u32 zero = 0;
    std::array<MipInfo, 16> mips{};
};
static_assert(sizeof(Pow2BcnEntry) == 200);
extern const std::array<Pow2BcnEntry, 12> Pow2Bcn64ImageTable;
extern const std::array<Pow2BcnEntry, 12> Pow2Bcn128ImageTable;

} // namespace VideoCore
