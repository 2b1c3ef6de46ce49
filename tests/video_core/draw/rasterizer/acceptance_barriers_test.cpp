// Thousands of image transitions or copy regions between two flushes: the
// recorded commands keep their arrays in record chunks of fixed size, which
// once ended the process past about 1,300 barriers.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/buffer_cache/buffer.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/image.h"
#include "vk_test_device.h"

namespace {

using VideoCore::Image;
using VideoCore::ImageInfo;
using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;

ImageInfo SmallColour(u32 size) {
    ImageInfo info;
    info.pixel_format = vk::Format::eR8G8B8A8Unorm;
    info.type = AmdGpu::ImageType::Color2D;
    info.resources = {1, 1};
    info.size = {size, size, 1};
    info.num_samples = 1;
    info.pitch = size;
    info.mips_layout[0].pitch = static_cast<u16>(size);
    return info;
}

struct ManyBarriers : ::testing::Test {
    Vulkan::Instance& instance = VkTest::Device();
    // The recorder on: commands and their arrays go through record chunks.
    Vulkan::Scheduler scheduler{instance, true, VkTest::Road()};
    Vulkan::Runtime runtime{instance, scheduler};

    ~ManyBarriers() override { scheduler.Finish(); }
};

TEST_F(ManyBarriers, RepeatedWritingTransitionsOfOneImageQueueOneBarrier) {
    Image image{instance, SmallColour(16)};
    struct Step {
        Layout layout;
        vk::PipelineStageFlags2 stage;
        vk::AccessFlags2 access;
    };
    // Writers in the same layout, and a switch between two layouts.
    const Step steps[][2] = {
        {{Layout::eGeneral, Stage::eComputeShader, Access::eShaderWrite},
         {Layout::eGeneral, Stage::eComputeShader, Access::eShaderWrite}},
        {{Layout::eColorAttachmentOptimal, Stage::eColorAttachmentOutput,
          Access::eColorAttachmentWrite},
         {Layout::eTransferDstOptimal, Stage::eCopy, Access::eTransferWrite}},
    };
    for (const auto& pair : steps) {
        for (int i = 0; i < 3000; ++i) {
            const Step& step = pair[i % 2];
            runtime.Transit(&image, step.layout, step.stage, step.access);
        }
        EXPECT_EQ(runtime.QueuedImageBarriers(), 1u);
        runtime.FlushBarriers();
        EXPECT_EQ(runtime.QueuedImageBarriers(), 0u);
    }
    scheduler.Finish();
    EXPECT_EQ(image.backing->last_state.layout, Layout::eTransferDstOptimal);
}

TEST_F(ManyBarriers, ThousandsOfImagesAndRegionsRecordInPieces) {
    constexpr u32 Images = 3000;
    std::vector<std::unique_ptr<Image>> images;
    for (u32 i = 0; i < Images; ++i) {
        images.push_back(std::make_unique<Image>(instance, SmallColour(4)));
        runtime.Transit(images.back().get(), Layout::eTransferDstOptimal, Stage::eCopy,
                        Access::eTransferWrite);
    }
    EXPECT_EQ(runtime.QueuedImageBarriers(), Images);
    runtime.FlushBarriers();

    // One region per texel of a 64x64 image, each from its own word, then
    // the image read back in one region: every texel where its region put it.
    constexpr u32 Size = 64;
    Image target{instance, SmallColour(Size)};
    VideoCore::Buffer source{instance, 0, Size * Size * 4, VideoCore::MemoryType::HostUncached};
    std::vector<u32> words(Size * Size);
    std::vector<vk::BufferImageCopy> regions;
    for (u32 i = 0; i < Size * Size; ++i) {
        words[i] = 0x01000000u * (i & 0xFF) + i;
        const u32 texel = Size * Size - 1 - i;
        regions.push_back(
            vk::BufferImageCopy{4 * i,
                                0,
                                0,
                                {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                {static_cast<s32>(texel % Size), static_cast<s32>(texel / Size), 0},
                                {1, 1, 1}});
    }
    std::memcpy(source.Mapped().data(), words.data(), words.size() * 4);
    runtime.UploadImage(&target, &source, regions);
    VideoCore::Buffer readback{instance, 0, Size * Size * 4, VideoCore::MemoryType::HostCached};
    const vk::BufferImageCopy whole{
        0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {Size, Size, 1}};
    runtime.DownloadImage(&target, &readback, {&whole, 1});
    runtime.FlushBarriers();
    scheduler.Finish();
    std::vector<u32> texels(Size * Size);
    std::memcpy(texels.data(), readback.Mapped().data(), texels.size() * 4);
    for (u32 i = 0; i < Size * Size; ++i) {
        ASSERT_EQ(texels[Size * Size - 1 - i], words[i]) << i;
    }
}

} // namespace
