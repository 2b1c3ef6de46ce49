// The draw pipe between the real command processor and the rasterizer: in-
// order work runs on stage B behind what was posted before it unless it is
// bypassed, and stage B's register copy follows the processor's file block
// by block, across resets, with verification packets where they are due.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../rasterizer/rasterizer_fixture.h"
#include "core/libraries/gnmdriver/builders.h"
#include "video_core/draw/stageb_profile.h"

namespace RasterizerTest {
namespace {

using namespace std::chrono_literals;
using Vulkan::DrawPipe;

constexpr u64 CommandAddress = Base + 0x200000;
constexpr u64 LabelAddress = Base + 0x300000;
constexpr u64 BypassFences = u64{1} << 38;
constexpr u64 BypassWrites = u64{1} << 42;
constexpr u64 NoDrawPipe = u64{1} << 37;

std::atomic<u64> disabled{0};
u64 Disabled() {
    return disabled.load();
}

// The in-order bodies' trace: (value, thread kind) in the order they ran.
std::mutex trace_mutex;
std::vector<std::pair<u32, char>> trace;

void Note(AmdGpu::DrawPath* path, const u8* bytes) {
    u32 value = 0;
    if (bytes != nullptr) std::memcpy(&value, bytes, 4);
    const char kind = static_cast<Vulkan::Rasterizer*>(path)->GpuSideThreadKind();
    std::scoped_lock lock{trace_mutex};
    trace.emplace_back(value, kind);
}

void DrainThenNote(AmdGpu::DrawPath* path, const u8* bytes) {
    // On stage B a drain returns at once; waiting there would wait for
    // itself.
    path->DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "test");
    Note(path, bytes);
}

// Holds stage B until the test lets it go.
std::atomic<bool> hold{false};
void Hold(AmdGpu::DrawPath*, const u8*) {
    while (hold.load())
        std::this_thread::yield();
}

// Reads the hash of the Info whose address is the payload, as stage B's
// recording reads a packet's stage Infos.
std::atomic<u64> info_hash_seen{0};
void ReadInfoHash(AmdGpu::DrawPath*, const u8* bytes) {
    const Shader::Info* info = nullptr;
    std::memcpy(&info, bytes, sizeof(info));
    info_hash_seen = info->pgm_hash;
}

std::vector<std::pair<u32, char>> TakeTrace() {
    std::scoped_lock lock{trace_mutex};
    return std::exchange(trace, {});
}

constexpr u32 Type3(u32 opcode, u32 count) {
    return 0xC0000000u | (count << 16) | (opcode << 8);
}

struct DrawPipeTest : RasterizerFixture {
    void SetUp() override {
        Shader::SetRuntimeQueries({&Disabled, runtime_memory_region_backing});
        TakeTrace();
    }
    void TearDown() override {
        disabled = 0;
        Shader::SetRuntimeQueries({nullptr, runtime_memory_region_backing});
        RasterizerFixture::TearDown();
    }
    // The processor stops before the draw path it calls goes.
    void Reset() {
        liverpool.reset();
        scheduler.Finish();
        rasterizer.reset();
    }
    void BuildPipe(u32 verify = 0, bool host_markers = false, u32 eager_every = 0,
                   bool step_profile = false, u32 stand_in_work = 0) {
        Vulkan::RasterizerOptions options = QuietOptions();
        options.draw_pipe = true;
        options.stand_in_work = stand_in_work;
        options.pipe.step_profile = step_profile;
        options.pipe_verify = verify;
        options.host_markers = host_markers;
        options.eager_submit_every = eager_every;
        options.eager_submit_us = 0;
        Build(true, options);
        ASSERT_NE(rasterizer->Pipe(), nullptr);
    }

    // Posts an in-order note of value with the caller's bits; whether it
    // was posted.
    bool InOrder(u32 value, u64 bits = 0, AmdGpu::DrawPath::InOrderBody body = &Note) {
        return rasterizer->RunInOrder(body, &value, 4, bits);
    }

    void Ctx(u32 reg, u32 value) {
        stream.insert(stream.end(), {Type3(0x69, 1), reg - 0xA000, value});
    }
    void Sh(u32 reg, u32 value) {
        stream.insert(stream.end(), {Type3(0x76, 1), reg - 0x2C00, value});
    }
    // A draw in the primitive-type-none state: posted as an empty packet,
    // which carries the changed register blocks all the same.
    void EmptyDraw() {
        stream.insert(stream.end(), {Type3(0x79, 1), 0xC242 - 0xC000, 0});
        const std::size_t at = stream.size();
        stream.resize(at + 7);
        ASSERT_EQ(Libraries::GnmDriver::sceGnmDrawIndexAuto(stream.data() + at, 7, 3, 0), 0);
    }
    // An end-of-pipe write of value to the label.
    void Label(u32 value) {
        stream.insert(stream.end(), {Type3(0x47, 4), 0x504, static_cast<u32>(LabelAddress),
                                     static_cast<u32>(LabelAddress >> 32) | 1u << 29, value, 0});
    }
    u32 LabelValue() { return std::atomic_ref<u32>{*reinterpret_cast<u32*>(LabelAddress)}.load(); }
    void Submit() {
        std::memcpy(guest.Bytes(CommandAddress - Base), stream.data(), stream.size() * 4);
        liverpool->SubmitGfx({reinterpret_cast<const u32*>(CommandAddress), stream.size()}, {});
        liverpool->SubmitDone();
    }
    void Run() {
        Submit();
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!liverpool->IsGpuIdle()) {
            ASSERT_LT(std::chrono::steady_clock::now(), end);
            std::this_thread::sleep_for(1ms);
        }
        stream.clear();
    }
    // Where the copy and the processor's file differ, as "register: copy vs
    // file"; empty when they agree.
    std::string CopyDifference() {
        const AmdGpu::Regs* copy = rasterizer->StageRegisters();
        if (copy == nullptr) return "no copy";
        const AmdGpu::Regs& file = liverpool->Registers();
        for (u32 i = 0; i < AmdGpu::NumRegs; ++i) {
            if ((*copy)[i] != file[i]) {
                return fmt::format("{:#x}: {:#x} vs {:#x}", i, (*copy)[i], file[i]);
            }
        }
        return {};
    }

    GuestMemory guest{Base, 4 * MiB};
    std::vector<u32> stream;
};

TEST_F(DrawPipeTest, InOrderWorkRunsOnStageBBehindWhatWasPostedBefore) {
    BuildPipe();
    std::vector<bool> posted;
    u64 empty_bytes = 0;
    u64 drains_while_empty = 0;
    OnProcessor([&] {
        DrawPipe& pipe = *rasterizer->Pipe();
        posted.push_back(InOrder(1));
        posted.push_back(InOrder(2, 0, &DrainThenNote));
        const u64 before = pipe.WritePosition();
        posted.push_back(rasterizer->RunInOrder(&Note, nullptr, 0, 0));
        empty_bytes = pipe.WritePosition() - before;
        // A caller's bit in the mask: drained, then run here.
        disabled = BypassWrites;
        posted.push_back(InOrder(3, BypassWrites));
        posted.push_back(InOrder(4, BypassFences));
        disabled = 0;
        rasterizer->DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "test");
        const u64 drains = pipe.Drains();
        rasterizer->DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "test");
        drains_while_empty = pipe.Drains() - drains;
    });
    EXPECT_EQ(posted, (std::vector<bool>{true, true, true, false, true}));
    EXPECT_EQ(empty_bytes, 64u) << "a function packet without payload is one line";
    EXPECT_EQ(drains_while_empty, 0u);
    const std::vector<std::pair<u32, char>> expected{
        {1, 'B'}, {2, 'B'}, {0, 'B'}, {3, 'A'}, {4, 'B'}};
    EXPECT_EQ(TakeTrace(), expected);
}

TEST_F(DrawPipeTest, BypassedPipesRunInOrderWorkAtOnce) {
    struct Case {
        const char* name;
        bool host_markers;
        u64 disabled;
    };
    const Case cases[] = {
        {"draw-pipe packets off", false, NoDrawPipe},
        {"host markers on", true, 0},
    };
    for (const Case& c : cases) {
        BuildPipe(0, c.host_markers);
        bool use_pipe = true;
        bool posted = true;
        OnProcessor([&] {
            disabled = c.disabled;
            use_pipe = rasterizer->UseDrawPipe();
            posted = InOrder(5, BypassFences);
            disabled = 0;
        });
        EXPECT_FALSE(use_pipe) << c.name;
        EXPECT_FALSE(posted) << c.name;
        EXPECT_EQ(TakeTrace(), (std::vector<std::pair<u32, char>>{{5, 'A'}})) << c.name;
        Reset();
    }
}

TEST_F(DrawPipeTest, ShortSubmissionsRunOnTheProcessorAndKeepStageBsCopyInStep) {
    BuildPipe(0, false, 0, false, 3);
    DrawPipe& pipe = *rasterizer->Pipe();
    // Two draws, under the limit: the processor runs their packets, and the
    // register copy and the label are as stage B would leave them.
    Ctx(0xA300, 0x1111);
    EmptyDraw();
    Ctx(0xA301, 0x2222);
    EmptyDraw();
    Label(1);
    const u64 posted = pipe.PacketsPosted();
    Run();
    EXPECT_EQ(pipe.PacketsPosted(), posted);
    EXPECT_EQ(LabelValue(), 1u);
    EXPECT_EQ(CopyDifference(), "");
    // Three reach it: stage B runs them from the copy the processor left.
    Ctx(0xA300, 0x3333);
    EmptyDraw();
    EmptyDraw();
    EmptyDraw();
    Label(2);
    Run();
    EXPECT_GT(pipe.PacketsPosted(), posted);
    EXPECT_EQ(LabelValue(), 2u);
    EXPECT_EQ(CopyDifference(), "");
}

TEST_F(DrawPipeTest, AShortSubmissionBegunWhileStageBRunsGoesBehindIt) {
    BuildPipe(0, false, 0, false, 3);
    const std::vector<u32> one_draw{Type3(0x2D, 1), 3, 2};
    std::vector<bool> posted;
    OnProcessor([&] {
        u64 id = 1;
        for (const bool busy : {false, true}) {
            hold = busy;
            if (busy) InOrder(0, 0, &Hold);
            rasterizer->EnqueuePrepared(id, rasterizer->BuildPrepared(one_draw));
            rasterizer->BeginSubmission(id, liverpool->Registers(), 0);
            posted.push_back(InOrder(busy ? 2 : 1));
            rasterizer->EndSubmission();
            ++id;
        }
    });
    hold = false;
    OnProcessor(
        [&] { rasterizer->DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "test"); });
    EXPECT_EQ(posted, (std::vector<bool>{true, true}));
    EXPECT_EQ(TakeTrace(), (std::vector<std::pair<u32, char>>{{1, 'A'}, {2, 'B'}}));
}

TEST_F(DrawPipeTest, StageBCopyFollowsTheProcessorAcrossResets) {
    for (const u32 verify : {0u, 1u, 3u}) {
        BuildPipe(verify);
        testing::internal::CaptureStdout();
        Ctx(0xA300, 0x1111);
        Sh(0x2C10, 0x2222);
        Ctx(0xA3F0, 0x4444);
        EmptyDraw();
        Run();
        EXPECT_EQ(CopyDifference(), "") << verify;
        EXPECT_EQ(liverpool->Registers()[0xA300], 0x1111u);
        // A reset, then one block: stage B resets its copy before it takes
        // the block of the same packet.
        stream.insert(stream.end(), {Type3(0x12, 0), 0});
        Ctx(0xA301, 0x3333);
        EmptyDraw();
        Run();
        EXPECT_EQ(CopyDifference(), "") << verify;
        EXPECT_EQ(liverpool->Registers()[0xA300], 0u);
        EXPECT_EQ(liverpool->Registers()[0xA301], 0x3333u);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find("Draw pipe:"), std::string::npos) << verify << ": " << printed;
        Reset();
    }
}

TEST_F(DrawPipeTest, VerificationRidesOnEveryNthPacketFunctionPacketsIncluded) {
    constexpr u64 FullFile = AmdGpu::NumRegs * 4;
    for (const u32 verify : {1u, 3u}) {
        BuildPipe(verify);
        std::vector<bool> carried;
        OnProcessor([&] {
            DrawPipe& pipe = *rasterizer->Pipe();
            for (u32 i = 0; i < 7; ++i) {
                const u64 before = pipe.WritePosition();
                if (i % 2 == 0) {
                    rasterizer->PostDraw(nullptr, nullptr, false, 0, nullptr, nullptr);
                } else {
                    InOrder(i);
                }
                carried.push_back(pipe.WritePosition() - before > FullFile);
            }
            rasterizer->DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "test");
        });
        for (u32 i = 0; i < carried.size(); ++i) {
            // Function packets count, but only draws carry the file.
            EXPECT_EQ(carried[i], i % 2 == 0 && i % verify == 0) << verify << " packet " << i;
        }
        Reset();
    }
}

TEST_F(DrawPipeTest, EagerSubmissionOnlyWhilePacketsWait) {
    BuildPipe(0, false, 1);
    u64 idle_eager = 0;
    OnProcessor([&] {
        for (u32 i = 0; i < 4; ++i) {
            rasterizer->PostDraw(nullptr, nullptr, false, 0, nullptr, nullptr);
            rasterizer->DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "test");
        }
        u64 drain = 0, busy = 0;
        rasterizer->PipeCounters(drain, busy, idle_eager);
        hold = true;
        rasterizer->RunInOrder(&Hold, nullptr, 0, 0);
        for (u32 i = 0; i < 5; ++i) {
            rasterizer->PostDraw(nullptr, nullptr, false, 0, nullptr, nullptr);
        }
    });
    hold = false;
    OnProcessor(
        [&] { rasterizer->DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "test"); });
    EXPECT_EQ(idle_eager, 0u) << "an idle pipe never submits early";
    // The frame statistics' view: every draw but the last found more behind
    // it, and the drain behind the held packet waited.
    u64 drain = 0, busy = 0, eager = 0;
    static_cast<Vulkan::PresenterRasterizer&>(*rasterizer).PipeCounters(drain, busy, eager);
    EXPECT_EQ(eager, 4u);
    EXPECT_GT(drain, 0u);
    EXPECT_GT(busy, 0u);
}

TEST_F(DrawPipeTest, StepProfileTimesPostsAndPacketsOnlyWhenSwitchedOn) {
    for (const bool on : {false, true}) {
        (void)Vulkan::TakeStageBStepLine(1, 1, 1);
        BuildPipe(0, false, 0, on);
        EmptyDraw();
        Run();
        OnProcessor([&] {
            InOrder(1);
            rasterizer->DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "test");
        });
        TakeTrace();
        // A window of 1e9 cycles over one second at 1000 cycles a microsecond.
        const std::string line = Vulkan::TakeStageBStepLine(1e9, 1.0, 1000.0);
        if (!on) {
            EXPECT_EQ(line, "");
        } else {
            EXPECT_EQ(line.rfind("  stage B by step (% of time, us/call, k calls/s):", 0), 0u)
                << line;
            for (const char* step : {" A:post ", " special ", " tasks "}) {
                EXPECT_NE(line.find(step), std::string::npos) << step << " in " << line;
            }
            EXPECT_EQ(line.find(" draw "), std::string::npos) << "no draw was recorded";
            EXPECT_EQ(line.back(), '\n');
        }
        Reset();
    }
}

TEST_F(DrawPipeTest, AProgramErasedUnderPostedPacketsLivesUntilStageBPassesThem) {
    BuildPipe();
    Vulkan::PipelineCache& cache = rasterizer->Pipelines();
    info_hash_seen = 0;
    std::size_t kept_while_held = 0;
    std::size_t kept_after = 1;
    hold = true;
    OnProcessor([&] {
        auto program = std::make_unique<Vulkan::Program>(
            Shader::HwStage::Fs, Shader::SwStage::Fragment, 0x5150, nullptr, nullptr);
        const Shader::Info* info = &program->info;
        rasterizer->RunInOrder(&Hold, nullptr, 0, 0);
        rasterizer->RunInOrder(&ReadInfoHash, &info, sizeof(info), 0);
        cache.RetireProgram(std::move(program));
        kept_while_held = cache.ReleaseRetiredPrograms();
    });
    hold = false;
    OnProcessor([&] {
        rasterizer->DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "test");
        kept_after = cache.ReleaseRetiredPrograms();
    });
    EXPECT_EQ(kept_while_held, 1u);
    EXPECT_EQ(info_hash_seen.load(), 0x5150u) << "stage B read the erased program's Info";
    EXPECT_EQ(kept_after, 0u);
    // With nothing in flight a retired program goes at once.
    OnProcessor([&] {
        cache.RetireProgram(std::make_unique<Vulkan::Program>(
            Shader::HwStage::Fs, Shader::SwStage::Fragment, 0x5151, nullptr, nullptr));
        kept_after = cache.ReleaseRetiredPrograms();
    });
    EXPECT_EQ(kept_after, 0u);
}

} // namespace
} // namespace RasterizerTest
