// Command streams through the real command processor and rasterizer, their
// results read back: indirect dispatches, DMA over memory the CPU or the GPU
// wrote last and over the GDS, renderings of identical draws and the state
// they bind, a resolve and a depth copy.
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "stream_fixture.h"

namespace RasterizerTest {
namespace {

using Streams = StreamFixture;

constexpr u64 ArgumentsAddress = Base + 0x380000;

TEST_F(Streams, IndirectDispatchEqualsItsDirectForm) {
    struct Case {
        const char* name;
        bool indirect;
        std::array<u32, 3> groups;
        u32 written; // words of the 64 the kernel stores
    };
    const Case cases[] = {
        {"direct, one group", false, {1, 1, 1}, 64},
        {"indirect, one group", true, {1, 1, 1}, 64},
    };
    // Every row's memory written before the GPU first uses any.
    for (u32 row = 0; row < std::size(cases); ++row) {
        FillTarget(OutputAddress + 0x1000 * row, 0xCDCDCDCD, 256);
        std::memcpy(guest.Bytes(ArgumentsAddress + 0x100 * row - Base), cases[row].groups.data(),
                    sizeof(cases[row].groups));
    }
    u32 row = 0;
    for (const Case& c : cases) {
        const u64 output = OutputAddress + 0x1000 * row;
        const u64 arguments = ArgumentsAddress + 0x100 * row++;
        KernelState(output);
        if (c.indirect) {
            SetBase(arguments);
            Sh(0x2E00, 1); // COMPUTE_DISPATCH_INITIATOR
            stream.insert(stream.end(), {Type3(0x16, 1), 0, 1});
        } else {
            Dispatch(c.groups[0]);
        }
        Run();
        ASSERT_TRUE(rasterizer->ReadMemory(output, 256, false)) << c.name;
        for (u32 i = 0; i < 64; ++i) {
            ASSERT_EQ(Word(output + 4 * i), i < c.written ? i : 0xCDCDCDCDu) << c.name << " " << i;
        }
    }
}

// A dispatch of no groups over a CPU-written range binds it for writing; the
// readback that follows brings back the GPU buffer, which must hold the
// CPU's bytes its upload put there.
TEST_F(Streams, ReadbackOfABoundButUnwrittenRangeKeepsTheCpuBytes) {
    const std::array<u32, 3> groups{0, 1, 1};
    FillTarget(OutputAddress, 0xCDCDCDCD, 256);
    std::memcpy(guest.Bytes(ArgumentsAddress - Base), groups.data(), sizeof(groups));
    KernelState(OutputAddress);
    SetBase(ArgumentsAddress);
    Sh(0x2E00, 1);
    stream.insert(stream.end(), {Type3(0x16, 1), 0, 1});
    Run();
    ASSERT_TRUE(rasterizer->ReadMemory(OutputAddress, 256, false));
    for (u32 i = 0; i < 64; ++i) {
        ASSERT_EQ(Word(OutputAddress + 4 * i), 0xCDCDCDCDu) << i;
    }
}

TEST_F(Streams, DmaFillsAndCopiesOverCpuAndGpuWrittenMemoryAndTheGds) {
    enum class Before { Cpu, Gpu };
    enum class Op { Fill, CopyIn, CopyOut, GdsRoundTrip };
    struct Case {
        const char* name;
        Before before; // who wrote the range the DMA touches
        Op op;
    };
    const Case cases[] = {
        {"fill over CPU-written words", Before::Cpu, Op::Fill},
        {"fill over GPU-written words", Before::Gpu, Op::Fill},
        {"copy of CPU-written words over GPU-written ones", Before::Gpu, Op::CopyIn},
        {"copy of GPU-written words", Before::Gpu, Op::CopyOut},
        {"GDS fill, then a copy to GPU-written words", Before::Gpu, Op::GdsRoundTrip},
    };
    constexpr u32 Fill = 0xFEEDF00D;
    constexpr u32 CpuWord = 0x11110000;
    // Per row, written: the range the kernel or the CPU writes first; other:
    // a CPU-written source or a fresh destination. The CPU writes all rows
    // before the GPU first uses any.
    for (u32 row = 0; row < std::size(cases); ++row) {
        for (u32 i = 0; i < 64; ++i) {
            const u32 cpu = CpuWord + i;
            std::memcpy(guest.Bytes(OutputAddress + 0x4000 * row - Base + 4 * i), &cpu, 4);
            std::memcpy(guest.Bytes(OutputAddress + 0x4000 * row + 0x2000 - Base + 4 * i), &cpu, 4);
        }
    }
    u32 row = 0;
    for (const Case& c : cases) {
        const u64 written = OutputAddress + 0x4000 * row++;
        const u64 other = written + 0x2000;
        if (c.before == Before::Gpu) {
            KernelState(written);
            Dispatch(1);
        }
        const u32 first = c.before == Before::Gpu ? 0 : CpuWord;
        // The expected word i of the range read back.
        std::vector<u32> expected(64);
        u64 checked = written;
        switch (c.op) {
        case Op::Fill:
            Dma(2, 0, Fill, written, 128);
            for (u32 i = 0; i < 64; ++i)
                expected[i] = i < 32 ? Fill : first + i;
            break;
        case Op::CopyIn:
            Dma(0, 0, other, written, 128);
            for (u32 i = 0; i < 64; ++i)
                expected[i] = i < 32 ? CpuWord + i : i;
            break;
        case Op::CopyOut:
            Dma(0, 0, written, other, 256);
            checked = other;
            for (u32 i = 0; i < 64; ++i)
                expected[i] = i;
            break;
        case Op::GdsRoundTrip:
            Dma(2, 1, Fill, 0x400, 64);
            Dma(1, 0, 0x400, written, 64);
            for (u32 i = 0; i < 64; ++i)
                expected[i] = i < 16 ? Fill : i;
            break;
        }
        Run();
        ASSERT_TRUE(rasterizer->ReadMemory(checked, 256, false)) << c.name;
        for (u32 i = 0; i < 64; ++i) {
            ASSERT_EQ(Word(checked + 4 * i), expected[i]) << c.name << ", word " << i;
        }
    }
    EXPECT_EQ(rasterizer->ReadDataFromGds(0x400), Fill);
}

TEST_F(Streams, IdenticalDrawsOpenOneRendering) {
    constexpr u64 OtherTarget = TargetAddress + 0x40000;
    FillTarget(OtherTarget, Background);
    struct Case {
        const char* name;
        bool alternate; // every other draw into a second target
        u64 pass_ends;
    };
    const Case cases[] = {
        {"eight identical draws", false, 1},
        {"eight draws over two targets in turn", true, 8},
    };
    for (const Case& c : cases) {
        DrawState();
        for (u32 i = 0; i < 8; ++i) {
            ColorTarget(0, c.alternate && i % 2 == 1 ? OtherTarget : TargetAddress);
            DrawAuto(3);
        }
        const u64 ends = ZarnStats::fh3_pass_ends.load();
        const u64 draws = ZarnStats::draws.load();
        Run();
        EXPECT_EQ(ZarnStats::draws.load(), draws + 8) << c.name;
        EXPECT_EQ(ZarnStats::fh3_pass_ends.load(), ends + c.pass_ends) << c.name;
        const std::vector<u32> pixels = Pixels();
        ASSERT_EQ(pixels.size(), Size * Size) << c.name;
        EXPECT_EQ(At(pixels, 44, 32), Orange) << c.name;
        EXPECT_EQ(At(pixels, 20, 32), Background) << c.name;
    }
}

// Draws that repeat their state skip the dynamic-state updaters: a draw
// after them that changes only a scissor or viewport register must still
// reach the device with it. The repeated draws keep the triangle above the
// middle row; the last one, back at the full scissor and viewport, below it
// too.
TEST_F(Streams, ADrawAfterRepeatedOnesFollowsAChangedScissorOrViewport) {
    struct Case {
        const char* name;
        std::vector<std::pair<u32, u32>> narrow; // for the repeated draws
        std::vector<std::pair<u32, u32>> full;   // for the last draw
    };
    const Case cases[] = {
        {"generic scissor", {{0xA091, Size | (Size / 2) << 16}}, {{0xA091, Size | Size << 16}}},
        {"viewport",
         {{0xA111, std::bit_cast<u32>(Size / 4.0f)}, {0xA112, std::bit_cast<u32>(Size / 4.0f)}},
         {{0xA111, std::bit_cast<u32>(Size / 2.0f)}, {0xA112, std::bit_cast<u32>(Size / 2.0f)}}},
    };
    for (const Case& c : cases) {
        FillTarget(TargetAddress, Background);
        DrawState();
        for (const auto& [reg, value] : c.narrow) {
            Ctx(reg, value);
        }
        for (u32 i = 0; i < 3; ++i) {
            DrawAuto(3);
        }
        Run();
        const std::vector<u32> narrow = Pixels();
        ASSERT_EQ(narrow.size(), Size * Size) << c.name;
        EXPECT_EQ(At(narrow, 44, 20), Orange) << c.name;
        EXPECT_EQ(At(narrow, 44, 40), Background) << c.name;
        for (u32 i = 0; i < 3; ++i) {
            DrawAuto(3);
        }
        for (const auto& [reg, value] : c.full) {
            Ctx(reg, value);
        }
        DrawAuto(3);
        Run();
        const std::vector<u32> full = Pixels();
        ASSERT_EQ(full.size(), Size * Size) << c.name;
        EXPECT_EQ(At(full, 44, 40), Orange) << c.name;
        EXPECT_EQ(At(full, 20, 40), Background) << c.name;
    }
}

// Graphics binds, graphics push blocks and vertex inputs recorded, counted
// on the dispatcher.
std::atomic<u32> graphics_binds{0};
std::atomic<u32> graphics_pushes{0};
std::atomic<u32> vertex_inputs{0};
PFN_vkCmdBindPipeline real_bind = nullptr;
PFN_vkCmdPushConstants real_push = nullptr;
PFN_vkCmdSetVertexInputEXT real_vertex_input = nullptr;

struct BindCounter {
    BindCounter() {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        real_bind = d.vkCmdBindPipeline;
        real_push = d.vkCmdPushConstants;
        real_vertex_input = d.vkCmdSetVertexInputEXT;
        d.vkCmdBindPipeline = [](VkCommandBuffer cmd, VkPipelineBindPoint point, VkPipeline p) {
            if (point == VK_PIPELINE_BIND_POINT_GRAPHICS) graphics_binds.fetch_add(1);
            real_bind(cmd, point, p);
        };
        d.vkCmdPushConstants = [](VkCommandBuffer cmd, VkPipelineLayout layout,
                                  VkShaderStageFlags stages, u32 offset, u32 size,
                                  const void* values) {
            if ((stages & VK_SHADER_STAGE_COMPUTE_BIT) == 0) graphics_pushes.fetch_add(1);
            real_push(cmd, layout, stages, offset, size, values);
        };
        if (real_vertex_input != nullptr) {
            d.vkCmdSetVertexInputEXT = [](VkCommandBuffer cmd, u32 bindings,
                                          const VkVertexInputBindingDescription2EXT* binding,
                                          u32 attributes,
                                          const VkVertexInputAttributeDescription2EXT* attribute) {
                vertex_inputs.fetch_add(1);
                real_vertex_input(cmd, bindings, binding, attributes, attribute);
            };
        }
        graphics_binds = 0;
        graphics_pushes = 0;
        vertex_inputs = 0;
    }
    ~BindCounter() {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        d.vkCmdBindPipeline = real_bind;
        d.vkCmdPushConstants = real_push;
        d.vkCmdSetVertexInputEXT = real_vertex_input;
    }
};

// Draws that repeat their pipeline, push block and vertex input record them
// once, across passes; anything else recorded between (a dispatch here)
// makes the next draw record them again.
TEST_F(Streams, RepeatedDrawStateIsRecordedOnceUntilSomethingElseRecords) {
    constexpr u64 OtherTarget = TargetAddress + 0x40000;
    constexpr u64 KernelOutput = OutputAddress + 0x8000;
    FillTarget(OtherTarget, Background);
    struct Case {
        const char* name;
        bool alternate; // every other draw into a second target
        bool dispatch;  // a dispatch after the fourth draw
        u32 recorded;   // binds, pushes and vertex inputs each
    };
    const Case cases[] = {
        {"eight identical draws", false, false, 1},
        // The second target's first use uploads it in between.
        {"eight draws over two targets in turn", true, false, 2},
        {"four draws, a dispatch, four draws", false, true, 2},
    };
    for (const Case& c : cases) {
        FillTarget(TargetAddress, Background);
        DrawState();
        for (u32 i = 0; i < 8; ++i) {
            if (c.dispatch && i == 4) {
                KernelState(KernelOutput);
                Dispatch(1);
            }
            ColorTarget(0, c.alternate && i % 2 == 1 ? OtherTarget : TargetAddress);
            DrawAuto(3);
        }
        u32 binds = 0;
        u32 pushes = 0;
        u32 inputs = 0;
        {
            const BindCounter counter;
            Run();
            binds = graphics_binds.load();
            pushes = graphics_pushes.load();
            inputs = vertex_inputs.load();
        }
        EXPECT_EQ(binds, c.recorded) << c.name;
        EXPECT_EQ(pushes, c.recorded) << c.name;
        if (instance.SupportsVertexInputDynamicState()) {
            EXPECT_EQ(inputs, c.recorded) << c.name;
        }
        const std::vector<u32> pixels = Pixels();
        ASSERT_EQ(pixels.size(), Size * Size) << c.name;
        EXPECT_EQ(At(pixels, 44, 32), Orange) << c.name;
        EXPECT_EQ(At(pixels, 20, 32), Background) << c.name;
    }
}

TEST_F(Streams, FourSampleTargetResolvesIntoASingleSampleOne) {
    constexpr u64 MsaaAddress = Base + 0x180000;
    constexpr u32 FourSamples = 8 | (2u << 15); // ATTRIB: linear, log2 fragments 2
    DrawState();
    ColorTarget(0, MsaaAddress, FourSamples);
    DrawAuto(3);
    // The resolve pass: MRT0 into MRT1.
    Ctx(0xA202, (3u << 4) | (0xCCu << 16));
    ColorTarget(1, TargetAddress);
    DrawAuto(3);
    Run();
    const std::vector<u32> pixels = Pixels();
    ASSERT_EQ(pixels.size(), Size * Size);
    EXPECT_EQ(At(pixels, 44, 32), Orange);
    EXPECT_EQ(At(pixels, 40, 20), Orange);
    // Outside, what the 4-sample image held; on the diagonal half the
    // samples are covered: their average lies between.
    const u32 outside = At(pixels, 20, 32);
    const u32 edge = At(pixels, 40, 40);
    EXPECT_NE(outside, Orange);
    for (u32 shift : {0u, 8u, 16u, 24u}) {
        const u32 a = (Orange >> shift) & 0xFF, b = (outside >> shift) & 0xFF;
        const u32 e = (edge >> shift) & 0xFF;
        EXPECT_LE(e > (a + b) / 2 ? e - (a + b) / 2 : (a + b) / 2 - e, 2u)
            << std::hex << edge << " between " << Orange << " and " << outside;
    }
}

// The depth texels of the image the cache holds at address, as floats.
std::vector<f32> DepthTexels(StreamFixture& t, u64 address) {
    VideoCore::GuestTextureCache& textures = t.rasterizer->Textures();
    const VideoCore::ImageId id = textures.FindImageFromRange(address, TargetBytes, false);
    if (id == VideoCore::NullImageId) return {};
    VideoCore::Image& image = textures.GetImage(id);
    if (!(image.aspect_mask & vk::ImageAspectFlagBits::eDepth)) return {};
    VideoCore::Buffer readback{t.instance, 0, TargetBytes, VideoCore::MemoryType::HostCached};
    const vk::BufferImageCopy copy{
        0, 0, 0, {vk::ImageAspectFlagBits::eDepth, 0, 0, 1}, {0, 0, 0}, {Size, Size, 1}};
    t.OnProcessor([&] {
        t.runtime.DownloadImage(&image, &readback, {&copy, 1});
        t.runtime.FlushBarriers();
        t.scheduler.Finish();
    });
    std::vector<f32> texels(Size * Size);
    std::memcpy(texels.data(), readback.Mapped().data(), TargetBytes);
    return texels;
}

TEST_F(Streams, DepthCopyPassCopiesTheReadSurfaceIntoTheWriteSurface) {
    constexpr u64 ReadAddress = Base + 0x1C0000;
    constexpr u64 WriteAddress = Base + 0x1E0000;
    const auto depth_target = [&](u64 read, u64 write) {
        Ctx(0xA010, 3u | 5u << 20); // DB_Z_INFO: Z_32_FLOAT
        Ctx(0xA012, static_cast<u32>(read >> 8));
        Ctx(0xA014, static_cast<u32>(write >> 8));
        Ctx(0xA016, (Size / 8 - 1) | (Size / 8 - 1) << 11);
        Ctx(0xA017, Size * Size / 64 - 1);
    };
    // The triangle over a clear of 0.25 into the read surface.
    DrawState();
    depth_target(ReadAddress, ReadAddress);
    Ctx(0xA200, 0x2 | 0x4 | 7u << 4); // Z enable, write, ALWAYS
    Ctx(0xA000, 1);                   // DEPTH_CLEAR_ENABLE
    Float(0xA00B, 0.25f);
    DrawAuto(3);
    Ctx(0xA000, 0);
    DrawAuto(3);
    // The copy: colour off, both override bits, another write surface.
    Ctx(0xA202, 0xCCu << 16);
    Ctx(0xA003, 0x28000000); // DB_RENDER_OVERRIDE: force Z dirty and valid
    depth_target(ReadAddress, WriteAddress);
    DrawAuto(3);
    Run();
    const std::vector<f32> read = DepthTexels(*this, ReadAddress);
    const std::vector<f32> written = DepthTexels(*this, WriteAddress);
    ASSERT_EQ(read.size(), Size * Size);
    ASSERT_EQ(written.size(), Size * Size);
    EXPECT_EQ(read[4 * Size + 4], 0.25f);
    EXPECT_NE(read[32 * Size + 44], 0.25f) << "the triangle wrote no depth";
    EXPECT_TRUE(read == written);
}

// The device has no 16-bit depth with stencil: the attachment and the
// pipeline both take the same fallback, or the validation layer objects.
TEST_F(Streams, SixteenBitDepthWithStencilDrawsThroughItsFallback) {
    constexpr u64 DepthAddress = Base + 0x1C0000;
    constexpr u64 StencilAddress = Base + 0x1E0000;
    DrawState();
    Ctx(0xA010, 1u | 5u << 20); // DB_Z_INFO: Z_16
    Ctx(0xA011, 1);             // DB_STENCIL_INFO: STENCIL_8
    Ctx(0xA012, static_cast<u32>(DepthAddress >> 8));
    Ctx(0xA014, static_cast<u32>(DepthAddress >> 8));
    Ctx(0xA013, static_cast<u32>(StencilAddress >> 8));
    Ctx(0xA015, static_cast<u32>(StencilAddress >> 8));
    Ctx(0xA016, (Size / 8 - 1) | (Size / 8 - 1) << 11);
    Ctx(0xA017, Size * Size / 64 - 1);
    Ctx(0xA200, 0x1 | 0x2 | 0x4 | 7u << 4 | 7u << 8); // stencil, Z, write, both ALWAYS
    DrawAuto(3);
    Run();
    const std::vector<u32> pixels = Pixels();
    ASSERT_EQ(pixels.size(), Size * Size);
    EXPECT_EQ(At(pixels, 44, 32), Orange);
    EXPECT_EQ(At(pixels, 20, 32), Background);
}

} // namespace
} // namespace RasterizerTest
