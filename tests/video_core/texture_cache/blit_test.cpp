/*
 * Runs the runtime's colour-to-depth and sample-count copies on a real device and compares each
 * sample with a known float pattern. The pattern goes in through a mapped staging buffer, the copy
 * under test runs, and a compute shader writes the samples to a buffer the host can read. Work is
 * only recorded until the scheduler finishes, so the helpers finish before they read or free such
 * a buffer. The helper's pipeline counts show that repeated copies reuse what was built.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "../vulkan/vk_test_device.h"
#include "compute_reader.h"
#include "host_shaders/read_ms_comp.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/texture_cache/blit_helper.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/runtime.h"

namespace {

using VideoCore::Buffer;
using VideoCore::Image;
using VideoCore::ImageInfo;
using VideoCore::ImageViewInfo;
using VideoCore::MemoryType;
using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;

constexpr u32 Size = 4;

// The pitch equals the width, so rows carry no padding. Colour and depth get different guest
// addresses, so a test can hold one of each without the two sharing one.
ImageInfo Describe(vk::Format format, u32 samples, bool depth = false) {
    ImageInfo info;
    info.pixel_format = format;
    info.size = {Size, Size, 1};
    info.pitch = Size;
    info.num_samples = samples;
    info.num_bits = 128;
    info.props.is_depth = depth;
    info.guest_address = depth ? 0x20000 : 0x10000;
    return info;
}

struct BlitFixture : ::testing::Test {
    Vulkan::Instance& instance = VkTest::Device();
    // Declared before the runtime, which takes it by reference: members go in reverse order, so
    // the scheduler outlasts the runtime.
    Vulkan::Scheduler scheduler{instance, true, VkTest::Road()};
    Vulkan::Runtime runtime{instance, scheduler};
    Common::SlotVector<VideoCore::ImageView> views{Common::SlotVectorHeap{64}};
    VideoCore::BlitHelper* blits = nullptr;

    BlitFixture() {
        auto helper = std::make_unique<VideoCore::BlitHelper>(instance, scheduler);
        // Taken before the move hands ownership to the runtime; the fixture keeps it just to read
        // the pipeline counts.
        blits = helper.get();
        runtime.ReplaceBlitHelper(std::move(helper));
    }
    // This body runs before the members are destroyed, so pending GPU work ends while the runtime
    // and views still exist.
    ~BlitFixture() override { scheduler.Finish(); }

    std::unique_ptr<Image> Make(const ImageInfo& info) {
        return std::make_unique<Image>(instance, &runtime, &views, info);
    }

    // Texel (x, y) of the pattern: four distinct floats in [0, 1), exact in
    // every format used.
    static std::array<float, 4> Texel(u32 x, u32 y) {
        // Neighbouring texels are 4/128 apart, so no value repeats in the image: (0, 0) holds
        // 1/128 to 4/128, (1, 0) holds 5/128 to 8/128, and (3, 3) ends at 64/128.
        const float base = float(y * Size + x) / 32.0f;
        return {base + 1.0f / 128, base + 2.0f / 128, base + 3.0f / 128, base + 4.0f / 128};
    }

    void UploadPattern(Image& image) {
        Buffer staging{instance, 0, Size * Size * 16, MemoryType::HostUncached};
        for (u32 y = 0; y < Size; ++y) {
            for (u32 x = 0; x < Size; ++x) {
                const auto texel = Texel(x, y);
                std::memcpy(staging.Mapped().data() + (y * Size + x) * 16, texel.data(), 16);
            }
        }
        const vk::BufferImageCopy copy{
            0,  0,
            0,  vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, 0, 0, 1},
            {}, vk::Extent3D{Size, Size, 1}};
        runtime.UploadImage(&image, &staging, {&copy, 1});
        // The staging buffer is a local, so the copy must complete before it goes out of scope.
        scheduler.Finish();
    }

    // Every sample of the current backing, as (pixel, sample) vec4s.
    std::vector<std::array<float, 4>> ReadSamples(Image& image, vk::Format view_format) {
        ImageViewInfo view_info{};
        view_info.format = view_format;
        view_info.type = AmdGpu::ImageType::Color2DMsaa;
        const vk::ImageView view = image.FindView(view_info, false).Handle();
        // The flag's value is the count itself (e4 is 4). It is the count the Vulkan image has,
        // not the one asked for, so 4 samples give 4 * 4 * 4 * 16 = 1024 bytes.
        const u32 samples = static_cast<u32>(image.backing->VkSamples());
        const u64 bytes = u64{Size} * Size * samples * 16;
        Buffer out{instance, 0, bytes, MemoryType::HostCached, "samples"};
        if (runtime.Transit(&image, vk::ImageLayout::eShaderReadOnlyOptimal, Stage::eComputeShader,
                            Access::eShaderRead)) {
            runtime.FlushBarriers();
        }
        TestGpu::ComputeReader reader{instance, HostShaders::READ_MS_COMP,
                                      vk::DescriptorType::eSampledImage};
        reader.Record(scheduler, view, {}, out.Handle(), bytes, 1, 1);
        // Both the reader and the buffer are used by the recorded dispatch, so it has to complete
        // before the bytes are read and before either is destroyed.
        scheduler.Finish();
        std::vector<std::array<float, 4>> texels(Size * Size * samples);
        std::memcpy(texels.data(), out.Mapped().data(), bytes);
        return texels;
    }
};

// Sample i of each depth pixel takes component i of the colour texel.
TEST_F(BlitFixture, ColourIntoFourSampleDepth) {
    const auto color = Make(Describe(vk::Format::eR32G32B32A32Sfloat, 1));
    const auto depth = Make(Describe(vk::Format::eD32Sfloat, 4, true));
    UploadPattern(*color);
    // The second round repeats the same copy, so a pipeline count of 1 afterwards means it was
    // reused.
    for (u32 round = 0; round < 2; ++round) {
        runtime.CopyColorAndDepth(color.get(), depth.get());
    }
    EXPECT_EQ(blits->DepthPipelineCount(), 1u);
    const auto samples = ReadSamples(*depth, vk::Format::eD32Sfloat);
    ASSERT_EQ(samples.size(), Size * Size * 4u);
    for (u32 pixel = 0; pixel < Size * Size; ++pixel) {
        const auto texel = Texel(pixel % Size, pixel / Size);
        for (u32 s = 0; s < 4; ++s) {
            // Pixel 5 is texel (1, 1) with base 20/128, so its sample 2 must read exactly 23/128.
            EXPECT_EQ(samples[pixel * 4 + s][0], texel[s]) << "pixel " << pixel << " sample " << s;
        }
    }
}

// 1 -> 4 samples draws the texel into every sample; asking for 8 on a device
// with at most 4 copies 4 -> 4 (from a multisampled source) exactly.
TEST_F(BlitFixture, CopiesBetweenSampleCounts) {
    const auto image = Make(Describe(vk::Format::eR32G32B32A32Sfloat, 1));
    UploadPattern(*image);
    runtime.SetBackingSamples(image.get(), 4, true);
    ASSERT_EQ(image->backing->VkSamples(), vk::SampleCountFlagBits::e4);
    const auto four = ReadSamples(*image, vk::Format::eR32G32B32A32Sfloat);
    runtime.SetBackingSamples(image.get(), 8, true);
    ASSERT_EQ(image->backing->num_samples, 8u);
    ASSERT_EQ(image->backing->VkSamples(), vk::SampleCountFlagBits::e4);
    const auto copied = ReadSamples(*image, vk::Format::eR32G32B32A32Sfloat);
    for (u32 pixel = 0; pixel < Size * Size; ++pixel) {
        for (u32 s = 0; s < 4; ++s) {
            EXPECT_EQ(four[pixel * 4 + s], Texel(pixel % Size, pixel / Size)) << pixel;
            EXPECT_EQ(copied[pixel * 4 + s], four[pixel * 4 + s]) << pixel;
        }
    }
    EXPECT_EQ(blits->CopyPipelineCount(), 2u) << "single- and multisampled sources";

    // The same keys again build nothing.
    const auto other = Make(Describe(vk::Format::eR32G32B32A32Sfloat, 1));
    // No pattern is uploaded, as just the pipeline count is checked from here on.
    runtime.SetBackingSamples(other.get(), 4, true);
    runtime.SetBackingSamples(other.get(), 8, true);
    EXPECT_EQ(blits->CopyPipelineCount(), 2u);
    scheduler.Finish();
}

TEST_F(BlitFixture, BlitsLeaveTheDynamicStateDirty) {
    const auto image = Make(Describe(vk::Format::eR32G32B32A32Sfloat, 1));
    Vulkan::DynamicState& state = scheduler.GetDynamicState();
    // Without clearing some entries first, the check after the blit could pass on state that was
    // dirty all along.
    state.ClearDirty(Vulkan::DynamicState::Entry::Viewports);
    state.ClearDirty(Vulkan::DynamicState::Entry::Scissors);
    runtime.SetBackingSamples(image.get(), 4, true);
    EXPECT_TRUE(state.AllDirty());
    // Cleared again so that the last check depends on Finish alone: Vulkan's dynamic state does
    // not carry over to a new command buffer.
    state.ClearDirty(Vulkan::DynamicState::Entry::CullMode);
    scheduler.Finish();
    EXPECT_TRUE(state.AllDirty()) << "a new command buffer";
}

} // namespace
