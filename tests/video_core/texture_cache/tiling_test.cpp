/*
 * Pins the tiling lookups and the precomputed macro tile extents to expected values, on the CPU
 * alone. The first two tests check table columns by tile mode and by macro mode, and the third
 * checks the functions that derive a tile split and a macro mode from element size and sample
 * count. The last test joins them: it recomputes the normal extents table from those same lookups,
 * so a change to a column or to the macro mode rule shows up there unless the table follows it.
 */
#include <gtest/gtest.h>

#include "amdgpu/tiling.h"
#include "video_core/texture_cache/tile.h"

namespace {

using AmdGpu::ArrayMode;
using AmdGpu::MicroTileMode;
using AmdGpu::TileMode;

TEST(TilingParameters, TileModeColumns) {
    struct Case {
        TileMode mode;
        ArrayMode array;
        MicroTileMode micro;
        // The pipe columns hold config codes that still have to go through GetPipeCount to become
        // a number of pipes; split_hw is in bytes.
        u32 pipe, alt_pipe, sample_split, split_hw;
    };
    const Case cases[] = {
        {TileMode::Depth2DThin64, ArrayMode::Array2DTiledThin1, MicroTileMode::Depth, 12, 16, 1,
         64},
        {TileMode::Depth2DThin1K, ArrayMode::Array2DTiledThin1, MicroTileMode::Depth, 12, 16, 1,
         1024},
        {TileMode::Depth2DThinPrt256, ArrayMode::ArrayPrt2DTiledThin1, MicroTileMode::Depth, 12, 16,
         1, 256},
        {TileMode::DisplayThinPrt, ArrayMode::ArrayPrtTiledThin1, MicroTileMode::Display, 10, 16, 2,
         64},
        {TileMode::Thin3DThin, ArrayMode::Array3DTiledThin1, MicroTileMode::Thin, 10, 16, 2, 64},
        {TileMode::Thick1DThick, ArrayMode::Array1DTiledThick, MicroTileMode::Thick, 12, 16, 1, 64},
        {TileMode::Thick3DThickPrt, ArrayMode::ArrayPrt3DTiledThick, MicroTileMode::Thick, 10, 16,
         1, 64},
        {TileMode::Thick3DXThick, ArrayMode::Array3DTiledXThick, MicroTileMode::Thick, 10, 16, 1,
         64},
        {TileMode::DisplayLinearGeneral, ArrayMode::ArrayLinearGeneral, MicroTileMode::Display, 0,
         0, 1, 64},
    };
    for (const Case& c : cases) {
        // EXPECT failures don't stop the loop, so the trace tells which row each one belongs to.
        SCOPED_TRACE(AmdGpu::NameOf(c.mode));
        EXPECT_EQ(AmdGpu::GetArrayMode(c.mode), c.array);
        EXPECT_EQ(AmdGpu::GetMicroTileMode(c.mode), c.micro);
        EXPECT_EQ(AmdGpu::GetPipeConfig(c.mode), c.pipe);
        EXPECT_EQ(AmdGpu::GetAltPipeConfig(c.mode), c.alt_pipe);
        EXPECT_EQ(AmdGpu::GetSampleSplit(c.mode), c.sample_split);
        EXPECT_EQ(AmdGpu::GetTileSplitHw(c.mode), c.split_hw);
    }
    u32 macro_tiled = 0;
    for (u32 mode = 0; mode <= 26; ++mode) {
        macro_tiled += AmdGpu::IsMacroTiled(TileMode{mode}) ? 1 : 0;
    }
    EXPECT_EQ(macro_tiled, 22u); // all but 5, 8, 9, 13 and 19
    // Values past the last checked mode, 26, must answer false.
    EXPECT_FALSE(AmdGpu::IsMacroTiled(TileMode{31}));
    EXPECT_FALSE(AmdGpu::IsMacroTiled(TileMode{28}));
}

TEST(TilingParameters, MacroModeColumnsAndSwizzleMasks) {
    for (u32 m = 0; m < 16; ++m) {
        // The bank field starts at bit 4 and holds the alternate bank count less one: 16 banks
        // give 15 << 4 = 0xF0, 4 banks give 0x30.
        EXPECT_EQ(AmdGpu::GetBankSwizzleMask(m), 0x1000u | ((AmdGpu::GetAltNumBanks(m) - 1) << 4));
        // A bank width of one throughout is why the extents rule in the last test needs no bank
        // width factor.
        EXPECT_EQ(AmdGpu::GetBankWidth(m), 1u);
    }
    EXPECT_EQ(AmdGpu::GetBankSwizzleMask(8), 0x10F0u);
    EXPECT_EQ(AmdGpu::GetBankSwizzleMask(6), 0x1030u);
    EXPECT_EQ(AmdGpu::GetBankHeight(8), 8u);
    EXPECT_EQ(AmdGpu::GetAltMacrotileAspect(0), 2u);
    EXPECT_EQ(AmdGpu::GetMicroTileThickness(ArrayMode::Array2DTiledXThick), 8u);
    EXPECT_TRUE(AmdGpu::IsPrt(ArrayMode::ArrayPrt3DTiledThick));
    EXPECT_FALSE(AmdGpu::IsPrt(ArrayMode::Array3DTiledThick));
    EXPECT_EQ(AmdGpu::GetPipeCount(16), 16u);
}

TEST(TilingParameters, TileSplitAndMacroMode) {
    using AmdGpu::CalculateMacrotileMode;
    using AmdGpu::CalculateTileSplit;
    // An 8x8 tile of 32-bit elements takes 256 bytes, and 256 / 64 = 4 = 2^2 gives mode 2.
    EXPECT_EQ(CalculateMacrotileMode(TileMode::Thin2DThin, 32, 1), 2u);
    EXPECT_EQ(CalculateMacrotileMode(TileMode::Thin2DThin, 32, 8), 3u);
    // The same 256-byte tile is capped by this mode's 64-byte split, so the result falls to 0.
    EXPECT_EQ(CalculateMacrotileMode(TileMode::Depth2DThin64, 32, 1), 0u);
    // Partially resident modes use the upper half of the table: a 64-byte tile gives 0 + 8, and
    // the 1024-byte tile below gives 4 + 8.
    EXPECT_EQ(CalculateMacrotileMode(TileMode::Thin2DThinPrt, 8, 1), 8u);
    EXPECT_EQ(CalculateMacrotileMode(TileMode::Thin2DThinPrt, 128, 1), 12u);
    EXPECT_EQ(CalculateMacrotileMode(TileMode::Thin2DThin, 128, 1), 4u);
    // Four-bit elements take the smallest mode instead of wrapping below it.
    EXPECT_EQ(CalculateMacrotileMode(TileMode::Thin2DThin, 4, 1), 0u);
    // A tile here is only 64 bytes, yet the colour split doesn't go below 256.
    EXPECT_EQ(CalculateTileSplit(TileMode::Display2DThin, ArrayMode::Array2DTiledThin1,
                                 MicroTileMode::Display, 8),
              256u);
    EXPECT_EQ(CalculateTileSplit(TileMode::Display2DThin, ArrayMode::Array2DTiledThin1,
                                 MicroTileMode::Display, 128),
              1024u);
    // Depth takes its split from the tile mode, so the 1024-byte tile doesn't raise it.
    EXPECT_EQ(CalculateTileSplit(TileMode::Depth2DThin512, ArrayMode::Array2DTiledThin1,
                                 MicroTileMode::Depth, 128),
              512u);
}

TEST(TilingParameters, MacroTileExtentsFollowTheRule) {
    const auto& normal = VideoCore::macro_tile_extents;
    const auto& alt = VideoCore::macro_tile_extents_alt;
    constexpr u32 thin = static_cast<u32>(TileMode::Thin2DThin);
    // Indices are log2 of the samples, the tile mode, then log2 of the bytes per element: one
    // sample, 32 bits.
    EXPECT_EQ(normal[0][thin][2], (std::array<u32, 2>{128, 64}));
    EXPECT_EQ(alt[0][thin][2], (std::array<u32, 2>{128, 128}));
    EXPECT_EQ(normal[3][thin][2], (std::array<u32, 2>{128, 64}));
    for (u32 mode = 0; mode < 27; ++mode) {
        const TileMode tile_mode{mode};
        for (u32 s = 0; s < 4; ++s) {
            for (u32 b = 0; b < 5; ++b) {
                if (!AmdGpu::IsMacroTiled(tile_mode)) {
                    // Modes without macro tiles keep their slots as zeros, so the table can be
                    // indexed by the raw mode.
                    EXPECT_EQ(normal[s][mode][b], (std::array<u32, 2>{0, 0}));
                    continue;
                }
                const u32 m = AmdGpu::CalculateMacrotileMode(tile_mode, 8u << b, 1u << s);
                const u32 pipes = AmdGpu::GetPipeCount(AmdGpu::GetPipeConfig(tile_mode));
                EXPECT_EQ(normal[s][mode][b][0], 8 * pipes * AmdGpu::GetMacrotileAspect(m));
                // The product is formed before the integer division by the aspect, so no bank
                // factor is truncated early.
                EXPECT_EQ(normal[s][mode][b][1], 8 * AmdGpu::GetBankHeight(m) *
                                                     AmdGpu::GetNumBanks(m) /
                                                     AmdGpu::GetMacrotileAspect(m));
            }
        }
    }
    // Sixteen samples would need a fifth sample index, while the table covers 1 to 8; the lookup
    // returns null instead of reading past it.
    EXPECT_EQ(VideoCore::GetMacroTileExtents(TileMode::Thin2DThin, 32, 16, false), nullptr);
    // A mode without macro tiles also yields null, not a pointer to the zero entry.
    EXPECT_EQ(VideoCore::GetMacroTileExtents(TileMode::Thin1DThin, 32, 1, false), nullptr);
}

} // namespace
