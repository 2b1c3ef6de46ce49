// The guest's surface layouts: per-mip sizes of linear, micro-tiled and
// macro-tiled surfaces, and the address of every element in them.
//
// The address functions are the reference the GPU tiling programs must
// reproduce bit for bit; the tile manager fills the programs' constants and
// parameter block from the same TilingParams and TilingInfo.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "common/types.h"
#include "amdgpu/image_types.h"
#include "amdgpu/tiling.h"

namespace VideoCore {

struct MipInfo {
    u32 size = 0;   // bytes of the mip over all its slices and samples
    u16 pitch = 0;  // elements per row (texels for block-compressed formats)
    u16 height = 0; // rows (texels for block-compressed formats)
    u32 offset = 0; // bytes from the surface start

    constexpr bool operator==(const MipInfo&) const = default;
};
static_assert(sizeof(MipInfo) == 12);

using MacroTileExtents = std::array<std::array<std::array<std::array<u32, 2>, 5>, 27>, 4>;

// [log2 samples][tile mode][log2(bits / 8)] -> (width, height) of one macro
// tile; (0, 0) for the modes that are not macro-tiled.
extern const MacroTileExtents macro_tile_extents;
extern const MacroTileExtents macro_tile_extents_alt;

// Null when the parameters have no macro tile (more than 8 samples, a bit
// count outside 8 to 255, a mode that is not macro-tiled).
const std::array<u32, 2>* GetMacroTileExtents(AmdGpu::TileMode mode, u32 bpp, u32 num_samples,
                                              bool alt);

// Fills mips[0, num_mips) and the total size in bytes, and sets bit i of the
// fallback mask for a mip of a macro-tiled surface laid out micro-tiled.
// False, with the outputs unspecified, when a size does not fit in 32 bits
// or the parameters describe no layout (no macro tile, no levels, more than
// 16 levels, a zero extent or bit count).
bool ComputeImageSize(u32 width, u32 height, u32 depth, u32 num_mips, u32 num_layers, u32 bpp,
                      u32 num_samples, bool is_block, bool pow2, bool alt_tile,
                      AmdGpu::TileMode tile_mode, AmdGpu::ArrayMode array_mode, u32& total_size,
                      u32& fallback_mips, MipInfo* mips);

// The constants a tiling program is specialised with.
struct TilingParams {
    u32 num_samples = 1;
    u32 micro_tile_mode = 0;
    u32 micro_tile_thickness = 1;
    u32 is_tiler = 0;
    u32 array_mode = 0;
    u32 pipe_config = 0;
    u32 bank_width = 1;
    u32 bank_height = 1;
    u32 num_banks = 2;
    u32 num_bank_bits = 1;
    u32 tile_split_bytes = 64;
    u32 macro_tile_aspect = 1;

    // Macro-tiled layouts need all twelve; the others the first four.
    bool IsMacro() const { return array_mode >= 4; }
};
static_assert(sizeof(TilingParams) == 48);

// The tile mode must be valid and bpp within 1 to 128; macro-tiled modes
// need a sample count of at most 16.
TilingParams MakeTilingParams(AmdGpu::TileMode mode, u32 bpp, u32 num_samples, bool tiler);

// The parameter block the programs read, byte for byte.
struct TilingInfo {
    u32 bank_swizzle = 0;
    u32 micro_tiled_mips = 0;
    u32 num_mips = 0;
    std::array<MipInfo, 16> mips{};
    // A dispatch over part of a surface too large for one storage range: the
    // linear binding starts at element linear_base, the tiled binding at
    // byte tiled_base of the described layout (elements placed before it
    // are left out). Both 0 otherwise.
    u32 linear_base = 0;
    u32 tiled_base = 0;
};
static_assert(sizeof(TilingInfo) == 212);

// Programs exist for these element sizes only.
constexpr bool HasTilingProgram(u32 bpp) {
    return bpp == 8 || bpp == 16 || bpp == 32 || bpp == 64 || bpp == 96 || bpp == 128;
}

u32 ComputePixelIndexWithinMicroTile(u32 x, u32 y, u32 z, u32 bpp, u32 thickness,
                                     AmdGpu::MicroTileMode mode);
// Byte offsets within one mip; `extra` bytes are added to the element's
// offset inside its micro tile before the tile is split (the 12-byte
// elements are placed one dword at a time).
u32 ComputeSurfaceAddrFromCoordMicroTiled(const TilingParams& params, u32 bpp, u32 x, u32 y,
                                          u32 slice, u32 sample, u32 pitch, u32 height,
                                          u32 thickness, u32 extra = 0);
u32 ComputeSurfaceAddrFromCoordMacroTiled(const TilingParams& params, u32 bpp, u32 bank_swizzle,
                                          u32 x, u32 y, u32 slice, u32 sample, u32 pitch,
                                          u32 height, u32 extra = 0);

// The tiled byte offset of byte `extra` of linear element `index`: the
// linear surface is dense in mip order, each mip rows of pitch elements,
// then rows of each sample plane, then slices. Empty for an element past
// the described mips or in a mip without extent.
std::optional<u32> TiledOffset(const TilingParams& params, const TilingInfo& info, u32 bpp,
                               u64 index, u32 extra = 0);

// Moves the elements [begin, end) between the two layouts as the programs
// do, one element (one dword for 12-byte elements) at a time; elements whose
// tiled place lies outside `tiled`, or whose linear place lies outside
// `linear`, are skipped.
void TileElements(const TilingParams& params, const TilingInfo& info, u32 bpp,
                  std::span<const u8> linear, std::span<u8> tiled, u64 begin, u64 end);
void DetileElements(const TilingParams& params, const TilingInfo& info, u32 bpp,
                    std::span<const u8> tiled, std::span<u8> linear, u64 begin, u64 end);

} // namespace VideoCore
