// Samplers of a stage: S#s no sampler can be made of are logged and bound
// as the zero S#'s sampler (kept as they are when the binding keeps invalid
// samplers, ZARN_NO_SSHARP_REJECT=1), the others as their own.
#include "binding_support.h"
#include "video_core/draw/prep.h"

namespace {

using namespace BindTest;

// Index into regs at which each case stores its border_base before binding.
constexpr u32 TaBcBaseAddr = 0xA020;

TEST_F(BindingTest, InvalidSSharpsAreReplacedByZerosUnlessKept) {
    struct Case {
        const char* what;
        std::array<u32, 4> sharp;
        u32 border_base; // TA_BC_BASE_ADDR: guest address >> 8
        bool valid;
    };
    // The register drops the low 8 address bits, so the table's address is given in units of 256
    // bytes.
    constexpr u32 Border = static_cast<u32>((Base + 0x4000) >> 8);
    // Most cases sit on either side of a limit: max_aniso 4 passes and 5 fails, filter_mode 2
    // passes and 3 fails. The last two share the same S# words, so border_base alone decides
    // whether they are valid.
    const Case cases[] = {
        {"plain", {2 | 2 << 3 | 2 << 6, 0xFFFu << 12, 1u << 20 | 1u << 22, 0}, 0, true},
        {"max_aniso 4", {4u << 9, 0, 0, 0}, 0, true},
        {"max_aniso 5", {5u << 9, 0, 0, 0}, 0, false},
        {"filter_mode 3", {3u << 29, 0, 0, 0}, 0, false},
        {"filter_mode 2", {2u << 29, 0, 0, 0}, 0, true},
        {"mip_filter 3", {0, 0, 3u << 26, 0}, 0, false},
        {"table border without a table", {0, 0, 0, 3u << 30}, 0, false},
        {"table border", {0, 0, 0, 3u << 30}, Border, true},
    };
    std::array<u32, 16> user_data{};
    Shader::Info info;
    // The info keeps a pointer to this array, so copying a case's words into it below changes the
    // S# that the next bind reads.
    info.user_data = user_data.data();
    info.user_data_dwords = 16;
    // Sampler 0 is not a depth sampler and sampler 1 is; the i == 1 argument to GetSampler below
    // relies on this order.
    for (const bool depth : {false, true}) {
        Shader::SamplerResource resource;
        resource.is_depth = depth ? 1 : 0;
        info.samplers.push_back(resource);
    }
    for (const bool keep : {false, true}) {
        Vulkan::DrawBinding::Services services;
        services.keep_invalid_samplers = keep;
        Vulkan::DrawBinding kept{instance,       scheduler,       runtime,
                                 caches.buffers, caches.textures, services};
        Vulkan::DrawBinding& used = keep ? kept : binding;
        for (const Case& c : cases) {
            std::copy(c.sharp.begin(), c.sharp.end(), user_data.begin());
            regs[TaBcBaseAddr] = c.border_base;
            used.image_infos.clear();
            // Starting at 3 and 1 shows what the bind advances: two samplers move binding from 3
            // to 5, while buffer stays at 1.
            Shader::Backend::Bindings bindings{3, 1};
            u32 write_count = 0;
            used.set_writes.assign(2, {});
            CacheTest::LogCapture log;
            used.BindSamplers(info, nullptr, bindings, write_count, regs);
            const std::string text = log.Text();
            EXPECT_EQ(bindings.binding, 5u) << c.what;
            EXPECT_EQ(bindings.buffer, 1u) << c.what;
            ASSERT_EQ(write_count, 2u) << c.what;
            // For max_aniso 5 this is true without keep, so the zero S# is expected; with keep it
            // is false and the case's own words are expected.
            const bool replaced = !c.valid && !keep;
            for (u32 i = 0; i < 2; ++i) {
                const vk::WriteDescriptorSet& write = used.set_writes[i];
                EXPECT_EQ(write.dstBinding, 3 + i) << c.what;
                EXPECT_EQ(write.descriptorType, vk::DescriptorType::eSampler) << c.what;
                AmdGpu::Sampler expected{};
                if (!replaced) {
                    expected.raw = c.sharp;
                }
                // Samplers are compared by handle, so this needs the cache to return the same
                // handle for equal arguments.
                const vk::Sampler wanted = caches.textures.GetSampler(
                    expected, AmdGpu::BorderColorBuffer{c.border_base}, i == 1, 0.0f);
                EXPECT_EQ(write.pImageInfo->sampler, wanted) << c.what << " sampler " << i;
                EXPECT_FALSE(write.pImageInfo->imageView) << c.what;
            }
            // An invalid S# is logged once for each of the two samplers. The capture is created
            // anew per case, so counts do not add up across cases.
            EXPECT_EQ(CacheTest::Count(text, "Rejecting invalid S#"), replaced ? 2u : 0u)
                << c.what << text;
            EXPECT_EQ(CacheTest::Count(text, "fhmox: rejected S#"), replaced ? 2u : 0u)
                << c.what << text;
        }
    }
}

TEST_F(BindingTest, APreparedStagesSSharpsAreBoundInPlaceOfTheGuests) {
    // The guest's S# is point-filtered; the prepared one is bilinear.
    std::array<u32, 16> user_data{};
    Shader::Info info;
    info.user_data = user_data.data();
    info.user_data_dwords = 16;
    info.samplers.emplace_back();
    const AmdGpu::Sampler bilinear{{2 | 2 << 3 | 2 << 6, 0xFFFu << 12, 1u << 20 | 1u << 22, 0}};
    Vulkan::PreparedStage stage{};
    stage.info = &info;
    // The stage borrows bilinear by pointer, so the sampler has to outlive both binds.
    stage.samplers = &bilinear;
    stage.num_samplers = 1;
    // Both passes use the same info and zeroed user data, so the stage argument alone decides
    // which S# is bound.
    for (const bool prepared : {false, true}) {
        binding.image_infos.clear();
        binding.set_writes.assign(1, {});
        Shader::Backend::Bindings bindings{};
        u32 write_count = 0;
        binding.BindSamplers(info, prepared ? &stage : nullptr, bindings, write_count, regs);
        AmdGpu::Sampler expected{};
        if (prepared) expected = bilinear;
        const vk::Sampler wanted =
            caches.textures.GetSampler(expected, AmdGpu::BorderColorBuffer{0}, false, 0.0f);
        EXPECT_EQ(binding.set_writes[0].pImageInfo->sampler, wanted) << prepared;
    }
}

} // namespace
