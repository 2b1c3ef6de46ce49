// How many bindings of set 0 a stage's resources take.
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/info.h"
#include "shader_recompiler/specialization.h"
#include "video_core/draw/pipelines/binding.h"
#include "video_core/draw/pipelines/shader_program.h"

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

// Every place that counts an image bound per mip level agrees, a T# whose
// last level lies below its base counting one: the permutation key, the
// counts a permutation keeps for its layout, the advance past a found
// permutation and the advance from the live T#.
TEST(BindingCount, PerLevelCountsAgreeEverywhere) {
    for (const auto& [base, last, count] :
         {std::tuple{2u, 5u, 4u}, {5u, 2u, 1u}, {15u, 0u, 1u}, {0u, 15u, 16u}}) {
        SCOPED_TRACE(fmt::format("levels {}..{}", base, last));
        std::array<u32, 8> words = ImageWords(base, last);
        words[0] = 0x100; // an image the key describes: it has an address
        Shader::Info info;
        info.user_data = words.data();
        info.user_data_dwords = 8;
        Shader::ImageResource image{};
        image.mip_storage = 1;
        info.images.push_back(image);
        const Shader::StageSpecialization spec{info, {}, {}, {}};
        ASSERT_EQ(spec.images.size(), 1u);
        EXPECT_EQ(spec.images[0].num_mips, count);
        const Vulkan::ImageBindingCounts counts = Vulkan::CountImageBindings(spec);
        ASSERT_EQ(counts.size(), 1u);
        EXPECT_EQ(counts[0], count);
        Shader::Backend::Bindings kept{};
        Shader::Backend::Bindings live{};
        Vulkan::AdvancePastStage(info, counts, kept);
        Vulkan::AdvanceBindings(live, info);
        EXPECT_EQ(kept.binding, count);
        EXPECT_EQ(live.binding, count);
    }
}

} // namespace
