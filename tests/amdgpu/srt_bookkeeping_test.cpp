// The resource-table write sequence, packet ranges and the write-log hook,
// alone and as the walkers drive them.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "common/singleton.h"
#include "core/platform/irq_controller.h"
#include "test_support.h"
#include "amdgpu/liverpool.h"
#include "amdgpu/srt_bookkeeping.h"

namespace {

using namespace AmdGpuTest;
using namespace std::chrono_literals;

u64 Seq(const AmdGpu::SrtBook& book) {
    return book.write_seq.load();
}
// In these tests index 3 counts Writer bumps and index 0 the bumps made by wait packets.
u64 Bumps(const AmdGpu::SrtBook& book, u32 counter) {
    return book.bumps[counter].load();
}

TEST(SrtBookkeeping, BumpRaisesTheGlobalMaximum) {
    AmdGpu::SrtBook book;
    const u64 before = Seq(book);
    const u64 writer = Bumps(book, 3);
    book.BumpSequence(AmdGpu::SrtBump::Writer);
    EXPECT_EQ(Seq(book), before + 1);
    EXPECT_GE(book.global_seq.load(), before + 1);
    EXPECT_EQ(Bumps(book, 3), writer + 1);
    // A global maximum ahead of the sequence stays where it is.
    book.global_seq = Seq(book) + 100;
    // Say the sequence is 50, so the maximum was set to 150. The bump makes the sequence 51 and
    // must leave 150 alone, which is the new sequence plus 99.
    book.BumpSequence(AmdGpu::SrtBump::Sync);
    EXPECT_EQ(book.global_seq.load(), Seq(book) + 99);
}

// Pages are 4096 bytes, so the shift gives a page number. The tables are indexed by the slot
// computed from that number, not by the number itself.
u64 PageSeq(const AmdGpu::SrtBook& book, u64 address) {
    return book.page_seq[Vulkan::SrtPageSlot(address >> 12)].load();
}

struct RangeCase {
    const char* name;
    std::vector<u32> packet;
    bool result;
    // Zero also means that the sequence must stay put. It can go with a true result: the packet is
    // understood but has no memory range to note.
    u64 noted_address; // 0: no note
};

// The address fits in 32 bits, so its high word is zero and a selector can stand alone in the top
// three bits of that word. For the 0x47 packets, selector 0 is accepted without a note, 1 and 4
// note the address, and 5 is refused. The 0x50 packets select their destination from bit 20: 0 is
// memory and gets a note, 1 is accepted without one, 2 is refused.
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
    AmdGpu::SrtBook book;
    for (const RangeCase& c : RangeCases()) {
        SCOPED_TRACE(c.name);
        const u64 before = Seq(book);
        EXPECT_EQ(book.NotePacketRange(c.packet.data()), c.result);
        EXPECT_EQ(Seq(book), before + (c.noted_address != 0));
        if (c.noted_address != 0) {
            // The noting cases share one address and one book, so the page may still hold an
            // earlier case's stamp. Comparing with the sequence that has just advanced tells a new
            // stamp from that old one.
            EXPECT_EQ(PageSeq(book, c.noted_address), Seq(book));
            EXPECT_EQ(book.page_origin[Vulkan::SrtPageSlot(c.noted_address >> 12)].load(),
                      Vulkan::SrtOriginPacket);
        }
    }
}

struct LogEntry {
    u64 address;
    u64 bytes;
    u32 source;
};
// The hook is a lambda without captures, so it reaches its log through this global.
std::vector<LogEntry> g_log;

TEST(SrtBookkeeping, WalkersBumpAndReportWrites) {
    Common::Singleton<Platform::IrqController>::Instance();
    Arena arena{1 << 16};
    // The hooks are set for the whole process, not for one processor, so they go in before
    // anything is submitted and are cleared before the log is checked.
    AmdGpu::SetWriteLogHooks({[](u64 address, const void*, u64 bytes, u32 source) {
                                  g_log.push_back({address, bytes, source});
                              },
                              nullptr});
    Stream s;
    s.words.reserve(64);
    s.WriteData(arena.Addr(0x100), {1, 2});
    s.EventWriteEop(arena.Addr(0x200), 2, 0, 7);
    // The WriteData above stores 1 at this address, so the wait is already satisfied when the walk
    // gets here. Placed ahead of that write, it would have nothing in this stream to release it.
    s.WaitMem(arena.Addr(0x100), 3, 1);
    s.Put({Type3(0x40, 4), 0, 0, 0, 0, 0});
    std::memcpy(arena.At(0x1000), s.words.data(), s.size() * 4);
    // The compute direct release stores plainly, unlogged.
    Stream c;
    c.ReleaseMem(arena.Addr(0x300), 1, 0, 9);
    // This waits for the 9 that the release just before it stores, so the two must stay in this
    // order.
    c.WaitMem(arena.Addr(0x300), 3, 9);
    std::memcpy(arena.At(0x2000), c.words.data(), c.size() * 4);
    auto lp = std::make_unique<AmdGpu::Liverpool>(arena, Irq(), AmdGpu::LiverpoolOptions{});
    const AmdGpu::SrtBook& book = lp->Srt();
    lp->SubmitGfx({arena.At(0x1000), s.size()}, {});
    ASSERT_TRUE(WaitFor([&] { return lp->IsGpuIdle(); }, 5s));
    u32 read_index = 0;
    const u32 vqid = lp->MapComputeQueue(arena.Addr(0x2000), &read_index, 256, 0);
    lp->SubmitAsc(vqid, {arena.At(0x2000), c.size()});
    ASSERT_TRUE(WaitFor([&] { return lp->IsGpuIdle(); }, 5s));
    AmdGpu::SetWriteLogHooks({});
    EXPECT_EQ(*arena.At(0x300), 9u);
    // The walk may publish its bumps late, but none is lost.
    ASSERT_TRUE(WaitFor([&] { return Seq(book) == 6; }, 5s)) << Seq(book);
    // WriteData, the end-of-pipe event, CopyData and the release each bump
    // once; each wait once.
    EXPECT_EQ(Bumps(book, 3), 4u);
    EXPECT_EQ(Bumps(book, 0), 2u);
    EXPECT_GE(book.global_seq.load(), Seq(book));
    // Bumps and log entries are separate: six packets move the sequence, but just the WriteData
    // and the end-of-pipe event are logged, in stream order.
    ASSERT_EQ(g_log.size(), 2u);
    EXPECT_EQ(g_log[0].address, arena.Addr(0x100));
    EXPECT_EQ(g_log[0].bytes, 8u);
    EXPECT_EQ(g_log[0].source, 1u);
    EXPECT_EQ(g_log[1].address, arena.Addr(0x200));
    // The event was built with data select 2, a 64-bit store, hence eight bytes for the single
    // value 7.
    EXPECT_EQ(g_log[1].bytes, 8u);
    EXPECT_EQ(g_log[1].source, 2u);
}

// Two processors with different trust-range options: each walks with its
// own, and neither's writes move the other's sequence or pages.
TEST(SrtBookkeeping, ProcessorsKeepTheirOwnBookkeeping) {
    Common::Singleton<Platform::IrqController>::Instance();
    Arena arena{1 << 16};
    AmdGpu::LiverpoolOptions trusting;
    trusting.srt_trust_ranges = true;
    auto a = std::make_unique<AmdGpu::Liverpool>(arena, Irq(), trusting);
    // Built second, with ranges untrusted.
    auto b = std::make_unique<AmdGpu::Liverpool>(arena, Irq(), AmdGpu::LiverpoolOptions{});
    // Both options are read back after both processors exist. Were the setting shared, building
    // the second would have overwritten the first's.
    EXPECT_TRUE(a->Srt().TrustRanges());
    EXPECT_FALSE(b->Srt().TrustRanges());

    Stream s;
    s.WriteData(arena.Addr(0x100), {1, 2});
    std::memcpy(arena.At(0x1000), s.words.data(), s.size() * 4);
    a->SubmitGfx({arena.At(0x1000), s.size()}, {});
    // Being idle is not enough, since the bumps may be published later. The sequence starts at
    // zero, so a nonzero value shows that the write has been counted.
    ASSERT_TRUE(WaitFor([&] { return a->IsGpuIdle() && Seq(a->Srt()) != 0; }, 5s));
    const u64 page = arena.Addr(0x100) >> 12;
    // The trusting processor noted the write's bytes on its page.
    EXPECT_EQ(PageSeq(a->Srt(), arena.Addr(0x100)), Seq(a->Srt()));
    u64 evicted = 0;
    std::array<u64, Vulkan::SrtHistoryRecords> records{};
    ASSERT_TRUE(a->Srt().ReadPageHistory(page, evicted, records));
    const u64 offset = arena.Addr(0x100) & 0xFFF;
    EXPECT_EQ(records[0] & Vulkan::SrtSeqMask, Seq(a->Srt()));
    // A record holds the sequence in its low bits, the first byte's page offset in bits 40 to 51
    // and the last byte's, inclusive, in bits 52 to 63. Two dwords at offset 0x100 give 0x100 and
    // 0x107.
    EXPECT_EQ((records[0] >> 40) & 0xFFF, offset);
    EXPECT_EQ(records[0] >> 52, offset + 7);
    // With ranges trusted, the page note takes the place of the Writer bump.
    EXPECT_EQ(Bumps(a->Srt(), 3), 0u);
    // The other saw nothing.
    EXPECT_EQ(Seq(b->Srt()), 0u);
    EXPECT_EQ(PageSeq(b->Srt(), arena.Addr(0x100)), 0u);

    // The untrusting one notes no ranges: its writer packet bumps globally.
    std::memcpy(arena.At(0x2000), s.words.data(), s.size() * 4);
    // Taken before the second processor walks, so that any movement caused by its write would show
    // in the last check.
    const u64 a_seq = Seq(a->Srt());
    // The same packet goes to the same target address as before, so the differing results come
    // from the option alone.
    b->SubmitGfx({arena.At(0x2000), s.size()}, {});
    ASSERT_TRUE(WaitFor([&] { return b->IsGpuIdle() && Seq(b->Srt()) != 0; }, 5s));
    EXPECT_EQ(Bumps(b->Srt(), 3), 1u);
    EXPECT_EQ(PageSeq(b->Srt(), arena.Addr(0x100)), 0u);
    EXPECT_EQ(Seq(a->Srt()), a_seq);
}

} // namespace
