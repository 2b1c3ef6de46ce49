// Binding with the texture-bind helper against binding on the recording
// thread alone, on the device over the real caches: for each kind of texture
// both roads write the same descriptors and draw the same pixels, and the
// helper really bound the images once their entries were resolved.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../texture_cache/descriptor_builders.h"
#include "binding_support.h"
#include "gpu/zarn/zarn_threads.h"
#include "video_core/draw/prep.h"
#include "video_core/texture_cache/runtime.h"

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

// The draw's vertex and index state after binding and resolving.
struct DrawInputs {
    std::vector<vk::Buffer> buffers;
    std::vector<u64> offsets, sizes, strides;
    u32 attributes = 0;
    Vulkan::DrawBinding::IndexBinding index{};
    std::vector<std::pair<u64, u64>> bound; // offset and access of each vertex or index range

    bool operator==(const DrawInputs& other) const {
        return buffers == other.buffers && offsets == other.offsets && sizes == other.sizes &&
               strides == other.strides && attributes == other.attributes &&
               index.buffer == other.index.buffer && index.offset == other.index.offset &&
               index.size == other.index.size && index.type == other.index.type &&
               bound == other.bound;
    }
};

// Binds as the recorders do: deferred inputs set, BindResources, then the
// inputs resolved unless binding already did; `early` tells which. A direct
// draw starts at index 1; an indirect one at 0, its arguments naming the
// first index.
DrawInputs BindDrawInputs(Vulkan::DrawBinding& binding, const Vulkan::GraphicsPipeline& pipeline,
                          const AmdGpu::Regs& regs, bool& early, bool indirect = false,
                          const Vulkan::PreparedDraw* prepared = nullptr) {
    const u32 index_offset = indirect ? 0 : 1;
    binding.deferred_pipeline = &pipeline;
    binding.deferred_draw = prepared;
    binding.deferred_index_offset = index_offset;
    binding.deferred_indexed = true;
    binding.deferred_indirect = indirect;
    binding.inputs_pending = true;
    binding.inputs_resolved = false;
    EXPECT_TRUE(binding.BindResources(&pipeline, regs));
    early = binding.inputs_resolved;
    binding.inputs_pending = false;
    if (!early) {
        binding.ResolveVertexBuffers(pipeline, indirect ? nullptr : prepared, regs);
        binding.ResolveIndexBuffer(index_offset, indirect, regs);
    }
    // Small ranges are streamed: offsets count from the first range's.
    const u64 first = binding.bound_buffers.empty() ? 0 : binding.bound_buffers[0].offset;
    DrawInputs inputs;
    inputs.buffers.assign(binding.vertex_buffers.begin(), binding.vertex_buffers.end());
    for (const u64 offset : binding.vertex_offsets) {
        inputs.offsets.push_back(offset - first);
    }
    inputs.sizes.assign(binding.vertex_sizes.begin(), binding.vertex_sizes.end());
    inputs.strides.assign(binding.vertex_strides.begin(), binding.vertex_strides.end());
    inputs.attributes = static_cast<u32>(binding.vertex_attributes.size());
    inputs.index = binding.index_binding;
    inputs.index.offset -= first;
    for (const Vulkan::DrawBinding::BoundBuffer& bound : binding.bound_buffers) {
        if (bound.access == Vulkan::DrawBinding::AccessVertexRead ||
            bound.access == Vulkan::DrawBinding::AccessIndexRead) {
            inputs.bound.emplace_back(bound.offset - first, bound.access);
        }
    }
    return inputs;
}

// Records the indexed draw of what `binding` bound and resolved into a fresh
// target and reads it back; `first` is the first index (an indirect draw's
// from its arguments).
std::vector<u8> DrawBound(DrawSetup& setup, Vulkan::DrawBinding& binding,
                          const Vulkan::GraphicsPipeline& pipeline, u32 first = 0) {
    PipelineTest::Target target{setup.instance, vk::Format::eR8G8B8A8Unorm, DrawSetup::Size,
                                DrawSetup::Size};
    if (binding.barrier_needed) {
        setup.runtime.FlushBarriers();
    }
    const vk::CommandBuffer cmd = setup.draw.scheduler.CommandBuffer();
    target.BeginRendering(cmd, {0.0f, 0.0f, 0.0f, 0.0f});
    PipelineTest::SetDrawState(cmd, DrawSetup::Size, DrawSetup::Size);
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.Handle());
    pipeline.BindResources(binding.set_writes, binding.push_data);
    binding.EmitVertexBuffers();
    binding.EmitIndexBuffer();
    cmd.drawIndexed(3, 1, first, 0, 0);
    target.EndRendering(cmd);
    binding.ResetBindings(false);
    setup.draw.scheduler.Finish();
    return target.Read();
}

// A textured triangle of fetched positions and colours, indexed by 16-bit
// indices 0, 1, 2, 3: 3 of them a direct draw's, up to 100 an indirect one's.
void SetUpFetchDraw(DrawSetup& setup) {
    for (u64 i = 0; i < TextureBytes; i += 4) {
        const u32 texel = 0xFF000000u | static_cast<u32>((i * 0x9E3779B1u) >> 8);
        std::memcpy(setup.guest.Bytes(TextureAddress - Base + i), &texel, 4);
    }
    setup.SetUserData(DrawSetup::PsPgmLo, TextureUserData(Surface()), 12);
    // The fetch subroutine and its V# table lie in the pipeline cache's
    // memory; positions, colours and indices in the caches'.
    constexpr u64 Fetch = KeyTest::GuestMemory::Base + 0x8000;
    constexpr u64 Table = KeyTest::GuestMemory::Base + 0x9000;
    constexpr u64 Positions = Base + 0x8000;
    constexpr u64 Colours = Positions + 0x1000;
    constexpr u64 Indices = Base + 0x3000;
    const std::vector<u32> fetch = PipelineTest::Gcn("fetch_two");
    std::memcpy(setup.draw.memory.Host(Fetch), fetch.data(), fetch.size() * 4);
    const std::array<f32, 16> positions{0.0f, 0.0f,  0.0f, 1.0f, -0.5f, -0.5f, 0.0f, 1.0f,
                                        0.5f, -0.5f, 0.0f, 1.0f, 0.5f,  0.5f,  0.0f, 1.0f};
    std::memcpy(setup.guest.Bytes(Positions - Base), positions.data(), sizeof(positions));
    const std::array<u16, 4> indices{0, 1, 2, 3};
    std::memcpy(setup.guest.Bytes(Indices - Base), indices.data(), sizeof(indices));
    const u32 float4 = (4 | 5 << 3 | 6 << 6 | 7 << 9) | 7u << 12 | 14u << 15;
    const std::array<u32, 8> sharps{
        static_cast<u32>(Positions), static_cast<u32>(Positions >> 32) | 16u << 16, 4, float4,
        static_cast<u32>(Colours),   static_cast<u32>(Colours >> 32) | 16u << 16,   4, float4};
    std::memcpy(setup.draw.memory.Host(Table + 16), sharps.data(), sizeof(sharps));
    std::array<u32, 16> vs{};
    vs[0] = static_cast<u32>(Fetch);
    vs[1] = static_cast<u32>(Fetch >> 32);
    vs[2] = static_cast<u32>(Table);
    vs[3] = static_cast<u32>(Table >> 32);
    setup.SetUserData(DrawSetup::VsPgmLo, vs, 4);
    AmdGpu::Regs& regs = setup.draw.regs;
    regs[AmdGpu::Reg::IndexType] = 0;
    regs[AmdGpu::Reg::IndexBaseHi] = static_cast<u32>(Indices >> 32);
    regs[AmdGpu::Reg::IndexBaseLo] = static_cast<u32>(Indices);
    regs[AmdGpu::Reg::MaxIndexSize] = 100;
    regs[AmdGpu::Reg::NumIndices] = 3;
}

// Vertex and index buffers are resolved beside the helper, while it binds
// the images, and come out as the recording thread resolves them after
// rendering began: the same buffers, offsets, sizes, tracked ranges and
// pixels. With bit 35 of the mask they wait for the recorders again.
TEST(TextureHelper, ResolvesVertexAndIndexBuffersBesideTheHelperAsTheRecordingThreadDoes) {
    DrawSetup setup{"vs_fetch", "ps_sample"};
    SetUpFetchDraw(setup);
    const AmdGpu::Regs& regs = setup.draw.regs;
    Vulkan::GraphicsPipeline* pipeline = setup.Lookup();
    ASSERT_NE(pipeline, nullptr);
    Vulkan::DrawBinding helped{
        setup.instance,        setup.draw.scheduler,
        setup.runtime,         setup.caches.buffers,
        setup.caches.textures, Vulkan::DrawBindingServices{.texture_helper = true}};
    setup.runtime.SetPreBarrierHook(&Vulkan::DrawBinding::JoinBindHelper, &helped);
    ASSERT_TRUE(helped.HelperEligible(*pipeline));

    for (const bool switched_off : {false, true}) {
        SCOPED_TRACE(switched_off ? "bit 35 set" : "bit 35 clear");
        ZarnRuntime::DisabledOptimizations().store(switched_off ? 1ull << 35 : 0);
        for (u32 round = 0; round < 2; ++round) {
            bool inline_early = true;
            bool helper_early = false;
            const DrawInputs inline_inputs =
                BindDrawInputs(setup.binding, *pipeline, regs, inline_early);
            const std::vector<u8> inline_pixels = DrawBound(setup, setup.binding, *pipeline);
            const DrawInputs helper_inputs = BindDrawInputs(helped, *pipeline, regs, helper_early);
            const std::vector<u8> helper_pixels = DrawBound(setup, helped, *pipeline);
            EXPECT_FALSE(inline_early);
            EXPECT_EQ(helper_early, !switched_off);
            EXPECT_EQ(inline_inputs.attributes, 2u);
            EXPECT_EQ(inline_inputs.buffers.size(), 2u);
            EXPECT_TRUE(inline_inputs.index.buffer);
            EXPECT_EQ(inline_inputs.index.size, 6u);
            EXPECT_EQ(inline_inputs.bound.size(), 3u) << "two vertex ranges apart, the indices";
            EXPECT_TRUE(inline_inputs == helper_inputs);
            EXPECT_EQ(inline_pixels, helper_pixels);
            // The triangle from index 1: the lower-right half.
            EXPECT_NE(DrawSetup::Texel(helper_pixels, 44, 20), (std::array<u8, 4>{0, 0, 0, 0}));
            EXPECT_EQ(DrawSetup::Texel(helper_pixels, 20, 44), (std::array<u8, 4>{0, 0, 0, 0}));
        }
    }
    ZarnRuntime::DisabledOptimizations().store(0);
    EXPECT_GE(helped.parallel_binds, 1u);
    setup.runtime.SetPreBarrierHook(nullptr, nullptr);
}

// An indirect indexed draw resolved beside the helper binds the index range
// the recorders bind for it: VGT_DMA_MAX_SIZE indices from the base, not the
// fewer of that and VGT_NUM_INDICES, which would leave the arguments' last
// index outside the binding (the draw records the arguments, 3 indices from
// index 1, as a direct command). Its vertex inputs are the guest's even when
// a prepared slot is at hand: the slot was made for another draw.
TEST(TextureHelper, ResolvesAnIndirectDrawsIndexRangeBesideTheHelperAsTheRecordingThreadDoes) {
    DrawSetup setup{"vs_fetch", "ps_sample"};
    SetUpFetchDraw(setup);
    const AmdGpu::Regs& regs = setup.draw.regs;
    Vulkan::GraphicsPipeline* pipeline = setup.Lookup();
    ASSERT_NE(pipeline, nullptr);
    Vulkan::DrawBinding helped{
        setup.instance,        setup.draw.scheduler,
        setup.runtime,         setup.caches.buffers,
        setup.caches.textures, Vulkan::DrawBindingServices{.texture_helper = true}};
    setup.runtime.SetPreBarrierHook(&Vulkan::DrawBinding::JoinBindHelper, &helped);
    ASSERT_TRUE(helped.HelperEligible(*pipeline));
    // A slot whose vertex inputs, taken, would bind two empty buffers.
    const std::array<vk::VertexInputAttributeDescription2EXT, 2> attributes{};
    const std::array<vk::VertexInputBindingDescription2EXT, 2> bindings{};
    const std::array<AmdGpu::Buffer, 2> empty{};
    const auto stale = std::make_unique<Vulkan::PreparedDraw>();
    stale->vertex_inputs.attributes = attributes.data();
    stale->vertex_inputs.bindings = bindings.data();
    stale->vertex_inputs.buffers = empty.data();
    stale->vertex_inputs.num_attributes = 2;
    stale->vertex_inputs.valid = 1;

    for (u32 round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        bool inline_early = true;
        bool helper_early = false;
        const DrawInputs inline_inputs =
            BindDrawInputs(setup.binding, *pipeline, regs, inline_early, true, stale.get());
        const std::vector<u8> inline_pixels = DrawBound(setup, setup.binding, *pipeline, 1);
        const DrawInputs helper_inputs =
            BindDrawInputs(helped, *pipeline, regs, helper_early, true, stale.get());
        const std::vector<u8> helper_pixels = DrawBound(setup, helped, *pipeline, 1);
        EXPECT_FALSE(inline_early);
        EXPECT_TRUE(helper_early);
        EXPECT_EQ(inline_inputs.buffers.size(), 2u);
        EXPECT_NE(inline_inputs.buffers[0], vk::Buffer{});
        EXPECT_EQ(inline_inputs.index.size, 200u) << "100 16-bit indices";
        EXPECT_EQ(inline_inputs.bound.size(), 3u);
        EXPECT_TRUE(inline_inputs == helper_inputs);
        EXPECT_EQ(helper_inputs.index.size, inline_inputs.index.size);
        EXPECT_EQ(inline_pixels, helper_pixels);
        // Indices 1, 2, 3: the lower-right half, its far corner included.
        EXPECT_NE(DrawSetup::Texel(helper_pixels, 44, 36), (std::array<u8, 4>{0, 0, 0, 0}));
        EXPECT_EQ(DrawSetup::Texel(helper_pixels, 20, 44), (std::array<u8, 4>{0, 0, 0, 0}));
    }
    EXPECT_EQ(helped.parallel_binds, 1u);
    setup.runtime.SetPreBarrierHook(nullptr, nullptr);
}

} // namespace
