/*
 * Checks the tile manager on a real device against a CPU reference that tiles and detiles element
 * by element. The detile tests tile random linear bytes on the CPU, upload them, let the GPU
 * detile them and compare the result read back. The write-back tests upload linear bytes into an
 * image, let the GPU tile it into a buffer and compare that with the reference's tiling of the
 * same bytes. The fixture holds one scheduler that collects the GPU work, so buffers and images
 * must outlive what was recorded with them until a Finish, which the read-back performs. Limits on
 * storage range, texel elements and groups per dispatch are lowered to reach the split paths with
 * small surfaces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../vulkan/vk_test_device.h"
#include "common/log.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/vulkan/instance.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/tile_manager.h"

namespace {

using AmdGpu::ImageType;
using AmdGpu::TileMode;
using VideoCore::Buffer;
using VideoCore::ImageInfo;
using VideoCore::MemoryType;

// One row of a test table, filled by position: what, mode, bits, width, height, depth, layers,
// levels, then the defaulted samples, block, bank swizzle and input offset. A row that sets a late
// field must spell out the ones before it.
struct Surface {
    const char* what;
    TileMode mode;
    // Bits of one element. For a block-compressed surface that is a whole 4 x 4 block, while width
    // and height stay in texels: 256 texels at 128 bits are 64 elements of 16 bytes a row.
    u32 bits;
    u32 width, height, depth, layers, levels;
    u32 samples = 1;
    bool block = false;
    u8 bank_swizzle = 0;
    // Bytes ahead of the surface in the input buffer. Rows with 4 or 260 put the surface off the
    // storage alignment; 260 % 8 = 4 also puts it off the 8-byte word.
    u64 input_offset = 256;
};

// Builds the image description without creating an image. It marks the surface tiled whatever the
// mode and sets RGBA8 whatever the bits, so a test of a linear surface clears is_tiled afterwards,
// and one that creates an image of another element size replaces pixel_format.
ImageInfo Describe(const Surface& s) {
    ImageInfo info;
    info.pixel_format = vk::Format::eR8G8B8A8Unorm;
    info.tile_mode = s.mode;
    info.array_mode = AmdGpu::GetArrayMode(s.mode);
    info.props.is_tiled = true;
    info.props.is_block = s.block;
    // Depth alone decides the type: a 3D tile mode with depth 1, such as the "macro 96 3D" row, is
    // described as a 2D image.
    info.props.is_volume = s.depth > 1;
    info.type = s.depth > 1 ? ImageType::Color3D : ImageType::Color2D;
    info.num_bits = s.bits;
    info.num_samples = s.samples;
    info.size = {s.width, s.height, s.depth};
    info.pitch = s.width;
    info.resources = {static_cast<u16>(s.levels), static_cast<u16>(s.layers)};
    info.bank_swizzle = s.bank_swizzle;
    // Must come last: the mip layouts and guest_size that the tests read follow from the fields
    // set above. A field changed after this leaves them as they were.
    info.UpdateSize();
    return info;
}

// The members are built from top to bottom, the runtime and the stream from the scheduler and the
// tile manager from all of them, so their order matters. They are destroyed in reverse.
struct TilingFixture : ::testing::Test {
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, true, VkTest::Road()};
    Vulkan::Runtime runtime{instance, scheduler};
    VideoCore::StreamBuffer stream{instance, scheduler, MemoryType::Stream, 1 << 20};
    VideoCore::TileManager tiles{instance, scheduler, runtime, stream};

    // Waits for recorded work while the tile manager, stream and runtime still exist; the members
    // are destroyed after this body has run.
    ~TilingFixture() override { scheduler.Finish(); }

    // Copies `size` bytes of a buffer the GPU wrote back to the host.
    std::vector<u8> ReadBack(vk::Buffer source, u64 offset, u64 size) {
        // Local to this call, which works because the Finish below completes the copy before the
        // buffer goes out of scope.
        Buffer readback{instance, 0, size, MemoryType::HostCached, "tiling readback"};
        // Barriers the runtime still holds back have to be recorded ahead of the copy, which goes
        // to the scheduler directly.
        runtime.FlushBarriers();
        scheduler.Record(
            [source, offset, size, target = readback.Handle()](vk::CommandBuffer cmdbuf) {
                // Makes earlier GPU writes from whichever stage visible to the copy, so the caller
                // need not say how the source was written.
                const vk::MemoryBarrier2 before{
                    vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                    vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead};
                cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, before, {}, {}});
                cmdbuf.copyBuffer(source, target, vk::BufferCopy{offset, 0, size});
                // The copy's writes must also be made available to the host; waiting for the GPU
                // to finish does not do that by itself.
                const vk::MemoryBarrier2 after{
                    vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite,
                    vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
                cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, after, {}, {}});
            });
        scheduler.Finish();
        // Drops stale cached host data for the range, and so must follow Finish and precede the
        // read through the mapping.
        readback.Invalidate(0, size);
        const auto bytes = readback.Mapped();
        return {bytes.begin(), bytes.end()};
    }

    // The programs detile what the reference tiled, byte for byte: both
    // tile the same random linear bytes and detile the result.
    void CheckDetiling(const Surface& s, u32 seed) {
        CheckDetiling(Describe(s), s.input_offset, seed);
    }
    void CheckDetiling(const ImageInfo& info, u64 input_offset, u32 seed);

    // Places the bytes at `offset` in a buffer that ends exactly with them, so a surface of that
    // size just fits. The first `offset` bytes are not written here.
    Buffer Upload(const std::vector<u8>& bytes, u64 offset) {
        Buffer buffer{instance, 0, offset + bytes.size(), MemoryType::HostUncached, "tiled input"};
        std::memcpy(buffer.Mapped().data() + offset, bytes.data(), bytes.size());
        buffer.Flush(0, buffer.SizeBytes());
        return buffer;
    }
};

// The generator's sequence is fixed by the standard, so a seed gives the same bytes on each run
// and a failure can be repeated from the seed alone.
std::vector<u8> RandomBytes(std::size_t size, u32 seed) {
    std::mt19937 rng{seed};
    std::vector<u8> bytes(size);
    for (u8& byte : bytes) {
        byte = static_cast<u8>(rng());
    }
    return bytes;
}

// Each of the programs detiles what the reference tiled, byte for byte:
// both tile the same random linear bytes and detile the result.
TEST_F(TilingFixture, DetilingMatchesTheReference) {
    const Surface surfaces[] = {
        {"micro 32", TileMode::Thin1DThin, 32, 64, 64, 1, 1, 1},
        {"micro 8 display, full chain", TileMode::Display1DThin, 8, 40, 24, 1, 1, 6},
        {"micro 16 depth, layers", TileMode::Depth1DThin, 16, 32, 16, 1, 3, 1},
        {"micro 64 thick 3D", TileMode::Thick1DThick, 64, 16, 16, 8, 1, 3},
        {"micro 96", TileMode::Thin1DThin, 96, 24, 24, 1, 1, 2},
        {"micro 128", TileMode::Thin1DThin, 128, 16, 8, 1, 2, 1},
        {"micro 64 block-compressed", TileMode::Thin1DThin, 64, 64, 64, 1, 1, 7, 1, true},
        {"macro 32 with micro-fallback mips and bank swizzle", TileMode::Thin2DThin, 32, 256, 128,
         1, 1, 9, 1, false, 5},
        {"macro 8 display", TileMode::Display2DThin, 8, 200, 100, 1, 1, 1},
        {"macro 16 depth, split tiles", TileMode::Depth2DThin64, 16, 128, 128, 1, 2, 1},
        {"macro 64 thick", TileMode::Thick2DThick, 64, 64, 64, 8, 1, 1},
        {"macro 96 3D", TileMode::Thin3DThin, 96, 64, 64, 1, 1, 1},
        {"macro 128 partially resident", TileMode::Thin2DThinPrt, 128, 64, 64, 1, 1, 2},
        {"macro 32 partially resident, reduced", TileMode::ThinThinPrt, 32, 300, 200, 1, 1, 1},
        {"macro 32 extra thick 3D", TileMode::Thick3DXThick, 32, 32, 32, 16, 1, 1},
        // Two macro tiles a row: a thick tile split like a thin one lands
        // elsewhere.
        {"macro 64 thick, unsplit", TileMode::Thick2DThick, 64, 128, 64, 8, 1, 1},
        {"macro 128 extra thick, unsplit", TileMode::Thick2DXThick, 128, 128, 64, 8, 1, 1},
        {"macro 128 block-compressed", TileMode::Thin2DThin, 128, 256, 256, 1, 1, 4, 1, true},
        {"macro 32, four samples", TileMode::Thin2DThin, 32, 64, 64, 1, 1, 1, 4},
        {"micro 32 from an offset off the storage alignment", TileMode::Thin1DThin, 32, 32, 32, 1,
         1, 1, 1, false, 0, 4},
        // Each program moves a micro tile at a time: extents and depths that
        // are not whole tiles, split tiles whose slices rotate banks, and
        // samples within a tile.
        {"micro 32 thick, five slices, full chain", TileMode::Thick1DThick, 32, 24, 40, 5, 1, 6},
        {"macro 64 split and rotated, three layers", TileMode::Thin2DThin, 64, 136, 72, 1, 3, 3},
        {"macro 8 extra thick, odd depth", TileMode::Thick2DXThick, 8, 64, 64, 11, 1, 2},
        {"macro 16 depth, two samples", TileMode::Depth2DThin64, 16, 64, 64, 1, 1, 1, 2},
        {"micro 128 block-compressed, odd size", TileMode::Thin1DThin, 128, 20, 12, 1, 1, 3, 1,
         true},
        // Whole four-byte tiles in the display order move row pieces at once.
        {"micro 32 display", TileMode::Display1DThin, 32, 64, 32, 1, 1, 1},
        {"macro 32 display, two layers and mips", TileMode::Display2DThin, 32, 128, 64, 1, 2, 4},
        // Whole one- and two-byte tiles move in 8-byte words, their bytes
        // rearranged; a tile off the word moves element by element.
        {"micro 8 thin", TileMode::Thin1DThin, 8, 64, 32, 1, 1, 1},
        {"macro 8 thin, mips", TileMode::Thin2DThin, 8, 256, 128, 1, 1, 4},
        {"micro 16 thin, layers", TileMode::Thin1DThin, 16, 64, 64, 1, 2, 1},
        {"macro 16 display, two layers and mips", TileMode::Display2DThin, 16, 128, 64, 1, 2, 3},
        {"micro 8 display from an offset off the word", TileMode::Display1DThin, 8, 32, 32, 1, 1, 1,
         1, false, 0, 260},
        {"micro 16 thin from an offset off the word", TileMode::Thin1DThin, 16, 32, 32, 1, 1, 1, 1,
         false, 0, 260},
        // One-byte tiles go several to an invocation, stepping on along rows,
        // over planes and into the next mip.
        {"micro 8 thin, rows of five tiles, layers and mips", TileMode::Thin1DThin, 8, 40, 24, 1, 3,
         4},
        {"macro 8 thin, layers and mips", TileMode::Thin2DThin, 8, 136, 72, 1, 3, 3},
    };
    // With and without the programs that move 8-byte pieces as 64-bit
    // integers, each reading the input through texel views and as a
    // storage buffer.
    for (const bool int64 : {true, false}) {
        // The 64-bit pass has to go first: the programs are switched off on the fixture's one tile
        // manager and the test has no step that turns them back on.
        SCOPED_TRACE(int64 ? "64-bit pieces" : "32-bit pieces");
        if (!int64) {
            // Completes the detiles recorded in the first pass before the set of programs changes
            // under them.
            scheduler.Finish();
            tiles.DisableInt64Programs();
        }
        for (const bool texel : {true, false}) {
            SCOPED_TRACE(texel ? "texel source" : "storage source");
            tiles.UseTexelSource(texel);
            // Starts over for each pass, so a surface gets the same bytes in all four
            // combinations, and a mismatch in just one of them points at the program rather than
            // the data.
            u32 seed = 1;
            for (const Surface& s : surfaces) {
                SCOPED_TRACE(s.what);
                CheckDetiling(s, seed++);
            }
        }
    }
}

// The texel views of a detile start with its storage binding, on the
// alignment below the input offset: a surface whose bytes from there exceed
// what a view of its smallest texels reaches is read as a storage buffer.
TEST_F(TilingFixture, ADetilePastTheTexelViewsReadsItsInputAsAStorageBuffer) {
    // One-byte elements make the element count of the views equal to a byte count, so the limit
    // can be set to the byte.
    const Surface s{"macro 8 thin", TileMode::Thin2DThin, 8, 256, 128, 1, 1, 1, 1, false, 0, 260};
    const ImageInfo info = Describe(s);
    const u64 alignment =
        std::max<u64>({instance.GetProperties().limits.minStorageBufferOffsetAlignment,
                       instance.GetProperties().limits.minTexelBufferOffsetAlignment, 1});
    // The views start at the aligned offset below 260, so they also span the bytes between there
    // and the surface. With an alignment of 256 that is 260 % 256 = 4 bytes more than guest_size.
    const u64 reach = info.guest_size + s.input_offset % alignment;
    struct Row {
        const char* what;
        u64 elements;
        bool texel;
    };
    const Row rows[] = {
        {"just within the views", reach, true},
        {"one byte past the views", reach - 1, false},
    };
    u32 seed = 50;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tiles.LimitTexelElements(row.elements);
        CheckDetiling(s, seed++);
        scheduler.Finish();
        // The program the detile took was built then; asking for it builds
        // nothing.
        const std::size_t built = tiles.PipelineCount();
        tiles.GetTilingPipeline(info, false, row.texel);
        // An unchanged count shows which kind of source the detile used. Had the second row still
        // gone through texel views, the storage program would not exist yet and asking for it
        // would raise the count from 1 to 2.
        EXPECT_EQ(tiles.PipelineCount(), built);
    }
}

// Mips larger than one storage range go in windows of both layouts, from
// offsets on and off the storage alignment, twelve-byte elements included.
TEST_F(TilingFixture, MipsLargerThanTheStorageRangeGoInWindows) {
    // Twelve-byte elements do not divide this range: 65536 / 12 leaves a remainder of 4, so a
    // window cut at the bare range would end inside an element.
    tiles.LimitStorageRange(64 * 1024);
    const Surface surfaces[] = {
        {"macro 32, two mips over the range", TileMode::Thin2DThin, 32, 256, 256, 1, 1, 2, 1, false,
         5, 260},
        {"micro 96", TileMode::Thin1DThin, 96, 128, 64, 1, 1, 1},
        {"macro 64 thick", TileMode::Thick2DThick, 64, 64, 64, 8, 1, 1},
    };
    u32 seed = 40;
    for (const Surface& s : surfaces) {
        SCOPED_TRACE(s.what);
        // Guards the premise of the test: with a first mip inside the range no window would be
        // needed and the comparison would pass without testing them. The "micro 96" row has 128 x
        // 64 x 12 = 98304 bytes against 65536.
        ASSERT_GT(Describe(s).mips_layout[0].size, tiles.StorageRange());
        CheckDetiling(s, seed++);
    }
}

// Tiles random bytes with the reference, detiles them on the device and compares with the
// reference's own detile. It returns void because the ASSERT macros need that; a failed one leaves
// this helper while the caller's loop goes on.
void TilingFixture::CheckDetiling(const ImageInfo& info, u64 input_offset, u32 seed) {
    ASSERT_FALSE(info.IsInert());
    const VideoCore::TilingParams params =
        VideoCore::MakeTilingParams(info.tile_mode, info.num_bits, info.num_samples, false);
    // Takes the layout from info.mips_layout as it stands, so a caller may replace the computed
    // mips, as the partial-tile test does.
    const VideoCore::TilingInfo block = VideoCore::MakeTilingInfo(info, info.resources.levels);
    // Whole elements over all mips and layers: at 96 bits guest_size is divided by 12. The bits
    // must be at least 8, or the divisor would be zero.
    const u64 elements = info.guest_size / (info.num_bits / 8);
    const std::vector<u8> linear = RandomBytes(info.guest_size, seed);
    std::vector<u8> tiled(info.guest_size);
    VideoCore::TileElements(params, block, info.num_bits, linear, tiled, 0, elements);
    std::vector<u8> expected(info.guest_size);
    // The result is held against the reference's detile rather than against `linear`, so the
    // device has to agree with the reference even where a layout does not bring an element back to
    // its place.
    VideoCore::DetileElements(params, block, info.num_bits, tiled, expected, 0, elements);

    const Buffer input = Upload(tiled, input_offset);
    const auto [buffer, offset] = tiles.DetileImage(input, input_offset, info);
    // An untiled surface comes back as the input buffer itself; another handle shows that the
    // surface did not take that path.
    EXPECT_NE(buffer, input.Handle());
    // ReadBack finishes the scheduler, so `input` may be destroyed on return. Comparing inside
    // EXPECT_TRUE keeps a failure from printing whole buffers.
    EXPECT_TRUE(ReadBack(buffer, offset, info.guest_size) == expected);
}

// A layout whose mips are not whole micro tiles (pitch and height off the
// tile, a last plane cut short) moves element by element at the edges, as
// the reference moves it.
TEST_F(TilingFixture, MipsOfPartialTilesMatchTheReference) {
    const Surface surfaces[] = {
        {"micro 32", TileMode::Thin1DThin, 32, 64, 64, 1, 1, 1},
        {"micro 16 thick", TileMode::Thick1DThick, 16, 64, 64, 4, 1, 1},
        {"macro 32", TileMode::Thin2DThin, 32, 256, 128, 1, 1, 1},
        {"macro 8 display", TileMode::Display2DThin, 8, 256, 128, 1, 1, 1},
        {"macro 8 thin", TileMode::Thin2DThin, 8, 256, 128, 1, 1, 1},
        {"micro 16", TileMode::Thin1DThin, 16, 64, 64, 1, 1, 1},
    };
    for (const bool texel : {true, false}) {
        SCOPED_TRACE(texel ? "texel source" : "storage source");
        tiles.UseTexelSource(texel);
        u32 seed = 60;
        for (const Surface& s : surfaces) {
            SCOPED_TRACE(s.what);
            // A copy for this row, because the layout computed by Describe is overwritten below.
            ImageInfo info = Describe(s);
            const u32 bytes = s.bits / 8;
            // Two whole planes of 13 x 10 and a third of 17 elements.
            info.mips_layout[0] = {(13 * 10 * 2 + 17) * bytes, 13, 10, 0};
            // Has to follow the new mip size, since the buffers and the element count are derived
            // from it. At 32 bits the mip has 277 elements, 1108 bytes; the 17 in the last plane
            // are one row of 13 and 4 more.
            info.guest_size = info.mips_layout[0].size;
            CheckDetiling(info, 256, seed++);
        }
    }
}

// An input that ends before the surface does (an arena clipped at a seam) is
// refused: nothing is bound past its end.
TEST_F(TilingFixture, AnInputShorterThanTheSurfaceIsRefused) {
    // Both paths have to check the size: the one that runs a program and the one that would hand
    // the input straight back.
    for (const TileMode mode : {TileMode::Thin2DThin, TileMode::DisplayLinearAligned}) {
        Surface s{"clipped", mode, 32, 128, 128, 1, 1, 1};
        ImageInfo info = Describe(s);
        info.props.is_tiled = mode != TileMode::DisplayLinearAligned;
        SCOPED_TRACE(AmdGpu::NameOf(mode));
        // Holds half the surface: 128 x 128 x 4 = 65536 bytes are described and 32768 follow the
        // offset. Its contents are never set, as the test looks at the returned handles alone.
        const Buffer input{instance, 0, 256 + info.guest_size / 2, MemoryType::HostUncached};
        EXPECT_EQ(tiles.DetileImage(input, 256, info).first, vk::Buffer{});
        // The same buffer and offset with a 64 x 64 surface, 16384 bytes, are accepted, so the
        // refusal above comes from the size.
        EXPECT_NE(
            tiles.DetileImage(input, 256, Describe({"fits", mode, 32, 64, 64, 1, 1, 1})).first,
            vk::Buffer{});
        // The accepted detile reads `input`, which is destroyed at the end of this iteration.
        scheduler.Finish();
    }
}

// 2048 x 2048 RGBA8 takes 1024 work groups of a tile each; with seven a
// dispatch, the last of the split dispatches is partial.
TEST_F(TilingFixture, LargeSurfacesSplitTheDispatch) {
    // 1024 = 146 x 7 + 2, so the split ends with a dispatch of two groups.
    tiles.LimitGroupsPerDispatch(7);
    const Surface s{"2048x2048", TileMode::Thin2DThin, 32, 2048, 2048, 1, 1, 1};
    const ImageInfo info = Describe(s);
    ASSERT_EQ(info.guest_size / 4 / 64 / 64, 1024u);
    const VideoCore::TilingParams params =
        VideoCore::MakeTilingParams(info.tile_mode, info.num_bits, 1, false);
    const VideoCore::TilingInfo block = VideoCore::MakeTilingInfo(info, 1);
    const std::vector<u8> linear = RandomBytes(info.guest_size, 99);
    std::vector<u8> tiled(info.guest_size);
    VideoCore::TileElements(params, block, 32, linear, tiled, 0, info.guest_size / 4);
    const Buffer input = Upload(tiled, 0);
    const auto [buffer, offset] = tiles.DetileImage(input, 0, info);
    // Whole tiles in a single mip survive the round trip, so the result is compared with the
    // linear bytes directly.
    EXPECT_TRUE(ReadBack(buffer, offset, info.guest_size) == linear);
}

// A surface that is not tiled gets its own buffer and offset back, with no copy made and no
// program built. num_bits changes after Describe, so guest_size still counts 32-bit elements.
TEST_F(TilingFixture, UntiledImagesPassThrough) {
    Surface s{"linear", TileMode::DisplayLinearAligned, 32, 16, 16, 1, 1, 1};
    ImageInfo info = Describe(s);
    info.props.is_tiled = false;
    info.num_bits = 24; // no program of that size is ever looked up
    const Buffer input{instance, 0, 4096, MemoryType::HostUncached};
    const auto [buffer, offset] = tiles.DetileImage(input, 1024, info);
    EXPECT_EQ(buffer, input.Handle());
    EXPECT_EQ(offset, 1024u);
    EXPECT_EQ(tiles.PipelineCount(), 0u);
}

// Surfaces that differ only in extent and layers share a program, while tiling and detiling have
// one each. The log is checked as well, so that a program built twice would show even if the count
// did not.
TEST_F(TilingFixture, OnePipelinePerKey) {
    // A reference into the global table: the change reaches beyond this test, so the old level is
    // kept and put back.
    auto& level =
        Common::Log::g_class_levels[static_cast<std::size_t>(Common::Log::Class::Render_Vulkan)];
    const Common::Log::Level saved = level;
    level = Common::Log::Level::Info;
    testing::internal::CaptureStderr();
    const ImageInfo a = Describe({"a", TileMode::Thin2DThin, 32, 64, 64, 1, 1, 1});
    const ImageInfo b = Describe({"b", TileMode::Thin2DThin, 32, 128, 32, 1, 2, 1});
    EXPECT_EQ(tiles.GetTilingPipeline(a, false), tiles.GetTilingPipeline(b, false));
    EXPECT_NE(tiles.GetTilingPipeline(a, true), tiles.GetTilingPipeline(a, false));
    const std::string log = testing::internal::GetCapturedStderr();
    // Restored before the ASSERT below, which leaves the test at once on failure and would
    // otherwise leave the level raised for later tests.
    level = saved;
    EXPECT_EQ(tiles.PipelineCount(), 2u);
    const std::string line = "Creating tiling pipeline Thin2DThin_32 detiler";
    const auto first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    // Searching on from just past the first match proves that the line was logged once, although
    // the detiler was requested three times.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
    EXPECT_NE(log.find("Creating tiling pipeline Thin2DThin_32 tiler"), std::string::npos);
}

// The tiler's windows: a mip over the storage range is written whole.
TEST_F(TilingFixture, TilingAMipOverTheStorageRangeWritesItWhole) {
    // The mip has 256 x 256 x 4 = 262144 bytes, four times this range.
    tiles.LimitStorageRange(64 * 1024);
    ImageInfo info = Describe({"tiled target", TileMode::Thin2DThin, 32, 256, 256, 1, 1, 1});
    info.pixel_format = vk::Format::eR8G8B8A8Uint;
    // The image keeps a pointer to this vector, so it is declared first and destroyed after the
    // image.
    Common::SlotVector<VideoCore::ImageView> views{Common::SlotVectorHeap{16}};
    VideoCore::Image image{instance, &runtime, &views, info};
    const std::vector<u8> linear = RandomBytes(info.guest_size, 7);
    const Buffer staging = Upload(linear, 0);
    vk::BufferImageCopy region{0,  256,          256, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                               {}, {256, 256, 1}};
    runtime.UploadImage(&image, &staging, {&region, 1});
    Buffer output{instance, 0, info.guest_size, MemoryType::HostCached, "tiled output"};
    region.bufferOffset = 0;
    // The region that described the staging buffer now names the mip to write back, and the output
    // receives it in tiled order.
    tiles.TileImage(image, {&region, 1}, output, 0);
    std::vector<u8> expected(info.guest_size);
    // The last argument is true for tiling on the device, where the detile tests pass false.
    VideoCore::TileElements(VideoCore::MakeTilingParams(info.tile_mode, 32, 1, true),
                            VideoCore::MakeTilingInfo(info, 1), 32, linear, expected, 0,
                            info.guest_size / 4);
    EXPECT_TRUE(ReadBack(output.Handle(), 0, info.guest_size) == expected);
}

// Writing back images of each element size, read through the
// intermediate's texel views and from staging as a storage buffer: the tiled
// bytes equal the reference's. Elements over four bytes move unit by unit.
TEST_F(TilingFixture, TilingMatchesTheReferenceInEachElementSize) {
    struct Case {
        const char* what;
        TileMode mode;
        u32 bits;
        vk::Format format;
        u32 width = 128;
        u32 height = 128;
    };
    const Case cases[] = {
        {"micro 8", TileMode::Thin1DThin, 8, vk::Format::eR8Uint},
        {"micro 8, rows of 24 tiles", TileMode::Thin1DThin, 8, vk::Format::eR8Uint, 192, 24},
        {"micro 8 display", TileMode::Display1DThin, 8, vk::Format::eR8Uint},
        {"micro 16", TileMode::Thin1DThin, 16, vk::Format::eR16Uint},
        {"macro 16 display", TileMode::Display2DThin, 16, vk::Format::eR16Uint},
        {"macro 32 display", TileMode::Display2DThin, 32, vk::Format::eR8G8B8A8Uint},
        {"macro 64 split", TileMode::Thin2DThin, 64, vk::Format::eR16G16B16A16Uint},
        {"macro 128 split", TileMode::Thin2DThin, 128, vk::Format::eR32G32B32A32Uint},
    };
    // Runs on across both passes, unlike in the detile tests: the eight cases take seeds 80 to 87
    // with texel views and 88 to 95 without.
    u32 seed = 80;
    for (const bool texel : {true, false}) {
        SCOPED_TRACE(texel ? "texel source" : "storage source");
        tiles.UseTexelSource(texel);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ImageInfo info = Describe({c.what, c.mode, c.bits, c.width, c.height, 1, 1, 1});
            // Replaces the RGBA8 set by Describe with a format whose texel has c.bits bits; it
            // must be set before the image is created from info.
            info.pixel_format = c.format;
            Common::SlotVector<VideoCore::ImageView> views{Common::SlotVectorHeap{16}};
            VideoCore::Image image{instance, &runtime, &views, info};
            const VideoCore::MipInfo& mip = info.mips_layout[0];
            const std::vector<u8> linear = RandomBytes(mip.size, seed++);
            const Buffer staging = Upload(linear, 0);
            // Row length and image height are counted in texels and come from the mip layout, so
            // the staging buffer is read with the guest's pitch, while the extent is that of the
            // image.
            vk::BufferImageCopy region{0,          mip.pitch,
                                       mip.height, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                       {},         {c.width, c.height, 1}};
            runtime.UploadImage(&image, &staging, {&region, 1});
            Buffer output{instance, 0, mip.size, MemoryType::HostCached, "tiled output"};
            tiles.TileImage(image, {&region, 1}, output, 0);
            std::vector<u8> expected(mip.size);
            VideoCore::TileElements(VideoCore::MakeTilingParams(info.tile_mode, c.bits, 1, true),
                                    VideoCore::MakeTilingInfo(info, 1), c.bits, linear, expected, 0,
                                    mip.size / (c.bits / 8));
            EXPECT_TRUE(ReadBack(output.Handle(), 0, mip.size) == expected);
        }
    }
}

// Write-backs recorded back to back share the intermediate, which grows
// between them: each image copy waits for the last tiler's reads, and the
// intermediate replaced outlives the work that reads it.
TEST_F(TilingFixture, WriteBacksInOneBatchShareTheIntermediate) {
    struct Case {
        const char* what;
        TileMode mode;
        u32 bits;
        vk::Format format;
        u32 width, height;
    };
    // The order matters: 262144 bytes first, then 2097152 to force the intermediate to grow while
    // the first write-back may still be pending, then two smaller ones that fit what is there.
    const Case cases[] = {
        {"small", TileMode::Thin2DThin, 32, vk::Format::eR8G8B8A8Uint, 256, 256},
        {"larger than the intermediate", TileMode::Thin2DThin, 32, vk::Format::eR8G8B8A8Uint, 1024,
         512},
        {"small again", TileMode::Display2DThin, 8, vk::Format::eR8Uint, 256, 128},
        {"small once more", TileMode::Thin1DThin, 64, vk::Format::eR16G16B16A16Uint, 128, 128},
    };
    Common::SlotVector<VideoCore::ImageView> views{Common::SlotVectorHeap{16}};
    // Held by pointer so that an image keeps its address when the vector grows. Images, sources
    // and outputs live outside the loop because the work recorded in an iteration can run after it
    // ends.
    std::vector<std::unique_ptr<VideoCore::Image>> images;
    std::vector<Buffer> sources, outputs;
    std::vector<std::vector<u8>> expected;
    u32 seed = 90;
    for (const Case& c : cases) {
        ImageInfo info = Describe({c.what, c.mode, c.bits, c.width, c.height, 1, 1, 1});
        info.pixel_format = c.format;
        images.push_back(std::make_unique<VideoCore::Image>(instance, &runtime, &views, info));
        const VideoCore::MipInfo& mip = info.mips_layout[0];
        const std::vector<u8> linear = RandomBytes(mip.size, seed++);
        sources.push_back(Upload(linear, 0));
        vk::BufferImageCopy region{0,          mip.pitch,
                                   mip.height, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                   {},         {c.width, c.height, 1}};
        runtime.UploadImage(images.back().get(), &sources.back(), {&region, 1});
        outputs.emplace_back(instance, 0, mip.size, MemoryType::HostCached, "tiled output");
        tiles.TileImage(*images.back(), {&region, 1}, outputs.back(), 0);
        std::vector<u8> tiled(mip.size);
        VideoCore::TileElements(VideoCore::MakeTilingParams(info.tile_mode, c.bits, 1, true),
                                VideoCore::MakeTilingInfo(info, 1), c.bits, linear, tiled, 0,
                                mip.size / (c.bits / 8));
        expected.push_back(std::move(tiled));
    }
    // Reading back waits for a loop of its own: the Finish in ReadBack would drain the scheduler
    // between write-backs and they would no longer overlap.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_TRUE(ReadBack(outputs[i].Handle(), 0, expected[i].size()) == expected[i]);
    }
}

// Pitch and height of a compressed mip are turned into 4 x 4 blocks, rounded up and at least one:
// 5 texels give 2 blocks, 9 give 3 and 0 gives 1. Size and offset are bytes and stay unchanged.
// This needs no device.
TEST(TilingBlock, CompressedMipsInBlocks) {
    ImageInfo info;
    info.props.is_block = true;
    info.mips_layout[0] = {512, 5, 0, 0};
    info.mips_layout[1] = {256, 0, 9, 512};
    info.mips_layout[2] = {128, 8, 8, 768};
    info.bank_swizzle = 3;
    info.macro_fallback_mips = 0b110;
    // Describes two of the three mips set above, so the third entry must come out zero although
    // info has a layout for it.
    const VideoCore::TilingInfo block = VideoCore::MakeTilingInfo(info, 2);
    EXPECT_EQ(block.num_mips, 2u);
    EXPECT_EQ(block.mips[0], (VideoCore::MipInfo{512, 2, 1, 0}));
    EXPECT_EQ(block.mips[1], (VideoCore::MipInfo{256, 1, 3, 512}));
    EXPECT_EQ(block.mips[2], VideoCore::MipInfo{}) << "entries past the described mips are zero";
    EXPECT_EQ(block.bank_swizzle, 3u);
    // The mask is passed on whole: bit 2 stays set although mip 2 is not described.
    EXPECT_EQ(block.micro_tiled_mips, 0b110u);
}

// Writing back an image: the tiled bytes equal the reference's, and only the
// described mips of the output buffer are written.
TEST_F(TilingFixture, TilingAnImageWritesTheDescribedMips) {
    const Surface s{"tiled target", TileMode::Thin2DThin, 32, 128, 128, 1, 1, 5};
    ImageInfo info = Describe(s);
    info.pixel_format = vk::Format::eR8G8B8A8Uint;
    Common::SlotVector<VideoCore::ImageView> views{Common::SlotVectorHeap{16}};
    VideoCore::Image image{instance, &runtime, &views, info};
    ASSERT_NE(image.GetImage(), vk::Image{});

    const std::vector<u8> linear = RandomBytes(info.guest_size, 5);
    const Buffer staging = Upload(linear, 0);
    std::vector<vk::BufferImageCopy> regions;
    // One region per mip, at its offset in the linear bytes. The extents are halved from 128 down
    // to 8 for the five levels; the row length is the mip's pitch, which may be wider than the
    // extent.
    for (u32 mip = 0; mip < info.resources.levels; ++mip) {
        const VideoCore::MipInfo& layout = info.mips_layout[mip];
        regions.push_back(vk::BufferImageCopy{
            layout.offset,
            layout.pitch,
            layout.height,
            vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, mip, 0, 1},
            {},
            vk::Extent3D{std::max(1u, 128u >> mip), std::max(1u, 128u >> mip), 1}});
    }
    runtime.UploadImage(&image, &staging, regions);

    // Two regions of five mips: the output holds mips 0 and 1 and a guard.
    const u64 described = u64{info.mips_layout[1].offset} + info.mips_layout[1].size;
    constexpr u64 guard = 4096;
    Buffer output{instance, 0, described + guard, MemoryType::HostCached, "tiled output"};
    // A known fill makes a stray write past the described mips visible in the guard.
    std::memset(output.Mapped().data(), 0xCD, output.SizeBytes());
    std::vector<vk::BufferImageCopy> two(regions.begin(), regions.begin() + 2);
    tiles.TileImage(image, two, output, 0);
    const std::vector<u8> written = ReadBack(output.Handle(), 0, output.SizeBytes());

    const VideoCore::TilingParams params = VideoCore::MakeTilingParams(info.tile_mode, 32, 1, true);
    // Two mips, to match the two regions; the reference then tiles `described` / 4 elements and
    // leaves the rest of `linear` aside.
    const VideoCore::TilingInfo block = VideoCore::MakeTilingInfo(info, 2);
    std::vector<u8> expected(described);
    VideoCore::TileElements(params, block, 32, linear, expected, 0, described / 4);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), written.begin()));
    EXPECT_TRUE(std::all_of(written.begin() + described, written.end(),
                            [](u8 byte) { return byte == 0xCD; }));
}

} // namespace
