// The guest GPU's tiling parameters: per tile mode its array mode, micro
// tile mode, pipe configuration and splits; per macro tile mode its bank
// layout; and the two derived values (tile split and macro tile mode).
//
// Every lookup takes the value as an index and stops the process for one
// outside its table: callers holding a guest value check it first
// (IsValidTileMode, IsMacroTiled).
#pragma once

#include <array>
#include <bit>

#include "common/assert.h"
#include "common/types.h"
#include "amdgpu/image_types.h"

namespace AmdGpu {

// The numeric order counts as well as the names: IsMacroTiled takes values from 4 up as
// macro-tiled, and IsPrt and GetMicroTileThickness stop on a value above 15.
enum class ArrayMode : u32 {
    ArrayLinearGeneral = 0,
    ArrayLinearAligned = 1,
    Array1DTiledThin1 = 2,
    Array1DTiledThick = 3,
    Array2DTiledThin1 = 4,
    ArrayPrtTiledThin1 = 5,
    ArrayPrt2DTiledThin1 = 6,
    Array2DTiledThick = 7,
    Array2DTiledXThick = 8,
    ArrayPrtTiledThick = 9,
    ArrayPrt2DTiledThick = 10,
    ArrayPrt3DTiledThin1 = 11,
    Array3DTiledThin1 = 12,
    Array3DTiledThick = 13,
    Array3DTiledXThick = 14,
    ArrayPrt3DTiledThick = 15,
};

enum class MicroTileMode : u32 {
    Display = 0,
    Thin = 1,
    Depth = 2,
    Rotated = 3,
    Thick = 4,
};

// Register-field values; only 0, 10, 12 and 16 occur.
enum class PipeConfig : u32 {
    P2 = 0,
    P8_32x32_8x16 = 10,
    P8_32x32_16x16 = 12,
    P16 = 16,
};

namespace Detail {

struct TileModeEntry {
    ArrayMode array_mode;
    MicroTileMode micro_tile_mode;
    u32 pipe_config;
    u32 alt_pipe_config;
    // A multiplier on the bytes of a one-sample micro tile, 1 or 2 in the table.
    u32 sample_split;
    // In bytes. CalculateTileSplit uses it for depth tiles alone; the 64 in the other rows does
    // not enter its result.
    u32 tile_split_hw;
};

using AM = ArrayMode;
using MT = MicroTileMode;

// A row's position is its tile mode number: index 14 is the thin 2D mode. Dropping a row would
// shift the later ones and leave a zeroed row at the end, with no compile error.
inline constexpr std::array<TileModeEntry, 27> TileModes{{
    {AM::Array2DTiledThin1, MT::Depth, 12, 16, 1, 64},
    {AM::Array2DTiledThin1, MT::Depth, 12, 16, 1, 128},
    {AM::Array2DTiledThin1, MT::Depth, 12, 16, 1, 256},
    {AM::Array2DTiledThin1, MT::Depth, 12, 16, 1, 512},
    {AM::Array2DTiledThin1, MT::Depth, 12, 16, 1, 1024},
    {AM::Array1DTiledThin1, MT::Depth, 12, 16, 1, 64},
    {AM::ArrayPrt2DTiledThin1, MT::Depth, 12, 16, 1, 256},
    {AM::ArrayPrt2DTiledThin1, MT::Depth, 12, 16, 1, 1024},
    {AM::ArrayLinearAligned, MT::Display, 12, 16, 1, 64},
    {AM::Array1DTiledThin1, MT::Display, 12, 16, 1, 64},
    {AM::Array2DTiledThin1, MT::Display, 12, 16, 2, 64},
    {AM::ArrayPrtTiledThin1, MT::Display, 10, 16, 2, 64},
    {AM::ArrayPrt2DTiledThin1, MT::Display, 12, 16, 2, 64},
    {AM::Array1DTiledThin1, MT::Thin, 12, 16, 1, 64},
    {AM::Array2DTiledThin1, MT::Thin, 12, 16, 2, 64},
    {AM::Array3DTiledThin1, MT::Thin, 10, 16, 2, 64},
    {AM::ArrayPrtTiledThin1, MT::Thin, 10, 16, 2, 64},
    {AM::ArrayPrt2DTiledThin1, MT::Thin, 12, 16, 2, 64},
    {AM::ArrayPrt3DTiledThin1, MT::Thin, 12, 16, 2, 64},
    {AM::Array1DTiledThick, MT::Thick, 12, 16, 1, 64},
    {AM::Array2DTiledThick, MT::Thick, 12, 16, 1, 64},
    {AM::Array3DTiledThick, MT::Thick, 10, 16, 1, 64},
    {AM::ArrayPrtTiledThick, MT::Thick, 10, 16, 1, 64},
    {AM::ArrayPrt2DTiledThick, MT::Thick, 12, 16, 1, 64},
    {AM::ArrayPrt3DTiledThick, MT::Thick, 10, 16, 1, 64},
    {AM::Array2DTiledXThick, MT::Thick, 12, 16, 1, 64},
    {AM::Array3DTiledXThick, MT::Thick, 10, 16, 1, 64},
}};

// Tile mode 31 lies apart from the table. Both its pipe configurations are 0, which GetPipeCount
// turns into 2 pipes.
inline constexpr TileModeEntry LinearGeneral{AM::ArrayLinearGeneral, MT::Display, 0, 0, 1, 64};

struct MacroTileEntry {
    u32 bank_height;
    u32 num_banks;
    u32 aspect;
    u32 alt_bank_height;
    u32 alt_num_banks;
    u32 alt_aspect;
};

// Indices 0 to 7 serve the ordinary array modes and 8 to 15 the PRT ones, the halves
// CalculateMacrotileMode selects with its base of 8. Within a half the index rises with each
// doubling of the tile size, from 64 bytes at 0 to 1024 at 4.
inline constexpr std::array<MacroTileEntry, 16> MacroTileModes{{
    {4, 16, 4, 4, 8, 2},
    {2, 16, 2, 4, 8, 2},
    {1, 16, 2, 2, 8, 1},
    {1, 16, 2, 2, 8, 1},
    {1, 8, 1, 1, 8, 1},
    {1, 4, 1, 1, 8, 1},
    {1, 2, 1, 1, 4, 1},
    {1, 2, 1, 1, 2, 1},
    {8, 16, 4, 4, 16, 2},
    {4, 16, 4, 4, 8, 2},
    {2, 16, 2, 2, 8, 1},
    {1, 16, 2, 1, 8, 1},
    {1, 8, 1, 1, 4, 1},
    {1, 4, 1, 1, 4, 1},
    {1, 2, 1, 1, 2, 1},
    {1, 2, 1, 1, 2, 1},
}};

// The reference is to a constant with static storage, so it stays valid for the caller. Values 27
// to 30 and those above 31 stop the process; in a constant expression they fail to compile
// instead.
constexpr const TileModeEntry& TileModeOf(TileMode mode) {
    const u32 value = static_cast<u32>(mode);
    if (value < TileModes.size()) {
        return TileModes[value];
    }
    if (value == 31) {
        return LinearGeneral;
    }
    UNREACHABLE_MSG("Unknown tile mode = {}", value);
}

constexpr const MacroTileEntry& MacroTileOf(u32 mode) {
    if (mode >= MacroTileModes.size()) {
        UNREACHABLE_MSG("Unknown macro tile mode = {}", mode);
    }
    return MacroTileModes[mode];
}

} // namespace Detail

constexpr ArrayMode GetArrayMode(TileMode mode) {
    return Detail::TileModeOf(mode).array_mode;
}
constexpr MicroTileMode GetMicroTileMode(TileMode mode) {
    return Detail::TileModeOf(mode).micro_tile_mode;
}
constexpr u32 GetPipeConfig(TileMode mode) {
    return Detail::TileModeOf(mode).pipe_config;
}
constexpr u32 GetAltPipeConfig(TileMode mode) {
    return Detail::TileModeOf(mode).alt_pipe_config;
}
constexpr u32 GetSampleSplit(TileMode mode) {
    return Detail::TileModeOf(mode).sample_split;
}
constexpr u32 GetTileSplitHw(TileMode mode) {
    return Detail::TileModeOf(mode).tile_split_hw;
}

constexpr u32 GetBankWidth(u32 macro_tile_mode) {
    // Fetched only for its range check: the width is 1 for each valid mode, but an index above 15
    // still stops, as in the other getters.
    Detail::MacroTileOf(macro_tile_mode);
    return 1;
}
constexpr u32 GetBankHeight(u32 macro_tile_mode) {
    return Detail::MacroTileOf(macro_tile_mode).bank_height;
}
constexpr u32 GetNumBanks(u32 macro_tile_mode) {
    return Detail::MacroTileOf(macro_tile_mode).num_banks;
}
constexpr u32 GetMacrotileAspect(u32 macro_tile_mode) {
    return Detail::MacroTileOf(macro_tile_mode).aspect;
}
constexpr u32 GetAltBankHeight(u32 macro_tile_mode) {
    return Detail::MacroTileOf(macro_tile_mode).alt_bank_height;
}
constexpr u32 GetAltNumBanks(u32 macro_tile_mode) {
    return Detail::MacroTileOf(macro_tile_mode).alt_num_banks;
}
constexpr u32 GetAltMacrotileAspect(u32 macro_tile_mode) {
    return Detail::MacroTileOf(macro_tile_mode).alt_aspect;
}
// The bank counts in the table are powers of two, so the count less one is a run of set bits,
// placed from bit 4 up: 8 banks give 7 << 4 = 0x70 and the mask 0x1070, 16 banks give 0x10F0.
constexpr u32 GetBankSwizzleMask(u32 macro_tile_mode) {
    return 0x1000u | ((GetAltNumBanks(macro_tile_mode) - 1) << 4);
}

constexpr bool IsPrt(ArrayMode mode) {
    switch (mode) {
    case ArrayMode::ArrayPrtTiledThin1:
    case ArrayMode::ArrayPrt2DTiledThin1:
    case ArrayMode::ArrayPrtTiledThick:
    case ArrayMode::ArrayPrt2DTiledThick:
    case ArrayMode::ArrayPrt3DTiledThin1:
    case ArrayMode::ArrayPrt3DTiledThick:
        return true;
    default:
        if (static_cast<u32>(mode) > 15) {
            UNREACHABLE_MSG("Unknown array mode = {}", static_cast<u32>(mode));
        }
        return false;
    }
}

// A factor in the byte size of a micro tile: at 32 bits per element the results 1, 4 and 8 make
// tiles of 256, 1024 and 2048 bytes.
constexpr u32 GetMicroTileThickness(ArrayMode mode) {
    switch (mode) {
    case ArrayMode::Array1DTiledThick:
    case ArrayMode::Array2DTiledThick:
    case ArrayMode::ArrayPrtTiledThick:
    case ArrayMode::ArrayPrt2DTiledThick:
    case ArrayMode::Array3DTiledThick:
    case ArrayMode::ArrayPrt3DTiledThick:
        return 4;
    case ArrayMode::Array2DTiledXThick:
    case ArrayMode::Array3DTiledXThick:
        return 8;
    default:
        if (static_cast<u32>(mode) > 15) {
            UNREACHABLE_MSG("Unknown array mode = {}", static_cast<u32>(mode));
        }
        return 1;
    }
}

// Takes the raw number from either pipe configuration getter. For modes 0 to 26 the first gives 8
// pipes and the alternate 16.
constexpr u32 GetPipeCount(u32 pipe_config) {
    switch (pipe_config) {
    case 0:
        return 2;
    case 10:
    case 12:
        return 8;
    case 16:
        return 16;
    default:
        UNREACHABLE_MSG("Unknown pipe config = {}", pipe_config);
    }
}

// Linear and 1D modes are not macro-tiled; the others are.
constexpr bool IsMacroTiled(TileMode mode) {
    const u32 value = static_cast<u32>(mode);
    // The range test must come first: GetArrayMode stops on an unknown mode, and the short circuit
    // lets a caller ask about any value.
    return value <= 26 && static_cast<u32>(GetArrayMode(mode)) >= 4;
}

// Depth takes the table's split whatever bpp is. Other tiles take the sample split times the
// one-sample tile size, held between 256 and 1024 bytes. In mode 14, with a sample split of 2, 32
// bpp gives 2 * 256 = 512; 8 bpp gives 128, raised to 256; 128 bpp gives 2048, cut to 1024.
constexpr u32 CalculateTileSplit(TileMode mode, ArrayMode array_mode, MicroTileMode micro,
                                 u32 bpp) {
    const u32 tile_bytes_1x = bpp * GetMicroTileThickness(array_mode) * 64 / 8;
    u32 color_split = GetSampleSplit(mode) * tile_bytes_1x;
    color_split = color_split < 256 ? 256 : color_split;
    if (micro == MicroTileMode::Depth) {
        return GetTileSplitHw(mode);
    }
    return color_split < 1024 ? color_split : 1024;
}

// Finds the row from the bytes of a tile with all its samples, cut at the tile split. Mode 14 at
// 32 bpp has a split of 512: one sample is 256 bytes, 4 units of 64, so index 2; four samples are
// 1024, cut to 512, so index 3. The PRT mode 17 gives 10 and 11. No split exceeds 1024, so results
// stay within 0 to 4 and 8 to 12.
constexpr u32 CalculateMacrotileMode(TileMode mode, u32 bpp, u32 num_samples) {
    // Zero samples fail here too, since zero has no set bit.
    ASSERT_MSG(std::has_single_bit(num_samples) && num_samples <= 16, "Invalid sample count {}",
               num_samples);
    ASSERT_MSG(bpp >= 1 && bpp <= 128, "Invalid bpp {}", bpp);
    ASSERT_MSG(IsMacroTiled(mode), "Tile mode not macro tiled");
    const ArrayMode array_mode = GetArrayMode(mode);
    const u32 split = CalculateTileSplit(mode, array_mode, GetMicroTileMode(mode), bpp);
    const u32 sample_bytes = bpp * GetMicroTileThickness(array_mode) * 64 / 8 * num_samples;
    // A size that is no power of two rounds down: 96 bpp with one sample in mode 14 gives 768
    // bytes, 12 units, and index 3, as 512 bytes would.
    u32 tile_bytes = sample_bytes < split ? sample_bytes : split;
    // Elements under a byte (the 4-bit block formats) would make tiles
    // smaller than the smallest mode; they take it.
    tile_bytes = tile_bytes < 64 ? 64 : tile_bytes;
    const u32 macro_base = IsPrt(array_mode) ? 8 : 0;
    // The bit width of tile_bytes / 64 less one: 0 for 64-byte tiles.
    return macro_base + static_cast<u32>(std::bit_width(tile_bytes / 64)) - 1;
}

} // namespace AmdGpu
