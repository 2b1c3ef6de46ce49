// How many bindings of set 0 a stage's resources take.
#include <gtest/gtest.h>

#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/vk_pipeline_binding.h"

namespace {

// A 2D 8_8_8_8 T# over mip levels base to last.
std::array<u32, 8> ImageWords(u32 base, u32 last) {
    std::array<u32, 8> words{};
    words[1] = 10u << 20;
    words[3] = 4u | (5u << 3) | (6u << 6) | (7u << 9) | (base << 12) | (last << 16) | (8u << 20) |
               (9u << 28);
    return words;
}

TEST(BindingCount, ImagesBoundPerMipLevel) {
    struct Case {
        u32 base;
        u32 last;
        u16 per_level;
        u32 count;
    };
    for (const Case c :
         {Case{2, 5, 1, 4}, Case{2, 5, 0, 1}, Case{0, 15, 1, 16}, Case{5, 2, 1, 1}}) {
        Shader::ImageResource image{};
        image.mip_storage = c.per_level;
        const AmdGpu::Image sharp{ImageWords(c.base, c.last)};
        EXPECT_EQ(Vulkan::ImageBindingCount(image, sharp), c.count) << c.base << ".." << c.last;
    }
}

TEST(BindingCount, AStageAdvancesAsItsEmissionDoes) {
    // One buffer, one image per mip level over levels 2 to 5, one sampler.
    const std::array<u32, 8> words = ImageWords(2, 5);
    Shader::Info info;
    info.user_data = words.data();
    info.user_data_dwords = 8;
    info.buffers.push_back({});
    Shader::ImageResource image{};
    image.mip_storage = 1;
    info.images.push_back(image);
    info.samplers.push_back({});
    ASSERT_EQ(info.images[0].GetSharp(info).LastLevel(), 5u);
    Shader::Backend::Bindings bindings{.binding = 3, .buffer = 1};
    Vulkan::AdvanceBindings(bindings, info);
    EXPECT_EQ(bindings.binding, 3u + 1 + 4 + 1);
    EXPECT_EQ(bindings.buffer, 2u);
}

} // namespace
