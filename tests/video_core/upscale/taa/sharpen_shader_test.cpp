// The sharpening shader on small float images: what it must leave alone and
// how an edge responds to the strength.
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "host_shaders/taa_sharpen_comp.h"
#include "host_shaders/taa_sharpen_ldr_comp.h"
#include "pass_images.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/shader_util.h"

namespace {

using PassTest::Image;
using PassTest::Texel;

// Runs the sharpening compute shaders on a 16 by 8 image and checks the texels that come back.
// Each run builds its pipeline anew, uploads the input as 32-bit floats, dispatches once and reads
// the output image, so runs share nothing but the device. One test checks inputs that have to pass
// through apart from clamping and alpha; the other checks that the contrast across a vertical edge
// rises with each larger strength while distant texels hold still.
constexpr u32 Width = 16;
constexpr u32 Height = 8;

struct SharpenShaderTest : ::testing::Test {
    // One pass of the shader from a float image into the output format.
    std::vector<Texel> Sharpen(std::span<const u32> code, vk::Format format,
                               const std::vector<Texel>& input, float strength) {
        const vk::Device device = instance.GetDevice();
        const std::array<vk::DescriptorSetLayoutBinding, 2> bindings{{
            {0, vk::DescriptorType::eStorageImage, 1, vk::ShaderStageFlagBits::eCompute},
            {1, vk::DescriptorType::eStorageImage, 1, vk::ShaderStageFlagBits::eCompute},
        }};
        // Push descriptors are recorded straight into the command buffer, so no descriptor pool or
        // allocated set is needed.
        const vk::UniqueDescriptorSetLayout set =
            Vulkan::Check(device.createDescriptorSetLayoutUnique(
                {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
        // Four bytes: the strength is the one float the shader receives this way.
        const vk::PushConstantRange push{vk::ShaderStageFlagBits::eCompute, 0, 4};
        const vk::DescriptorSetLayout layouts[] = {*set};
        const vk::UniquePipelineLayout layout =
            Vulkan::Check(device.createPipelineLayoutUnique({{}, layouts, push}));
        const vk::ShaderModule module = Vulkan::CompileSPV(code, device);
        const vk::UniquePipeline pipeline = Vulkan::Check(device.createComputePipelineUnique(
            {}, {{}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, *layout}));
        // A module is needed only while the pipeline is being created, and this plain handle has
        // no owner to destroy it later.
        device.destroyShaderModule(module);

        Image source{instance, vk::Format::eR32G32B32A32Sfloat, Width, Height};
        Image result{instance, format, Width, Height};
        source.Upload(input);
        VkTest::RunOnce(instance, [&](vk::CommandBuffer cmd) {
            // The result is never uploaded to, so it needs its own move into the general layout,
            // which both the storage write and the later Read() expect.
            result.Barrier(cmd, vk::ImageLayout::eUndefined);
            const vk::DescriptorImageInfo in{{}, source.view, vk::ImageLayout::eGeneral};
            const vk::DescriptorImageInfo out{{}, result.view, vk::ImageLayout::eGeneral};
            const std::array<vk::WriteDescriptorSet, 2> writes{{
                {{}, 0, 0, 1, vk::DescriptorType::eStorageImage, &in},
                {{}, 1, 0, 1, vk::DescriptorType::eStorageImage, &out},
            }};
            cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline);
            cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *layout, 0, writes);
            cmd.pushConstants(*layout, vk::ShaderStageFlagBits::eCompute, 0, 4, &strength);
            // Rounds up to whole groups of 8 by 8 texels: (16 + 7) / 8 = 2 across and (8 + 7) / 8
            // = 1 down.
            cmd.dispatch((Width + 7) / 8, (Height + 7) / 8, 1);
        });
        return result.Read();
    }

    std::vector<Texel> Hdr(const std::vector<Texel>& input, float strength) {
        return Sharpen(HostShaders::TAA_SHARPEN_COMP, vk::Format::eR16G16B16A16Sfloat, input,
                       strength);
    }

    Vulkan::Instance& instance = VkTest::Device();
};

// A vertical edge between columns 7 and 8, `dark` left of it.
std::vector<Texel> Step(float dark, float bright) {
    // Columns 0 to 7 get `dark` and 8 to 15 `bright`. Alpha is 0.5 so that an alpha of 1 in the
    // output can only come from the shader.
    std::vector<Texel> texels(Width * Height);
    for (u32 y = 0; y < Height; ++y) {
        for (u32 x = 0; x < Width; ++x) {
            const float v = x < Width / 2 ? dark : bright;
            texels[y * Width + x] = {v, v, v, 0.5f};
        }
    }
    return texels;
}

// Green of column 8 minus green of column 7 in row 4, the two texels that touch the edge of Step;
// positive when the right side is brighter.
float Contrast(const std::vector<Texel>& texels) {
    const u32 row = Height / 2;
    return texels[row * Width + Width / 2][1] - texels[row * Width + Width / 2 - 1][1];
}

TEST_F(SharpenShaderTest, StrengthZeroAndFlatInputPassUnchanged) {
    // Noise the shader would otherwise sharpen, with a negative channel that
    // it raises to 0 and alpha that it writes as 1.
    std::vector<Texel> noise(Width * Height);
    for (u32 i = 0; i < noise.size(); ++i) {
        // The values run from 0 to 10 / 8 = 1.25, so some lie above 1. Neighbours differ clearly:
        // i = 0, 1, 2, 3 give 0, 0.5, 1 and 0.125.
        const float v = static_cast<float>((i * 37) % 11) / 8.0f;
        noise[i] = {v, 1.0f - v * 0.5f, (i % 3) == 0 ? -0.25f : 0.75f, 0.2f};
    }
    const struct {
        const char* what;
        std::vector<Texel> input;
        float strength;
    } cases[] = {
        {"strength 0", noise, 0.0f},
        {"negative strength", noise, -1.0f},
        {"flat at 0.3", std::vector<Texel>(Width * Height, Texel{0.3f, 0.3f, 0.3f, 0.3f}), 1.0f},
        // The range test scales with the brightest channel.
        {"flat HDR within 1e-6 of its scale", Step(100.0f, 100.00005f), 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Texel> out = Hdr(c.input, c.strength);
        for (u32 i = 0; i < out.size(); ++i) {
            for (u32 ch = 0; ch < 3; ++ch) {
                const float want = std::max(c.input[i][ch], 0.0f);
                // The relative part covers rounding to 16-bit floats, which is at most about 1 /
                // 2048 of a normal value; the constant keeps a tolerance where the expected value
                // is 0. At 100 the allowance is about 0.196.
                ASSERT_NEAR(out[i][ch], want, want / 512.0f + 1e-3f) << "texel " << i;
            }
            ASSERT_EQ(out[i][3], 1.0f);
        }
    }
}

TEST_F(SharpenShaderTest, AStepEdgeGainsContrastAsStrengthGrows) {
    for (const auto& [dark, bright] : {std::pair{0.2f, 0.6f}, std::pair{0.05f, 0.9f}}) {
        SCOPED_TRACE(bright);
        const std::vector<Texel> input = Step(dark, bright);
        // Strength 0 gives the baseline, which must already equal the input step (0.4 for the
        // first pair) or the comparisons below would start from a wrong value.
        float previous = Contrast(Hdr(input, 0.0f));
        EXPECT_NEAR(previous, bright - dark, (bright - dark) / 256.0f);
        for (const float strength : {0.25f, 0.5f, 1.0f, 1.5f, 2.0f}) {
            const std::vector<Texel> out = Hdr(input, strength);
            const float contrast = Contrast(out);
            // Compared with the previous strength, not with the baseline, so a response that
            // levels off before 2.0 fails too.
            EXPECT_GT(contrast, previous + 1e-3f) << "strength " << strength;
            previous = contrast;
            // Kept within [0, 1], and the flat regions away from the edge
            // stay as they were.
            for (const Texel& t : out) {
                EXPECT_GE(t[1], 0.0f);
                EXPECT_LE(t[1], 1.0f);
            }
            // Columns 1 and 14 of row 4 are each six columns from the nearest texel touching the
            // edge.
            EXPECT_NEAR(out[Height / 2 * Width + 1][1], dark, dark / 256.0f);
            EXPECT_NEAR(out[Height / 2 * Width + Width - 2][1], bright, bright / 256.0f);
        }
    }
    // The 8-bit variant sharpens the same edge.
    const std::vector<Texel> ldr = Sharpen(HostShaders::TAA_SHARPEN_LDR_COMP,
                                           vk::Format::eR8G8B8A8Unorm, Step(0.2f, 0.6f), 1.0f);
    // The inputs 0.2 and 0.6 are exactly 51 and 153 of 255, a step of 0.4. Demanding two more
    // 8-bit steps keeps rounding of the two outputs, half a step each, from passing as sharpening.
    EXPECT_GT(Contrast(ldr), 0.4f + 2.0f / 255.0f);
}

} // namespace
