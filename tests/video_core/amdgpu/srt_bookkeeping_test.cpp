// The resource-table write sequence, packet ranges and the write-log hook,
// alone and as the walkers drive them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/singleton.h"
#include "core/platform/irq_controller.h"
#include "test_support.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/srt_bookkeeping.h"

namespace {

using namespace AmdGpuTest;
using namespace std::chrono_literals;

// Checks the same bookkeeping at three levels: a direct sequence bump, packets decoded straight
// into page notes, and whole gfx and compute streams walked by a Liverpool instance. The sequence,
// the bump counters and the page tables are process-wide globals that earlier tests may already
// have moved, so expectations are set against values read just before each step. The walker test
// also collects what the write-log hook reports and matches it to the packets in the stream.
u64 Seq() {
    return Vulkan::g_srt_write_seq.load();
}
// Index 3 is the counter a Writer bump raises; the walker test reads index 0 for the waits.
u64 Bumps(u32 counter) {
    return Vulkan::g_srt_bumps[counter].load();
}

TEST(SrtBookkeeping, BumpRaisesTheGlobalMaximum) {
    const u64 before = Seq();
    const u64 writer = Bumps(3);
    AmdGpu::SrtBumpSequence(AmdGpu::SrtBump::Writer);
    EXPECT_EQ(Seq(), before + 1);
    EXPECT_GE(Vulkan::g_srt_global_seq.load(), before + 1);
    EXPECT_EQ(Bumps(3), writer + 1);
    // A global maximum ahead of the sequence stays where it is.
    Vulkan::g_srt_global_seq = Seq() + 100;
    AmdGpu::SrtBumpSequence(AmdGpu::SrtBump::Sync);
    // With the sequence at 10 the maximum was set to 110; the bump makes the sequence 11, and 110
    // is still 11 + 99.
    EXPECT_EQ(Vulkan::g_srt_global_seq.load(), Seq() + 99);
}

// Slots are chosen by 4 KiB page number, so 0x12345000 is looked up as page 0x12345.
u64 PageSeq(u64 address) {
    return Vulkan::g_srt_page_seq[Vulkan::SrtPageSlot(address >> 12)].load();
}

struct RangeCase {
    const char* name;
    std::vector<u32> packet;
    // Independent of noted_address: true with address 0 is a packet that is accepted but leaves no
    // note.
    bool result;
    u64 noted_address; // 0: no note
};

// A lies below 4 GiB, so its upper dword is zero and can be left out of the rows. The end-of-pipe
// rows vary the top three bits of the fourth word: 0 writes no data, 1 and 4 note A, and 5 is
// rejected.
std::vector<RangeCase> RangeCases() {
    constexpr u64 A = 0x12345000;
    const u32 lo = static_cast<u32>(A);
    return {
        {"WriteData", {Type3(0x37, 4), 5u << 8, lo, 0, 1, 2}, true, A},
        {"EopNoData", {Type3(0x47, 4), 0x504, lo, 0, 0, 0}, true, 0},
        {"EopData32", {Type3(0x47, 4), 0x504, lo, 1u << 29, 0, 0}, true, A},
        {"EopTimestamp", {Type3(0x47, 4), 0x504, lo, 4u << 29, 0, 0}, true, A},
        {"EopInvalid", {Type3(0x47, 4), 0x504, lo, 5u << 29, 0, 0}, false, 0},
        {"CopyData", {Type3(0x40, 4), 0, 0, 0, lo, 0}, true, 0},
        {"Eos", {Type3(0x48, 3), 0x514, lo, 2u << 29, 0}, true, A},
        {"ReleaseNoData", {Type3(0x49, 5), 0x504, 0, lo, 0, 0, 0}, true, 0},
        {"ReleaseGds", {Type3(0x49, 5), 0x504, 5u << 29, lo, 0, 4u << 16, 0}, true, A},
        {"ReleaseInvalid", {Type3(0x49, 5), 0x504, 6u << 29, lo, 0, 0, 0}, false, 0},
        {"DmaToGds", {Type3(0x50, 5), 1u << 20, 0, 0, 0x40, 0, 16}, true, 0},
        {"DmaToSelect2", {Type3(0x50, 5), 2u << 20, 0, 0, lo, 0, 16}, false, 0},
        {"DmaToMemory", {Type3(0x50, 5), 0, 0, 0, lo, 0, 16}, true, A},
        {"OtherOpcode", {Type3(0x10, 0), 0}, false, 0},
    };
}

TEST(SrtBookkeeping, PacketRangesAreNotedOnTheirPagesAsPackets) {
    for (const RangeCase& c : RangeCases()) {
        SCOPED_TRACE(c.name);
        const u64 before = Seq();
        EXPECT_EQ(AmdGpu::SrtNotePacketRange(c.packet.data()), c.result);
        // The comparison adds 1 or 0: a noted packet bumps the sequence exactly once, and accepted
        // or rejected packets without a note leave it alone.
        EXPECT_EQ(Seq(), before + (c.noted_address != 0));
        if (c.noted_address != 0) {
            // The noting rows share one page, so a stamp left by an earlier row would be behind
            // the sequence and fail here.
            EXPECT_EQ(PageSeq(c.noted_address), Seq());
            EXPECT_EQ(Vulkan::g_srt_page_origin[Vulkan::SrtPageSlot(c.noted_address >> 12)].load(),
                      Vulkan::SrtOriginPacket);
        }
    }
}

struct LogEntry {
    u64 address;
    u64 bytes;
    u32 source;
};
// Lives at namespace scope because the hook lambda captures nothing and can only reach static
// storage.
std::vector<LogEntry> g_log;

TEST(SrtBookkeeping, WalkersBumpAndReportWrites) {
    Common::Singleton<Platform::IrqController>::Instance();
    // 64 KiB hold everything: written data at 0x100 to 0x300, the gfx stream at 0x1000 and the
    // compute stream at 0x2000.
    Arena arena{1 << 16};
    AmdGpu::SetWriteLogHooks({[](u64 address, const void*, u64 bytes, u32 source) {
                                  g_log.push_back({address, bytes, source});
                              },
                              nullptr});
    Stream s;
    s.words.reserve(64);
    s.WriteData(arena.Addr(0x100), {1, 2});
    s.EventWriteEop(arena.Addr(0x200), 2, 0, 7);
    // Waits for the 1 that WriteData stored at this address, so the walk can go on only because
    // packets run in order.
    s.WaitMem(arena.Addr(0x100), 3, 1);
    // Counts as a writer bump but adds no log entry, which is why the log ends up shorter than the
    // bump count.
    s.Put({Type3(0x40, 4), 0, 0, 0, 0, 0});
    std::memcpy(arena.At(0x1000), s.words.data(), s.size() * 4);
    // The compute direct release stores plainly, unlogged.
    Stream c;
    c.ReleaseMem(arena.Addr(0x300), 1, 0, 9);
    c.WaitMem(arena.Addr(0x300), 3, 9);
    std::memcpy(arena.At(0x2000), c.words.data(), c.size() * 4);
    // Read before the Liverpool exists, so no bump of either walk can slip in ahead of the
    // baseline.
    const u64 writer = Bumps(3), sync = Bumps(0), seq = Seq();
    {
        // The inner scope destroys lp before the hooks are cleared and before the log and counters
        // are checked.
        AmdGpu::Liverpool lp{arena, Irq(), {}};
        lp.SubmitGfx({arena.At(0x1000), s.size()}, {});
        // Letting the gfx stream finish first keeps the two walks from overlapping.
        ASSERT_TRUE(WaitFor([&] { return lp.IsGpuIdle(); }, 5s));
        u32 read_index = 0;
        const u32 vqid = lp.MapComputeQueue(arena.Addr(0x2000), &read_index, 256, 0);
        lp.SubmitAsc(vqid, {arena.At(0x2000), c.size()});
        ASSERT_TRUE(WaitFor([&] { return lp.IsGpuIdle(); }, 5s));
    }
    AmdGpu::SetWriteLogHooks({});
    EXPECT_EQ(*arena.At(0x300), 9u);
    // WriteData, the end-of-pipe event, CopyData and the release each bump
    // once; each wait once.
    EXPECT_EQ(Bumps(3), writer + 4);
    EXPECT_EQ(Bumps(0), sync + 2);
    // The walk may publish its bumps late, but none is lost.
    EXPECT_EQ(Seq(), seq + 6);
    EXPECT_GE(Vulkan::g_srt_global_seq.load(), Seq());
    ASSERT_EQ(g_log.size(), 2u);
    EXPECT_EQ(g_log[0].address, arena.Addr(0x100));
    EXPECT_EQ(g_log[0].bytes, 8u);
    EXPECT_EQ(g_log[0].source, 1u);
    EXPECT_EQ(g_log[1].address, arena.Addr(0x200));
    // Data select 2 stores the full 64-bit value, hence 8 bytes although the value is only 7.
    EXPECT_EQ(g_log[1].bytes, 8u);
    EXPECT_EQ(g_log[1].source, 2u);
}

} // namespace
