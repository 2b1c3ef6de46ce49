// Images in their roles: metadata surfaces that the buffer cache reads,
// GPU-written images tiled back into buffers, the view memo, stencil links,
// samplers and skipped targets.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "texture_cache_fixture.h"
#include "amdgpu/resource.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"

namespace {

using namespace TextureTest;
using VideoCore::MetaDataInfo;

struct RolesTest : TextureCacheTest {
    // The bytes the GPU reads for a texel buffer over the range.
    std::vector<u8> TexelRead(u64 address, u32 size) {
        const auto [arena, offset] = caches.buffers.ObtainBuffer(address, size, false, true, true);
        VideoCore::Buffer host{instance, 0, size, VideoCore::MemoryType::HostUncached};
        const vk::BufferCopy copy{offset, 0, size};
        runtime.CopyBuffer(arena, &host, {&copy, 1});
        runtime.FlushBarriers();
        scheduler.Finish();
        return {host.Mapped().begin(), host.Mapped().end()};
    }
};

// A 4-sample target's CMASK reads as 0xEEEEEEEE; binding it again with the
// same address keeps one record, a new address moves it.
TEST_F(RolesTest, TargetMetadataIsReadByTexelBuffers) {
    ImageInfo info = ColorInfo(Base, 64, 64);
    info.num_samples = 4;
    info.cmask_addr = Base + 2 * MiB;
    VideoCore::TextureCache::ImageDesc desc = Desc(info, BindingType::RenderTarget);
    const ImageId id = Cache().FindImage(desc, false);
    Cache().FindRenderTarget(id, desc);
    Cache().FindRenderTarget(id, desc);
    const std::optional<MetaDataInfo> meta = Cache().FindSurfaceMeta(info.cmask_addr);
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->type, MetaDataInfo::Type::CMask);
    EXPECT_EQ(meta->num_samples, 4u);
    const std::vector<u8> bytes = TexelRead(info.cmask_addr, 256);
    for (u64 i = 0; i < 256; i += 4) {
        u32 word = 0;
        std::memcpy(&word, &bytes[i], 4);
        ASSERT_EQ(word, 0xEEEEEEEEu) << i;
    }
    desc.info.cmask_addr = Base + 3 * MiB;
    Cache().FindRenderTarget(id, desc);
    EXPECT_FALSE(Cache().FindSurfaceMeta(Base + 2 * MiB).has_value());
    EXPECT_TRUE(Cache().FindSurfaceMeta(Base + 3 * MiB).has_value());
}

// A texel buffer over a GPU-written tiled image reads the image, tiled
// as the CPU tiler lays it out, not the stale guest bytes.
TEST_F(RolesTest, TexelReadOfAGpuWrittenTiledImageTilesItBack) {
    // Large enough that every row of macro tiles is whole.
    const ImageInfo info = ColorInfo(Base + MiB, 256, 256, TileMode::Thin2DThin);
    std::vector<u8> linear(256 * 256 * 4);
    for (std::size_t i = 0; i < linear.size() / 4; ++i) {
        const u32 v = GuestMemory::Pattern(i, 77);
        std::memcpy(&linear[i * 4], &v, 4);
    }
    const std::vector<u8> tiled = Tiled(info, linear);
    std::memcpy(guest.Bytes(MiB), tiled.data(), tiled.size());
    const ImageId id = Cache().FindImage(Desc(info), false);
    Cache().UpdateImage(id);
    ASSERT_TRUE(Contents(id) == linear);
    {
        // The guest bytes go stale behind the cache's back, as after a GPU
        // write the CPU has not seen.
        std::lock_guard lock{Cache().Mutex()};
        Cache().UntrackImage(id);
        std::memset(guest.Bytes(MiB), 0, tiled.size());
        Cache().GetImage(id).flags.fetch_or(VideoCore::GpuModified);
    }
    EXPECT_TRUE(TexelRead(Base + MiB, info.guest_size) == tiled);
}

// The view memo hands the same view out again, and not after the slot was
// reused by another image.
TEST_F(RolesTest, ViewMemoIsKeptPerImageIdentity) {
    const ImageInfo info = ColorInfo(Base, 32, 32);
    const VideoCore::TextureCache::ImageDesc desc = Desc(info);
    VideoCore::GuestTextureCache::ViewMemo memo;
    const ImageId id = Cache().FindImage(desc, false);
    VideoCore::ImageView& first = Cache().FindTexture(id, desc, &memo, true);
    EXPECT_EQ(&Cache().FindTexture(id, desc, &memo, true), &first);
    const u64 uid = Cache().GetImage(id).uid;
    {
        std::lock_guard lock{Cache().Mutex()};
        Cache().FreeImage(id);
    }
    // The slot is given back once the GPU has passed the tick.
    scheduler.Finish();
    scheduler.Finish();
    const ImageId reused = Cache().FindImage(Desc(ColorInfo(Base + MiB, 32, 32)), false);
    ASSERT_EQ(reused, id);
    Cache().FindTexture(reused, desc, &memo, true);
    EXPECT_NE(memo.image_uid, uid);
    EXPECT_EQ(memo.image_uid, Cache().GetImage(reused).uid);
}

// A depth target links the R8 image at exactly its stencil address, and
// the link goes once the depth image is freed.
TEST_F(RolesTest, DepthTargetsLinkTheirStencilImage) {
    ImageInfo stencil = ColorInfo(Base + MiB, 64, 64);
    stencil.pixel_format = vk::Format::eR8Uint;
    stencil.num_bits = 8;
    stencil.UpdateSize();
    const ImageId stencil_id = Cache().FindImage(Desc(stencil), false);
    ImageInfo depth = ColorInfo(Base, 64, 64);
    depth.pixel_format = vk::Format::eD32Sfloat;
    depth.props.is_depth = 1;
    depth.stencil_addr = stencil.guest_address;
    depth.stencil_size = stencil.guest_size;
    const VideoCore::TextureCache::ImageDesc desc = Desc(depth, BindingType::DepthTarget);
    const ImageId depth_id = Cache().FindImage(desc, false);
    Cache().FindDepthTarget(depth_id, desc);
    VideoCore::Image& image = Cache().GetImage(stencil_id);
    EXPECT_EQ(Cache().GetAssociatedDepth(image, vk::Format::eR8Uint), depth_id);
    {
        std::lock_guard lock{Cache().Mutex()};
        Cache().FreeImage(depth_id);
    }
    EXPECT_FALSE(Cache().GetAssociatedDepth(image, vk::Format::eR8Uint).has_value());
    EXPECT_FALSE(image.associated_depth);
}

// Samplers are told apart by the compare flag, and by the border-colour
// buffer only when they read the table border colour.
TEST_F(RolesTest, SamplerKeys) {
    AmdGpu::Sampler plain{};
    AmdGpu::Sampler table{};
    table.raw[3] = 3u << 30;
    const AmdGpu::BorderColorBuffer one{Base >> 8};
    const AmdGpu::BorderColorBuffer two{(Base + 4096) >> 8};
    const vk::Sampler a = Cache().GetSampler(plain, one, false, 0.0f);
    EXPECT_EQ(Cache().GetSampler(plain, two, false, 0.0f), a);
    EXPECT_NE(Cache().GetSampler(plain, one, true, 0.0f), a);
    const vk::Sampler t = Cache().GetSampler(table, one, false, 0.0f);
    EXPECT_NE(Cache().GetSampler(table, two, false, 0.0f), t);
    EXPECT_EQ(Cache().GetSampler(table, one, false, 0.0f), t);
    EXPECT_EQ(Cache().SamplerCount(), 4u);
}

// A texture whose draw was skipped and that the GPU never wrote is reported
// once.
TEST_F(RolesTest, ASkippedTargetSampledUnwrittenIsReportedOnce) {
    const ImageInfo info = ColorInfo(Base + 2 * MiB, 16, 16);
    VideoCore::NoteSkippedTarget(info.guest_address);
    const VideoCore::TextureCache::ImageDesc desc = Desc(info);
    const ImageId id = Cache().FindImage(desc, false);
    ::testing::internal::CaptureStdout();
    Cache().FindTexture(id, desc, nullptr, true);
    Cache().FindTexture(id, desc, nullptr, true);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(CacheTest::Count(out, "sampled but never written (its draw was skipped while "
                                    "shaders compiled)"),
              1u)
        << out;
}

} // namespace

namespace {

using namespace TextureTest;

// 256x256 and 256x128 of one format and layout at one address form a group:
// a GPU write to the larger makes it the writer, and synchronising the
// smaller copies its rows over; a CPU write resets the record.
TEST_F(RolesTest, AliasedImagesFollowTheirWriter) {
    const ImageInfo large = ColorInfo(Base, 256, 256);
    ImageInfo small = ColorInfo(Base, 256, 128);
    ASSERT_TRUE(VideoCore::GetAliasCopyExtent(large, small).has_value());
    const auto large_desc = Desc(large, BindingType::RenderTarget);
    const ImageId large_id = Cache().FindImage(large_desc, false);
    const ImageId small_id = Cache().FindImage(Desc(small), false);
    ASSERT_NE(large_id, small_id);
    EXPECT_NE(Cache().GetImage(small_id).flags.load() & VideoCore::Aliased, 0u);
    ASSERT_TRUE(Cache().FindAlias(Base).has_value());
    EXPECT_EQ(Cache().FindAlias(Base)->members, 2u);

    Cache().FindRenderTarget(large_id, large_desc);
    runtime.ClearImage(&Cache().GetImage(large_id), VideoCore::SubresourceRange{},
                       vk::ClearValue{vk::ClearColorValue{0.0f, 0.0f, 1.0f, 1.0f}});
    EXPECT_EQ(Cache().FindAlias(Base)->writer, large_id);
    Cache().UpdateImage(small_id);
    const std::vector<u8> rows = Contents(small_id);
    const std::vector<u8> source = Contents(large_id);
    ASSERT_EQ(rows.size(), source.size() / 2);
    EXPECT_EQ(std::memcmp(rows.data(), source.data(), rows.size()), 0);
    u32 texel = 0;
    std::memcpy(&texel, rows.data() + rows.size() - 4, 4);
    EXPECT_EQ(texel, 0xFFFF0000u);

    WriteFrom(Base, 1);
    EXPECT_EQ(Cache().FindAlias(Base)->writer, VideoCore::NullImageId);
    {
        std::lock_guard lock{Cache().Mutex()};
        Cache().FreeImage(large_id);
    }
    EXPECT_FALSE(Cache().FindAlias(Base).has_value());
    EXPECT_EQ(Cache().GetImage(small_id).flags.load() & VideoCore::Aliased, 0u);
}

} // namespace
