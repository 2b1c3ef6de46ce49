// The lookup's options and the cache's trace lines: the kept view position
// of an overlap, the HTILE clear state of a recreated depth image (each with
// its option off and on), and the mip-fix, mip, lookup, expand, free and
// flash traces.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "texture_cache_fixture.h"
#include "video_core/texture_cache/texture_cache_trace.h"

namespace {

using namespace TextureTest;
using CacheTest::Count;

std::string Hex(u64 value) {
    return fmt::format("{:#x}", value);
}

// The lines of the text that begin with the prefix.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? end : end - at);
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line);
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return lines;
}

// Every option and trace on, or all of them as they default.
VideoCore::TextureCacheOptions AllOn(bool on) {
    VideoCore::TextureCacheOptions options;
    options.mip_fix = on;
    options.overlap_keep_view = on;
    options.depth_keep_clear = on;
    options.trace = {on, on, on, on};
    return options;
}

struct CacheSwitches : TextureCacheTest, ::testing::WithParamInterface<bool> {
    CacheSwitches() : TextureCacheTest(AllOn(GetParam())) {}
    const VideoCore::TextureCacheOptions& Options() const { return switches; }
    void StartCapture() { ::testing::internal::CaptureStdout(); }
    std::string Captured() { return ::testing::internal::GetCapturedStdout(); }

    const VideoCore::TextureCacheOptions switches = AllOn(GetParam());
};

// The trace families, all on.
struct CacheTraces : CacheSwitches {};

// A request for mip 2 of a cached image finds it as a view, then an image of
// another format at the parent's address, which keeps the parent without a
// position of its own: the kept view survives only with the switch.
TEST_P(CacheSwitches, AnOverlapThatKeepsTheMergedImageKeepsItsViewWithTheSwitch) {
    const ImageInfo parent = Levels(ColorInfo(Base, 64, 64), 4);
    const ImageId parent_id = Cache().FindImage(Desc(parent), false);
    const ImageId other_id =
        Cache().FindImage(Desc(Format(parent, vk::Format::eR8G8B8A8Srgb)), true);
    ASSERT_NE(other_id, parent_id);
    VideoCore::TextureCache::ImageDesc desc = Desc(MipOfParent(parent, 2));
    EXPECT_EQ(Cache().FindImage(desc, false), parent_id);
    EXPECT_EQ(desc.view_info.range.base.level, Options().overlap_keep_view ? 2 : 0);
}

// A depth target recreated with stencil carries the old image's HTILE
// address and clear mask when the switch is on; otherwise the record goes
// with the old image.
TEST_P(CacheSwitches, ARecreatedDepthTargetKeepsItsHtileClearStateWithTheSwitch) {
    const u64 htile = Base + 2 * MiB;
    const ImageInfo depth = Depth(ColorInfo(Base, 64, 64), false);
    VideoCore::TextureCache::ImageDesc bound = Desc(depth, BindingType::DepthTarget);
    bound.info.htile_addr = htile;
    const ImageId old_id = Cache().FindImage(bound, false);
    Cache().GetImage(old_id).info.htile_clear_mask = 0x5;
    Cache().FindDepthTarget(old_id, bound);
    ASSERT_TRUE(Cache().FindSurfaceMeta(htile));

    StartCapture();
    const ImageId new_id = Cache().FindImage(
        Desc(Depth(ColorInfo(Base, 64, 64), true), BindingType::DepthTarget), false);
    const std::string out = Captured();
    ASSERT_NE(new_id, old_id);
    const VideoCore::Image& image = Cache().GetImage(new_id);
    const std::optional<VideoCore::MetaDataInfo> meta = Cache().FindSurfaceMeta(htile);
    if (Options().depth_keep_clear) {
        EXPECT_EQ(image.info.htile_addr, htile);
        EXPECT_EQ(image.info.htile_clear_mask, 0x5u);
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->image, new_id);
        EXPECT_EQ(meta->image_uid, image.uid);
        EXPECT_EQ(meta->clear_mask, 0x5u);
    } else {
        EXPECT_EQ(image.info.htile_addr, 0u);
        EXPECT_EQ(image.info.htile_clear_mask, 0u);
        EXPECT_FALSE(meta);
    }
    if (!Options().trace.expand) {
        EXPECT_EQ(Count(out, "Expand trace: "), 0u) << out;
    } else {
        const auto lines = Lines(out, "Expand trace: ");
        ASSERT_EQ(lines.size(), 1u) << out;
        EXPECT_NE(lines[0].find(" s recreate (depth) addr " + Hex(Base) + " size 0x"),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[0].find(" layers 1->1 levels 1->1 "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(" copied 1 htile " + Hex(htile) + " meta 1 clear_mask 0x5 kept " +
                                (Options().depth_keep_clear ? "1" : "0")),
                  std::string::npos)
            << lines[0];
    }
}

// The mip-fix family: the parent a one-level image folds into, the mips a
// lookup hands out while undefined, and a target dropped without a copy.
TEST_P(CacheTraces, MipFixTraceLines) {
    const ImageInfo parent = Levels(ColorInfo(Base, 64, 64), 4);
    const ImageInfo child = MipOfParent(parent, 2);
    Cache().FindImage(Desc(child), false);
    Cache().FindImage(Desc(parent), false);
    StartCapture();
    Cache().FindImage(Desc(child, BindingType::Storage), false);
    std::string out = Captured();
    auto lines = Lines(out, "MIP_FIX trace: ");
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_NE(lines[0].find(" s parent " + Hex(Base) +
                            " 64x64 size 0x5600 fmt R8G8B8A8Unorm (vk R8G8B8A8Unorm) levels 4 "
                            "layers 1 flags 0x47 dirty 1 gpu 0 target 0 bound 0 mips [Undefined,"
                            "Undefined,Undefined,Undefined]; gets mip 2 slice 0 from " +
                            Hex(child.guest_address) + " 16x16 pitch 16 fmt R8G8B8A8Unorm flags"),
              std::string::npos)
        << lines[0];

    // A clean image handed out whole while no mip was ever written: once
    // per mip, whatever it is used as next.
    const ImageInfo clean = Levels(ColorInfo(Base + 2 * MiB, 64, 64), 4);
    const ImageId clean_id = Cache().FindImage(Desc(clean), false);
    Cache().GetImage(clean_id).flags.fetch_and(~u32{VideoCore::Dirty});
    StartCapture();
    Cache().FindImage(Desc(clean, BindingType::Storage), false);
    Cache().FindImage(Desc(clean, BindingType::RenderTarget), false);
    out = Captured();
    lines = Lines(out, "MIP_FIX trace: ");
    ASSERT_EQ(lines.size(), 4u) << out;
    EXPECT_NE(lines[0].find(" s mip 0 of " + Hex(clean.guest_address) +
                            " 64x64 fmt R8G8B8A8Unorm levels 4 used as storage while UNDEFINED "
                            "(flags 0x40, mips [Undefined,Undefined,Undefined,Undefined])"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[3].find(" s mip 3 of "), std::string::npos) << lines[3];

    // A target that is mip 1 of a grown image goes without its contents.
    const u64 at = Base + MiB;
    const ImageInfo target = MipOfParent(Levels(ColorInfo(at, 64, 64), 2), 1);
    Cache().FindImage(Desc(ColorInfo(at, 64, 64)), false);
    Cache().GetImage(Cache().FindImage(Desc(target), false)).binding |= 0x2;
    StartCapture();
    Cache().FindImage(Desc(Levels(ColorInfo(at, 64, 64), 2)), false);
    out = Captured();
    lines = Lines(out, "MIP_FIX trace: ");
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_NE(lines[0].find(" s target " + Hex(target.guest_address) +
                            " 32x32 fmt R8G8B8A8Unorm levels 1 (mip 1 of a new image) dropped "
                            "WITHOUT copying its contents, flags 0x"),
              std::string::npos)
        << lines[0];
}

// The mip family: a request inside a candidate that is none of its mips,
// a candidate above the request that is none of the request's, and the
// lookup line of a watched address.
TEST_P(CacheTraces, MipAndLookupTraceLines) {
    const ImageInfo outer = ColorInfo(Base, 64, 64);
    Cache().FindImage(Desc(outer), false);
    StartCapture();
    Cache().FindImage(Desc(ColorInfo(Base + 0x100, 16, 16)), false);
    Cache().FindImage(Desc(ColorInfo(Base + MiB + 0x100, 32, 32)), false);
    Cache().FindImage(Desc(ColorInfo(Base + MiB, 64, 64)), false);
    // Lookups of the watched addresses.
    constexpr u64 Watched = 0x1145400000ull;
    Cache().FindImage(Desc(Levels(ColorInfo(Watched, 64, 64), 2)), false);
    const std::string out = Captured();

    const auto inside = Lines(out, "fhmox: mip trace 0x");
    ASSERT_EQ(inside.size(), 1u) << out;
    EXPECT_EQ(inside[0],
              "fhmox: mip trace " + Hex(Base + 0x100) +
                  " 16x16 fmt 37 bits 32 pitch 16 tile 8 array 1 levels 1 type 9 inside " +
                  Hex(Base) +
                  " 64x64 fmt 37 bits 32 pitch 64 tile 8 array 1 levels 1 type 9 "
                  "compatible 1 mip_of -1; parent mips: [0 +0 size 0x4000 pitch 64 "
                  "h 64]");
    const auto left = Lines(out, "fhmox: mip trace (left) ");
    ASSERT_EQ(left.size(), 1u) << out;
    EXPECT_NE(left[0].find(Hex(Base + MiB + 0x100) + " 32x32 fmt 37 "), std::string::npos);
    EXPECT_NE(left[0].find(" inside " + Hex(Base + MiB) + " 64x64 "), std::string::npos);
    EXPECT_NE(left[0].find("mip_of -1; parent mips: [0 +0 size 0x4000 pitch 64 h 64]"),
              std::string::npos);

    const auto finds = Lines(out, "fhmox: mip find ");
    ASSERT_EQ(finds.size(), 1u) << out;
    EXPECT_EQ(finds[0], "fhmox: mip find 0x1145400000 64x64 pitch 64 levels 2 size 0x5000 pow2 0 "
                        "binding 0 -> 0x1145400000 64x64 pitch 64 levels 2 size 0x5000 view_mip "
                        "-1 mips: [0 +0 p 64] [1 +0x4000 p 32]");
}

// The expand family: a grown image, and the free line that only images of
// two or more layers print.
TEST_P(CacheTraces, ExpandAndFreeTraceLines) {
    Cache().FindImage(Desc(ColorInfo(Base, 64, 64)), false);
    ImageInfo layered = ColorInfo(Base + MiB, 64, 64);
    layered.resources.layers = 2;
    layered.UpdateSize();
    Cache().FindImage(Desc(layered), false);
    Cache().FindImage(Desc(ColorInfo(Base + 2 * MiB, 64, 64)), false);
    StartCapture();
    Cache().FindImage(Desc(Levels(ColorInfo(Base, 64, 64), 2)), false);
    Cache().UnmapMemory(Base + MiB, 2 * MiB);
    const std::string out = Captured();
    const auto lines = Lines(out, "Expand trace: ");
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_NE(lines[0].find(" s expand line "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" addr " + Hex(Base) +
                            " size 0x4000->0x5000 type 9->9 fmt 37->37 64x64 layers 1->1 levels "
                            "1->2 flags 0x"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(" gpu 0 bound 0 target 0 refreshed 1 copied 1"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(" s free line "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" addr " + Hex(Base + MiB) +
                            " size 0x8000 type 9 fmt 37 64x64 layers 2 levels 1 flags 0x"),
              std::string::npos)
        << lines[1];
}

// The flash line: a GPU-written image at least 640 wide whose first mip
// changed in guest memory, once per change.
TEST_P(CacheTraces, FlashTraceLines) {
    const ImageId wide = Cache().FindImage(Desc(ColorInfo(Base, 640, 4)), false);
    const ImageId narrow = Cache().FindImage(Desc(ColorInfo(Base + MiB, 320, 4)), false);
    for (const ImageId id : {wide, narrow}) {
        Cache().UpdateImage(id);
        Cache().GetImage(id).flags.fetch_or(VideoCore::GpuModified);
    }
    StartCapture();
    for (const u32 value : {1u, 2u, 2u}) {
        WriteFrom(Base, value);
        WriteFrom(Base + MiB, value);
        Cache().UpdateImage(wide);
        Cache().UpdateImage(narrow);
    }
    const std::string out = Captured();
    const auto lines = Lines(out, "Flash trace: ");
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_NE(lines[0].find(" s: GPU-written image 640x4 fmt 37 at " + Hex(Base) +
                            " re-uploaded from guest memory (cpu dirty 1)"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(Count(out, "Flash trace: "), 2u);
}

INSTANTIATE_TEST_SUITE_P(OffAndOn, CacheSwitches, ::testing::Bool());
INSTANTIATE_TEST_SUITE_P(On, CacheTraces, ::testing::Values(true));

} // namespace
