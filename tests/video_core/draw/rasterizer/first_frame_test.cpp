// The first frame: PM4 streams with llvm-mc shaders go through the real
// command processor and the rasterizer into a guest colour target on the
// device, and its pixels are read back.
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../gcn_test_program.h"
#include "core/libraries/gnmdriver/builders.h"
#include "rasterizer_fixture.h"

namespace RasterizerTest {
namespace {

using namespace std::chrono_literals;

constexpr u32 Size = 64;
constexpr u64 TargetBytes = Size * Size * 4;
constexpr u64 VsAddress = Base + 0x1000;
constexpr u64 PsAddress = Base + 0x2000;
constexpr u64 CsAddress = Base + 0x3000;
constexpr u64 TargetAddress = Base + 0x100000;
constexpr u64 CommandAddress = Base + 0x200000;
constexpr u64 OutputAddress = Base + 0x300000;
constexpr u64 CmaskAddress = Base + 0x380000;
// R 0x10, G 0x20, B 0x30, A 0xFF.
constexpr u32 Background = 0xFF302010;
// What ps_orange exports: 1.0, 0.2, 0.0, 1.0.
constexpr u32 Orange = 0xFF0033FF;

using GcnTest::Type3;
using GcnTest::WriteShader;

std::vector<u32> Gcn(const std::string& name) {
    return GcnTest::ReadProgram(RASTERIZER_GCN_DIR, name);
}

struct FirstFrame : RasterizerFixture {
    void SetUp() override {
        WriteShader(VsAddress, Gcn("vs_corners"), 0x7500);
        WriteShader(PsAddress, Gcn("ps_orange"), 0x7501);
        WriteShader(CsAddress, Gcn("cs_store"), 0x7502);
        for (u64 i = 0; i < TargetBytes; i += 4) {
            std::memcpy(guest.Bytes(TargetAddress - Base + i), &Background, 4);
        }
        Vulkan::RasterizerOptions options = QuietOptions();
        options.pipeline_cache.force_sync_shaders = true;
        Build(true, options);
    }

    void Ctx(u32 reg, u32 value) {
        stream.insert(stream.end(), {Type3(0x69, 1), reg - 0xA000, value});
    }
    void Sh(u32 reg, u32 value) {
        stream.insert(stream.end(), {Type3(0x76, 1), reg - 0x2C00, value});
    }
    void Uconfig(u32 reg, u32 value) {
        stream.insert(stream.end(), {Type3(0x79, 1), reg - 0xC000, value});
    }
    void Float(u32 reg, float value) { Ctx(reg, std::bit_cast<u32>(value)); }

    // A 64x64 8_8_8_8 target at TargetAddress with viewport and scissors
    // over it, vs_corners and ps_orange, a triangle list.
    void DrawState(u64 ps_address = PsAddress) {
        Sh(0x2C08, static_cast<u32>(ps_address >> 8));
        Sh(0x2C09, static_cast<u32>(ps_address >> 40));
        Sh(0x2C48, static_cast<u32>(VsAddress >> 8));
        Sh(0x2C49, static_cast<u32>(VsAddress >> 40));
        Ctx(0xA202, (1u << 4) | (0xCCu << 16)); // CB_COLOR_CONTROL: normal, copy
        Ctx(0xA08E, 0xF);                       // CB_TARGET_MASK
        Ctx(0xA08F, 0xF);                       // CB_SHADER_MASK
        Ctx(0xA1C5, 9);                         // SPI_SHADER_COL_FORMAT: 32_ABGR
        Ctx(0xA318, static_cast<u32>(TargetAddress >> 8));
        Ctx(0xA319, Size / 8 - 1);         // PITCH
        Ctx(0xA31A, Size * Size / 64 - 1); // SLICE
        Ctx(0xA31C, 10u << 2);             // INFO: 8_8_8_8, Unorm
        Ctx(0xA31D, 8);                    // ATTRIB: linear aligned
        Ctx(0xA00C, 0);                    // screen scissor
        Ctx(0xA00D, Size | (Size << 16));
        Ctx(0xA081, 0x80000000); // window scissor, no offset
        Ctx(0xA082, Size | (Size << 16));
        Ctx(0xA090, 0x80000000); // generic scissor
        Ctx(0xA091, Size | (Size << 16));
        Ctx(0xA206, 0x3F); // PA_CL_VTE_CNTL: scales and offsets
        Float(0xA10F, Size / 2.0f);
        Float(0xA110, Size / 2.0f);
        Float(0xA111, Size / 2.0f);
        Float(0xA112, Size / 2.0f);
        Float(0xA113, 0.5f);
        Float(0xA114, 0.5f);
        Uconfig(0xC242, 4); // triangle list
    }

    void DrawAuto(u32 vertices) {
        const std::size_t at = stream.size();
        stream.resize(at + 7);
        ASSERT_EQ(Libraries::GnmDriver::sceGnmDrawIndexAuto(stream.data() + at, 7, vertices, 0), 0);
    }

    // Submits the stream from guest memory and waits for the processor and
    // then the device.
    void Run() {
        std::memcpy(guest.Bytes(CommandAddress - Base), stream.data(), stream.size() * 4);
        liverpool->SubmitGfx({reinterpret_cast<const u32*>(CommandAddress), stream.size()}, {});
        liverpool->SubmitDone();
        ASSERT_TRUE(WaitFor([&] { return liverpool->IsGpuIdle(); }, 20s));
        // The processor may still be flushing after the submission's end is
        // noted: the scheduler is only touched from its thread, behind the
        // draw pipe.
        OnProcessor([&] { rasterizer->Finish(); });
        stream.clear();
    }

    template <typename F> static bool WaitFor(F&& done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // The target's texels as the GPU holds them; empty when no image exists.
    std::vector<u32> Pixels(u64 target = TargetAddress) {
        std::vector<u32> pixels;
        const auto read = [&] {
            rasterizer->Finish();
            VideoCore::GuestTextureCache& textures = rasterizer->Textures();
            const VideoCore::ImageId id = textures.FindImageFromRange(target, TargetBytes, false);
            if (id == VideoCore::NullImageId) return;
            VideoCore::Image& image = textures.GetImage(id);
            VideoCore::Buffer readback{instance, 0, TargetBytes,
                                       VideoCore::MemoryType::HostUncached};
            const vk::BufferImageCopy copy{
                0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {Size, Size, 1}};
            runtime.DownloadImage(&image, &readback, {&copy, 1});
            runtime.FlushBarriers();
            scheduler.Finish();
            pixels.resize(Size * Size);
            std::memcpy(pixels.data(), readback.Mapped().data(), TargetBytes);
        };
        // A label hook reads on the thread that records; anyone else asks the
        // processor's thread.
        if (rasterizer->IsGpuSideThread()) {
            read();
        } else {
            OnProcessor(read);
        }
        return pixels;
    }
    static u32 At(const std::vector<u32>& pixels, u32 x, u32 y) { return pixels[y * Size + x]; }

    GuestMemory guest{Base, 4 * MiB};
    std::vector<u32> stream;
};

TEST_F(FirstFrame, TriangleIsDrawnInsideAndTheTargetKeptOutside) {
    const u64 draws = ZarnStats::draws.load();
    DrawState();
    DrawAuto(3);
    Run();
    EXPECT_EQ(ZarnStats::draws.load(), draws + 1);
    const std::vector<u32> pixels = Pixels();
    ASSERT_EQ(pixels.size(), Size * Size);
    // Below the diagonal of the central square, above it, and a corner.
    EXPECT_EQ(At(pixels, 44, 32), Orange);
    EXPECT_EQ(At(pixels, 20, 32), Background);
    EXPECT_EQ(At(pixels, 4, 4), Background);
    EXPECT_EQ(At(pixels, 60, 60), Background);
}

TEST_F(FirstFrame, DrawWithoutAPipelineIsSkippedAndCounted) {
    const u64 skipped = ZarnStats::fh3_no_pipeline_draws.load();
    // The pixel shader lies outside guest memory.
    DrawState(Base + 8 * MiB);
    DrawAuto(3);
    Run();
    EXPECT_EQ(ZarnStats::fh3_no_pipeline_draws.load(), skipped + 1);
    const std::vector<u32> pixels = Pixels();
    if (!pixels.empty()) {
        EXPECT_EQ(At(pixels, 44, 32), Background);
    }
}

TEST_F(FirstFrame, MetaStatesAreNotDrawn) {
    struct Case {
        const char* name;
        u32 color_control;
        u32 primitive_type;
    };
    const Case cases[] = {
        {"fast-clear elimination", (2u << 4) | (0xCCu << 16), 4},
        {"FMASK decompression", (5u << 4) | (0xCCu << 16), 4},
        {"primitive type none", (1u << 4) | (0xCCu << 16), 0},
    };
    for (const Case& c : cases) {
        const u64 skipped = ZarnStats::fh3_no_pipeline_draws.load();
        DrawState();
        Ctx(0xA202, c.color_control);
        Uconfig(0xC242, c.primitive_type);
        DrawAuto(3);
        Run();
        EXPECT_EQ(ZarnStats::fh3_no_pipeline_draws.load(), skipped) << c.name;
        const std::vector<u32> pixels = Pixels();
        if (!pixels.empty()) {
            EXPECT_EQ(At(pixels, 44, 32), Background) << c.name;
        }
    }
}

TEST_F(FirstFrame, FastClearEliminationClearsOnlyAPendingSlice) {
    // R 0x20, G 0x40, B 0x80, A 0xFF.
    constexpr u32 ClearWord = 0xFF804020;
    for (const bool pending : {false, true}) {
        rasterizer->SetPendingMetaClear(CmaskAddress, pending ? 0x1 : 0x2);
        DrawState();
        Ctx(0xA202, (2u << 4) | (0xCCu << 16));
        Ctx(0xA31C, (10u << 2) | (1u << 13)); // fast clear
        Ctx(0xA31F, static_cast<u32>(CmaskAddress >> 8));
        Ctx(0xA323, ClearWord);
        Ctx(0xA324, 0);
        DrawAuto(3);
        Run();
        const std::vector<u32> pixels = Pixels();
        ASSERT_EQ(pixels.size(), Size * Size);
        // Without a pending slice nothing is written; whether the image was
        // filled from guest memory yet is the cache's business, not this pass's.
        if (pending) {
            EXPECT_EQ(At(pixels, 4, 4), ClearWord);
            EXPECT_EQ(At(pixels, 44, 32), ClearWord);
        } else {
            EXPECT_NE(At(pixels, 4, 4), ClearWord);
            EXPECT_NE(At(pixels, 44, 32), ClearWord);
        }
        EXPECT_EQ(rasterizer->PendingMetaClear(CmaskAddress), pending ? 0u : 0x2u);
    }
}

TEST_F(FirstFrame, ADmaFillOfATargetsCmaskMakesItsFastClearPending) {
    constexpr u32 ClearWord = 0xFF804020;
    const auto fast_clear_target = [&] {
        Ctx(0xA31C, (10u << 2) | (1u << 13));
        Ctx(0xA31F, static_cast<u32>(CmaskAddress >> 8));
        Ctx(0xA323, ClearWord);
        Ctx(0xA324, 0);
    };
    // A draw makes the texture cache know the CMASK as the target's.
    DrawState();
    fast_clear_target();
    DrawAuto(3);
    // The guest clears the CMASK by DMA, then eliminates the fast clear.
    stream.insert(stream.end(), {Type3(0x50, 5), 2u << 29, 0, 0, static_cast<u32>(CmaskAddress),
                                 static_cast<u32>(CmaskAddress >> 32), 256});
    Ctx(0xA202, (2u << 4) | (0xCCu << 16));
    DrawAuto(3);
    Run();
    const std::vector<u32> pixels = Pixels();
    ASSERT_EQ(pixels.size(), Size * Size);
    EXPECT_EQ(At(pixels, 4, 4), ClearWord);
    EXPECT_EQ(At(pixels, 44, 32), ClearWord);
    EXPECT_EQ(rasterizer->PendingMetaClear(CmaskAddress), 0xFFFFFFFEu);
}

TEST_F(FirstFrame, IndirectDrawEqualsItsDirectFormAndBadStridesAreRefused) {
    // Vertex count, instance count, first vertex, first instance.
    const std::array<u32, 4> arguments{3, 1, 0, 0};
    std::memcpy(guest.Bytes(OutputAddress - Base + 0x40), arguments.data(), sizeof(arguments));
    const auto set_base = [&] {
        stream.insert(stream.end(), {Type3(0x11, 2), 1, static_cast<u32>(OutputAddress),
                                     static_cast<u32>(OutputAddress >> 32)});
    };
    // A multi-draw of stride 12 (below a record) and one past the mapping.
    DrawState();
    set_base();
    stream.insert(stream.end(), {Type3(0x2C, 5), 0x40, 0, 0, 1, 12, 2});
    stream.insert(stream.end(), {Type3(0x2C, 5), 0x40, 0, 0, 0x100000, 16, 2});
    Run();
    std::vector<u32> pixels = Pixels();
    if (!pixels.empty()) {
        EXPECT_EQ(At(pixels, 44, 32), Background);
    }
    DrawState();
    set_base();
    stream.insert(stream.end(), {Type3(0x24, 3), 0x40, 0, 0, 2});
    Run();
    pixels = Pixels();
    ASSERT_EQ(pixels.size(), Size * Size);
    EXPECT_EQ(At(pixels, 44, 32), Orange);
    EXPECT_EQ(At(pixels, 20, 32), Background);
}

// The same three indices drawn by DRAW_INDEX_2 and by DRAW_INDEX_INDIRECT,
// whose arguments name the index count: both give the auto draw's triangle.
TEST_F(FirstFrame, IndexedIndirectDrawEqualsItsDirectForm) {
    constexpr u64 Indices = OutputAddress + 0x80;
    const std::array<u16, 4> indices{0, 1, 2, 0};
    std::memcpy(guest.Bytes(Indices - Base), indices.data(), sizeof(indices));
    // Index count, instance count, first index, base vertex, first instance.
    const std::array<u32, 5> arguments{3, 1, 0, 0, 0};
    std::memcpy(guest.Bytes(OutputAddress - Base + 0x40), arguments.data(), sizeof(arguments));
    u64 target = TargetAddress;
    for (const bool indirect : {false, true}) {
        // A target of its own per form, cleared to the background.
        target += TargetBytes;
        for (u64 i = 0; i < TargetBytes; i += 4)
            std::memcpy(guest.Bytes(target - Base + i), &Background, 4);
        DrawState();
        Ctx(0xA318, static_cast<u32>(target >> 8));
        stream.insert(stream.end(), {Type3(0x2A, 0), 0}); // 16-bit indices
        if (indirect) {
            stream.insert(stream.end(), {Type3(0x11, 2), 1, static_cast<u32>(OutputAddress),
                                         static_cast<u32>(OutputAddress >> 32)});
            stream.insert(stream.end(), {Type3(0x26, 1), static_cast<u32>(Indices),
                                         static_cast<u32>(Indices >> 32)});
            stream.insert(stream.end(), {Type3(0x13, 0), 4});
            stream.insert(stream.end(), {Type3(0x25, 3), 0x40, 0, 0, 0});
        } else {
            stream.insert(stream.end(), {Type3(0x27, 4), 4, static_cast<u32>(Indices),
                                         static_cast<u32>(Indices >> 32), 3, 0});
        }
        Run();
        const std::vector<u32> pixels = Pixels(target);
        ASSERT_EQ(pixels.size(), Size * Size) << indirect;
        EXPECT_EQ(At(pixels, 44, 32), Orange) << indirect;
        EXPECT_EQ(At(pixels, 20, 32), Background) << indirect;
    }
}

// A label written after a draw follows its pixels. A data write is stored
// by the thread that records, once the draw is recorded: read back at that
// moment, the target already holds the draw's pixels. An end-of-pipe event
// on the pipe's recording thread travels in the record stream, after the
// host copies before it, and is stored by the thread that completes them
// (the recording thread itself when it records directly); the batch's end
// waits for it.
TEST_F(FirstFrame, LabelsAfterADrawFollowItsPixels) {
    constexpr u64 Label = Base + 0x390000;
    const bool pipe = rasterizer->Pipe() != nullptr;
    struct Case {
        const char* name;
        std::vector<u32> packet;
        // The threads that may store it.
        const char* writers;
    };
    const Case cases[] = {
        {"end-of-pipe event",
         {Type3(0x47, 4), 0x504, static_cast<u32>(Label), (1u << 29) | u32(Label >> 32), 7, 0},
         pipe ? "B-" : "A"},
        {"data write",
         {Type3(0x37, 3), 5u << 8, static_cast<u32>(Label), u32(Label >> 32), 7},
         pipe ? "B" : "A"},
    };
    static FirstFrame* self;
    static u64 target;
    static std::vector<u32> at_label;
    static std::atomic<char> writer;
    self = this;
    AmdGpu::Liverpool::SetLabelWriteHook([](u64 address, u64) {
        if (address != Label) return;
        writer = self->rasterizer->GpuSideThreadKind();
        // Off the recording threads a readback would wait for the processor,
        // whose batch end waits for this label.
        if (self->rasterizer->IsGpuSideThread()) at_label = self->Pixels(target);
    });
    target = TargetAddress;
    for (const Case& c : cases) {
        // A target of its own per case, which no earlier draw has touched.
        target += TargetBytes;
        at_label.clear();
        writer = 0;
        DrawState();
        Ctx(0xA318, static_cast<u32>(target >> 8));
        DrawAuto(3);
        stream.insert(stream.end(), c.packet.begin(), c.packet.end());
        Run();
        u32 label;
        std::memcpy(&label, guest.Bytes(Label - Base), 4);
        EXPECT_EQ(label, 7u) << c.name;
        const char by = writer.load();
        EXPECT_TRUE(by != 0 && std::strchr(c.writers, by) != nullptr) << c.name << ": " << by;
        if (by == '-') at_label = Pixels(target);
        ASSERT_EQ(at_label.size(), Size * Size) << c.name;
        EXPECT_EQ(At(at_label, 44, 32), Orange) << c.name;
        std::memset(guest.Bytes(Label - Base), 0, 4);
    }
    AmdGpu::Liverpool::SetLabelWriteHook(nullptr);
}

TEST_F(FirstFrame, DispatchWritesItsBufferThroughTheSameRoad) {
    const u64 dispatches = ZarnStats::dispatches.load();
    // cs_store over one group of 64 threads: thread i stores i at 4 * i of
    // the V# in user data 0 to 3.
    Sh(0x2E07, 64); // COMPUTE_NUM_THREAD_X
    Sh(0x2E08, 1);
    Sh(0x2E09, 1);
    Sh(0x2E0C, static_cast<u32>(CsAddress >> 8));
    Sh(0x2E0D, static_cast<u32>(CsAddress >> 40));
    Sh(0x2E13, 4u << 1); // COMPUTE_PGM_RSRC2: four user registers
    Sh(0x2E40, static_cast<u32>(OutputAddress));
    Sh(0x2E41, static_cast<u32>(OutputAddress >> 32));
    Sh(0x2E42, 256);
    Sh(0x2E43, 0x24FAC); // x, y, z, w selectors; 32-bit Uint
    stream.insert(stream.end(), {Type3(0x15, 3), 1, 1, 1, 1});
    Run();
    EXPECT_EQ(ZarnStats::dispatches.load(), dispatches + 1);
    ASSERT_TRUE(rasterizer->ReadMemory(OutputAddress, 256, false));
    for (u32 i = 0; i < 64; ++i) {
        u32 word;
        std::memcpy(&word, guest.Bytes(OutputAddress - Base + 4 * i), 4);
        ASSERT_EQ(word, i) << i;
    }
}

// End-of-shader events that read the GDS back store what DMA fills and
// copies left there, after the GPU ran them.
TEST_F(FirstFrame, GdsReadBackReturnsWhatAFillAndACopyWrote) {
    constexpr u64 Source = OutputAddress + 0x100;
    constexpr u64 Results = OutputAddress + 0x200;
    constexpr u32 Copied = 0xC0FFEE11;
    std::memcpy(guest.Bytes(Source - Base), &Copied, 4);
    std::memset(guest.Bytes(Results - Base), 0xAB, 8);
    const auto eos_gds = [&](u64 address, u32 dword_index) {
        stream.insert(stream.end(),
                      {Type3(0x48, 3), 0x6, static_cast<u32>(address),
                       static_cast<u32>(address >> 32) | (1u << 29), dword_index | (1u << 16)});
    };
    // Data to GDS bytes 0x40..0x47, memory to GDS bytes 0x80..0x83.
    stream.insert(stream.end(),
                  {Type3(0x50, 5), (2u << 29) | (1u << 20), 0x5EED0042, 0, 0x40, 0, 8});
    stream.insert(stream.end(), {Type3(0x50, 5), 1u << 20, static_cast<u32>(Source),
                                 static_cast<u32>(Source >> 32), 0x80, 0, 4});
    eos_gds(Results, 0x40 / 4);
    eos_gds(Results + 4, 0x80 / 4);
    // A read-back of two dwords is refused: the word after stays.
    stream.insert(stream.end(),
                  {Type3(0x48, 3), 0x6, static_cast<u32>(Results + 8),
                   static_cast<u32>((Results + 8) >> 32) | (1u << 29), (0x40 / 4) | (2u << 16)});
    Run();
    std::array<u32, 3> results{};
    std::memcpy(results.data(), guest.Bytes(Results - Base), sizeof(results));
    EXPECT_EQ(results[0], 0x5EED0042u);
    EXPECT_EQ(results[1], Copied);
    EXPECT_EQ(results[2], 0u) << "the refused read-back stored nothing";
}

// A target the guest reads back: its pixels are in guest memory once the
// end-of-pipe label that follows the draw is.
TEST_F(FirstFrame, DownloadedImageReachesGuestMemoryByTheEndOfPipeLabel) {
    constexpr u64 Label = OutputAddress + 0x300;
    std::memset(guest.Bytes(Label - Base), 0, 4);
    // Linear targets are downloaded at fences.
    Vulkan::RasterizerOptions options = QuietOptions();
    options.pipeline_cache.force_sync_shaders = true;
    options.texture_cache.readback_linear = true;
    liverpool.reset();
    scheduler.Finish();
    rasterizer.reset();
    Build(true, options);
    DrawState();
    DrawAuto(3);
    // EVENT_WRITE_EOP: 32-bit data 7, no interrupt.
    stream.insert(stream.end(), {Type3(0x47, 4), 0x504, static_cast<u32>(Label),
                                 static_cast<u32>(Label >> 32) | (1u << 29), 7, 0});
    Run();
    u32 label = 0;
    std::memcpy(&label, guest.Bytes(Label - Base), 4);
    EXPECT_EQ(label, 7u);
    u32 inside = 0;
    u32 outside = 0;
    std::memcpy(&inside, guest.Bytes(TargetAddress - Base + (32 * Size + 44) * 4), 4);
    std::memcpy(&outside, guest.Bytes(TargetAddress - Base + (32 * Size + 20) * 4), 4);
    EXPECT_EQ(inside, Orange);
    EXPECT_EQ(outside, Background);
}

} // namespace
} // namespace RasterizerTest
