// Compute rings with a draw path attached: ordering modes, dispatch patches,
// DMA transfers, the stuck-wait report and the diagnostics switches, each
// mode set in the options the processor is built with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "common/log.h"
#include "common/singleton.h"
#include "core/platform/irq_controller.h"
#include "stdout_tap.h"
#include "test_support.h"
#include "amdgpu/liverpool.h"
#include "amdgpu/srt_bookkeeping.h"

namespace {

using namespace AmdGpuTest;
using namespace std::chrono_literals;
using Platform::InterruptId;

// A processor with one compute ring mapped at arena offset 0x10000 and a fake draw path that
// records what it is asked to do. Tests read the fake and guest memory once the processor is idle;
// release3 counts the ComputeRelease3 interrupts.
struct Rig {
    explicit Rig(const AmdGpu::LiverpoolOptions& options = {}) {
        irq = Common::Singleton<Platform::IrqController>::Instance();
        irq->Register(
            InterruptId::ComputeRelease3, [this](InterruptId) { ++release3; }, this);
        lp = std::make_unique<AmdGpu::Liverpool>(arena, Irq(), options);
        lp->SetDrawPath(&draw_path);
        vqid = lp->MapComputeQueue(arena.Addr(0x10000), &read_index, 0x1000, 3);
    }
    ~Rig() {
        // The order matters: the handler captures this, so it is removed after the processor that
        // could raise the interrupt is gone.
        lp->SetDrawPath(nullptr);
        lp.reset();
        irq->Unregister(InterruptId::ComputeRelease3, this);
    }
    void Submit(const Stream& s) {
        // Copies to the start of the ring, so it suits one batch per Rig, which is how the tests
        // use it. Then it blocks until the processor is idle, so the recorded calls can be read.
        std::memcpy(arena.At(0x10000), s.words.data(), s.size() * 4);
        lp->SubmitAsc(vqid, {arena.At(0x10000), s.size()});
        EXPECT_TRUE(WaitFor([&] { return lp->IsGpuIdle(); }, 5s));
    }
    // The drains asked for by packets, without the one that ends each batch.
    std::vector<u32> PacketDrains() const {
        std::vector<u32> out;
        for (u32 reason : draw_path.drains) {
            if (reason != 259) out.push_back(reason);
        }
        return out;
    }
    u64 RingAddr(std::size_t dword) { return arena.Addr(0x10000 + dword * 4); }

    // Declared first: read_index below binds to arena memory, and members are initialised in
    // declaration order.
    Arena arena{1 << 20};
    FakeDrawPath draw_path;
    Platform::IrqController* irq;
    std::atomic<u32> release3{0};
    std::unique_ptr<AmdGpu::Liverpool> lp;
    // In guest memory, where the processor writes it.
    u32& read_index = *arena.At(0xFFF00);
    u32 vqid = 0;
};

constexpr u32 MemToMem = 0;
constexpr u32 DataToGds = (2u << 29) | (1u << 20);
constexpr u32 GdsToMem = 1u << 29;

// The default mode drains the draw pipe before every packet; a 12-byte DMA
// into a later dispatch's counts becomes an indirect dispatch.
TEST(ComputeQueue, DispatchPatchesAndDmaTransfers) {
    Rig rig;
    Stream s;
    // The patched dispatch follows four DMA packets of 7 dwords.
    const u64 patched_counts = rig.RingAddr(4 * 7 + 1);
    // Dwords 0 to 27 hold the four DMA packets and 28 the header of the dispatch, so dword 29 is
    // its first count. This DMA aims at the 9, 9, 9 of that dispatch.
    s.DmaData(MemToMem, rig.arena.Addr(0x800), patched_counts, 12);
    s.DmaData(DataToGds, 0x77, 0x40, 16);
    s.DmaData(GdsToMem, 0x80, rig.arena.Addr(0x900), 8);
    s.DmaData(MemToMem, rig.arena.Addr(0xA00), rig.arena.Addr(0x900), 16);
    s.DispatchDirect(9, 9, 9);
    s.DispatchDirect(2, 3, 4);
    // Twelve bytes into a dispatch outside this span copy as usual.
    s.DmaData(MemToMem, rig.arena.Addr(0x800), rig.arena.Addr(0xB04), 12);
    rig.Submit(s);

    using Transfer = FakeDrawPath::Transfer;
    EXPECT_EQ(rig.draw_path.indirect_dispatches,
              (std::vector<FakeDrawPath::IndirectDispatch>{{rig.arena.Addr(0x800), 0, 12}}));
    EXPECT_EQ(rig.draw_path.dispatches, 1u);
    EXPECT_EQ(rig.draw_path.in_order_dispatches, 0u);
    EXPECT_EQ(rig.draw_path.fills, (std::vector<FakeDrawPath::Fill>{{0x40, 16, 0x77, true}}));
    // Transfers name the destination first, the reverse of DmaData. The final true marks the
    // source 0x80 as a GDS offset rather than an address.
    EXPECT_EQ(
        rig.draw_path.copies,
        (std::vector<Transfer>{{rig.arena.Addr(0x900), 0x80, 8, false, true},
                               {rig.arena.Addr(0x900), rig.arena.Addr(0xA00), 16, false, false},
                               {rig.arena.Addr(0xB04), rig.arena.Addr(0x800), 12, false, false}}));
    // Five DMA packets and two dispatches: the patching DMA drains like the others.
    EXPECT_EQ(std::count(rig.draw_path.drains.begin(), rig.draw_path.drains.end(), 258u), 7);
    EXPECT_EQ(rig.read_index, s.size());
}

// A destination whose 12 bytes would wrap past the top of the address space
// is no patch: the DMA goes to the draw path as a transfer.
TEST(ComputeQueue, DispatchPatchBoundsDoNotWrap) {
    Rig rig;
    const u64 src = rig.arena.Addr(0x800);
    // Adding 12 to these overflows to 0, 4 and 8, so a bounds check that computes dst + 12 could
    // take them for low addresses.
    const u64 tops[] = {~u64{11}, ~u64{7}, ~u64{3}};
    Stream s;
    for (const u64 dst : tops) {
        s.DmaData(MemToMem, src, dst, 12);
    }
    s.DispatchDirect(1, 1, 1);
    rig.Submit(s);
    std::vector<FakeDrawPath::Transfer> expected;
    for (const u64 dst : tops) {
        expected.push_back({dst, src, 12, false, false});
    }
    EXPECT_EQ(rig.draw_path.copies, expected);
    EXPECT_TRUE(rig.draw_path.indirect_dispatches.empty());
    EXPECT_EQ(rig.draw_path.dispatches, 1u);
}

TEST(ComputeQueue, StuckWaitReportsTheScheduler) {
    Rig rig;
    rig.draw_path.scheduler = {7, true, 3, 2, 4};
    const u64 label = rig.arena.Addr(0xC00);
    Stream s;
    s.WaitMem(label, 3, 1);
    // Submitted by hand, as Submit would wait for an idle state that cannot come while the label
    // is 0. The tap is in place before the submission so that the report cannot slip past it.
    std::memcpy(rig.arena.At(0x10000), s.words.data(), s.size() * 4);
    StdoutTap tap;
    rig.lp->SubmitAsc(rig.vqid, {rig.arena.At(0x10000), s.size()});
    EXPECT_TRUE(tap.WaitFor("\n", 30s));
    *reinterpret_cast<volatile u32*>(label) = 1;
    ASSERT_TRUE(WaitFor([&] { return rig.lp->IsGpuIdle(); }, 30s));
    EXPECT_EQ(tap.Text(),
              fmt::format("fh3: compute WaitRegMem stuck 2 s: memory {:#x} function 3 ref 0x1 "
                          "mask 0xffffffff, now 0x0, pending fence none 0x0; 1 submits queued "
                          "(gfx 0); draw pipe busy, tick 7 (previous done), deferred signals 3 "
                          "issued 2 done, 4 chunks queued\n",
                          label));
}

// Dispatches and fences run in draw order; other packets still drain.
TEST(ComputeQueue, InOrderModeRunsSelectedPacketsInDrawOrder) {
    Rig rig{{.compute_in_order = true}};
    const u64 label = rig.arena.Addr(0x900);
    Stream s;
    s.DispatchDirect(1, 1, 1);
    s.ReleaseMem(label, 1, 2, 0xFEED);
    s.WriteData(rig.arena.Addr(0x904), {5});
    rig.Submit(s);
    const auto& d = rig.draw_path;
    EXPECT_EQ(d.in_order_dispatches, 1u);
    // One 258 for three packets, where the default mode would have one for each.
    EXPECT_EQ(rig.PacketDrains(), (std::vector<u32>{258, 261}));
    // The fence stays pending in the draw path while the later WriteData has already landed;
    // RunPosted then writes the label and raises the interrupt.
    EXPECT_TRUE(*rig.arena.At(0x900) == 0 && rig.release3 == 0);
    EXPECT_EQ(*rig.arena.At(0x904), 5u);
    EXPECT_EQ(d.guest_writes, std::vector<u64>{label});
    rig.draw_path.RunPosted();
    EXPECT_TRUE(*rig.arena.At(0x900) == 0xFEED && rig.release3 == 1);
}

TEST(ComputeQueue, PipelinedModeDrainsOnlyForMemoryPackets) {
    Rig rig{{.compute_pipe = true}};
    Stream s;
    s.DispatchDirect(1, 1, 1);
    s.ReleaseMem(rig.arena.Addr(0x900), 1, 0, 7);
    s.WriteData(rig.arena.Addr(0x904), {5});
    rig.Submit(s);
    EXPECT_EQ(rig.PacketDrains(), (std::vector<u32>{0x37, 261}));
    EXPECT_EQ(rig.draw_path.in_order_dispatches, 0u);
    EXPECT_EQ(rig.draw_path.posted.size(), 1u);
}

TEST(ComputeQueue, LazyDrainSkipsPacketsThatTouchNoMemory) {
    Rig rig{{.compute_drain_lazy = true}};
    Stream s;
    // These two packets would each cost a drain in the default mode; here the single 258 belongs
    // to the dispatch.
    s.Put({Type3(0x10, 0), 0});
    s.Put({Type3(0x76, 1), 0x10, 1});
    s.DispatchDirect(1, 1, 1);
    rig.Submit(s);
    EXPECT_EQ(rig.PacketDrains(), std::vector<u32>{258});
}

TEST(CommandSwitches, InOrderHostCommandsWaitForTheDrawPipe) {
    Rig rig{{.in_order_commands = true}};
    std::atomic<bool> ran{false};
    rig.lp->SendCommand<false>([&] { ran = true; });
    // The command counts as outstanding until the draw path runs what was posted, so cmd_count is
    // 1 and ran stays false up to RunPosted.
    EXPECT_TRUE(WaitFor([&] { return rig.lp->State().cmd_count == 1; }, 2s));
    EXPECT_TRUE(!ran && rig.draw_path.posted.size() == 1);
    EXPECT_TRUE(rig.PacketDrains().empty());
    rig.draw_path.RunPosted();
    EXPECT_TRUE(ran);
    // Without a draw path the command runs at once.
    rig.lp->SetDrawPath(nullptr);
    bool direct = false;
    // direct is a plain bool read straight after the call, so this form must have run the command
    // by the time it returns.
    rig.lp->SendCommand<true>([&] { direct = true; });
    EXPECT_TRUE(direct);
}

TEST(CommandSwitches, TimestampStatisticsPerAddress) {
    AmdGpu::TimestampStatistics stats{true};
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    // Steady-clock nanoseconds: deltas 2, 1 and 1 ms.
    stats.Note(0x1000, 1'000'000, false);
    stats.Note(0x1000, 3'000'000, false);
    stats.Note(0x1000, 4'000'000, false);
    // GPU clock: 800 000 ticks are 1 ms; a smaller stamp is not a delta.
    stats.Note(0x2000, 800'000, true);
    stats.Note(0x2000, 1'600'000, true);
    stats.Note(0x2000, 100, true);
    stats.Note(0x3000, 5, false);
    std::this_thread::sleep_for(1050ms);
    // The report depends on elapsed real time and is printed from within Note, so a further call
    // is needed after the pause. Its 1 ms delta still counts: (2 + 1 + 1) / 3 = 1.333.
    stats.Note(0x1000, 5'000'000, false);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.find("fh3: GPU timestamp 0x1000 (clock): 3 writes/s, delta avg "
                         "1.333 ms, min 1.000, max 2.000\n") != std::string::npos);
    // Three stamps but one write: the count is of usable deltas, and 100 after 1 600 000 gives
    // none. By the same rule 0x3000, with a single stamp, is not listed.
    EXPECT_TRUE(out.find("fh3: GPU timestamp 0x2000 (perf): 1 writes/s, delta avg "
                         "1.000 ms, min 1.000, max 1.000\n") != std::string::npos);
    EXPECT_TRUE(out.find("0x3000") == std::string::npos);
}

TEST(CommandSwitches, FrameGateReportsEveryFiveSeconds) {
    AmdGpu::GateStatistics gate{true};
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    using AmdGpu::GateStage;
    gate.Note(GateStage::SubmitDone);
    std::this_thread::sleep_for(20ms);
    gate.Note(GateStage::Decoded);
    std::this_thread::sleep_for(10ms);
    gate.Note(GateStage::Drained);
    gate.Note(GateStage::GuestWaitBegin);
    std::this_thread::sleep_for(5ms);
    gate.Note(GateStage::GuestWaitEnd);
    // Too short to count as blocked.
    gate.Note(GateStage::GuestWaitBegin);
    gate.Note(GateStage::GuestWaitEnd);
    EXPECT_TRUE(::testing::internal::GetCapturedStdout().empty());
    ::testing::internal::CaptureStdout();
    std::this_thread::sleep_for(5000ms);
    // No timer prints the line; the first Note after five seconds does. The wait it opens is not
    // part of the count of 1.
    gate.Note(GateStage::GuestWaitBegin);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Times only have lower bounds: sleeps may overrun on a loaded host.
    const std::regex line{
        "fh3 frame gate \\(5 s, 1 frames\\): guest frame 0\\.00 ms; SubmitDone -> "
        "decoded \\(stage A\\) ([0-9.]+) ms, decoded -> drained \\(stage B \\+ "
        "deferred fences\\) ([0-9.]+) ms, SubmitDone -> GpuIdle ([0-9.]+) ms; guest "
        "blocked in WaitGpuIdle ([0-9.]+) ms/frame \\(1 waits\\)\n"};
    std::smatch m;
    if (!std::regex_match(out, m, line)) std::fprintf(stderr, "%s", out.c_str());
    // Four groups plus the whole match. After a failed match m is empty, and the assertion stops
    // the test before the groups are converted.
    ASSERT_EQ(m.size(), 5u);
    const double decode = std::stod(m[1]);
    const double drain = std::stod(m[2]);
    const double idle = std::stod(m[3]);
    const double blocked = std::stod(m[4]);
    EXPECT_TRUE(decode >= 20 && drain >= 10 && blocked >= 5 && blocked < 1000);
    // Each printed time is rounded on its own, so the sum of two may miss the third slightly; the
    // 0.02 allows for that.
    EXPECT_TRUE(idle >= decode + drain - 0.02 && idle < decode + drain + 1);
}

// Runs in a child process, as it changes the process-wide log levels and the pattern is matched
// against the child's standard error. _Exit ends the child without running Rig's destructor. Type
// 0x39 and index 1 have names; 0x3E and 9 have none and leave empty text in the line.
TEST(CommandSwitchesDeathTest, EventWriteDebugLineNamesItsValues) {
    EXPECT_EXIT(
        {
            Common::Log::g_class_levels.fill(Common::Log::Level::Debug);
            Rig rig;
            Stream s;
            s.Put({Type3(0x46, 0), 0x39 | (1u << 8)});
            s.Put({Type3(0x46, 0), 0x3E | (9u << 8)});
            std::memcpy(rig.arena.At(0), s.words.data(), s.size() * 4);
            rig.lp->SetDrawPath(nullptr);
            rig.lp->SubmitGfx({rig.arena.At(0), s.size()}, {});
            CHILD_CHECK(WaitFor([&] { return rig.lp->IsGpuIdle(); }, 5s));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "Encountered EventWrite: event_type = PixelPipeStatDump, event_index = ZpassDone\n"
        "(.|\n)*Encountered EventWrite: event_type = , event_index = \n");
}

} // namespace
