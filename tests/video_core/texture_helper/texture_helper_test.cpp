// Binding with the texture-bind helper against binding on the recording
// thread alone, on the device over the real caches: for each kind of texture
// both roads write the same descriptors and draw the same pixels, and the
// helper really bound the images once their entries were resolved.
#include <cstring>
#include <string>
#include <vector>

#include "../texture_cache/descriptor_builders.h"
#include "binding_support.h"
#include "video_core/renderer_vulkan/vk_runtime.h"

namespace {

using namespace BindTest;
using AmdGpu::ImageType;

constexpr u64 TextureAddress = Base + 0x10000;
constexpr u64 TextureBytes = 0x20000;

// The pixel shader's T# at user data 0 and S# (zeros: point sampling) at 8.
std::array<u32, 16> TextureUserData(const AmdGpu::Image& sharp) {
    std::array<u32, 16> data{};
    for (u32 i = 0; i < 8; ++i) {
        data[i] = sharp.raw[i];
    }
    return data;
}

// Binds with `binding`, draws the corners triangle into a fresh target and
// reads it back.
std::vector<u8> BindAndDraw(DrawSetup& setup, Vulkan::DrawBinding& binding,
                            const Vulkan::GraphicsPipeline& pipeline,
                            std::vector<vk::WriteDescriptorSet>* writes = nullptr) {
    PipelineTest::Target target{setup.instance, vk::Format::eR8G8B8A8Unorm, DrawSetup::Size,
                                DrawSetup::Size};
    EXPECT_TRUE(binding.BindResources(&pipeline, setup.draw.regs));
    if (writes != nullptr) {
        *writes = binding.set_writes;
    }
    if (binding.barrier_needed) {
        setup.runtime.FlushBarriers();
    }
    const vk::CommandBuffer cmd = setup.draw.scheduler.CommandBuffer();
    target.BeginRendering(cmd, {0.0f, 0.0f, 0.0f, 0.0f});
    PipelineTest::SetDrawState(cmd, DrawSetup::Size, DrawSetup::Size);
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.Handle());
    pipeline.BindResources(binding.set_writes, binding.push_data);
    binding.EmitVertexBuffers();
    cmd.draw(3, 1, 0, 0);
    target.EndRendering(cmd);
    binding.ResetBindings(false);
    setup.draw.scheduler.Finish();
    return target.Read();
}

void ExpectSameWrites(const std::vector<vk::WriteDescriptorSet>& inline_writes,
                      const std::vector<vk::WriteDescriptorSet>& helper_writes) {
    ASSERT_EQ(inline_writes.size(), helper_writes.size());
    for (std::size_t i = 0; i < inline_writes.size(); ++i) {
        SCOPED_TRACE(i);
        const vk::WriteDescriptorSet& a = inline_writes[i];
        const vk::WriteDescriptorSet& b = helper_writes[i];
        EXPECT_EQ(a.dstBinding, b.dstBinding);
        EXPECT_EQ(a.descriptorType, b.descriptorType);
        EXPECT_EQ(a.descriptorCount, b.descriptorCount);
        ASSERT_EQ(a.pImageInfo == nullptr, b.pImageInfo == nullptr);
        ASSERT_EQ(a.pBufferInfo == nullptr, b.pBufferInfo == nullptr);
        if (a.pImageInfo != nullptr) {
            EXPECT_EQ(a.pImageInfo->imageView, b.pImageInfo->imageView);
            EXPECT_EQ(a.pImageInfo->imageLayout, b.pImageInfo->imageLayout);
            EXPECT_EQ(a.pImageInfo->sampler, b.pImageInfo->sampler);
        }
        if (a.pBufferInfo != nullptr) {
            EXPECT_EQ(a.pBufferInfo->buffer, b.pBufferInfo->buffer);
            EXPECT_EQ(a.pBufferInfo->offset, b.pBufferInfo->offset);
            EXPECT_EQ(a.pBufferInfo->range, b.pBufferInfo->range);
        }
    }
}

struct Case {
    const char* name;
    const char* ps;
    AmdGpu::Image sharp;
    // The image is cleared on the GPU before the compared draws, as a
    // previous draw's target would be.
    bool gpu_written;
};

// Every T# an 8x8 linear RGBA8 surface at TextureAddress.
TestDescriptors::TSharp Surface() {
    return TestDescriptors::Texture2D(8, 8).Address(TextureAddress);
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases{
        {"Plain", "ps_sample", Surface(), false},
        {"MipChain", "ps_sample", Surface().Levels(0, 3), false},
        {"Cube", "ps_sample_layer", Surface().Type(ImageType::Cube).Layers(0, 5), false},
        {"Array", "ps_sample_layer",
         Surface().Type(ImageType::Color2DArray).Extent(8, 8, 4).Layers(0, 3), false},
        {"WrittenByTheGpu", "ps_sample", Surface(), true},
    };
    return cases;
}

constexpr std::array<f32, 4> ClearColor{0.0f, 1.0f, 0.0f, 1.0f};

TEST(TextureHelper, BindsTheSameDescriptorsAndPixelsAsTheRecordingThread) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        DrawSetup setup{"vs_corners", c.ps};
        // Every texel tells its offset apart: layers, faces and levels differ.
        for (u64 i = 0; i < TextureBytes; i += 4) {
            const u32 texel = 0xFF000000u | static_cast<u32>((i * 0x9E3779B1u) >> 8);
            std::memcpy(setup.guest.Bytes(TextureAddress - Base + i), &texel, 4);
        }
        setup.SetUserData(DrawSetup::PsPgmLo, TextureUserData(c.sharp), 12);
        Vulkan::GraphicsPipeline* pipeline = setup.Lookup();
        ASSERT_NE(pipeline, nullptr);
        Vulkan::DrawBinding helped{
            setup.instance,        setup.draw.scheduler,
            setup.runtime,         setup.caches.buffers,
            setup.caches.textures, Vulkan::DrawBindingServices{.texture_helper = true}};
        setup.runtime.SetPreBarrierHook(&Vulkan::DrawBinding::JoinBindHelper, &helped);
        ASSERT_TRUE(helped.HelperEligible(*pipeline));
        EXPECT_FALSE(setup.binding.HelperEligible(*pipeline)) << "no helper, no helper binds";

        // The first binds resolve the entries: the helper finds nothing it
        // may bind yet.
        BindAndDraw(setup, setup.binding, *pipeline);
        BindAndDraw(setup, helped, *pipeline);
        EXPECT_EQ(helped.serial_binds, 1u);
        if (c.gpu_written) {
            const VideoCore::ImageId id =
                setup.caches.textures.FindImageFromRange(TextureAddress, 256, false);
            ASSERT_NE(id, VideoCore::NullImageId);
            VideoCore::Image& image = setup.caches.textures.GetImage(id);
            vk::ClearValue clear{};
            clear.color.float32 = ClearColor;
            setup.runtime.ClearImage(&image, VideoCore::SubresourceRange{{}, image.info.resources},
                                     clear);
            setup.runtime.FlushBarriers();
            setup.draw.scheduler.Finish();
        }

        std::vector<vk::WriteDescriptorSet> inline_writes;
        std::vector<vk::WriteDescriptorSet> helper_writes;
        const std::vector<u8> inline_pixels =
            BindAndDraw(setup, setup.binding, *pipeline, &inline_writes);
        const std::vector<u8> helper_pixels = BindAndDraw(setup, helped, *pipeline, &helper_writes);
        EXPECT_EQ(helped.parallel_binds, 1u);
        ExpectSameWrites(inline_writes, helper_writes);
        EXPECT_EQ(inline_pixels, helper_pixels);
        EXPECT_NE(DrawSetup::Texel(helper_pixels, 40, 24), (std::array<u8, 4>{0, 0, 0, 0}));
        if (c.gpu_written) {
            EXPECT_EQ(DrawSetup::Texel(helper_pixels, 40, 24),
                      (std::array<u8, 4>{0, 0xFF, 0, 0xFF}));
        }
        setup.runtime.SetPreBarrierHook(nullptr, nullptr);
    }
}

} // namespace
