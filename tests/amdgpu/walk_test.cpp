// The graphics walk against the register routine it inlines: a register
// stream interrupted by packets that are not hashed must leave the same file,
// dirty marks and hash as applying its packets one by one, and packets that
// end at the very end of guest memory must not be read past.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <random>
#include <string>

#include "common/singleton.h"
#include "core/platform/irq_controller.h"
#include "test_support.h"
#include "amdgpu/regs.h"

namespace {

using namespace AmdGpuTest;
using namespace std::chrono_literals;

// Random register packets of every kind the walk keeps inline, with no-ops,
// label writes, events and filler between them.
Stream RegisterStream(std::mt19937& rng, u64 label) {
    const auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };
    Stream s;
    for (u32 i = 0; i < 400; ++i) {
        switch (pick(11)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            static constexpr std::array<std::pair<u32, u32>, 4> kinds{
                {{0x69, 0x3000}, {0x76, 0x300}, {0x79, 0x1000}, {0x68, 0x100}}};
            const auto [op, range] = kinds[pick(4)];
            const u32 n = pick(20);
            s.Put({Type3(op, n), pick(range)});
            for (u32 v = 0; v < n; ++v) {
                s.Put({static_cast<u32>(rng())});
            }
            break;
        }
        case 4:
            s.Put({Type3(0x2A + 5 * pick(2), 0), pick(4)}); // IndexType, NumInstances
            break;
        case 5:
            s.Put({Type3(0x2D, 1), pick(100), 2});
            break;
        case 6:
            s.Put({Type3(0x10, 2), 0x68750003, 0x41, 0});
            break;
        case 7:
            s.WriteData(label, {static_cast<u32>(rng())});
            break;
        case 8:
            // A streamout flush is a register packet, another event is not.
            s.Put({Type3(0x46, 0), pick(2) == 0 ? 0x1Fu : 0x407u});
            break;
        case 9: {
            // An opcode of one size at another: IndexType, NumInstances,
            // IndexBase, DrawIndexAuto, DrawIndexOffset2, DrawIndex2 and a
            // streamout flush, one to three dwords short of or past it.
            static constexpr std::array<std::pair<u32, u32>, 7> fixed{
                {{0x2A, 2}, {0x2F, 2}, {0x26, 3}, {0x2D, 3}, {0x35, 5}, {0x27, 6}, {0x46, 2}}};
            const auto [op, size] = fixed[pick(7)];
            const u32 off = pick(6);
            const u32 length = off < 3 ? size - 1 - off : size + off - 2;
            if (length < 2 || length > size + 3) break;
            s.Put({Type3(op, length - 2), op == 0x46 ? 0x1Fu : pick(8)});
            for (u32 v = 2; v < length; ++v) {
                s.Put({static_cast<u32>(rng())});
            }
            break;
        }
        default:
            s.Put({0x80000000});
            break;
        }
    }
    return s;
}

TEST(GraphicsWalk, MatchesThePacketByPacketRegisterRoutine) {
    Common::Singleton<Platform::IrqController>::Instance();
    Arena arena{1 << 20};
    for (u32 seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng{seed};
        const Stream s = RegisterStream(rng, arena.Addr(0x80000));
        std::memcpy(arena.At(0), s.words.data(), s.size() * 4);

        AmdGpu::Regs regs{};
        AmdGpu::RegDirty dirty;
        u64 hash = 0;
        for (std::size_t at = 0; at < s.size();) {
            const u32 header = s.words[at];
            const u32 length = header >> 30 == 2 ? 1 : AmdGpu::PacketLength(header);
            AmdGpu::ApplyRegisterPacket(regs, &s.words[at], length, hash, &dirty);
            at += length;
        }

        AmdGpu::Liverpool lp{arena, Irq(), {}};
        lp.SubmitGfx({arena.At(0), s.size()}, {});
        ASSERT_TRUE(WaitFor([&] { return lp.IsGpuIdle(); }, 5s));
        EXPECT_EQ(lp.State().reg_stream_hash, hash) << "seed " << seed;
        EXPECT_TRUE(lp.State().regs.reg == regs.reg) << "seed " << seed;
        EXPECT_EQ(lp.State().reg_dirty.dirty_words, dirty.dirty_words) << "seed " << seed;
    }
}

// With a draw path the hash is read at every draw: each draw sees the hash
// of the register packets up to and including itself, however the walk
// batches its hashing.
TEST(GraphicsWalk, EachDrawSeesTheHashUpToItself) {
    Common::Singleton<Platform::IrqController>::Instance();
    Arena arena{1 << 20};
    std::mt19937 rng{11};
    const Stream s = RegisterStream(rng, arena.Addr(0x80000));
    std::memcpy(arena.At(0), s.words.data(), s.size() * 4);

    AmdGpu::Regs regs{};
    u64 hash = 0;
    std::vector<u64> expected;
    for (std::size_t at = 0; at < s.size();) {
        const u32 header = s.words[at];
        const u32 length = header >> 30 == 2 ? 1 : AmdGpu::PacketLength(header);
        AmdGpu::ApplyRegisterPacket(regs, &s.words[at], length, hash, nullptr);
        const u32 op = (header >> 8) & 0xFF;
        if (header >> 30 == 3 && (op == 0x2D || op == 0x27 || op == 0x35)) expected.push_back(hash);
        at += length;
    }
    ASSERT_GT(expected.size(), 10u);

    // Outlives the processor, which leaves it as it stops.
    FakeDrawPath draw_path;
    AmdGpu::Liverpool lp{arena, Irq(), {}};
    std::vector<u64> seen;
    draw_path.on_draw = [&] { seen.push_back(lp.State().reg_stream_hash); };
    lp.SetDrawPath(&draw_path);
    lp.SubmitGfx({arena.At(0), s.size()}, {});
    ASSERT_TRUE(WaitFor([&] { return lp.IsGpuIdle(); }, 5s));
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(lp.State().reg_stream_hash, hash);
}

// The hash takes each register packet as it was applied: a label write that
// later rewrites the packet's words in the buffer changes neither the file
// nor the hash.
TEST(GraphicsWalk, HashesRegisterPacketsAsApplied) {
    Common::Singleton<Platform::IrqController>::Instance();
    Arena arena{1 << 16};
    Stream s;
    s.Put({Type3(0x69, 2), 0x100, 0x11111111, 0x22222222});
    s.WriteData(arena.Addr(8), {0xDEADBEEF});
    s.Put({Type3(0x2A, 0), 1});
    std::memcpy(arena.At(0), s.words.data(), s.size() * 4);

    AmdGpu::Regs regs{};
    u64 hash = 0;
    AmdGpu::ApplyRegisterPacket(regs, &s.words[0], 4, hash, nullptr);
    AmdGpu::ApplyRegisterPacket(regs, &s.words[s.size() - 2], 2, hash, nullptr);

    AmdGpu::Liverpool lp{arena, Irq(), {}};
    lp.SubmitGfx({arena.At(0), s.size()}, {});
    ASSERT_TRUE(WaitFor([&] { return lp.IsGpuIdle(); }, 5s));
    EXPECT_EQ(*arena.At(8), 0xDEADBEEFu);
    EXPECT_EQ(lp.State().reg_stream_hash, hash);
    EXPECT_TRUE(lp.State().regs.reg == regs.reg);
}

// SH writes on the graphics walk at the edges of the compute registers: one
// that starts inside them is kept as the compute state and leaves the file
// alone, one that starts below them goes to the file even where it runs into
// them, and all are hashed as the register routine hashes them.
TEST(GraphicsWalk, ShWritesAtTheComputeRangeEdges) {
    Common::Singleton<Platform::IrqController>::Instance();
    struct Case {
        u32 offset;
        bool compute;
    };
    for (const Case c : {Case{0x1FF, false}, Case{0x200, true}, Case{0x24E, true},
                         Case{0x24F, true}, Case{0x250, false}}) {
        Arena arena{1 << 16};
        Stream s;
        s.Put({Type3(0x76, 2), c.offset, 0x11111111, 0x22222222});
        std::memcpy(arena.At(0), s.words.data(), s.size() * 4);
        AmdGpu::Regs regs{};
        u64 hash = 0;
        AmdGpu::ApplyRegisterPacket(regs, s.words.data(), 4, hash, nullptr);

        AmdGpu::Liverpool lp{arena, Irq(), {}};
        lp.SubmitGfx({arena.At(0), s.size()}, {});
        ASSERT_TRUE(WaitFor([&] { return lp.IsGpuIdle(); }, 5s));
        EXPECT_EQ(lp.State().reg_stream_hash, hash) << std::hex << c.offset;
        EXPECT_TRUE(lp.State().regs.reg == regs.reg) << std::hex << c.offset;
        const auto compute = lp.CurrentComputeRegisters();
        if (c.compute) {
            const u32 at = c.offset - AmdGpu::ComputeShBegin;
            EXPECT_EQ(compute[at], 0x11111111u) << std::hex << c.offset;
            // A value past the last compute register is dropped.
            EXPECT_EQ(at + 1 < compute.size() ? compute[at + 1] : 0x22222222u, 0x22222222u)
                << std::hex << c.offset;
        } else {
            EXPECT_EQ(lp.State().regs[AmdGpu::ShRegBase + c.offset], 0x11111111u)
                << std::hex << c.offset;
            EXPECT_TRUE(std::all_of(compute.begin(), compute.end(), [](u32 v) { return v == 0; }))
                << std::hex << c.offset;
        }
    }
}

// Guest memory whose last mapped page is followed by an inaccessible one.
class GuardedPage final : public HostMemory {
  public:
    static constexpr std::size_t Page = 4096;
    GuardedPage() {
        base = static_cast<u8*>(
            mmap(nullptr, 2 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base + Page, Page, PROT_NONE);
    }
    ~GuardedPage() override { munmap(base, 2 * Page); }
    bool IsMapped(u64 address, u64 length) const override {
        const u64 start = reinterpret_cast<u64>(base);
        return address >= start && length <= Page && address - start <= Page - length;
    }
    u32* Last() { return reinterpret_cast<u32*>(base + Page) - 1; }
    u8* base;
};

// A count of 0x3FFF makes a one-dword packet: every field past the header is
// absent and reads as 0, and a register packet still counts as hashed. A
// WriteData without its control dword is refused for its destination.
TEST(GraphicsWalk, OneDwordPacketsAtTheEndOfMemoryReadNothingPastThem) {
    Common::Singleton<Platform::IrqController>::Instance();
    for (const u32 op : {0x69u, 0x76u, 0x79u, 0x68u, 0x10u, 0x2Au, 0x2Du, 0x46u, 0x37u}) {
        GuardedPage memory;
        *memory.Last() = Type3(op, 0x3FFF);
        AmdGpu::Regs regs{};
        u64 hash = 0;
        AmdGpu::ApplyRegisterPacket(regs, memory.Last(), 1, hash, nullptr);
        {
            AmdGpu::Liverpool lp{memory, Irq(), {}};
            lp.SubmitGfx({memory.Last(), 1}, {});
            ASSERT_TRUE(WaitFor([&] { return lp.IsGpuIdle(); }, 5s)) << std::hex << op;
            EXPECT_EQ(lp.State().reg_stream_hash, hash) << std::hex << op;
            EXPECT_TRUE(lp.State().regs.reg == regs.reg) << std::hex << op;
        }
    }
}

// The same for the packets whose bodies the other walkers read in place: a
// compute SH register write, a Rewind on either walker (refused: it has no
// valid bit to wait for) and a constant-RAM write.
TEST(GraphicsWalk, OneDwordPacketsOnEveryWalkerReadNothingPastThem) {
    Common::Singleton<Platform::IrqController>::Instance();
    enum class Walker { Graphics, Compute, Constant };
    const std::pair<Walker, u32> cases[] = {{Walker::Compute, 0x76},
                                            {Walker::Compute, 0x59},
                                            {Walker::Graphics, 0x59},
                                            {Walker::Constant, 0x81}};
    for (const auto& [walker, op] : cases) {
        GuardedPage memory;
        FakeDrawPath draw_path;
        *memory.Last() = Type3(op, 0x3FFF);
        auto* filler = reinterpret_cast<u32*>(memory.base);
        *filler = 0x80000000;
        u32 read_index = 0;
        AmdGpu::Liverpool lp{memory, Irq(), {}};
        lp.SetDrawPath(&draw_path);
        if (walker == Walker::Compute) {
            const u32 vqid =
                lp.MapComputeQueue(reinterpret_cast<u64>(memory.Last()), &read_index, 1u << 10, 0);
            lp.SubmitAsc(vqid, {memory.Last(), 1});
        } else if (walker == Walker::Graphics) {
            lp.SubmitGfx({memory.Last(), 1}, {});
        } else {
            lp.SubmitGfx({filler, 1}, {memory.Last(), 1});
        }
        EXPECT_TRUE(WaitFor([&] { return lp.IsGpuIdle(); }, 5s)) << std::hex << op;
        lp.SetDrawPath(nullptr);
    }
}

// A WaitRegMem cut short by its count ends at the last mapped dword: the
// words it lacks read as 0 and nothing past the page is read. Without its
// address high word the address is refused, which ends the wait; without its
// reference and mask the test holds at once. Graphics and compute.
TEST(GraphicsWalk, ShortWaitPacketsAtTheEndOfMemoryReadNothingPastThem) {
    Common::Singleton<Platform::IrqController>::Instance();
    struct Case {
        const char* name;
        std::vector<u32> packet;
    };
    for (const bool compute : {false, true}) {
        GuardedPage memory;
        const u64 target = reinterpret_cast<u64>(memory.base);
        // Memory space, function "equal".
        const Case no_high{"no address high", {Type3(0x3C, 1), 0x13, static_cast<u32>(target)}};
        const Case no_reference{
            "no reference",
            {Type3(0x3C, 2), 0x13, static_cast<u32>(target), static_cast<u32>(target >> 32)}};
        for (const Case& c : {no_high, no_reference}) {
            *reinterpret_cast<u32*>(memory.base) = 0x1234;
            u32* at = memory.Last() + 1 - c.packet.size();
            std::memcpy(at, c.packet.data(), c.packet.size() * 4);
            u32 read_index = 0;
            AmdGpu::Liverpool lp{memory, Irq(), {}};
            if (compute) {
                const u32 vqid =
                    lp.MapComputeQueue(reinterpret_cast<u64>(at), &read_index, 1u << 10, 0);
                lp.SubmitAsc(vqid, {at, c.packet.size()});
            } else {
                lp.SubmitGfx({at, c.packet.size()}, {});
            }
            EXPECT_TRUE(WaitFor([&] { return lp.IsGpuIdle(); }, 5s))
                << c.name << (compute ? " compute" : " graphics");
        }
    }
}

// Buffers whose last packet ends at the last mapped dword, each alone and
// after register packets: the walk runs the packet and reads nothing past
// it. One packet of each kind the walk runs inline and one it hands on, a
// one-dword packet, a conditional skip to the end and a packet whose count
// runs past the end (refused). `skipped` dwords at the end are not applied;
// a packet with an address gets the page's start plus `offset` at `address`.
TEST(GraphicsWalk, PacketsEndingAtTheEndOfMemoryReadNothingPastThem) {
    Common::Singleton<Platform::IrqController>::Instance();
    struct Case {
        const char* name;
        std::vector<u32> tail;
        u32 skipped = 0;
        std::size_t address = 0;
        u32 offset = 0;
    };
    constexpr u32 LabelAt = 16;
    const Case cases[] = {
        {"context", {Type3(0x69, 2), 0x100, 1, 2}},
        {"sh", {Type3(0x76, 1), 0x48, 5}},
        {"uconfig", {Type3(0x79, 1), 0x242, 4}},
        {"config", {Type3(0x68, 1), 0x10, 6}},
        {"index type", {Type3(0x2A, 0), 1}},
        {"num instances", {Type3(0x2F, 0), 3}},
        {"index base", {Type3(0x26, 1), 0x100, 0}},
        {"draw auto", {Type3(0x2D, 1), 3, 2}},
        {"draw index 2", {Type3(0x27, 4), 3, 0x1000, 0, 3, 0}},
        {"draw offset 2", {Type3(0x35, 3), 3, 0, 3, 0}},
        {"event", {Type3(0x46, 0), 0x407}},
        {"streamout flush", {Type3(0x46, 0), 0x1F}},
        {"nop", {Type3(0x10, 1), 0x68750003, 0}},
        {"label write", {Type3(0x37, 3), 5u << 8, 0, 0, 0x5EED}, 0, 2, LabelAt},
        {"handed on", {Type3(0x13, 0), 64}},
        {"one dword", {Type3(0x69, 0x3FFF)}},
        // The flag at the page's start is 0: the register packet is skipped.
        {"skip to the end", {Type3(0x22, 2), 0, 0, 3, Type3(0x69, 1), 0x101, 7}, 3, 1},
        {"count past the end", {Type3(0x69, 4), 0x100, 1}, 3},
    };
    const std::vector<u32> prefix{Type3(0x69, 1), 0x102, 9, Type3(0x2A, 0), 0};
    for (const Case& c : cases) {
        for (const bool after_others : {false, true}) {
            GuardedPage memory;
            std::vector<u32> words = after_others ? prefix : std::vector<u32>{};
            const std::size_t first = words.size();
            words.insert(words.end(), c.tail.begin(), c.tail.end());
            if (c.address != 0) {
                const u64 target = reinterpret_cast<u64>(memory.base) + c.offset;
                words[first + c.address] = static_cast<u32>(target);
                words[first + c.address + 1] = static_cast<u32>(target >> 32);
            }
            u32* at = memory.Last() + 1 - words.size();
            std::memcpy(at, words.data(), words.size() * 4);

            AmdGpu::Regs regs{};
            u64 hash = 0;
            const std::size_t applied = words.size() - c.skipped;
            for (std::size_t i = 0; i < applied;) {
                const u32 length =
                    std::min<u32>(AmdGpu::PacketLength(words[i]), static_cast<u32>(applied - i));
                AmdGpu::ApplyRegisterPacket(regs, at + i, length, hash, nullptr);
                i += length;
            }
            const std::string name = std::string{c.name} + (after_others ? " after others" : "");
            AmdGpu::Liverpool lp{memory, Irq(), {}};
            lp.SubmitGfx({at, words.size()}, {});
            ASSERT_TRUE(WaitFor([&] { return lp.IsGpuIdle(); }, 5s)) << name;
            EXPECT_EQ(lp.State().reg_stream_hash, hash) << name;
            EXPECT_TRUE(lp.State().regs.reg == regs.reg) << name;
            if (c.offset == LabelAt) {
                EXPECT_EQ(*reinterpret_cast<u32*>(memory.base + LabelAt), 0x5EEDu) << name;
            }
        }
    }
}

} // namespace
