#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/singleton.h"
#include "common/stats.h"
#include "core/libraries/gnmdriver/builders.h"
#include "core/platform/irq_controller.h"
#include "stdout_tap.h"
#include "test_support.h"
#include "amdgpu/liverpool.h"
#include "amdgpu/pm4_cmds.h"

namespace {

using namespace AmdGpuTest;
using namespace std::chrono_literals;
using Platform::InterruptId;
namespace Gnm = Libraries::GnmDriver;

struct IrqCounts {
    std::atomic<u32> flip{0}, idle{0}, eop{0}, release3{0};
};

class CommandProcessor : public ::testing::Test {
  protected:
    void SetUp() override {
        irq = Common::Singleton<Platform::IrqController>::Instance();
        irq->Register(
            InterruptId::Flip, [this](InterruptId) { ++counts.flip; }, this);
        irq->Register(
            InterruptId::GpuIdle, [this](InterruptId) { ++counts.idle; }, this);
        irq->Register(
            InterruptId::GraphicsEndOfPipe, [this](InterruptId) { ++counts.eop; }, this);
        irq->Register(
            InterruptId::ComputeRelease3, [this](InterruptId) { ++counts.release3; }, this);
        lp = std::make_unique<AmdGpu::Liverpool>(arena, Irq(), AmdGpu::LiverpoolOptions{});
    }
    void TearDown() override {
        lp.reset();
        for (auto id : {InterruptId::Flip, InterruptId::GpuIdle, InterruptId::GraphicsEndOfPipe,
                        InterruptId::ComputeRelease3}) {
            irq->Unregister(id, this);
        }
    }
    // Puts a stream into guest memory at offset and returns its span.
    std::span<const u32> Place(const Stream& s, std::size_t offset) {
        std::memcpy(arena.At(offset), s.words.data(), s.size() * 4);
        return {arena.At(offset), s.size()};
    }
    bool Idle() {
        return WaitFor([&] { return lp->IsGpuIdle(); }, 5s);
    }

    Arena arena{1 << 20};
    Platform::IrqController* irq = nullptr;
    IrqCounts counts;
    std::unique_ptr<AmdGpu::Liverpool> lp;
};

TEST_F(CommandProcessor, GraphicsSubmissionRunsEveryPacketKind) {
    constexpr std::size_t labels = 0x80000;
    const u64 label_a = arena.Addr(labels), label_b = arena.Addr(labels + 8);
    const u64 skipped = arena.Addr(labels + 16), executed = arena.Addr(labels + 20);
    const u64 late = arena.Addr(labels + 24), flag_zero = arena.Addr(labels + 32);
    const u64 flag_one = arena.Addr(labels + 36);
    *arena.At<u8>(labels + 36) = 1;

    Stream child;
    child.WriteData(label_a, {0x1111});
    child.EventWriteEop(label_b, 1, 2, 0x2222);
    const auto child_span = Place(child, 0x40000);

    Stream s;
    s.words.resize(256);
    ASSERT_EQ(Gnm::sceGnmDrawInitDefaultHardwareState350(s.words.data(), 256), 256u);
    const std::array<u32, 7> vs{0x1234, 0, 0xFFFFFFFF, 0x00000004, 0x1B1, 0x1C3, 0x207};
    const std::size_t vs_at = s.size();
    s.words.resize(vs_at + 29);
    ASSERT_EQ(Gnm::sceGnmSetVsShader(s.words.data() + vs_at, 29, vs.data(), 0x01000000), 0);
    s.Put({Type3(0x69, 2), 0x40, 0xCAFE, 0xBEEF});
    s.IndirectBuffer(reinterpret_cast<u64>(child_span.data()), static_cast<u32>(child.size()));
    s.WaitMem(label_a, 3, 0x1111);
    s.CondExec(flag_zero, 6);
    s.WriteData(skipped, {0xBAD, 0xBAD});
    s.CondExec(flag_one, 5);
    s.WriteData(executed, {0x600D});
    s.WaitMem(late, 3, 1);
    s.Flip();
    const auto dcb = Place(s, 0);

    lp->SubmitGfx(dcb, {});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(*arena.At(labels), 0x1111u);
    EXPECT_EQ(counts.flip.load(), 0u) << "the flip must wait behind the suspended wait";
    *reinterpret_cast<volatile u32*>(late) = 1;
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(WaitFor([&] { return counts.idle.load() >= 1; }, 1s));

    EXPECT_EQ(*arena.At(labels + 8), 0x2222u);
    EXPECT_EQ(*arena.At(labels + 16), 0u);
    EXPECT_EQ(*arena.At(labels + 20), 0x600Du);
    EXPECT_EQ(counts.eop.load(), 1u);
    EXPECT_EQ(counts.flip.load(), 1u);

    // Registers from the default state, the VS binding and the direct write.
    EXPECT_EQ(lp->State().regs[0xA000 + 0x2F9], 0x2Du);
    EXPECT_EQ(lp->State().regs[0xC000 + 0x200], 0xE0000000u);
    EXPECT_EQ(lp->State().regs[0x2C00 + 0x48], 0x1234u);
    EXPECT_EQ(lp->State().regs[0x2C00 + 0x4A], 0xFDFFFC3Fu);
    EXPECT_EQ(lp->State().regs[0xA000 + 0x1C3], 0x1C3u);
    EXPECT_EQ(lp->State().regs[0xA040], 0xCAFEu);
    EXPECT_TRUE(lp->State().reg_dirty.Marked(0xA040 / 32));
    EXPECT_TRUE(lp->State().reg_dirty.all_dirty);

    // The hash covers exactly the register packets, in order.
    AmdGpu::Regs regs{};
    u64 hash = 0;
    for (std::size_t at = 0; at < s.size();) {
        const u32 header = s.words[at];
        const u32 len = header >> 30 == 2 ? 1 : AmdGpu::PacketLength(header);
        AmdGpu::ApplyRegisterPacket(regs, &s.words[at], len, hash, nullptr);
        at += len;
    }
    EXPECT_EQ(lp->State().reg_stream_hash, hash);

    const u32 idle_before = counts.idle.load();
    lp->SubmitDone();
    ASSERT_TRUE(WaitFor([&] { return counts.idle.load() == idle_before + 1; }, 1s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(counts.idle.load(), idle_before + 1);
}

TEST_F(CommandProcessor, RefusesUnmappedAndRunawayIndirectBuffers) {
    Stream s;
    // An indirect buffer that names itself, one outside guest memory, and a
    // label outside guest memory: each is refused and the buffer goes on.
    s.IndirectBuffer(arena.Addr(0), 4);
    s.IndirectBuffer(0x10, 4);
    s.WriteData(0x20, {1});
    s.EventWriteEop(0x40, 1, 0, 5);
    s.WriteData(arena.Addr(0x800), {0x77});
    Place(s, 0);
    lp->SubmitGfx({arena.At(0), s.size()}, {});
    ASSERT_TRUE(Idle());
    EXPECT_EQ(*arena.At(0x800), 0x77u);
}

TEST_F(CommandProcessor, RefusesMisalignedIndirectBuffers) {
    // Read from two bytes in, these words are a write of 0x55: refused, and
    // the buffer goes on.
    Stream odd;
    odd.WriteData(arena.Addr(0x900), {0x55});
    std::memcpy(arena.At<u8>(0x400) + 2, odd.words.data(), odd.size() * 4);
    Stream s;
    s.IndirectBuffer(arena.Addr(0x400) + 2, static_cast<u32>(odd.size()));
    s.WriteData(arena.Addr(0x800), {0x77});
    Place(s, 0);
    lp->SubmitGfx({arena.At(0), s.size()}, {});
    ASSERT_TRUE(Idle());
    EXPECT_EQ(*arena.At(0x900), 0u);
    EXPECT_EQ(*arena.At(0x800), 0x77u);
}

// Sixteen levels of indirect buffers below the submitted one run; a
// seventeenth is dropped. Each walker has its own kind of indirect buffer.
TEST_F(CommandProcessor, IndirectBuffersNestSixteenLevels) {
    enum class Walker { Graphics, Compute, Constant };
    // In guest memory, where the processor writes it.
    u32& read_index = *arena.At(0xFFF00);
    read_index = 0;
    const u32 vqid = lp->MapComputeQueue(arena.Addr(0x10000), &read_index, 1u << 12, 0);
    u32 run = 0;
    for (const Walker walker : {Walker::Graphics, Walker::Compute, Walker::Constant}) {
        for (const u32 levels : {16u, 17u}) {
            const u64 label = arena.Addr(0x900 + 4 * run);
            // Level k at 0x40 k bytes into the run's area; level 0 is the
            // submitted buffer. Built from the innermost out.
            const std::size_t area = 0x20000 + 0x1000 * run++;
            Stream inner;
            if (walker == Walker::Constant) {
                inner.Put({Type3(0x81, 1), 0, levels});
                inner.Put(
                    {Type3(0x83, 3), 0, 1, static_cast<u32>(label), static_cast<u32>(label >> 32)});
            } else {
                inner.WriteData(label, {levels});
            }
            std::span<const u32> next = Place(inner, area + 0x40 * levels);
            for (u32 k = levels; k-- > 0;) {
                const u64 at = reinterpret_cast<u64>(next.data());
                const u32 size = static_cast<u32>(next.size());
                Stream s;
                if (walker == Walker::Constant) {
                    s.Put({Type3(0x33, 2), static_cast<u32>(at),
                           static_cast<u32>(at >> 32) & 0xFFFF, size});
                } else {
                    s.IndirectBuffer(at, size);
                }
                next = Place(s, area + 0x40 * k);
            }
            if (walker == Walker::Graphics) {
                lp->SubmitGfx(next, {});
            } else if (walker == Walker::Compute) {
                lp->SubmitAsc(vqid, next);
            } else {
                const Stream nop{{Type3(0x10, 0), 0}};
                lp->SubmitGfx(Place(nop, area + 0xF00), next);
            }
            ASSERT_TRUE(Idle());
            EXPECT_EQ(*reinterpret_cast<u32*>(label), levels == 16 ? 16u : 0u)
                << static_cast<int>(walker) << " " << levels;
        }
    }
}

TEST_F(CommandProcessor, EndOfPipeTimestampsUseTheirClocks) {
    Stream s;
    s.EventWriteEop(arena.Addr(0x800), 4, 0, 0);
    s.EventWriteEop(arena.Addr(0x808), 3, 0, 0);
    Place(s, 0);
    const u64 gpu_before = AmdGpu::GpuClockValue();
    const auto steady_before = std::chrono::steady_clock::now().time_since_epoch().count();
    lp->SubmitGfx({arena.At(0), s.size()}, {});
    ASSERT_TRUE(Idle());
    const u64 gpu_after = AmdGpu::GpuClockValue();
    const auto steady_after = std::chrono::steady_clock::now().time_since_epoch().count();
    const u64 gpu = *arena.At<u64>(0x800);
    const auto steady = static_cast<s64>(*arena.At<u64>(0x808));
    EXPECT_GE(gpu, gpu_before);
    EXPECT_LE(gpu, gpu_after);
    EXPECT_GE(steady, steady_before);
    EXPECT_LE(steady, steady_after);
    // The GPU clock runs at the core clock: its ticks over a pause, against
    // the steady time just inside and just outside its two reads (a loaded
    // machine may stretch the pause or stall between the reads).
    const auto s0 = std::chrono::steady_clock::now();
    const u64 t0 = AmdGpu::GpuClockValue();
    const auto s1 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(100ms);
    const auto s2 = std::chrono::steady_clock::now();
    const u64 t1 = AmdGpu::GpuClockValue();
    const auto s3 = std::chrono::steady_clock::now();
    const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
    const double ticks = double(t1 - t0);
    EXPECT_GE(ticks, 0.8 * AmdGpu::GpuCoreClock * seconds(s2 - s1));
    EXPECT_LE(ticks, 1.2 * AmdGpu::GpuCoreClock * seconds(s3 - s0));
}

TEST_F(CommandProcessor, TruncatedPacketEndsTheBuffer) {
    Stream s;
    s.WriteData(arena.Addr(0x800), {1});
    s.Put({Type3(0x37, 6), 5u << 8, static_cast<u32>(arena.Addr(0x804)),
           static_cast<u32>(arena.Addr(0x804) >> 32)});
    Place(s, 0);
    lp->SubmitGfx({arena.At(0), s.size()}, {});
    ASSERT_TRUE(Idle());
    EXPECT_EQ(*arena.At(0x800), 1u);
    EXPECT_EQ(*arena.At(0x804), 0u);
}

TEST_F(CommandProcessor, ComputeRingKeepsACutPacket) {
    // In guest memory, where the processor writes it.
    u32& read_index = *arena.At(0xFFF00);
    read_index = 0;
    const u32 vqid = lp->MapComputeQueue(arena.Addr(0x10000), &read_index, 1024, 3);
    ASSERT_EQ(vqid, 1u);
    Stream ring;
    ring.Put({0x80000000, 0x80000000});
    ring.ReleaseMem(arena.Addr(0x900), 1, 2, 0xFEED);
    ring.WriteData(arena.Addr(0x904), {0xAB});
    Place(ring, 0x10000);
    const u32* base = arena.At(0x10000);

    lp->SubmitAsc(vqid, {base, 5});
    ASSERT_TRUE(Idle());
    EXPECT_EQ(read_index, 5u);
    EXPECT_EQ(counts.release3.load(), 0u);
    lp->SubmitAsc(vqid, {base + 5, ring.size() - 5});
    ASSERT_TRUE(Idle());
    EXPECT_EQ(read_index, ring.size());
    EXPECT_EQ(*arena.At(0x900), 0xFEEDu);
    EXPECT_EQ(*arena.At(0x904), 0xABu);
    EXPECT_EQ(counts.release3.load(), 1u);
}

TEST_F(CommandProcessor, ComputeRingSurvivesSecondCutsAndOversizedPackets) {
    // In guest memory, where the processor writes it.
    u32& read_index = *arena.At(0xFFF00);
    read_index = 0;
    const u32 vqid = lp->MapComputeQueue(arena.Addr(0x20000), &read_index, 0x4000, 0);
    Stream ring;
    ring.WriteData(arena.Addr(0xA00), {1, 2, 3, 4}); // 8 dwords, cut twice
    ring.Put({Type3(0x10, 1999)});                   // 2001 dwords, too big to keep
    ring.words.resize(ring.size() + 2000, 0);
    ring.WriteData(arena.Addr(0xA10), {9});
    Place(ring, 0x20000);
    const u32* base = arena.At(0x20000);
    const std::array<u32, 5> cuts{2, 5, 100, 1500, static_cast<u32>(ring.size())};
    u32 at = 0;
    for (u32 cut : cuts) {
        lp->SubmitAsc(vqid, {base + at, cut - at});
        ASSERT_TRUE(Idle());
        EXPECT_EQ(read_index, cut);
        at = cut;
    }
    EXPECT_EQ(*arena.At(0xA0C), 4u);
    EXPECT_EQ(*arena.At(0xA10), 9u);
}

// A host command posted while the walk is in the middle of one long buffer
// of register packets runs inside it, not only once the buffer ends. The
// draw at the buffer's start posts it from the processor's own thread, so
// that it is pending before the walk goes on, and it reads how far the
// register packets have come.
TEST(HostCommands, RunInsideALongBuffer) {
    Common::Singleton<Platform::IrqController>::Instance();
    constexpr u32 Packets = 1u << 20;
    Arena arena{(Packets * 3 + 64) * 4 + 0x1000};
    AmdGpu::Liverpool lp(arena, Irq(), AmdGpu::LiverpoolOptions{});
    FakeDrawPath draw_path;
    lp.SetDrawPath(&draw_path);
    std::atomic<u32> seen{~0u};
    draw_path.on_draw = [&] {
        lp.SendCommand<false>([&] { seen = lp.Registers().reg[AmdGpu::ContextRegBase + 0x10]; });
    };
    Stream s;
    s.Put({Type3(0x2D, 1), 3, 2}); // DrawIndexAuto of 3 vertices
    for (u32 i = 0; i < Packets; ++i) {
        s.Put({Type3(0x69, 1), 0x10, i});
    }
    std::memcpy(arena.At(0x100), s.words.data(), s.size() * 4);
    lp.SubmitGfx({arena.At(0x100), s.size()}, {});
    ASSERT_TRUE(WaitFor([&] { return lp.IsGpuIdle(); }, 60s));
    ASSERT_EQ(draw_path.draws.size(), 1u);
    EXPECT_LT(seen.load(), 2048u) << "the command waited for the buffer's end";
    lp.SetDrawPath(nullptr);
}

TEST_F(CommandProcessor, HostCommandRunsWhileATaskWaits) {
    const u64 label = arena.Addr(0xC00);
    Stream s;
    s.WaitMem(label, 3, 1);
    Place(s, 0);
    StdoutTap tap;
    lp->SubmitGfx({arena.At(0), s.size()}, {});
    std::this_thread::sleep_for(20ms);
    bool ran = false;
    lp->SendCommand<true>([&] { ran = true; });
    EXPECT_TRUE(ran);
    // Compute queues keep running too.
    // In guest memory, where the processor writes it.
    u32& read_index = *arena.At(0xFFF00);
    read_index = 0;
    const u32 vqid = lp->MapComputeQueue(arena.Addr(0x30000), &read_index, 64, 0);
    Stream ring;
    ring.WriteData(arena.Addr(0xC10), {0x42});
    const auto acb = Place(ring, 0x30000);
    lp->SubmitAsc(vqid, acb);
    EXPECT_TRUE(WaitFor([&] { return *arena.At(0xC10) == 0x42u; }, 1s));
    EXPECT_FALSE(lp->IsGpuIdle());
    EXPECT_TRUE(tap.WaitFor("\n", 30s));
    const std::string out = tap.Text();
    *reinterpret_cast<volatile u32*>(label) = 1;
    ASSERT_TRUE(Idle());
    EXPECT_EQ(out, fmt::format("fh3: gfx WaitRegMem stuck 2 s: memory {:#x} function 3 ref 0x1 "
                               "mask 0xffffffff, now 0x0, pending fence none 0x0; 1 submits "
                               "queued (gfx 1)\n",
                               label));
}

TEST_F(CommandProcessor, ConstantEngineFeedsConstantRamDumps) {
    Stream ccb;
    ccb.Put({Type3(0x81, 2), 0xBFFC, 0x11, 0x22}); // second dword lies past the RAM
    ccb.Put({Type3(0x83, 3), 0xBFFC, 2, static_cast<u32>(arena.Addr(0xD00)),
             static_cast<u32>(arena.Addr(0xD00) >> 32)});
    ccb.Put({Type3(0x84, 0), 0});
    Stream dcb;
    dcb.Put({Type3(0x86, 0), 0});
    dcb.WriteData(arena.Addr(0xD10), {1});
    const auto c = Place(ccb, 0x3000);
    const auto d = Place(dcb, 0);
    lp->SubmitGfx(d, c);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(*arena.At(0xD00), 0x11u);
    EXPECT_EQ(*arena.At(0xD04), 0u);
    EXPECT_EQ(*arena.At(0xD10), 1u);
    EXPECT_EQ(lp->State().ce_counter, 1u);
}

// The draw engine waits for the constant engine, which waits for the draw
// engine: the guest's deadlock keeps its graphics task waiting, but a waiting
// host command and a compute queue still run. Run in a child, which a
// processor thread that never comes back would otherwise keep from ending.
TEST(ConstantEngineDeathTest, CounterWaitsLetOtherWorkRun) {
    EXPECT_EXIT(
        {
            Common::Singleton<Platform::IrqController>::Instance();
            Arena arena{1 << 20};
            AmdGpu::Liverpool lp(arena, Irq(), AmdGpu::LiverpoolOptions{});
            // The constant engine counts one and waits; the draw engine
            // counts two and waits for it.
            Stream ccb;
            ccb.Put({Type3(0x84, 0), 0}); // IncrementCeCounter
            ccb.Put({Type3(0x88, 0), 1}); // WaitOnDeCounterDiff 1
            Stream dcb;
            dcb.Put({Type3(0x85, 0), 0}); // IncrementDeCounter
            dcb.Put({Type3(0x85, 0), 0});
            dcb.Put({Type3(0x86, 0), 0}); // WaitOnCeCounter
            std::memcpy(arena.At(0x1000), ccb.words.data(), ccb.size() * 4);
            std::memcpy(arena.At(0x2000), dcb.words.data(), dcb.size() * 4);
            lp.SubmitGfx({arena.At(0x2000), dcb.size()}, {arena.At(0x1000), ccb.size()});
            std::this_thread::sleep_for(20ms);
            std::atomic<bool> ran{false};
            std::thread host{[&] {
                lp.SendCommand<true>([] {});
                ran = true;
            }};
            CHILD_CHECK(WaitFor([&] { return ran.load(); }, 1s));
            u32 read_index = 0;
            const u32 vqid = lp.MapComputeQueue(arena.Addr(0x3000), &read_index, 64, 0);
            Stream ring;
            ring.WriteData(arena.Addr(0x900), {0x42});
            std::memcpy(arena.At(0x3000), ring.words.data(), ring.size() * 4);
            lp.SubmitAsc(vqid, {arena.At(0x3000), ring.size()});
            CHILD_CHECK(WaitFor([&] { return *arena.At(0x900) == 0x42u; }, 1s));
            CHILD_CHECK(!lp.IsGpuIdle());
            host.join();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Waiting host commands from several threads and whole batches from the
// submitting thread, each handed over while the processor may be going to
// sleep: every hand-off wakes it. Run in a child, which a processor left
// asleep would otherwise keep from ending.
TEST(ProcessorWakeDeathTest, EveryHandOffWakesTheSleepingThread) {
    EXPECT_EXIT(
        {
            Common::Singleton<Platform::IrqController>::Instance();
            Arena arena{1 << 20};
            AmdGpu::Liverpool lp(arena, Irq(), AmdGpu::LiverpoolOptions{});
            Stream s;
            s.WriteData(arena.Addr(0x900), {0x42});
            std::memcpy(arena.At(0x1000), s.words.data(), s.size() * 4);
            const std::span<const u32> dcb(arena.At(0x1000), s.size());
            constexpr u32 Rounds = 3000;
            constexpr u32 Posters = 3;
            std::atomic<u32> ran{0};
            std::atomic<u32> finished{0};
            std::vector<std::thread> threads;
            for (u32 t = 0; t < Posters; ++t) {
                threads.emplace_back([&] {
                    for (u32 i = 0; i < Rounds; ++i) {
                        lp.SendCommand<true>([&] { ran.fetch_add(1); });
                    }
                    finished.fetch_add(1);
                });
            }
            threads.emplace_back([&] {
                for (u32 i = 0; i < Rounds; ++i) {
                    lp.SubmitGfx(dcb, {});
                    lp.SubmitDone();
                    while (!lp.IsGpuIdle()) {
                        std::this_thread::yield();
                    }
                }
                finished.fetch_add(1);
            });
            CHILD_CHECK(WaitFor([&] { return finished.load() == Posters + 1; }, 60s));
            CHILD_CHECK(ran.load() == Posters * Rounds);
            for (std::thread& t : threads) {
                t.join();
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(GpuLabels, ReadersSeeMatchingAddressAndValue) {
    AmdGpu::GpuLabelTable table;
    std::atomic<bool> stop{false};
    std::atomic<u64> writes{0};
    // Two addresses share one entry; each value names its address.
    const u64 a = 0x1000, b = 0x1000 + 4 * AmdGpu::GpuLabelTable::Entries;
    std::thread writer([&] {
        for (u64 i = 0; !stop; ++i) {
            const u64 address = (i & 1) ? a : b;
            table.Write(address, address * 2, i);
            writes.store(i + 1, std::memory_order_relaxed);
        }
    });
    // Reads race the writer until both have done a few thousand rounds; the
    // limit only stops a writer a busy machine never runs.
    u32 seen = 0;
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (int i = 0; (seen < 4096 || writes.load(std::memory_order_relaxed) < 4096) &&
                    std::chrono::steady_clock::now() < end;
         ++i) {
        u64 value, seq;
        const u64 address = (i & 1) ? a : b;
        if (table.Read(address, value, seq)) {
            ASSERT_EQ(value, address * 2);
            ++seen;
        }
    }
    stop = true;
    writer.join();
    EXPECT_GT(seen, 0u);
}

} // namespace

namespace {

TEST_F(CommandProcessor, DrawPathReceivesDrawsAndDeferredFences) {
    FakeDrawPath draw_path;
    lp->SetDrawPath(&draw_path);
    const u64 label = arena.Addr(0xE00);
    Stream s;
    s.Put({Type3(0x11, 2), 1, 0x5000, 0x12});
    s.Put({Type3(0x35, 3), 10, 6, 3, 0});
    s.Put({Type3(0x13, 0), 77});
    s.Put({Type3(0x25, 3), 0x40, 0x4C, 0x4D, 0});
    s.Put({Type3(0x2D, 1), 3, 2});
    s.Put({Type3(0x15, 3), 1, 1, 1, 1});
    s.EventWriteEop(label, 1, 2, 5);
    const u64 eos = arena.Addr(0xE08);
    s.Put({Type3(0x48, 3), 0x514, static_cast<u32>(eos), static_cast<u32>(eos >> 32) | (2u << 29),
           9});
    // Passes through the pending fence although memory still holds 0.
    s.WaitMem(label, 3, 5);
    s.Flip();
    Place(s, 0);
    lp->SubmitGfx({arena.At(0), s.size()}, {});
    ASSERT_TRUE(Idle());

    EXPECT_EQ(lp->State().regs[AmdGpu::Reg::MaxIndexSize], 77u);
    EXPECT_EQ(draw_path.indirect_calls, 1u);
    EXPECT_EQ(draw_path.indirect,
              (FakeDrawPath::Indirect{true, 0x1200005000, 0x40, 20, 1, 0, 0x4C, 0x4D}));
    EXPECT_EQ(draw_path.draws, (std::vector<std::pair<bool, u32>>{{true, 6}, {false, 0}}));
    EXPECT_EQ(draw_path.dispatches, 1u);
    EXPECT_EQ(*arena.At(0xE00), 0u);
    EXPECT_EQ(*arena.At(0xE08), 0u);
    u32 pending = 0;
    EXPECT_TRUE(lp->PendingFenceValue(eos, pending));
    EXPECT_EQ(pending, 9u);
    EXPECT_EQ(counts.eop.load(), 0u);
    EXPECT_EQ(counts.flip.load(), 0u);
    draw_path.RunPosted();
    EXPECT_EQ(*arena.At(0xE00), 5u);
    EXPECT_EQ(*arena.At(0xE08), 9u);
    EXPECT_EQ(counts.eop.load(), 1u);
    EXPECT_EQ(counts.flip.load(), 1u);
    lp->SetDrawPath(nullptr);
}

// Stopped while its queue waits on memory nothing writes, with a write
// still posted to the draw path: the posted work runs while the processor
// exists, and the draw path is left before the object goes, so that nothing
// it posted reaches freed memory.
TEST_F(CommandProcessor, StoppingRunsThePostedWorkAndLeavesTheDrawPath) {
    FakeDrawPath draw_path;
    draw_path.on_detach = [&] { draw_path.RunPosted(); };
    lp->SetDrawPath(&draw_path);
    const u64 label = arena.Addr(0xE00);
    Stream s;
    s.WriteData(label, {7});
    s.WaitMem(arena.Addr(0xE10), 3, 1);
    Place(s, 0);
    lp->SubmitGfx({arena.At(0), s.size()}, {});
    ASSERT_TRUE(WaitFor([&] { return draw_path.PostedCount() == 1; }, 5s));
    EXPECT_EQ(*arena.At(0xE00), 0u) << "the write waits in the draw path";
    lp.reset();
    EXPECT_TRUE(draw_path.detached);
    EXPECT_EQ(*arena.At(0xE00), 7u);
    // What the pipe would still run later: nothing is left for it.
    EXPECT_EQ(draw_path.PostedCount(), 0u);
    draw_path.RunPosted();
}

// The end of a batch (SubmitDone) submits the draw path's work: until that
// has run the processor is not idle, even when every packet is done.
TEST_F(CommandProcessor, IdleOnlyOnceTheBatchEndIsHandled) {
    FakeDrawPath draw_path;
    std::atomic<bool> in_flush{false};
    std::atomic<bool> release{false};
    std::atomic<u32> flushes{0};
    draw_path.on_flush = [&] {
        ++flushes;
        in_flush = true;
        while (!release) {
            std::this_thread::yield();
        }
    };
    lp->SetDrawPath(&draw_path);
    Stream s;
    s.Put({Type3(0x13, 0), 77});
    Place(s, 0);
    lp->SubmitGfx({arena.At(0), s.size()}, {});
    ASSERT_TRUE(Idle());
    lp->SubmitDone();
    EXPECT_FALSE(lp->IsGpuIdle()) << "the batch end is not handled yet";
    ASSERT_TRUE(WaitFor([&] { return in_flush.load(); }, 5s));
    EXPECT_FALSE(lp->IsGpuIdle()) << "the batch end is being handled";
    // A batch end sent during the flush gets a flush of its own.
    lp->SubmitDone();
    release = true;
    EXPECT_TRUE(Idle());
    EXPECT_EQ(flushes.load(), 2u);
    lp->SetDrawPath(nullptr);
}

} // namespace

namespace {

std::atomic<u64> g_test_mask{0};

u64 TestMask() {
    return g_test_mask.load();
}

// Bit 39 turns off the pending-fence shortcut: the wait then holds until the
// deferred fence has really written its label.
TEST_F(CommandProcessor, DisabledShortcutWaitsForTheDeferredFence) {
    FakeDrawPath draw_path;
    lp->SetDrawPath(&draw_path);
    EXPECT_EQ(AmdGpu::DisabledOptimizations(), 0u);
    AmdGpu::SetDisabledOptimizationsGetter(TestMask);
    g_test_mask = u64{1} << 39;
    const u64 label = arena.Addr(0xE00);
    Stream s;
    s.EventWriteEop(label, 1, 2, 5);
    s.WaitMem(label, 3, 5);
    Place(s, 0);
    lp->SubmitGfx({arena.At(0), s.size()}, {});
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(lp->IsGpuIdle());
    draw_path.RunPosted();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(*arena.At(0xE00), 5u);

    // With the bit clear the same buffer passes through the pending fence.
    g_test_mask = 0;
    *arena.At(0xE00) = 0;
    ++draw_path.published;
    lp->SubmitGfx({arena.At(0), s.size()}, {});
    EXPECT_TRUE(Idle());
    EXPECT_EQ(*arena.At(0xE00), 0u);
    draw_path.RunPosted();
    AmdGpu::SetDisabledOptimizationsGetter(nullptr);
    EXPECT_EQ(AmdGpu::DisabledOptimizations(), 0u);
    lp->SetDrawPath(nullptr);
}

TEST(TaskStats, InOrderBodiesAreNamed) {
    using AmdGpu::Liverpool;
    const std::pair<AmdGpu::DrawPath::InOrderBody, std::string_view> names[] = {
        {&Liverpool::RunEventWriteEop, "EOP"},         {&Liverpool::RunEventWriteEos, "EOS"},
        {&Liverpool::RunReleaseMem, "ReleaseMem"},     {&Liverpool::RunWriteData, "WriteData"},
        {&Liverpool::RunDmaData, "DmaData"},           {&Liverpool::SignalFlip, "flip"},
        {&AmdGpu::RunCommandTask, "readback command"},
    };
    for (const auto& [body, name] : names) {
        ZarnStats::TaskStat* slot = ZarnStats::ClaimTaskStat(reinterpret_cast<u64>(body));
        ASSERT_NE(slot, nullptr) << name;
        ASSERT_NE(slot->name.load(), nullptr) << name;
        EXPECT_EQ(std::string_view{slot->name.load()}, name);
    }
}

TEST(TaskStats, ClaimReusesASlotAndFailsWhenFull) {
    // Addresses no function has; the registered bodies keep their slots.
    ZarnStats::TaskStat* first = ZarnStats::ClaimTaskStat(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ZarnStats::ClaimTaskStat(1), first);
    u64 fake = 2;
    while (ZarnStats::ClaimTaskStat(fake) != nullptr) {
        ASSERT_LT(++fake, 2 + ZarnStats::TaskStatSlots);
    }
    EXPECT_EQ(ZarnStats::ClaimTaskStat(1), first);
}

TEST(DcbStats, ScanCountsPacketsAndFormatsTheLine) {
    Stream s;
    s.Put({Type3(0x12, 0), 0});           // ClearState
    s.Put({Type3(0x69, 2), 0x100, 1, 2}); // 2 context values
    s.Put({0x80000000u});                 // type-2 filler
    s.Put({Type3(0x76, 1), 0x48, 1});     // 1 SH value
    s.Put({Type3(0x2D, 1), 3, 2});
    s.Put({Type3(0x69, 1), 0x100, 1}); // after the first draw: not counted
    s.Put({Type3(0x27, 4), 0, 0, 0, 0, 0});
    s.DispatchDirect(1, 1, 1);
    s.IndirectBuffer(0x1000, 4);
    s.Put({0x00000000u, Type3(0x2D, 1), 3, 2}); // the scan stops at type 0
    AmdGpu::DcbStatsRow row;
    row.Note(s.words);
    row.Note({});
    EXPECT_EQ(row.buffers, 2u);
    EXPECT_EQ(row.draw_buffers, 1u);
    EXPECT_EQ(row.draws, 2u);
    EXPECT_EQ(row.dispatches, 1u);
    EXPECT_EQ(row.indirect_buffers, 1u);
    EXPECT_EQ(row.dwords, s.size());
    EXPECT_EQ(row.max_draws, 2u);
    EXPECT_EQ(row.clear_state_buffers, 1u);
    EXPECT_EQ(row.ctx_values, 2u);
    EXPECT_EQ(row.sh_values, 1u);
    EXPECT_EQ(row.hist, (std::array<u64, 6>{1, 1, 0, 0, 0, 0}));

    row.dwords = 4000;
    EXPECT_EQ(row.Format("submitted", 2.0),
              "DCB stats submitted: 1 buffers/s (0 with draws), 1 draws/s, 0 dispatches/s, max 2 "
              "draws in one buffer, 0 IBs/s, 2 kdw/s; draw buffers: 100% start with ClearState, 2 "
              "ctx + 1 sh reg writes before first draw; draws/buffer hist 0:1 1-9:1 10-99:0 "
              "100-499:0 500-1999:0 2000+:0\n");
}

// A pending fence answers for the dwords it covers and for nothing else: not
// for an address whose distance from it wraps past the top of the address
// space, and not at all when it has no bytes.
TEST_F(CommandProcessor, PendingFencesCoverOnlyTheirBytes) {
    FakeDrawPath draw_path;
    lp->SetDrawPath(&draw_path);
    const u64 eop = arena.Addr(0x900), empty = arena.Addr(0x980);
    Stream s;
    s.EventWriteEop(eop, 2, 0, 0x1111222233334444);
    s.WriteData(empty, {});
    Place(s, 0);
    lp->SubmitGfx({arena.At(0), s.size()}, {});
    ASSERT_TRUE(Idle());
    const struct {
        u64 address;
        bool found;
        u32 value;
    } cases[] = {{eop, true, 0x33334444}, {eop + 4, true, 0x11112222}, {eop + 8, false, 0},
                 {eop - 4, false, 0},     {~u64{3}, false, 0},         {empty, false, 0}};
    for (const auto& c : cases) {
        u32 value = 0;
        EXPECT_EQ(lp->PendingFenceValue(c.address, value), c.found) << std::hex << c.address;
        EXPECT_EQ(value, c.value) << std::hex << c.address;
    }
    draw_path.RunPosted();
    lp->SetDrawPath(nullptr);
}

TEST_F(CommandProcessor, GraphicsDmaRunsInOrderOnTheDrawPath) {
    FakeDrawPath draw_path;
    lp->SetDrawPath(&draw_path);
    Stream s;
    s.DmaData(0, arena.Addr(0x100), arena.Addr(0x200), 64);
    s.DmaData(0, 0, 0x3022C, 0); // the marker form does nothing
    Place(s, 0);
    lp->SubmitGfx({arena.At(0), s.size()}, {});
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(draw_path.copies.empty());
    draw_path.RunPosted();
    EXPECT_EQ(draw_path.copies, (std::vector<FakeDrawPath::Transfer>{
                                    {arena.Addr(0x200), arena.Addr(0x100), 64, false, false}}));
    lp->SetDrawPath(nullptr);
}

} // namespace

namespace {

struct Intent {
    u64 address;
    std::vector<u8> data;
    u32 source;
    bool operator==(const Intent&) const = default;
};
std::vector<Intent> g_intents;
std::vector<std::pair<u64, u32>> g_logged;

// Writes posted in draw order are announced before they land: the write log
// hears the intended bytes, the draw path the pending range, and the
// command-processor thread keeps a pending fence for labels of up to 8 bytes.
// The body itself waits for the pipe and logs the write when it lands.
TEST_F(CommandProcessor, DeferredWritesAreAnnouncedThenLogged) {
    FakeDrawPath draw_path;
    lp->SetDrawPath(&draw_path);
    AmdGpu::SetWriteLogHooks(
        {[](u64 address, const void*, u64 bytes, u32 source) {
             g_logged.push_back({address, static_cast<u32>(bytes) | source << 16});
         },
         [](u64 address, const void* data, u64 bytes, u32 source) {
             const auto* b = static_cast<const u8*>(data);
             g_intents.push_back({address, {b, b + bytes}, source});
         }});
    const u64 one = arena.Addr(0x900), three = arena.Addr(0x910), eop = arena.Addr(0x920),
              dma = arena.Addr(0x940);
    Stream s;
    s.WriteData(one, {0x11});
    s.WriteData(three, {1, 2, 3});
    s.EventWriteEop(eop, 1, 0, 0x22);
    s.DmaData(0, arena.Addr(0x100), dma, 16);
    Place(s, 0);
    lp->SubmitGfx({arena.At(0), s.size()}, {});
    ASSERT_TRUE(Idle());

    u32 value = 0;
    EXPECT_TRUE(lp->PendingFenceValue(one, value));
    EXPECT_EQ(value, 0x11u);
    EXPECT_FALSE(lp->PendingFenceValue(three, value));
    EXPECT_TRUE(lp->PendingFenceValue(eop, value));
    EXPECT_EQ(value, 0x22u);
    EXPECT_EQ(draw_path.pending_gpu_writes,
              (std::vector<std::pair<u64, u64>>{{one, 4}, {three, 12}, {eop, 4}, {dma, 16}}));
    const std::vector<u8> three_bytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    EXPECT_EQ(g_intents,
              (std::vector<Intent>{
                  {one, {0x11, 0, 0, 0}, 4}, {three, three_bytes, 4}, {eop, {0x22, 0, 0, 0}, 3}}));
    EXPECT_TRUE(g_logged.empty());
    EXPECT_EQ(*arena.At(0x900), 0u);

    draw_path.drains.clear();
    draw_path.RunPosted();
    EXPECT_EQ(*arena.At(0x900), 0x11u);
    EXPECT_EQ(*arena.At(0x918), 3u);
    EXPECT_EQ(*arena.At(0x920), 0x22u);
    // Data writes (source 1) and the label (source 2), each after a drain.
    EXPECT_EQ(g_logged, (std::vector<std::pair<u64, u32>>{
                            {one, 4 | 1u << 16}, {three, 12 | 1u << 16}, {eop, 4 | 2u << 16}}));
    EXPECT_EQ(draw_path.drains, (std::vector<u32>{261, 261, 261}));
    AmdGpu::SetWriteLogHooks({});
    lp->SetDrawPath(nullptr);
}

// Packets that read or change what the pipe's work may touch wait for it;
// state, draws and in-order work do not.
TEST_F(CommandProcessor, PacketsThatMustNotOvertakeThePipeDrainIt) {
    FakeDrawPath draw_path;
    lp->SetDrawPath(&draw_path);
    const u64 sem = arena.Addr(0xA00);
    Stream s;
    s.Put({Type3(0x2D, 1), 3, 2});
    s.Put({Type3(0x40, 4), 0, 0, 0, 0, 0});
    s.Put({Type3(0x8E, 0), 0});
    s.Put({Type3(0x59, 0), 0x80000000});
    // A semaphore signal (its 40-bit address lies outside the arena here).
    s.Put({Type3(0x39, 1), static_cast<u32>(sem), static_cast<u32>(sem >> 32) | 6u << 29});
    s.Put({Type3(0x69, 1), 0x100, 7});
    s.WriteData(arena.Addr(0xA10), {1});
    Place(s, 0);
    lp->SubmitGfx({arena.At(0), s.size()}, {});
    ASSERT_TRUE(Idle());
    std::vector<u32> packet_drains;
    for (u32 reason : draw_path.drains) {
        if (reason != 259) packet_drains.push_back(reason);
    }
    EXPECT_EQ(packet_drains, (std::vector<u32>{0x40, 0x8E, 0x59, 0x39}));
    draw_path.RunPosted();
    lp->SetDrawPath(nullptr);
}

} // namespace

namespace {

// Switches the walk reads from its options: the maximum-index register's
// block is marked dirty by an indexed indirect draw only with the fix on, and
// the occlusion counter advances by the configured step per statistics dump.
TEST(CommandProcessorOptions, IndirectIndexFixAndOcclusionStep) {
    Common::Singleton<Platform::IrqController>::Instance();
    const struct {
        AmdGpu::LiverpoolOptions options;
        bool marked;
        u64 step;
    } cases[] = {{{}, false, 0x2FFFFFF},
                 {{.indirect_ib_fix = true}, true, 0x2FFFFFF},
                 {{.occlusion_step = 5}, false, 5}};
    for (const auto& c : cases) {
        Arena arena{1 << 16};
        const u64 results = arena.Addr(0x800);
        Stream s;
        s.Put({Type3(0x13, 0), 77});
        s.Put({Type3(0x25, 3), 0x40, 0x4C, 0x4D, 0});
        for (u32 i = 0; i < 2; ++i) {
            s.Put({Type3(0x46, 2), 0x39 | (1u << 8), static_cast<u32>(results + 0x100 * i),
                   static_cast<u32>((results + 0x100 * i) >> 32)});
        }
        std::memcpy(arena.At(0), s.words.data(), s.size() * 4);
        AmdGpu::Liverpool lp{arena, Irq(), c.options};
        lp.SubmitGfx({arena.At(0), s.size()}, {});
        ASSERT_TRUE(WaitFor([&] { return lp.IsGpuIdle(); }, 5s));
        EXPECT_EQ(lp.State().regs[AmdGpu::Reg::MaxIndexSize], 77u);
        EXPECT_EQ(lp.State().reg_dirty.Marked(AmdGpu::Reg::MaxIndexSize / 32), c.marked);
        // Eight entries per dump, the counter with bit 63 set in each.
        for (u32 i = 0; i < 8; ++i) {
            EXPECT_EQ(*arena.At<u64>(0x800 + 16 * i), u64{1} << 63);
            EXPECT_EQ(*arena.At<u64>(0x900 + 16 * i), c.step | (u64{1} << 63));
        }
    }
}

} // namespace
