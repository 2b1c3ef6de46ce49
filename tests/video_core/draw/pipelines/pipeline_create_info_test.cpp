// What the pipelines hand the driver for device capabilities this device
// lacks, read through the build caps' inspectors in place of the driver;
// paths the device can take but does not by default are built on it too.
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline_test_support.h"
#include "spirv_test_support.h"
#include "video_core/draw/pipelines/device_profile.h"
#include "video_core/draw/pipelines/compute_pipeline.h"
#include "video_core/draw/pipelines/graphics_pipeline.h"
#include "video_core/vulkan/resource_pool.h"
#include "video_core/draw/pipelines/shader_program.h"
#include "key_test_support.h"
#include "vk_test_device.h"

namespace {

using PipelineTest::CacheDraw;

// These tests hook the inspectors carried in PipelineBuildCaps, copy what a create info holds
// while its pointers are valid, and compare the copies with expectations. Build runs one cache
// draw under changed caps and returns a Seen; an inspector returning false leaves the pipeline
// object without a handle, which is how create infos the device may not support are still
// examined. The last two tests construct GraphicsPipeline directly from pieces of a finished cache
// lookup, first as a draw does and then from the serialization record, and compare both results.
// Inspectors and lambdas capture locals by reference, so those locals must outlive the builds.
const void* Find(const void* chain, vk::StructureType type) {
    // Vulkan's extensible structures begin with sType and pNext, so the chain can be walked
    // without knowing the concrete types. An empty chain falls straight through to the null
    // result, which Read relies on when there is no rendering info.
    for (auto* at = static_cast<const VkBaseInStructure*>(chain); at != nullptr; at = at->pNext) {
        if (static_cast<vk::StructureType>(at->sType) == type) return at;
    }
    return nullptr;
}

// The subgroup size a stage requires, 0 for none.
u32 RequiredSubgroupSize(const vk::PipelineShaderStageCreateInfo& stage) {
    // The cast from an untyped pointer holds because Find returned only a structure whose sType
    // matches.
    const auto* size = static_cast<const vk::PipelineShaderStageRequiredSubgroupSizeCreateInfo*>(
        Find(stage.pNext, vk::StructureType::ePipelineShaderStageRequiredSubgroupSizeCreateInfo));
    return size != nullptr ? size->requiredSubgroupSize : 0;
}

// A graphics create info's facts, copied while its pointers live.
struct Seen {
    // Kept in create-info order; the rebuild test compares whole vectors, so order counts as well
    // as content.
    std::vector<vk::DynamicState> dynamic;
    bool vertex_input = false;
    // True only when the state is present and equals a default-constructed one, so an absent state
    // and a non-zero state both read false.
    bool zero_depth_stencil = false;
    // One entry for each stage in pStages order, zeros included, so its size doubles as the stage
    // count.
    std::vector<u32> subgroup_sizes;
    bool sample_counts = false;
    std::vector<vk::SampleCountFlagBits> color_samples;
    vk::SampleCountFlagBits rasterization_samples{};
    u32 patch_control_points = 0;

    bool Has(vk::DynamicState state) const {
        return std::find(dynamic.begin(), dynamic.end(), state) != dynamic.end();
    }
};

Seen Read(const vk::GraphicsPipelineCreateInfo& info) {
    Seen seen;
    // The dynamic, multisample and tessellation states are dereferenced directly, so Read needs a
    // create info that carries all three. Only the vertex input and depth-stencil pointers may be
    // null here.
    seen.dynamic.assign(info.pDynamicState->pDynamicStates,
                        info.pDynamicState->pDynamicStates + info.pDynamicState->dynamicStateCount);
    seen.vertex_input = info.pVertexInputState != nullptr;
    seen.rasterization_samples = info.pMultisampleState->rasterizationSamples;
    seen.patch_control_points = info.pTessellationState->patchControlPoints;
    // The generated comparison covers sType and pNext too, so a structure chained onto the
    // depth-stencil state would also turn this false.
    seen.zero_depth_stencil = info.pDepthStencilState != nullptr &&
                              *info.pDepthStencilState == vk::PipelineDepthStencilStateCreateInfo{};
    for (u32 i = 0; i < info.stageCount; ++i) {
        seen.subgroup_sizes.push_back(RequiredSubgroupSize(info.pStages[i]));
    }
    const auto* rendering = static_cast<const vk::PipelineRenderingCreateInfo*>(
        Find(info.pNext, vk::StructureType::ePipelineRenderingCreateInfo));
    // The search starts behind the rendering info, so a sample count structure placed ahead of it
    // in the chain would not be found. The NV extension shares this structure type with the AMD
    // one, which lets a single flag serve both mixed-sample cases.
    const auto* counts = static_cast<const vk::AttachmentSampleCountInfoAMD*>(
        Find(rendering != nullptr ? rendering->pNext : nullptr,
             vk::StructureType::eAttachmentSampleCountInfoAMD));
    seen.sample_counts = counts != nullptr;
    if (counts != nullptr) {
        // The array belongs to the code making the call and need not outlive the inspector, so its
        // elements are copied rather than the pointer.
        seen.color_samples.assign(counts->pColorAttachmentSamples,
                                  counts->pColorAttachmentSamples + counts->colorAttachmentCount);
    }
    return seen;
}

struct Case {
    const char* name;
    // Works on a fresh copy of the device's caps, so a case differs from the plain build only in
    // what it sets here.
    std::function<void(Vulkan::PipelineBuildCaps&)> inject;
    // Whether the device can take the result: then the driver builds it.
    bool on_device;
    // Receives the plain build as a baseline, so sizes can be checked relative to it instead of
    // against a fixed count that varies with the device.
    std::function<void(const Seen& seen, const Seen& plain)> check;
};

// The cache's draw of vs_corners and ps_white with the device's caps,
// changed by `inject`; what its graphics pipeline's create info holds.
Seen Build(const Case& c, bool& built) {
    Vulkan::PipelineBuildCaps caps = Vulkan::PipelineBuildCaps::FromInstance(VkTest::Device());
    // The injection comes before the inspector is installed, so a case cannot displace the hook.
    c.inject(caps);
    std::optional<Seen> seen;
    // The hook writes to `seen` and reads `c` by reference. Both outlive `draw`, which is declared
    // later and therefore destroyed first.
    caps.inspect_graphics = [&](const vk::GraphicsPipelineCreateInfo& info) {
        seen = Read(info);
        return c.on_device;
    };
    CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) {
        // Synchronous building means the inspector has run and the handle is settled when Lookup
        // returns; both are read straight afterwards.
        o.async_shaders = [] { return false; };
        // The caps must already hold the inspector at this point, or the pipeline would be built
        // without being observed.
        o.build_caps = caps;
    }};
    const Vulkan::GraphicsPipeline* pipeline = draw.Lookup();
    EXPECT_NE(pipeline, nullptr) << c.name;
    // The object and its handle are separate results: with the inspector returning false, Lookup
    // still gives a pipeline, but `built` is false.
    built = pipeline != nullptr && pipeline->Handle();
    EXPECT_TRUE(seen.has_value()) << c.name;
    // A missing create info has been reported above; the empty Seen lets the case's check run
    // without reading an empty optional.
    return seen.value_or(Seen{});
}

TEST(PipelineCreateInfos, InjectedCapabilities) {
    bool built = false;
    const Case plain_case{"the device's", [](Vulkan::PipelineBuildCaps&) {}, true,
                          [](const Seen&, const Seen&) {}};
    // The later cases are measured against this build, so the test stops if the driver did not
    // produce it.
    const Seen plain = Build(plain_case, built);
    ASSERT_TRUE(built);
    // Dynamic vertex input, no depth bounds: the device's own build.
    EXPECT_FALSE(plain.vertex_input);
    EXPECT_TRUE(plain.Has(vk::DynamicState::eVertexInputEXT));
    EXPECT_FALSE(plain.Has(vk::DynamicState::eDepthBounds));
    EXPECT_FALSE(plain.sample_counts);
    EXPECT_TRUE(plain.zero_depth_stencil);

    const Case cases[] = {
        {"depth bounds", [](Vulkan::PipelineBuildCaps& caps) { caps.depth_bounds = true; }, false,
         [](const Seen& seen, const Seen& before) {
             EXPECT_TRUE(seen.Has(vk::DynamicState::eDepthBoundsTestEnable));
             EXPECT_TRUE(seen.Has(vk::DynamicState::eDepthBounds));
             // The two states above and nothing else: a baseline of 20 dynamic states would have
             // to become 22.
             EXPECT_EQ(seen.dynamic.size(), before.dynamic.size() + 2);
             // Depth bounds stay static state: the all-zero one, test off.
             EXPECT_TRUE(seen.zero_depth_stencil);
         }},
        {"AMD mixed samples",
         [](Vulkan::PipelineBuildCaps& caps) { caps.amd_mixed_samples = true; }, false,
         [](const Seen& seen, const Seen&) {
             // A fatal assertion in this lambda leaves only the lambda, so the remaining cases
             // still run. It guards the next check, since color_samples stays empty without the
             // structure.
             ASSERT_TRUE(seen.sample_counts);
             // The draw has one colour attachment, single-sampled, hence a list of exactly one
             // count.
             EXPECT_EQ(seen.color_samples,
                       std::vector<vk::SampleCountFlagBits>{vk::SampleCountFlagBits::e1});
         }},
        {"NV mixed samples", [](Vulkan::PipelineBuildCaps& caps) { caps.nv_mixed_samples = true; },
         false, [](const Seen& seen, const Seen&) { EXPECT_TRUE(seen.sample_counts); }},
        {"64-lane subgroups",
         [](Vulkan::PipelineBuildCaps& caps) {
             caps.subgroup_size_control = true;
             caps.max_subgroup_size = 64;
         },
         false,
         [](const Seen& seen, const Seen&) {
             // Without this the loop below would pass on an empty list and prove nothing.
             ASSERT_FALSE(seen.subgroup_sizes.empty());
             for (const u32 size : seen.subgroup_sizes) {
                 EXPECT_EQ(size, 64u);
             }
         }},
        {"32-lane subgroup control",
         [](Vulkan::PipelineBuildCaps& caps) {
             // Size control is on but the maximum stays under 64, so no size is requested: the
             // stages carry no required-size structure and RequiredSubgroupSize gives 0.
             caps.subgroup_size_control = true;
             caps.max_subgroup_size = 32;
         },
         false,
         [](const Seen& seen, const Seen&) {
             for (const u32 size : seen.subgroup_sizes) {
                 EXPECT_EQ(size, 0u);
             }
         }},
        {"static vertex input",
         [](Vulkan::PipelineBuildCaps& caps) { caps.vertex_input_dynamic = false; }, true,
         [](const Seen& seen, const Seen& before) {
             // The vertex input state must be handed over exactly when it is not dynamic; compare
             // the plain build, where the pointer is null and the dynamic state is listed.
             EXPECT_TRUE(seen.vertex_input);
             EXPECT_FALSE(seen.Has(vk::DynamicState::eVertexInputEXT));
             // No fetch shader, so no binding strides either.
             EXPECT_FALSE(seen.Has(vk::DynamicState::eVertexInputBindingStride));
             // Only the vertex input entry goes and nothing takes its place, so 20 states would
             // become 19.
             EXPECT_EQ(seen.dynamic.size(), before.dynamic.size() - 1);
         }},
    };
    for (const Case& c : cases) {
        const Seen seen = Build(c, built);
        EXPECT_EQ(built, c.on_device) << c.name;
        // The checks do not print the case name themselves; this trace adds it to their failures.
        // Build has already streamed the name into its own.
        SCOPED_TRACE(c.name);
        c.check(seen, plain);
    }
}

TEST(PipelineCreateInfos, ComputeTakesSixtyFourLanesWhenOffered) {
    for (const u32 lanes : {64u, 32u}) {
        Vulkan::PipelineBuildCaps caps = Vulkan::PipelineBuildCaps::FromInstance(VkTest::Device());
        caps.subgroup_size_control = true;
        caps.max_subgroup_size = lanes;
        // Left empty until the inspector runs. An empty optional equals neither 64 nor 0, so the
        // comparison below also fails when no compute create info was seen.
        std::optional<u32> required;
        caps.inspect_compute = [&](const vk::ComputePipelineCreateInfo& info) {
            required = RequiredSubgroupSize(info.stage);
            // The device may not support the injected size, so the driver is not asked to build
            // and the handle stays null.
            return false;
        };
        CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) { o.build_caps = caps; }};
        const Vulkan::ComputePipeline* pipeline = draw.Dispatch();
        ASSERT_NE(pipeline, nullptr) << lanes;
        EXPECT_FALSE(pipeline->Handle()) << lanes;
        EXPECT_EQ(required, lanes == 64 ? 64u : 0u) << lanes;
    }
}

// A rectangle-list pipeline built as a draw builds it writes what a rebuild
// from its record needs; the rebuild takes that and not guest state.
TEST(PipelineCreateInfos, RebuildFromARecordUsesWhatTheBuildWrote) {
    CacheDraw draw{[](Vulkan::PipelineCacheOptions& o) { o.async_shaders = [] { return false; }; }};
    draw.regs[0xC242] = 0x11; // rectangle list
    const Vulkan::GraphicsPipeline* looked_up = draw.Lookup();
    ASSERT_NE(looked_up, nullptr);

    // Indexed by logical stage: the pixel program goes in slot 0 and the vertex program in slot 3.
    // Slots left null mean the stage has no guest shader.
    std::array<const Shader::Info*, Vulkan::NumLogicalStages> infos{};
    std::array<Shader::RuntimeInfo, Vulkan::NumLogicalStages> runtime_infos{};
    std::array<vk::ShaderModule, Vulkan::NumLogicalStages> modules{};
    std::array<Vulkan::ImageBindingCounts, Vulkan::NumLogicalStages> counts{};
    for (const auto& [slot, hash] : {std::pair{0u, CacheDraw::PsHash}, {3u, CacheDraw::VsHash}}) {
        const Vulkan::Program* program = draw.cache->FindProgram(hash);
        ASSERT_NE(program, nullptr);
        // A single module makes modules[0] unambiguously the permutation that the lookup above
        // used.
        ASSERT_EQ(program->modules.size(), 1u);
        // The pointer refers into a program held by the draw's cache, so `draw` has to outlive the
        // pipelines built here.
        infos[slot] = &program->info;
        runtime_infos[slot] = program->modules[0].spec.runtime_info;
        modules[slot] = program->modules[0].module;
        counts[slot] = program->modules[0].image_counts;
    }
    const std::array<vk::DescriptorPoolSize, 1> sizes{{{vk::DescriptorType::eStorageBuffer, 64}}};
    Vulkan::DescriptorHeap heap{draw.instance, &draw.scheduler.GetSemaphore(), sizes, 64};
    Vulkan::PipelineBuildCaps caps = Vulkan::PipelineBuildCaps::FromInstance(draw.instance);
    std::vector<Seen> seen;
    caps.inspect_graphics = [&](const vk::GraphicsPipelineCreateInfo& info) {
        seen.push_back(Read(info));
        return true;
    };
    // The caps are captured by reference, so replacing the inspector between two calls affects the
    // second build. Key, fetch data and modules are the same for both; only the record and the
    // preloading flag differ.
    const auto build = [&](Vulkan::GraphicsPipeline::SerializationSupport& support,
                           bool preloading) {
        return std::make_unique<Vulkan::GraphicsPipeline>(
            draw.instance, draw.scheduler, heap, draw.cache->GetProfile(), caps,
            looked_up->GetKey(), vk::PipelineCache{}, infos, runtime_infos,
            looked_up->GetFetchData(), modules, counts, support, preloading);
    };

    Vulkan::GraphicsPipeline::SerializationSupport support;
    const auto first = build(support, false);
    ASSERT_TRUE(first->Handle());
    // Written: the auxiliary tessellation stages' code and the multisampling;
    // no discard shader, the pixel stage being present.
    EXPECT_FALSE(support.tcs.empty());
    EXPECT_FALSE(support.tes.empty());
    EXPECT_TRUE(support.fs.empty());
    EXPECT_EQ(support.multisampling.rasterizationSamples, vk::SampleCountFlagBits::e1);
    // One create info for each build: seen[0] is the first build and seen[1] the rebuild.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].subgroup_sizes.size(), 4u); // vertex, the two auxiliary, pixel
    // A rectangle is given by three vertices, so each patch has three control points.
    EXPECT_EQ(seen[0].patch_control_points, 3u);

    // The record is the rebuild's only source: a changed sample count is
    // taken as recorded, and the recorded code is kept, not emitted anew.
    Vulkan::GraphicsPipeline::SerializationSupport record = support;
    // The first build arrived at one sample from the same key. A rebuild that worked the count out
    // again would show e1, so e4 can only have come from the record.
    record.multisampling.rasterizationSamples = vk::SampleCountFlagBits::e4;
    // The record is passed by mutable reference, so a copy is needed to notice the rebuild
    // overwriting the code.
    const std::vector<u32> tcs = record.tcs;
    // Reading the create info is enough for the rebuild, so the altered sample count is never
    // given to the driver.
    caps.inspect_graphics = [&](const vk::GraphicsPipelineCreateInfo& info) {
        seen.push_back(Read(info));
        return false;
    };
    const auto rebuilt = build(record, true);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].rasterization_samples, vk::SampleCountFlagBits::e4);
    EXPECT_EQ(seen[1].subgroup_sizes.size(), 4u);
    EXPECT_EQ(seen[1].dynamic, seen[0].dynamic);
    EXPECT_EQ(record.tcs, tcs);
}

// Without a pixel shader the fragment stage is the discard shader exactly
// when the clip distances travel as an attribute (profile byte 61). The
// first build writes its code; a rebuild from a record, which carries none,
// emits it again.
TEST(PipelineCreateInfos, DiscardShaderStandsInForTheMissingPixelShader) {
    for (const u8 byte : {u8{1}, u8{0}}) {
        SCOPED_TRACE(fmt::format("byte 61 = {}", byte));
        // The same profile goes to the cache and to the pipelines built by hand, so the vertex
        // module and the fragment stage agree on how clip distances travel.
        Shader::Profile profile = Vulkan::BuildDeviceProfile(
            Vulkan::DeviceProfileInput::FromInstance(VkTest::Device(), 12));
        profile.needs_clip_distance_attribute = byte;
        CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) {
                           o.async_shaders = [] { return false; };
                           o.profile = profile;
                       },
                       "vs_clip"};
        KeyTest::SetProgram(draw.regs, 0x2C08, 0); // no pixel shader
        draw.regs[0xA207] = (1u << 22) | 1u;       // PA_CL_VS_OUT_CNTL: clip distance 0
        const Vulkan::GraphicsPipeline* looked_up = draw.Lookup();
        ASSERT_NE(looked_up, nullptr);

        const Vulkan::Program* vs = draw.cache->FindProgram(CacheDraw::VsHash);
        ASSERT_NE(vs, nullptr);
        std::array<const Shader::Info*, Vulkan::NumLogicalStages> infos{};
        std::array<Shader::RuntimeInfo, Vulkan::NumLogicalStages> runtime_infos{};
        std::array<vk::ShaderModule, Vulkan::NumLogicalStages> modules{};
        const std::array<Vulkan::ImageBindingCounts, Vulkan::NumLogicalStages> counts{};
        infos[3] = &vs->info;
        runtime_infos[3] = vs->modules[0].spec.runtime_info;
        modules[3] = vs->modules[0].module;
        // No pixel program exists to take this from, so it comes from the cache's latest
        // selection, which is why Lookup has to run first.
        runtime_infos[0] = draw.cache->selection.runtime_infos[0];
        const std::array<vk::DescriptorPoolSize, 1> sizes{
            {{vk::DescriptorType::eStorageBuffer, 64}}};
        Vulkan::DescriptorHeap heap{draw.instance, &draw.scheduler.GetSemaphore(), sizes, 64};
        Vulkan::PipelineBuildCaps caps = Vulkan::PipelineBuildCaps::FromInstance(draw.instance);
        std::vector<std::vector<vk::ShaderStageFlagBits>> stages;
        caps.inspect_graphics = [&](const vk::GraphicsPipelineCreateInfo& info) {
            // Each build appends its own list, so stages[0] belongs to the first build and
            // stages[1] to the rebuild.
            auto& list = stages.emplace_back();
            for (u32 i = 0; i < info.stageCount; ++i) {
                list.push_back(info.pStages[i].stage);
            }
            return true;
        };
        const auto build = [&](Vulkan::GraphicsPipeline::SerializationSupport& support,
                               bool preloading) {
            return std::make_unique<Vulkan::GraphicsPipeline>(
                draw.instance, draw.scheduler, heap, profile, caps, looked_up->GetKey(),
                vk::PipelineCache{}, infos, runtime_infos, looked_up->GetFetchData(), modules,
                counts, support, preloading);
        };
        using Stage = vk::ShaderStageFlagBits;
        const std::vector<Stage> expected =
            byte != 0 ? std::vector<Stage>{Stage::eVertex, Stage::eFragment}
                      : std::vector<Stage>{Stage::eVertex};

        Vulkan::GraphicsPipeline::SerializationSupport support;
        // The pipeline is a temporary destroyed at the end of this statement; what it wrote to
        // `support` and `stages` remains.
        ASSERT_TRUE(build(support, false)->Handle());
        ASSERT_EQ(stages.size(), 1u);
        EXPECT_EQ(stages[0], expected);
        EXPECT_EQ(support.fs.empty(), byte == 0);
        // With the byte at 0 no code is emitted, so there is nothing to validate. An empty message
        // from the validator means success.
        if (byte != 0) {
            EXPECT_EQ(SpirvTest::Validate(support.fs), "");
        }

        Vulkan::GraphicsPipeline::SerializationSupport record = support;
        // Stands for a record that carries no discard code. For byte 0 it was already empty, and
        // the final comparison is then between two empty vectors.
        record.fs.clear();
        ASSERT_TRUE(build(record, true)->Handle());
        ASSERT_EQ(stages.size(), 2u);
        EXPECT_EQ(stages[1], expected);
        // Emission has to be repeatable: the same key, profile and runtime info must give
        // identical words.
        EXPECT_EQ(record.fs, support.fs);
    }
}

} // namespace
