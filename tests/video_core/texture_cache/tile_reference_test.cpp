/*
 * Checks the surface tiling address math and the bulk tiling copies against three kinds of
 * reference: fixed addresses, properties that must hold, and a slow element-by-element move.
 * MakeTilingParams turns a mode, element size and sample count into parameters, ComputeImageSize
 * lays out the mips, and both feed TiledOffset, TileElements and DetileElements. The fixed
 * addresses anchor the address functions. CheckSurface then shows that places do not collide and
 * that a round trip restores the data, and MoveByAddress serves as the expected result for random
 * surfaces.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "video_core/texture_cache/tile.h"

namespace {

using AmdGpu::ArrayMode;
using AmdGpu::MicroTileMode;
using AmdGpu::TileMode;
using namespace VideoCore;

// One address case: bpp is in bits, pitch and height are in elements, and address is the expected
// byte offset. The name is printed only when the case fails.
struct Point {
    const char* name;
    TileMode mode;
    u32 bpp;
    u32 pitch, height;
    u32 x, y, z;
    u32 address;
};

// Hand-computed addresses of the surface addressing rules, micro-tiled
// (1D) and macro-tiled, one sample.
TEST(TilingReference, WorkedAddresses) {
    // M1 can be followed by hand: a 32-bit micro tile holds 8 x 8 x 4 = 256 bytes, so x = 9 lies
    // one tile and one pixel in, 256 + 4 = 260. In M6 a tile is four slices deep and takes 1024
    // bytes, so z = 5 begins at 1024 and the remaining 116 bytes are element 29 of that tile. A2
    // and A3 differ only in slice: a slice takes 256 x 128 x 4 = 131072 bytes, yet A3 is 131072 +
    // 7788 and not 131072 + 9836, because the slice also rotates the pipe or bank.
    const Point points[] = {
        {"M1: second micro tile plus pixel 1", TileMode::Thin1DThin, 32, 64, 64, 9, 0, 0, 260},
        {"M2", TileMode::Display1DThin, 32, 64, 64, 5, 3, 0, 116},
        {"M3", TileMode::Display1DThin, 8, 64, 64, 2, 1, 0, 18},
        {"M4", TileMode::Display1DThin, 8, 64, 64, 2, 2, 0, 10},
        {"M5", TileMode::Depth1DThin, 16, 64, 64, 6, 5, 0, 108},
        {"M6: second slice group", TileMode::Thick1DThick, 32, 8, 8, 3, 2, 5, 1140},
        {"A1", TileMode::Thin2DThin, 32, 256, 128, 9, 0, 0, 260},
        {"A2", TileMode::Thin2DThin, 32, 256, 128, 37, 19, 0, 9836},
        {"A3: slice rotation", TileMode::Thin2DThin, 32, 256, 128, 37, 19, 1, 138860},
        {"A4: macro tile (1, 1)", TileMode::Thin2DThin, 32, 256, 128, 130, 70, 0, 100528},
        {"B1: split tile rotation", TileMode::Depth2DThin64, 32, 256, 128, 7, 7, 0, 120892},
        {"B2", TileMode::Depth2DThin64, 32, 256, 128, 0, 8, 0, 320},
        {"C1: pipe and bank rotation", TileMode::Thin3DThin, 32, 128, 64, 0, 0, 3, 100608},
        {"C2", TileMode::Thin3DThin, 32, 128, 64, 13, 9, 0, 17228},
        // Thick and extra-thick tiles outgrow the 1024-byte colour split at
        // 64 bits and more (extra-thick from 32): they are never split.
        {"T1: thick 32, fits the split", TileMode::Thick2DThick, 32, 128, 64, 9, 12, 5, 178212},
        {"T2: thick 64", TileMode::Thick2DThick, 64, 128, 64, 6, 5, 6, 383056},
        {"T3: thick 128, macro tile 1", TileMode::Thick2DThick, 128, 128, 64, 66, 1, 3, 297184},
        {"T4: extra thick 32", TileMode::Thick2DXThick, 32, 128, 64, 5, 3, 14, 350412},
        {"T5: extra thick 64", TileMode::Thick2DXThick, 64, 128, 64, 17, 2, 12, 662408},
        {"T6: extra thick 128", TileMode::Thick2DXThick, 128, 128, 64, 3, 9, 4, 270768},
    };
    for (const Point& p : points) {
        const TilingParams params = MakeTilingParams(p.mode, p.bpp, 1, false);
        // The two address functions are not interchangeable, so the array mode behind the
        // parameters picks one. The micro-tiled one also needs the tile thickness, which decides
        // how many slices share a tile.
        const u32 address =
            params.IsMacro()
                ? ComputeSurfaceAddrFromCoordMacroTiled(params, p.bpp, 0, p.x, p.y, p.z, 0, p.pitch,
                                                        p.height)
                : ComputeSurfaceAddrFromCoordMicroTiled(params, p.bpp, p.x, p.y, p.z, 0, p.pitch,
                                                        p.height, params.micro_tile_thickness);
        EXPECT_EQ(address, p.address) << p.name;
    }
}

TEST(TilingReference, ProgramConstants) {
    const TilingParams thin = MakeTilingParams(TileMode::Thin2DThin, 32, 1, true);
    EXPECT_EQ(thin.is_tiler, 1u);
    EXPECT_EQ(thin.array_mode, 4u);
    EXPECT_EQ(thin.pipe_config, 12u);
    EXPECT_EQ(thin.bank_height, 1u);
    EXPECT_EQ(thin.num_banks, 16u);
    EXPECT_EQ(thin.num_bank_bits, 4u);
    EXPECT_EQ(thin.tile_split_bytes, 512u);
    EXPECT_EQ(thin.macro_tile_aspect, 2u);
    // Covers a thick mode that is not macro-tiled, so thickness and macro tiling are checked as
    // independent properties.
    const TilingParams thick = MakeTilingParams(TileMode::Thick1DThick, 64, 4, false);
    EXPECT_FALSE(thick.IsMacro());
    EXPECT_EQ(thick.micro_tile_mode, static_cast<u32>(MicroTileMode::Thick));
    EXPECT_EQ(thick.micro_tile_thickness, 4u);
    EXPECT_EQ(thick.num_samples, 4u);
}

TEST(TilingReference, LinearIndexWalksTheMipsBySize) {
    TilingInfo info{};
    info.num_mips = 3;
    // Each entry gives byte size, pitch, height and byte offset. Mip 1 has 16 x 16 x 4 = 1024
    // bytes and starts at 4096, right where mip 0 ends; mip 2 follows at 4096 + 1024 = 5120.
    info.mips[0] = {4096, 32, 32, 0};
    info.mips[1] = {1024, 16, 16, 4096};
    info.mips[2] = {256, 8, 8, 5120};
    const TilingParams params = MakeTilingParams(TileMode::Thin1DThin, 32, 1, false);
    // Invocation 1100 is texel 76 of mip 1: (12, 4).
    EXPECT_EQ(TiledOffset(params, info, 32, 1100),
              4096 + ComputeSurfaceAddrFromCoordMicroTiled(params, 32, 12, 4, 0, 0, 16, 16, 1));
    // The three mips hold 1024 + 256 + 64 = 1344 elements, so the last valid index is 1343 and
    // this is the first one beyond it.
    EXPECT_FALSE(TiledOffset(params, info, 32, 1024 + 256 + 64).has_value()) << "past the mips";
    // Index 1100 is past the 1024 elements of mip 0, so the walk still arrives at mip 1 and meets
    // the zero pitch there.
    info.mips[1].pitch = 0;
    EXPECT_FALSE(TiledOffset(params, info, 32, 1100).has_value()) << "no extent, no division";
}

struct Surface {
    TileMode mode;
    u32 bpp;
    u32 samples;
    u32 width, height, depth, layers;
};

// Declared ahead of its definition because the worker lambda below calls it. It has to return
// void, since gtest's ASSERT macros leave the function with a plain return.
void CheckSurface(const Surface& s, u32 seed);

// Every tiled mode, element size and sample count with a full mip chain:
// each element has its own place inside the surface, element-aligned, and
// detiling gives back what was tiled.
TEST(TilingReference, TilingIsInjectiveAndUndone) {
    std::vector<Surface> surfaces;
    for (u32 mode = 0; mode <= 26; ++mode) {
        if (mode == static_cast<u32>(TileMode::DisplayLinearAligned)) {
            continue;
        }
        const TileMode tile_mode{mode};
        const u32 thickness = AmdGpu::GetMicroTileThickness(AmdGpu::GetArrayMode(tile_mode));
        for (const u32 bpp : {8u, 16u, 32u, 64u, 96u, 128u}) {
            for (const u32 samples : {1u, 4u}) {
                const bool thick = thickness > 1;
                // The extents are not powers of two, so mips need padding. A thick surface gets
                // one slice more than its tile thickness, for example 5 slices for thickness 4,
                // which forces a second slice group; a thin one gets two layers instead.
                surfaces.push_back({tile_mode, bpp, samples, thick ? 72u : 136u, thick ? 24u : 72u,
                                    thick ? thickness + 1 : 1, thick ? 1u : 2u});
            }
        }
    }
    // Surfaces are checked four at a time; gtest's assertions may be used
    // from any thread.
    std::atomic<std::size_t> next{0};
    // The atomic counter hands each index to exactly one worker, and the list is no longer
    // modified once the workers start. The index is also the seed, so a surface gets the same
    // random bytes whichever thread takes it.
    const auto check = [&] {
        for (std::size_t i = next++; i < surfaces.size(); i = next++) {
            CheckSurface(surfaces[i], static_cast<u32>(i));
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back(check);
    }
    // The workers use locals of this test by reference, and destroying a thread that is still
    // joinable terminates the program, so all are joined before the scope ends.
    for (std::thread& worker : workers) {
        worker.join();
    }
}

void CheckSurface(const Surface& s, u32 seed) {
    std::mt19937 rng{seed};
    const ArrayMode array_mode = AmdGpu::GetArrayMode(s.mode);
    // The bit width of the larger side gives the full chain down to one texel: 136 needs 8 levels,
    // 72 needs 7.
    const u32 levels = static_cast<u32>(std::bit_width(std::max(s.width, s.height)));
    std::array<MipInfo, 16> mips{};
    u32 size = 0, fallback = 0;
    ASSERT_TRUE(ComputeImageSize(s.width, s.height, s.depth, levels, s.layers, s.bpp, s.samples,
                                 false, false, false, s.mode, array_mode, size, fallback,
                                 mips.data()));
    const std::string what =
        fmt::format("{} {} bits {} samples", AmdGpu::NameOf(s.mode), s.bpp, s.samples);
    TilingInfo info{};
    info.num_mips = levels;
    info.micro_tiled_mips = fallback;
    info.bank_swizzle = 5;
    std::copy_n(mips.begin(), levels, info.mips.begin());
    const TilingParams params = MakeTilingParams(s.mode, s.bpp, s.samples, true);
    // A 96-bit element is addressed as three separate 4-byte units, whose places need not be
    // adjacent once tiled. Other sizes move as one unit of bpp / 8 bytes.
    const u32 unit = s.bpp == 96 ? 4 : s.bpp / 8;
    const u32 units = s.bpp == 96 ? 3 : 1;
    // Counted from the byte size of the whole surface, so padding, layers and samples are walked
    // as well as the visible texels.
    const u64 elements = size / (s.bpp / 8);
    // Twelve-byte elements in macro tiles straddle interleaves and splits
    // that are not multiples of their size; only their bounds are checked.
    const bool exact = !(s.bpp == 96 && params.IsMacro());
    // One flag per unit-sized slot of the tiled surface; a slot that is already set means two
    // elements share a place.
    std::vector<bool> taken(size / unit);
    bool injective = true;
    bool inside = true;
    for (u64 index = 0; index < elements && injective && inside; ++index) {
        for (u32 j = 0; j < units; ++j) {
            const auto offset = TiledOffset(params, info, s.bpp, index, j * unit);
            ASSERT_TRUE(offset.has_value()) << what << " element " << index;
            // This has to be known before the flags are touched: the division by unit below is a
            // valid index only for an aligned offset within the surface.
            inside = *offset + unit <= size && *offset % unit == 0;
            if (!inside) {
                ADD_FAILURE() << what << ": element " << index << " at " << *offset;
                break;
            }
            if (exact) {
                injective = !taken[*offset / unit];
                taken[*offset / unit] = true;
                EXPECT_TRUE(injective) << what << ": element " << index << " at " << *offset;
            }
        }
    }
    // A round trip can restore the data only if no unit overwrites another, which has not been
    // established for these surfaces.
    if (!exact) {
        return;
    }
    // The result buffer starts zeroed and is compared over its full size, so an element that was
    // never moved shows up as a difference.
    std::vector<u8> linear(size), tiled(size), back(size);
    for (u8& byte : linear) {
        byte = static_cast<u8>(rng());
    }
    TileElements(params, info, s.bpp, linear, tiled, 0, elements);
    DetileElements(params, info, s.bpp, tiled, back, 0, elements);
    EXPECT_EQ(back, linear) << what;
}

} // namespace

// What moving [begin, end) must do, element by element through the address
// function: stop at the first element without a place, skip the ones whose
// bytes lie outside either span.
void MoveByAddress(bool tiler, const TilingParams& params, const TilingInfo& info, u32 bpp,
                   std::span<const u8> from, std::span<u8> to, u64 begin, u64 end) {
    const u32 unit = bpp == 96 ? 4 : bpp / 8;
    const u32 units = bpp == 96 ? 3 : 1;
    for (u64 index = begin; index < end; ++index) {
        for (u32 j = 0; j < units; ++j) {
            const auto tiled = TiledOffset(params, info, bpp, index, j * unit);
            // Ends the whole move, not just this element. Units of the same element that were
            // already copied stay copied.
            if (!tiled) {
                return;
            }
            // For 96 bits, element 10 and unit 2 give 10 x 12 + 2 x 4 = 128.
            const u64 linear = index * (bpp / 8) + j * unit;
            const u64 src = tiler ? linear : *tiled;
            const u64 dst = tiler ? *tiled : linear;
            // A unit outside a span is skipped without stopping, because tiled offsets do not rise
            // steadily with the index and a later element may fit again. The test is per unit:
            // with 128 linear bytes, element 10 at 96 bits still moves its units at 120 and 124
            // and loses only the one at 128.
            if (src + unit <= from.size() && dst + unit <= to.size()) {
                std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(src), unit,
                            to.begin() + static_cast<std::ptrdiff_t>(dst));
            }
        }
    }
}

// Tiling and detiling work a micro tile row at a time; random surfaces
// (every mode, element size, sample count, slices, layers, mip chains and
// fallback mips, a bank swizzle, ranges that start and end inside a tile,
// spans cut short, a mip without extent) move exactly the bytes the address
// function names.
TEST(TilingReference, TileRowsMatchTheAddressFunction) {
    // The fixed seed makes a run repeatable. All choices draw from this one generator, so adding,
    // removing or reordering a draw changes every surface after it.
    std::mt19937 rng{58};
    // Both bounds are inclusive, and low must not exceed high.
    const auto pick = [&rng](u32 low, u32 high) {
        return std::uniform_int_distribution<u32>{low, high}(rng);
    };
    const u32 sizes[] = {8, 16, 32, 64, 96, 128};
    u32 checked = 0;
    for (int round = 0; round < 600; ++round) {
        const TileMode mode{pick(0, 26)};
        const u32 bpp = sizes[pick(0, 5)];
        const u32 samples = 1u << pick(0, 3);
        const ArrayMode array_mode = AmdGpu::GetArrayMode(mode);
        const bool thick = AmdGpu::GetMicroTileThickness(array_mode) > 1;
        const u32 width = pick(1, thick ? 80 : 300);
        const u32 height = pick(1, thick ? 40 : 150);
        const u32 depth = thick ? pick(1, 9) : 1;
        const u32 layers = pick(1, 3);
        const u32 levels = pick(1, static_cast<u32>(std::bit_width(std::max(width, height))));
        std::array<MipInfo, 16> mips{};
        u32 size = 0, fallback = 0;
        // Surfaces that get no layout or exceed 1 MiB are passed over and not counted. The size
        // limit also keeps the element count within the u32 that pick takes.
        if (!ComputeImageSize(width, height, depth, levels, layers, bpp, samples, false, false,
                              pick(0, 1) == 1, mode, array_mode, size, fallback, mips.data()) ||
            size > (1u << 20)) {
            continue;
        }
        TilingInfo info{};
        info.num_mips = levels;
        info.micro_tiled_mips = fallback;
        info.bank_swizzle = pick(0, 15);
        std::copy_n(mips.begin(), levels, info.mips.begin());
        // Mip 0 keeps its extent so that there is something to move before the walk ends. The
        // check on levels also keeps the range 1 to levels - 1 from being empty.
        if (levels > 1 && pick(0, 9) == 0) {
            info.mips[pick(1, levels - 1)].pitch = 0;
        }
        const TilingParams params = MakeTilingParams(mode, bpp, samples, true);
        const u64 elements = size / (bpp / 8);
        const u64 begin = pick(0, 3) == 0 ? pick(0, static_cast<u32>(elements)) : 0;
        // Drawn from begin upwards, so the range is never reversed, though it may be empty.
        const u64 end =
            pick(0, 3) == 0 ? pick(static_cast<u32>(begin), static_cast<u32>(elements)) : elements;
        // Each span is shortened independently, possibly to zero bytes, while the range of
        // elements stays as it was. The copies must therefore respect the source and destination
        // bounds separately.
        const u32 tiled_size = pick(0, 4) == 0 ? pick(0, size) : size;
        const u32 linear_size = pick(0, 4) == 0 ? pick(0, size) : size;
        const std::string what =
            fmt::format("round {}: {} {} bits {} samples {}x{}x{}x{} {} mips", round,
                        AmdGpu::NameOf(mode), bpp, samples, width, height, depth, layers, levels);
        std::vector<u8> linear(linear_size), tiled(tiled_size);
        for (u8& byte : linear) {
            byte = static_cast<u8>(rng());
        }
        for (u8& byte : tiled) {
            byte = static_cast<u8>(rng());
        }
        // Both outputs start with the same filler, so a byte that only one of the two moves writes
        // will normally show up, including one that should have been left alone.
        std::vector<u8> out(tiled_size, 0xCD), expected(tiled_size, 0xCD);
        TileElements(params, info, bpp, linear, out, begin, end);
        MoveByAddress(true, params, info, bpp, linear, expected, begin, end);
        ASSERT_EQ(out, expected) << what << " tiling [" << begin << ", " << end << ")";
        out.assign(linear_size, 0xCD);
        expected.assign(linear_size, 0xCD);
        // Detiling reads its own random bytes and not the output of the tiling step, so each
        // direction is judged by itself.
        DetileElements(params, info, bpp, tiled, out, begin, end);
        MoveByAddress(false, params, info, bpp, tiled, expected, begin, end);
        ASSERT_EQ(out, expected) << what << " detiling [" << begin << ", " << end << ")";
        ++checked;
    }
    // Guards against a run that passes only because nearly all of the 600 rounds were skipped.
    EXPECT_GT(checked, 200u) << "most random surfaces have a layout";
}
