// Buffer binding of a dispatch through the buffer cache: a kernel reads one
// bound guest buffer and writes another, the push block, and guest V#s that
// point past mapped memory, at nothing, or are more than the lists hold.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "binding_support.h"

namespace {

using namespace BindTest;

constexpr u32 Threads = 64;
constexpr u64 Input = Base + 0x1000;
constexpr u64 Output = Base + 0x2000;

struct CopyKernel {
    explicit CopyKernel(BindingTest& test) : user_data{UserData()} {
        ::Shader::Backend::Bindings bindings{};
        shader = std::make_unique<GcnShader>(test.instance, "cs_copy", ::Shader::HwStage::Cs,
                                             ::Shader::SwStage::Compute, bindings, user_data, 8);
        pipeline = test.ComputePipeline(*shader);
    }
    static std::array<u32, 16> UserData() {
        std::array<u32, 16> data{};
        Put(data, 0, RawBuffer(Input, Threads * 4));
        Put(data, 4, RawBuffer(Output, Threads * 4));
        return data;
    }
    // New descriptors in the user data, walked into the flat buffer as the
    // pipeline cache's lookup does for every draw.
    void SetBuffers(const AmdGpu::Buffer& input, const AmdGpu::Buffer& output) {
        Put(shader->user_data, 0, input);
        Put(shader->user_data, 4, output);
        shader->info.RefreshFlatBuf();
    }

    std::array<u32, 16> user_data;
    std::unique_ptr<GcnShader> shader;
    std::unique_ptr<Vulkan::ComputePipeline> pipeline;
};

// Records the dispatch the way recording does: bound writes and push block,
// barriers when binding asked for them, the dispatch, then the reset.
void Dispatch(BindingTest& test, const Vulkan::ComputePipeline& pipeline) {
    if (test.binding.barrier_needed) {
        test.runtime.FlushBarriers();
    }
    const vk::Pipeline handle = pipeline.Handle();
    test.scheduler.Record([handle](vk::CommandBuffer cmd) {
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, handle);
    });
    pipeline.BindResources(test.binding.set_writes, test.binding.push_data);
    test.scheduler.Record([](vk::CommandBuffer cmd) { cmd.dispatch(1, 1, 1); });
    test.binding.ResetBindings(true);
}

TEST_F(BindingTest, KernelReadsOneBoundGuestBufferAndWritesAnother) {
    for (u32 i = 0; i < Threads; ++i) {
        const u32 value = i * 3;
        std::memcpy(guest.Bytes(Input - Base + i * 4), &value, 4);
    }
    CopyKernel kernel{*this};
    ASSERT_EQ(kernel.shader->info.buffers.size(), 2u);
    ASSERT_TRUE(binding.BindResources(kernel.pipeline.get(), regs, compute_regs));
    ASSERT_EQ(binding.set_writes.size(), 2u);
    for (u32 i = 0; i < 2; ++i) {
        EXPECT_EQ(binding.set_writes[i].dstBinding, i);
        EXPECT_EQ(binding.set_writes[i].descriptorType, vk::DescriptorType::eStorageBuffer);
        EXPECT_EQ(binding.set_writes[i].pBufferInfo, &binding.buffer_infos[i]);
    }
    ASSERT_EQ(binding.bound_buffers.size(), 2u);
    EXPECT_EQ(binding.bound_buffers[0].access, Vulkan::DrawBinding::AccessShaderRead);
    EXPECT_EQ(binding.bound_buffers[1].access,
              Vulkan::DrawBinding::AccessShaderRead | Vulkan::DrawBinding::AccessShaderWrite);
    EXPECT_EQ(binding.bound_buffers[1].size, Threads * 4);
    // The offset below the storage alignment reaches the shader through the
    // push block's byte of its buffer index.
    const vk::DescriptorBufferInfo output = binding.buffer_infos[1];
    const u32 adjustment = binding.push_data.buf_offsets[1];
    EXPECT_EQ(output.range, adjustment + Threads * 4);
    VideoCore::Buffer* written = binding.bound_buffers[1].buffer;
    const u64 written_offset = binding.bound_buffers[1].offset;

    Dispatch(*this, *kernel.pipeline);
    EXPECT_TRUE(binding.bound_buffers.empty());
    // The reset handed the write to the next barrier batch.
    const std::vector<Vulkan::Runtime::Interval> noted = runtime.NotedRanges(written, true);
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(noted[0].start, written_offset);
    EXPECT_EQ(noted[0].end, written_offset + Threads * 4);

    const std::vector<u32> words = Read(output, adjustment + Threads * 4);
    for (u32 i = 0; i < Threads; ++i) {
        ASSERT_EQ(words[adjustment / 4 + i], i * 3 + 1) << i;
    }
}

TEST_F(BindingTest, PushBlockTakesViewportZeroWhereVteEnablesIt) {
    struct Case {
        u32 vte;
        std::array<f32, 4> expected; // xoffset, yoffset, xscale, yscale
    };
    const Case cases[] = {
        {0x0, {0.0f, 0.0f, 1.0f, 1.0f}},
        {0x3F, {3.0f, 5.0f, 2.0f, 4.0f}},
        {0x1, {0.0f, 0.0f, 2.0f, 1.0f}},
        {0xA, {3.0f, 5.0f, 1.0f, 1.0f}},
    };
    regs[0xA10F] = std::bit_cast<u32>(2.0f);
    regs[0xA110] = std::bit_cast<u32>(3.0f);
    regs[0xA111] = std::bit_cast<u32>(4.0f);
    regs[0xA112] = std::bit_cast<u32>(5.0f);
    CopyKernel kernel{*this};
    for (const Case& c : cases) {
        regs[0xA206] = c.vte;
        binding.push_data.motion_param = 7;
        ASSERT_TRUE(binding.BindResources(kernel.pipeline.get(), regs, compute_regs));
        const Shader::PushData& push = binding.push_data;
        EXPECT_EQ((std::array<f32, 4>{push.xoffset, push.yoffset, push.xscale, push.yscale}),
                  c.expected)
            << c.vte;
        EXPECT_EQ(push.motion_param, 0u) << c.vte;
        binding.ResetBindings(true);
    }
}

// Guest V#s that bind nothing or only what is mapped: the dispatch still
// runs (under the validation layer) and the process goes on.
TEST_F(BindingTest, GuestBuffersPastOrOutsideMappedMemoryBindClampedOrNull) {
    struct Case {
        const char* what;
        AmdGpu::Buffer output;
        u64 range;   // of the output descriptor without its adjustment; 0: null
        bool logged; // the clamp line
    };
    const Case cases[] = {
        {"last 128 bytes mapped", RawBuffer(Base + GuestBytes - 128, Threads * 4), 128, true},
        {"base 0", RawBuffer(0, Threads * 4), 0, false},
        {"no records", RawBuffer(Output, 0), 0, false},
        {"nothing mapped", RawBuffer(Base + GuestBytes + 0x10000, Threads * 4), 0, true},
    };
    CopyKernel kernel{*this};
    for (const Case& c : cases) {
        kernel.SetBuffers(RawBuffer(Input, Threads * 4), c.output);
        CacheTest::LogCapture log;
        ASSERT_TRUE(binding.BindResources(kernel.pipeline.get(), regs, compute_regs)) << c.what;
        const std::string text = log.Text();
        const vk::DescriptorBufferInfo& output = binding.buffer_infos[1];
        if (c.range == 0) {
            EXPECT_FALSE(output.buffer) << c.what;
            EXPECT_EQ(output.offset, 0u) << c.what;
            EXPECT_EQ(output.range, VK_WHOLE_SIZE) << c.what;
            EXPECT_EQ(binding.bound_buffers.size(), 1u) << c.what;
        } else {
            EXPECT_EQ(output.range, binding.push_data.buf_offsets[1] + c.range) << c.what;
            ASSERT_EQ(binding.bound_buffers.size(), 2u) << c.what;
            EXPECT_EQ(binding.bound_buffers[1].size, c.range) << c.what;
        }
        EXPECT_EQ(CacheTest::Count(text, "Clamped size from 256 to"), c.logged ? 1u : 0u)
            << c.what << text;
        Dispatch(*this, *kernel.pipeline);
        scheduler.Finish();
    }
}

// A typed buffer's accesses leave out the padding after its last element:
// 10 records of 16 bytes holding 4-byte elements bind 160 bytes and track
// 148, up to the end of the tenth element.
// Without the tight option the whole ten strides are tracked.
TEST_F(BindingTest, TypedBuffersTrackUpToTheirLastElement) {
    for (const bool tight : {true, false}) {
        SCOPED_TRACE(tight);
        Vulkan::DrawBinding::Services services;
        services.tight_formatted = tight;
        Vulkan::DrawBinding own{instance,       scheduler,       runtime,
                                caches.buffers, caches.textures, services};
        Vulkan::DrawBinding& used = tight ? binding : own;
        CopyKernel kernel{*this};
        kernel.shader->info.buffers[0].is_formatted = 1;
        kernel.SetBuffers(TypedBuffer(Input, 16, 10, 4), RawBuffer(Output, Threads * 4));
        ASSERT_TRUE(used.BindResources(kernel.pipeline.get(), regs, compute_regs));
        EXPECT_EQ(used.buffer_infos[0].range, used.push_data.buf_offsets[0] + 160u);
        ASSERT_EQ(used.bound_buffers.size(), 2u);
        EXPECT_EQ(used.bound_buffers[0].size, tight ? 148u : 160u);
        used.ResetBindings(true);
    }
}

// Shared memory as storage takes DIM_X * DIM_Y * DIM_Z blocks of the LDS
// size, zero-filled; a size the guest makes larger than the stream buffer
// can hold binds nothing instead of ending the process.
TEST_F(BindingTest, SharedMemoryAsStorageIsZeroFilledAndBounded) {
    struct Case {
        const char* what;
        std::array<u32, 3> dims;
        u32 lds;   // COMPUTE_PGM_RSRC2 bits 15-23, 512-byte units
        u64 bytes; // 0: null descriptor
    };
    const Case cases[] = {
        {"4 x 2 x 1 of 1 KiB", {4, 2, 1}, 2, 8192},
        {"no groups", {0, 1, 1}, 2, 0},
        {"past the stream buffer", {65535, 65535, 64}, 511, 0},
    };
    CopyKernel kernel{*this};
    kernel.shader->info.buffers[1].buffer_type = static_cast<u8>(Shader::BufferType::SharedMemory);
    for (const Case& c : cases) {
        compute_regs[1] = c.dims[0];
        compute_regs[2] = c.dims[1];
        compute_regs[3] = c.dims[2];
        compute_regs[0x13] = c.lds << 15;
        ASSERT_TRUE(binding.BindResources(kernel.pipeline.get(), regs, compute_regs)) << c.what;
        const vk::DescriptorBufferInfo shared = binding.buffer_infos[1];
        EXPECT_EQ(binding.bound_buffers.size(), 1u) << c.what;
        binding.ResetBindings(true);
        if (c.bytes == 0) {
            EXPECT_FALSE(shared.buffer) << c.what;
            continue;
        }
        ASSERT_EQ(shared.range, c.bytes) << c.what;
        const std::vector<u32> words = Read(shared, c.bytes);
        EXPECT_EQ(std::count(words.begin(), words.end(), 0u), static_cast<long>(c.bytes / 4))
            << c.what;
    }
}

// Stage Infos in graphics slots without a Vulkan pipeline: what binding
// reads of a pipeline is its stages.
struct StagesOnly : Vulkan::Pipeline {
    StagesOnly(BindingTest& test, const Shader::Info* fragment, const Shader::Info* vertex)
        : Vulkan::Pipeline{test.instance, test.scheduler, test.heap, test.profile, {}, false} {
        stages[0] = fragment;
        stages[3] = vertex;
    }
};

// A stage holds at most the list's 56 buffers; two stages can hold more.
TEST_F(BindingTest, APipelinePastTheFixedBufferListIsRefusedWhole) {
    CopyKernel kernel{*this};
    Shader::Info full = kernel.shader->info;
    while (full.buffers.size() < Vulkan::DrawBinding::MaxBufferInfos) {
        full.buffers.push_back(full.buffers[0]);
    }
    const StagesOnly fits{*this, &full, nullptr};
    ASSERT_TRUE(binding.BindResources(&fits, regs, compute_regs));
    EXPECT_EQ(binding.set_writes.size(), Vulkan::DrawBinding::MaxBufferInfos);
    EXPECT_EQ(binding.set_writes.back().dstBinding, Vulkan::DrawBinding::MaxBufferInfos - 1);
    binding.ResetBindings(false);

    const StagesOnly past{*this, &full, &kernel.shader->info};
    CacheTest::LogCapture log;
    EXPECT_FALSE(binding.BindResources(&past, regs, compute_regs));
    EXPECT_TRUE(binding.set_writes.empty());
    EXPECT_TRUE(binding.buffer_infos.empty());
    EXPECT_TRUE(binding.bound_buffers.empty());
    EXPECT_NE(log.Text().find("draw skipped"), std::string::npos) << log.Text();
}

} // namespace
