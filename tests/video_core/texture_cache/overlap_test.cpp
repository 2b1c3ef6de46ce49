// Lookups without an exact match over cached images: reuse, views into a
// mip, growing, depth recreation, mip copies, drops by age, and the lookup
// that cannot use what the overlap gave it.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "texture_cache_fixture.h"
#include "video_core/vulkan/scheduler.h"

namespace {

using namespace TextureTest;

constexpr u64 Spacing = 128 * 1024;

struct Scenario {
    const char* what;
    // Cached images, built from the scenario's base address.
    std::function<std::vector<ImageInfo>(u64)> cached;
    std::function<ImageInfo(u64)> request;
    BindingType binding;
    // Index of the cached image the lookup returns, or -1 for a new one.
    int result;
    u16 view_level;
    std::vector<bool> kept;
    // Ticks since the cached images were last used.
    u64 age = 0;
};

TEST_F(TextureCacheTest, OverlapScenarios) {
    const auto plain = [](u64 at) { return ColorInfo(at, 64, 64); };
    const auto depth = [](u64 at) { return Depth(ColorInfo(at, 64, 64), false); };
    const Scenario scenarios[] = {
        {"reuse under a compatible format",
         [&](u64 at) { return std::vector{plain(at)}; },
         [&](u64 at) { return Format(plain(at), vk::Format::eR8G8B8A8Srgb); },
         BindingType::Texture,
         0,
         0,
         {true}},
        {"a view into mip 2",
         [&](u64 at) { return std::vector{Levels(plain(at), 4)}; },
         [&](u64 at) { return MipOfParent(Levels(plain(at), 4), 2); },
         BindingType::Texture,
         0,
         2,
         {true}},
        {"grow by a level, even when just used",
         [&](u64 at) { return std::vector{plain(at)}; },
         [&](u64 at) { return Levels(plain(at), 2); },
         BindingType::Texture,
         -1,
         0,
         {false}},
        {"another pitch drops an image 33 ticks old",
         [&](u64 at) { return std::vector{Pitch(plain(at), 128)}; },
         plain,
         BindingType::Texture,
         -1,
         0,
         {false},
         33},
        {"another pitch keeps an image 32 ticks old",
         [&](u64 at) { return std::vector{Pitch(plain(at), 128)}; },
         plain,
         BindingType::Texture,
         -1,
         0,
         {true},
         32},
        {"a mip of the request without a merged image stays",
         [&](u64 at) { return std::vector{MipOfParent(Levels(plain(at), 2), 1)}; },
         [&](u64 at) { return Levels(plain(at), 2); },
         BindingType::Texture,
         -1,
         0,
         {true}},
        {"grown, then a mip copied in",
         [&](u64 at) {
             return std::vector{plain(at), MipOfParent(Levels(plain(at), 2), 1)};
         },
         [&](u64 at) { return Levels(plain(at), 2); },
         BindingType::Texture,
         -1,
         0,
         {false, false}},
        {"a depth target with stencil recreates",
         [&](u64 at) { return std::vector{depth(at)}; },
         [&](u64 at) { return Depth(ColorInfo(at, 64, 64), true); },
         BindingType::DepthTarget,
         -1,
         0,
         {false}},
        {"a colour texture over a depth image reuses it",
         [&](u64 at) { return std::vector{depth(at)}; },
         plain,
         BindingType::Texture,
         0,
         0,
         {true}},
        {"a merged image with fewer levels fails",
         [&](u64 at) { return std::vector{plain(at)}; },
         [&](u64 at) { return Format(Levels(plain(at), 2), vk::Format::eR8G8B8A8Srgb); },
         BindingType::Texture,
         -1,
         0,
         {false}},
    };

    CacheTest::LogCapture log;
    u64 at = Base;
    for (const Scenario& s : scenarios) {
        at += Spacing;
        std::vector<ImageId> cached;
        for (const ImageInfo& info : s.cached(at)) {
            cached.push_back(Cache().FindImage(Desc(info), false));
            Cache().GetImage(cached.back()).last_use_tick.store(scheduler.CurrentTick() - s.age);
        }
        VideoCore::TextureCache::ImageDesc desc = Desc(s.request(at), s.binding);
        const ImageId id = Cache().FindImage(desc, false);
        if (s.result >= 0) {
            EXPECT_EQ(id, cached[s.result]) << s.what;
        } else {
            for (const ImageId old : cached) {
                EXPECT_NE(id, old) << s.what;
            }
        }
        EXPECT_EQ(desc.view_info.range.base.level, s.view_level) << s.what;
        const std::vector<ImageId> listed = Cache().PageEntry(at);
        for (std::size_t i = 0; i < cached.size(); ++i) {
            const bool registered = std::count(listed.begin(), listed.end(), cached[i]) != 0;
            EXPECT_EQ(registered, bool(s.kept[i])) << s.what << " image " << i;
        }
    }
    EXPECT_EQ(CacheTest::Count(log.Text(), "Image overlap resolve failed"), 1u) << log.Text();
}

// With the mip fix a one-level image that is mip 2 of a cached four-level
// image is copied into it and freed, and the lookup returns the parent with
// base level 2; without it the one-level image is returned.
struct MipFixTest : TextureCacheTest, ::testing::WithParamInterface<bool> {
    static VideoCore::TextureCacheOptions MipFix(bool on) {
        VideoCore::TextureCacheOptions options;
        options.mip_fix = on;
        return options;
    }
    MipFixTest() : TextureCacheTest(MipFix(GetParam())) {}
};

TEST_P(MipFixTest, MipFixFoldsAOneLevelImageIntoItsParent) {
    const ImageInfo parent = Levels(ColorInfo(Base, 64, 64), 4);
    const ImageInfo child = MipOfParent(parent, 2);
    const ImageId child_id = Cache().FindImage(Desc(child), false);
    const ImageId parent_id = Cache().FindImage(Desc(parent), false);
    ASSERT_NE(child_id, parent_id);
    // Another binding misses the memo entry of the first lookup.
    VideoCore::TextureCache::ImageDesc desc = Desc(child, BindingType::Storage);
    const ImageId id = Cache().FindImage(desc, false);
    if (GetParam()) {
        EXPECT_EQ(id, parent_id);
        EXPECT_EQ(desc.view_info.range.base.level, 2);
        const std::vector<ImageId> listed = Cache().PageEntry(Base);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), child_id), 0);
    } else {
        EXPECT_EQ(id, child_id);
        EXPECT_EQ(desc.view_info.range.base.level, 0);
    }
}
INSTANTIATE_TEST_SUITE_P(OnAndOff, MipFixTest, ::testing::Bool());

ImageInfo Bc1(u64 address, u32 size, u16 levels) {
    ImageInfo info = ColorInfo(address, size, size, TileMode::DisplayLinearAligned, levels);
    info.pixel_format = vk::Format::eBc1RgbaUnormBlock;
    info.props.is_block = 1;
    info.num_bits = 64;
    info.UpdateSize();
    return info;
}

// A guest's block-compressed request over candidates of other formats: one
// at its address that it grows from, and one that is its mip 1 in blocks but
// not in texels. The lookup returns a new image and retires both.
TEST_F(TextureCacheTest, ABlockCompressedRequestOverOtherFormatsGrowsANewImage) {
    const ImageInfo request = Bc1(Base, 64, 2);
    ImageInfo texels = ColorInfo(Base + request.mips_layout[1].offset, 8, 8);
    texels.pixel_format = vk::Format::eR32G32Uint;
    texels.num_bits = 64;
    texels.UpdateSize();
    ASSERT_EQ(texels.MipOf(request, false), 1) << "the candidate is mip 1 in blocks";
    Cache().FindImage(Desc(Bc1(Base, 64, 1)), false);
    Cache().FindImage(Desc(texels), false);
    const ImageId id = Cache().FindImage(Desc(request), false);
    EXPECT_EQ(Cache().GetImage(id).info.pixel_format, vk::Format::eBc1RgbaUnormBlock);
    EXPECT_EQ(Cache().GetImage(id).info.resources.levels, 2);
    const std::vector<ImageId> listed = Cache().PageEntry(Base);
    EXPECT_EQ(listed, std::vector<ImageId>{id});
    Cache().UpdateImage(id);
    scheduler.Finish();
}

} // namespace
