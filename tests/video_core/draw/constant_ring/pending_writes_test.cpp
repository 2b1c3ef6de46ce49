// Pending GPU writes against the draw pipe's positions, in-order
// replacements, and ring dedup's hits, misses and invalidation.
#include <gtest/gtest.h>

#include "../../vulkan/vk_test_device.h"
#include "video_core/draw/constant_ring.h"
#include "video_core/draw/pending_writes.h"
#include "video_core/vulkan/scheduler.h"

namespace {

using Vulkan::PendingWrites;

TEST(PendingWrites, AWriteStaysPendingUntilStageBPassesItsStamp) {
    PendingWrites writes;
    EXPECT_FALSE(writes.Overlaps(0x1000, 0x100, 0));
    // Noted after a packet ending at 640 was posted.
    writes.NotePending(0x1000, 0x100, 640);
    struct Case {
        u64 address, size, consumer;
        bool pending;
    };
    const Case cases[] = {
        {0x1000, 0x100, 0, true},    {0x10FF, 1, 576, true},   {0xF00, 0x101, 0, true},
        {0x1100, 0x10, 0, false},    {0xF00, 0x100, 0, false}, {0x1000, 0x100, 640, false},
        {0x1000, 0x100, 700, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writes.Overlaps(c.address, c.size, c.consumer), c.pending)
            << std::hex << c.address << "+" << c.size << " at " << std::dec << c.consumer;
    }
}

TEST(PendingWrites, AWriteOfThePacketBeingBuiltStaysPendingUntilThatPacketIsPassed) {
    PendingWrites writes;
    // Packets before it end at 640; the writer itself ends at 704.
    writes.NotePending(0x1000, 0x100, PendingWrites::Building);
    EXPECT_TRUE(writes.Overlaps(0x1000, 4, 640));
    // A fence posted earlier merges in without shortening it.
    writes.NotePending(0x1100, 4, 640);
    writes.Seal(704);
    EXPECT_TRUE(writes.Overlaps(0x1000, 4, 640));
    EXPECT_TRUE(writes.Overlaps(0x1100, 4, 640));
    EXPECT_FALSE(writes.Overlaps(0x1000, 4, 704));
}

TEST(PendingWrites, TouchingRangesMergeAndTakeTheNewerStamp) {
    PendingWrites writes;
    writes.NotePending(0x1000, 0x100, 64);
    writes.NotePending(0x1100, 0x100, 128);
    writes.NotePending(0x0F00, 0x100, 192);
    EXPECT_EQ(writes.PendingCount(), 1u);
    EXPECT_TRUE(writes.Overlaps(0x1000, 4, 128));
    EXPECT_TRUE(writes.Overlaps(0x11FC, 4, 128));
    EXPECT_FALSE(writes.Overlaps(0x1200, 4, 0));
    writes.NotePending(0x4000, 4, 256);
    EXPECT_EQ(writes.PendingCount(), 2u);
    // Every 64th passing query drops what stage B has passed.
    for (int i = 0; i < 64; ++i)
        writes.Overlaps(0x1000, 4, 200);
    EXPECT_EQ(writes.PendingCount(), 1u);
    EXPECT_TRUE(writes.Overlaps(0x4000, 4, 200));
}

TEST(PendingWrites, AnyPendingFollowsTheNewestStampAndPassedWritesAreTakenAsLanded) {
    PendingWrites writes;
    EXPECT_FALSE(writes.AnyPending(0));
    EXPECT_FALSE(writes.AnyRecords());
    writes.NotePending(0x1000, 4, 128);
    writes.NotePending(0x2000, 4, PendingWrites::Building);
    EXPECT_TRUE(writes.AnyPending(1000));
    writes.Seal(192);
    EXPECT_TRUE(writes.AnyPending(128));
    EXPECT_FALSE(writes.AnyPending(192));
    // Only what stage B has passed lands; the rest stays pending.
    writes.NotePending(0x3000, 8, 256);
    const std::vector<Vulkan::PendingWrite> landed = writes.TakeLanded(192);
    ASSERT_EQ(landed.size(), 2u);
    EXPECT_EQ(landed[0].begin, 0x1000u);
    EXPECT_EQ(landed[1].end, 0x2004u);
    EXPECT_TRUE(writes.AnyPending(192));
    EXPECT_TRUE(writes.Overlaps(0x3000, 4, 192));
    EXPECT_TRUE(writes.TakeLanded(192).empty());
    // Past the cap the last range covers every further one.
    for (u64 i = 0; i < PendingWrites::MaxLanded + 2; ++i)
        writes.NotePending(0x10000 + i * 0x100, 4, 300);
    const std::vector<Vulkan::PendingWrite> many = writes.TakeLanded(300);
    ASSERT_EQ(many.size(), PendingWrites::MaxLanded);
    EXPECT_EQ(many.back().end, 0x10000u + (PendingWrites::MaxLanded + 1) * 0x100 + 4);
    EXPECT_FALSE(writes.AnyRecords());
}

TEST(PendingWrites, InOrderWritesArePendingUntilPassedAndThenForgotten) {
    PendingWrites writes;
    EXPECT_FALSE(writes.InOrderPending(0x2000, 4, 0));
    writes.NoteInOrder(0x2000, 0x40, 128, 0);
    writes.NoteInOrder(0x3000, 0x40, 256, 0);
    EXPECT_TRUE(writes.InOrderPending(0x2020, 4, 64));
    EXPECT_FALSE(writes.InOrderPending(0x2020, 4, 128));
    EXPECT_TRUE(writes.InOrderPending(0x3000, 4, 128));
    EXPECT_FALSE(writes.InOrderPending(0x5000, 4, 256));
    EXPECT_EQ(writes.InOrderCount(), 0u);
    // A long list sheds the passed records at the next note.
    for (u64 i = 0; i < 256; ++i)
        writes.NoteInOrder(0x10000 + i * 64, 64, 64 + i, 0);
    writes.NoteInOrder(0x20000, 64, 1000, 200);
    EXPECT_EQ(writes.InOrderCount(), 256u - 137u + 1u);
}

struct RingDedup : ::testing::Test {
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
    Vulkan::ConstantRing ring{instance, scheduler};
    PendingWrites writes;

    // Looks the read up and, on a miss, copies it anew: the ring offset.
    u64 Read(u64 address, u32 length) {
        const PendingWrites::Lookup found = writes.DedupLookup(address, length, ring);
        if (found.offset) return *found.offset;
        const auto [offset, ok] = ring.Allocate(length, 256);
        EXPECT_TRUE(ok);
        writes.DedupRecord(found.slot, address, length, ring.LastStart());
        return offset;
    }
};

TEST_F(RingDedup, AnUnwrittenReadReusesItsCopyAndAWriteOverItMisses) {
    const u64 first = Read(0x1000, 64);
    EXPECT_EQ(Read(0x1000, 64), first);
    EXPECT_EQ(writes.hits.load(), 1u);
    // A different length is a different read.
    EXPECT_NE(Read(0x1000, 32), first);
    // A write beside the range leaves it; one over it makes it stale.
    writes.DedupNote(0x1040, 16);
    EXPECT_EQ(Read(0x1000, 64), first);
    writes.DedupNote(0x103C, 4);
    const u64 second = Read(0x1000, 64);
    EXPECT_NE(second, first);
    EXPECT_EQ(writes.stale_hits.load(), 1u);
    EXPECT_EQ(Read(0x1000, 64), second);
    writes.DedupClear();
    EXPECT_NE(Read(0x1000, 64), second);
}

TEST_F(RingDedup, TheSixtyFifthDistinctWriteInvalidatesEverything) {
    const u64 first = Read(0x100000, 64);
    const u32 generation = writes.Generation();
    for (u64 i = 0; i < 64; ++i)
        writes.DedupNote(0x200000 + i * 0x1000, 4);
    EXPECT_EQ(writes.DedupWriteCount(), 64u);
    EXPECT_EQ(Read(0x100000, 64), first);
    writes.DedupNote(0x900000, 4);
    EXPECT_EQ(writes.DedupWriteCount(), 0u);
    EXPECT_EQ(writes.Generation(), generation + 1);
    EXPECT_NE(Read(0x100000, 64), first);
}

TEST_F(RingDedup, AForeignWriteEmptiesTheTableAtTheNextLookupWhateverItsRange) {
    const u64 first = Read(0x1000, 64);
    writes.NoteForeignWrite();
    EXPECT_NE(Read(0x1000, 64), first);
}

TEST_F(RingDedup, ACopyMoreThan16MiBBehindTheHeadIsNotReused) {
    const u64 first = Read(0x1000, 64);
    // The head exactly 16 MiB - 1 past the copy, then one byte further.
    ASSERT_TRUE(ring.Allocate(0xFFFFFF - 64, 1).second);
    EXPECT_EQ(Read(0x1000, 64), first);
    ASSERT_TRUE(ring.Allocate(1, 1).second);
    EXPECT_NE(Read(0x1000, 64), first);
}

} // namespace
