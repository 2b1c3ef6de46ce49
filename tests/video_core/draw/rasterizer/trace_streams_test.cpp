// The buffer traces and a draw past the fixed buffer list, in command
// streams through the real command processor.
#include <array>
#include <cstring>
#include <string>

#include "stream_fixture.h"

namespace RasterizerTest {
namespace {

constexpr u64 CsHash = 0x7502;
constexpr u64 VsMany = Base + 0x7000;
constexpr u64 PsMany = Base + 0x9000;
constexpr u64 VsTable = Base + 0x50000;
constexpr u64 PsTable = Base + 0x51000;
constexpr u64 ZeroBuffer = Base + 0x52000;

struct TraceStreams : StreamFixture {
    void SetUp() override {}

    void Start(const Vulkan::BufferTraceOptions& traces) {
        WriteShader(VsAddress, Gcn("vs_corners"), 0x7500);
        WriteShader(PsAddress, Gcn("ps_orange"), 0x7501);
        WriteShader(CsAddress, Gcn("cs_store"), CsHash);
        FillTarget(TargetAddress, Background);
        FillTarget(OutputAddress, 0, 0x1000);
        Vulkan::RasterizerOptions options = QuietOptions();
        options.pipeline_cache.force_sync_shaders = true;
        options.traces = traces;
        Build(true, options);
    }

    // Standard output while a stream with one cs_store dispatch over
    // OutputAddress runs.
    std::string DispatchPrints() {
        ::testing::internal::CaptureStdout();
        KernelState(OutputAddress);
        Dispatch(1);
        Run();
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(TraceStreams, WatchAddressReportsTheKernelsStoreAndACopyOverIt) {
    Start({OutputAddress + 0x40, 0, 0});
    ::testing::internal::CaptureStdout();
    KernelState(OutputAddress);
    Dispatch(1);
    Dma(0, 0, OutputAddress + 0x800, OutputAddress + 0x80, 64);
    Dma(0, 0, OutputAddress + 0x800, OutputAddress + 0x40000, 64); // far from it
    Run();
    const std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(CacheTest::Count(text, "fhmox: watch buffer store shader 0x7502 base " +
                                         fmt::format("{:#x}", OutputAddress) + " size 0x100\n"),
              1u)
        << text;
    EXPECT_EQ(CacheTest::Count(text, "fhmox: watch dma copy dst " +
                                         fmt::format("{:#x}", OutputAddress + 0x80)),
              1u)
        << text;
    EXPECT_EQ(CacheTest::Count(text, "fhmox: watch dma copy"), 1u) << text;
}

TEST_F(TraceStreams, BarrierTraceShowsTheTracedShadersBindings) {
    Start({0, CsHash, 0});
    const std::string first = DispatchPrints();
    EXPECT_EQ(CacheTest::Count(first, "barrier trace 0000000000007502: binding 0 addr=" +
                                          fmt::format("{:#x}", OutputAddress) +
                                          " size=256 written=1 formatted="),
              1u)
        << first;
    EXPECT_EQ(CacheTest::Count(DispatchPrints(), "barrier trace "), 1u);
}

TEST_F(TraceStreams, WriteTraceShowsStoresOverItsPage) {
    Start({0, 0, OutputAddress});
    const std::string text = DispatchPrints();
    EXPECT_EQ(CacheTest::Count(text, "write trace: shader 0000000000007502 binding 0 addr=" +
                                         fmt::format("{:#x}", OutputAddress) +
                                         " size=256 stride=0 tick="),
              1u)
        << text;
}

// 28 V#s and the clip planes for the vertex stage, 28 V#s for the pixel
// stage, read from tables: 57 buffers, one past the fixed list. The draw is
// skipped with a line; the one after it draws.
TEST_F(TraceStreams, FiftySevenBuffersOverTwoStagesSkipTheDrawWithALine) {
    WriteShader(VsMany, Gcn("vs_many_buffers"), 0x7520);
    WriteShader(PsMany, Gcn("ps_many_buffers"), 0x7521);
    // Each V# its own 256 zero bytes: equal V#s could be bound once.
    FillTarget(ZeroBuffer, 0, 2 * 28 * 256);
    for (u32 i = 0; i < 2 * 28; ++i) {
        const u64 address = ZeroBuffer + 256 * i;
        const std::array<u32, 4> sharp{static_cast<u32>(address),
                                       static_cast<u32>(address >> 32) | 4u << 16, 64, 0x24FAC};
        const u64 table = i < 28 ? VsTable + 16 * i : PsTable + 16 * (i - 28);
        std::memcpy(guest.Bytes(table - Base), sharp.data(), 16);
    }
    Start({});
    std::string text;
    {
        CacheTest::LogCapture log;
        DrawState(PsMany);
        Sh(0x2C48, static_cast<u32>(VsMany >> 8));
        Sh(0x2C49, static_cast<u32>(VsMany >> 40));
        Sh(0x2C4B, 2u << 1); // SPI_SHADER_PGM_RSRC2_VS: two user registers
        Sh(0x2C4C, static_cast<u32>(VsTable));
        Sh(0x2C4D, static_cast<u32>(VsTable >> 32));
        Sh(0x2C0B, 2u << 1); // SPI_SHADER_PGM_RSRC2_PS
        Sh(0x2C0C, static_cast<u32>(PsTable));
        Sh(0x2C0D, static_cast<u32>(PsTable >> 32));
        DrawAuto(3);
        Run();
        text = log.Text();
    }
    EXPECT_EQ(CacheTest::Count(text, "buffer or 64 image descriptors; draw skipped"), 1u) << text;
    EXPECT_EQ(text.find("DebugUtilsCallback"), std::string::npos) << text;
    std::vector<u32> pixels = Pixels();
    // The target may be made before binding refuses the draw; it never gets
    // the draw's colour.
    if (!pixels.empty()) {
        EXPECT_NE(At(pixels, 44, 32), Orange);
    }

    DrawState();
    Sh(0x2C4B, 0);
    Sh(0x2C0B, 0);
    DrawAuto(3);
    Run();
    pixels = Pixels();
    ASSERT_EQ(pixels.size(), Size * Size);
    EXPECT_EQ(At(pixels, 44, 32), Orange);
}

} // namespace
} // namespace RasterizerTest
