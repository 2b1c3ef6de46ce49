// The resource-table write log (page, region and global stamps and the
// pages' byte-range history) and the write-log hook, alone and as the
// walkers drive them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <span>
#include <thread>

#include "common/singleton.h"
#include "core/platform/irq_controller.h"
#include "test_support.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/srt_bookkeeping.h"

namespace {

using namespace AmdGpuTest;
using namespace std::chrono_literals;

u64 Seq() {
    return Vulkan::g_srt_write_seq.load();
}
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
    EXPECT_EQ(Vulkan::g_srt_global_seq.load(), Seq() + 99);
}

u64 PageSeq(u64 address) {
    return Vulkan::g_srt_page_seq[Vulkan::SrtPageSlot(address >> 12)].load();
}
u64 RegionSeq(u64 address) {
    return Vulkan::g_srt_region_seq[Vulkan::SrtRegionSlot(address >> 12)].load();
}

struct RangeCase {
    const char* name;
    std::vector<u32> packet;
    bool result;
    u64 noted_address; // 0: no note
};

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
        EXPECT_EQ(Seq(), before + (c.noted_address != 0));
        if (c.noted_address != 0) {
            EXPECT_EQ(PageSeq(c.noted_address), Seq());
            EXPECT_EQ(Vulkan::g_srt_page_origin[Vulkan::SrtPageSlot(c.noted_address >> 12)].load(),
                      Vulkan::SrtOriginPacket);
        }
    }
}

// Where a write of each size is stamped: page by page up to 64 pages, by
// region above, and globally past 65536 regions.
TEST(SrtWriteLog, WritesAreStampedByPageRegionOrGlobally) {
    struct Case {
        const char* name;
        u64 address;
        u64 size;
        u32 bump; // 1 page, 2 region or global, 4 none
        bool global;
    };
    const Case cases[] = {
        {"one byte", 0x10000123, 1, 1, false},
        {"64 pages", 0x20000000, 64 * 4096, 1, false},
        {"64 pages, unaligned", 0x28000800, 63 * 4096 + 1, 1, false},
        {"65 pages", 0x30000000, 65 * 4096, 2, false},
        {"65537 regions", 0x40000000, (u64{65536} << 18) + 1, 2, true},
        {"wraps the address space", ~u64{0} - 15, 32, 2, true},
        {"empty", 0x50000000, 0, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const u64 seq = Seq();
        const u64 page_bumps = Bumps(1), big_bumps = Bumps(2);
        const u64 global = Vulkan::g_srt_global_seq.load();
        Vulkan::SrtNoteWrite(c.address, c.size, Vulkan::SrtOriginGuestWrite);
        if (c.bump == 4) {
            EXPECT_EQ(Seq(), seq);
            EXPECT_LE(PageSeq(c.address), seq);
            continue;
        }
        ASSERT_EQ(Seq(), seq + 1);
        EXPECT_EQ(Bumps(1), page_bumps + (c.bump == 1));
        EXPECT_EQ(Bumps(2), big_bumps + (c.bump == 2));
        const u64 last = c.address + c.size - 1;
        if (c.bump == 1) {
            EXPECT_EQ(PageSeq(c.address), Seq());
            EXPECT_EQ(PageSeq(last), Seq());
            EXPECT_LE(RegionSeq(c.address), seq);
        } else if (!c.global) {
            EXPECT_LE(PageSeq(c.address), seq);
            EXPECT_EQ(RegionSeq(c.address), Seq());
            EXPECT_EQ(RegionSeq(last), Seq());
        }
        EXPECT_EQ(Vulkan::g_srt_global_seq.load(), c.global ? Seq() : global);
    }
}

struct ByteRun {
    u64 address;
    u32 length;
};

// The byte-range answer for a page written after a stamp, against reads of
// bytes 64 to 127 of it.
TEST(SrtWriteLog, PageHistoryTellsWhetherNewerWritesTouchedTheReads) {
    constexpr u64 Page = 0x7000000;
    struct Case {
        const char* name;
        bool a1;
        std::vector<std::pair<u64, u64>> before; // (offset, size) noted before the stamp
        std::vector<std::pair<u64, u64>> after;
        u32 answer;
        u32 hit; // 9: left as it was
    };
    const Case cases[] = {
        {"nothing after", true, {{64, 4}}, {}, 0, 9},
        {"bytes 0-15 after", true, {}, {{0, 16}}, 0, 0},
        {"bytes 120-135 after", true, {}, {{120, 16}}, 3, 1},
        {"a write from the page before into byte 64", true, {}, {{~u64{0} - 63, 129}}, 3, 1},
        {"the next page after", true, {}, {{4096, 4}}, 0, 9},
        {"eight missing writes after", true, {}, std::vector<std::pair<u64, u64>>(8, {0, 8}), 0, 0},
        {"nine missing writes after", true, {}, std::vector<std::pair<u64, u64>>(9, {0, 8}), 3, 2},
        {"no history kept", false, {}, {{0, 16}}, 3, 2},
        {"a big write over the region after", true, {}, {{0, 65 * 4096}}, 2, 9},
    };
    u64 page = Page;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A page of its own for each case, in a region of its own.
        page += 1 << 18;
        Vulkan::SetSrtA1(c.a1);
        for (const auto& [offset, size] : c.before)
            Vulkan::SrtNoteWrite(page + offset, size, Vulkan::SrtOriginPacket);
        const u64 stamp = Seq();
        for (const auto& [offset, size] : c.after)
            Vulkan::SrtNoteWrite(page + offset, size, Vulkan::SrtOriginPacket);
        const u64 pages[] = {page >> 12};
        const ByteRun runs[] = {{page + 64, 64}};
        u32 hit = 9;
        EXPECT_EQ(Vulkan::SrtChangedSinceRanges(stamp, std::span<const u64>{pages},
                                                std::span<const ByteRun>{runs}, hit),
                  c.answer);
        EXPECT_EQ(hit, c.hit);
    }
    Vulkan::SetSrtA1(false);
    // A global stamp after everything page-level answers 1.
    const u64 stamp = Seq();
    AmdGpu::SrtBumpSequence(AmdGpu::SrtBump::Sync);
    const u64 pages[] = {(Page + (64u << 18)) >> 12};
    u32 hit = 9;
    EXPECT_EQ(Vulkan::SrtChangedSinceRanges(stamp, std::span<const u64>{pages},
                                            std::span<const ByteRun>{}, hit),
              1u);
}

// Writers on several threads while a reader asks: every answer is one a
// sequential order of the notes could give, and no write is lost.
TEST(SrtWriteLog, ConcurrentNotesLoseNoWrite) {
    Vulkan::SetSrtA1(true);
    constexpr u64 Page = 0x9000000;
    const u64 stamp = Seq();
    std::atomic<bool> stop{false};
    std::thread reader{[&] {
        const u64 pages[] = {Page >> 12};
        const ByteRun runs[] = {{Page + 2048, 8}};
        while (!stop.load()) {
            u32 hit = 9;
            const u32 answer = Vulkan::SrtChangedSinceRanges(stamp, std::span<const u64>{pages},
                                                             std::span<const ByteRun>{runs}, hit);
            // Writers only ever touch bytes 0-7: never a hit.
            EXPECT_TRUE(answer == 0 || (answer == 3 && hit == 2)) << answer << " " << hit;
        }
    }};
    std::vector<std::thread> writers;
    for (u32 t = 0; t < 4; ++t) {
        writers.emplace_back([] {
            for (u32 i = 0; i < 20000; ++i)
                Vulkan::SrtNoteWrite(Page, 8, Vulkan::SrtOriginLanding);
        });
    }
    for (std::thread& w : writers)
        w.join();
    stop = true;
    reader.join();
    EXPECT_EQ(Seq(), stamp + 80000);
    EXPECT_EQ(PageSeq(Page), Seq());
    Vulkan::SetSrtA1(false);
}

struct LogEntry {
    u64 address;
    u64 bytes;
    u32 source;
};
std::vector<LogEntry> g_log;

TEST(SrtBookkeeping, WalkersBumpAndReportWrites) {
    Common::Singleton<Platform::IrqController>::Instance();
    Arena arena{1 << 16};
    AmdGpu::SetWriteLogHooks({[](u64 address, const void*, u64 bytes, u32 source) {
                                  g_log.push_back({address, bytes, source});
                              },
                              nullptr});
    Stream s;
    s.words.reserve(64);
    s.WriteData(arena.Addr(0x100), {1, 2});
    s.EventWriteEop(arena.Addr(0x200), 2, 0, 7);
    s.WaitMem(arena.Addr(0x100), 3, 1);
    s.Put({Type3(0x40, 4), 0, 0, 0, 0, 0});
    std::memcpy(arena.At(0x1000), s.words.data(), s.size() * 4);
    // The compute direct release stores plainly, unlogged.
    Stream c;
    c.ReleaseMem(arena.Addr(0x300), 1, 0, 9);
    c.WaitMem(arena.Addr(0x300), 3, 9);
    std::memcpy(arena.At(0x2000), c.words.data(), c.size() * 4);
    const u64 writer = Bumps(3), sync = Bumps(0), seq = Seq();
    {
        AmdGpu::Liverpool lp{arena, Irq(), {}};
        lp.SubmitGfx({arena.At(0x1000), s.size()}, {});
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
    EXPECT_EQ(g_log[1].bytes, 8u);
    EXPECT_EQ(g_log[1].source, 2u);
}

} // namespace
