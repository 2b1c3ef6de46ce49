// The resource-table write log on its own: page, region and global stamps,
// the pages' byte-range history, and notes from several threads (also built
// under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "amdgpu/srt_bookkeeping.h"

namespace {

// The bookkeeping under test; a case that needs byte ranges trusted or not
// takes a new one.
std::unique_ptr<AmdGpu::SrtBook> g_book = std::make_unique<AmdGpu::SrtBook>();

u64 Seq() {
    return g_book->write_seq.load();
}
u64 Bumps(u32 counter) {
    return g_book->bumps[counter].load();
}
// Moves the sequence past every stamp other tests in the process left, so
// that a stamp taken now is newer than all of them.
void Fresh() {
    const u64 global = g_book->global_seq.load();
    if (Seq() < global) g_book->write_seq = global;
}
u64 PageSeq(u64 address) {
    return g_book->page_seq[Vulkan::SrtPageSlot(address >> 12)].load();
}
u64 RegionSeq(u64 address) {
    return g_book->region_seq[Vulkan::SrtRegionSlot(address >> 12)].load();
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
        Fresh();
        const u64 seq = Seq();
        const u64 page_bumps = Bumps(1), big_bumps = Bumps(2);
        const u64 global = g_book->global_seq.load();
        g_book->NoteWrite(c.address, c.size, Vulkan::SrtOriginGuestWrite);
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
        EXPECT_EQ(g_book->global_seq.load(), c.global ? Seq() : global);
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
        g_book = std::make_unique<AmdGpu::SrtBook>(c.a1);
        Fresh();
        for (const auto& [offset, size] : c.before)
            g_book->NoteWrite(page + offset, size, Vulkan::SrtOriginPacket);
        const u64 stamp = Seq();
        for (const auto& [offset, size] : c.after)
            g_book->NoteWrite(page + offset, size, Vulkan::SrtOriginPacket);
        const u64 pages[] = {page >> 12};
        const ByteRun runs[] = {{page + 64, 64}};
        u32 hit = 9;
        EXPECT_EQ(g_book->ChangedSinceRanges(stamp, std::span<const u64>{pages},
                                             std::span<const ByteRun>{runs}, hit),
                  c.answer);
        EXPECT_EQ(hit, c.hit);
    }
    g_book = std::make_unique<AmdGpu::SrtBook>(false);
    // A global stamp after everything page-level answers 1.
    Fresh();
    const u64 stamp = Seq();
    g_book->BumpSequence(AmdGpu::SrtBump::Sync);
    const u64 pages[] = {(Page + (64u << 18)) >> 12};
    u32 hit = 9;
    EXPECT_EQ(g_book->ChangedSinceRanges(stamp, std::span<const u64>{pages},
                                         std::span<const ByteRun>{}, hit),
              1u);
}

// Writers on several threads while a reader asks: every answer is one a
// sequential order of the notes could give, and no write is lost.
TEST(SrtWriteLog, ConcurrentNotesLoseNoWrite) {
    g_book = std::make_unique<AmdGpu::SrtBook>(true);
    constexpr u64 Page = 0x9000000;
    Fresh();
    const u64 stamp = Seq();
    std::atomic<bool> stop{false};
    std::thread reader{[&] {
        const u64 pages[] = {Page >> 12};
        const ByteRun runs[] = {{Page + 2048, 8}};
        while (!stop.load()) {
            u32 hit = 9;
            const u32 answer = g_book->ChangedSinceRanges(stamp, std::span<const u64>{pages},
                                                          std::span<const ByteRun>{runs}, hit);
            // Writers only ever touch bytes 0-7: never a hit.
            EXPECT_TRUE(answer == 0 || (answer == 3 && hit == 2)) << answer << " " << hit;
        }
    }};
    std::vector<std::thread> writers;
    for (u32 t = 0; t < 4; ++t) {
        writers.emplace_back([] {
            for (u32 i = 0; i < 20000; ++i)
                g_book->NoteWrite(Page, 8, Vulkan::SrtOriginLanding);
        });
    }
    for (std::thread& w : writers)
        w.join();
    stop = true;
    reader.join();
    EXPECT_EQ(Seq(), stamp + 80000);
    EXPECT_EQ(PageSeq(Page), Seq());
    g_book = std::make_unique<AmdGpu::SrtBook>(false);
}

} // namespace
