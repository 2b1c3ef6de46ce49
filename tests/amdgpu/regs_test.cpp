#include <gtest/gtest.h>

#include <algorithm>

#include "amdgpu/regs.h"

namespace {

using namespace AmdGpu;

struct RegFile : ::testing::Test {
    Regs regs{};
    RegDirty dirty;
    u64 hash = 0;

    bool Apply(std::vector<u32> packet) {
        return ApplyRegisterPacket(regs, packet.data(), static_cast<u32>(packet.size()), hash,
                                   &dirty);
    }
    std::vector<u32> Blocks() const {
        std::vector<u32> out;
        dirty.ForEachBlock([&](u32 b) { out.push_back(b); });
        return out;
    }
};

TEST_F(RegFile, ClearStateRestoresDefaultsAndMarksAll) {
    regs.reg.fill(0x5A5A5A5A);
    dirty.MarkBlock(3);
    ASSERT_TRUE(Apply({0xC0001200, 0}));
    EXPECT_EQ(regs[0xA080], 0u);
    EXPECT_EQ(regs[0xA083], 0xDEADBEEFu);
    EXPECT_EQ(regs[0xA08C], 0xAA99AAAAu);
    EXPECT_EQ(regs[0xA094], 0x80000000u);
    EXPECT_EQ(regs[0xA0B3], 0x40004000u);
    EXPECT_EQ(regs[0xA0B5], 0x3F800000u);
    EXPECT_EQ(regs[0xA0D4], 0x2A00161Au);
    EXPECT_EQ(regs[0xA00D], 0x40004000u);
    EXPECT_EQ(regs[0xA204], 0x00090000u);
    EXPECT_EQ(regs[0xA2FD], 0x3F800000u);
    EXPECT_EQ(regs[0xA317], 0x10u);
    EXPECT_EQ(regs[0xA0D5], 0u);
    EXPECT_EQ(regs[0x2000], 0u);
    EXPECT_TRUE(dirty.all_dirty);
    EXPECT_TRUE(Blocks().empty());
    EXPECT_EQ(dirty.Count(), 0u);
}

TEST_F(RegFile, StreamHashMatchesGolden) {
    Apply({0xC0026900, 0x10, 0x11111111, 0x22222222});
    EXPECT_EQ(hash, 0xf8bce78076a32397ull);
    // A compute-range SH write and a draw are hashed, a no-op is not.
    EXPECT_TRUE(Apply({0xC0017600, 0x210, 0xAB}));
    EXPECT_FALSE(Apply({0xC0001000, 0}));
    Apply({0xC0012D00, 5, 2});
    EXPECT_EQ(hash, 0xa29e732a31782642ull);
    EXPECT_EQ(regs[ShRegBase + 0x210], 0u);
    EXPECT_EQ(regs[0xA010], 0x11111111u);
    EXPECT_EQ(regs[0xA011], 0x22222222u);
}

// The stream hash tells apart streams that differ in any one word of a packet
// of any length, in the order of their packets, in where one packet ends and
// the next begins, and in one packet more; a swap of two packets far apart in
// a long run of the same packet is no exception.
TEST(StreamHash, TellsStreamsApart) {
    const auto hash_of = [](const std::vector<std::vector<u32>>& packets) {
        u64 h = 0;
        for (const auto& p : packets) {
            h = HashWords(h, p.data(), static_cast<u32>(p.size()));
        }
        return h;
    };
    std::vector<std::vector<std::vector<u32>>> streams;
    for (u32 n = 1; n <= 40; ++n) {
        std::vector<u32> p(n);
        for (u32 i = 0; i < n; ++i) {
            p[i] = 0x1000 * n + i;
        }
        streams.push_back({p});
        for (u32 i = 0; i < n; ++i) {
            for (const u32 flip : {1u, 0x80000000u}) {
                std::vector<u32> q = p;
                q[i] ^= flip;
                streams.push_back({q});
            }
        }
        if (n >= 2) {
            const std::vector<u32> a(p.begin(), p.begin() + n / 2);
            const std::vector<u32> b(p.begin() + n / 2, p.end());
            streams.push_back({a, b});
            streams.push_back({b, a});
            streams.push_back({p, p});
        }
    }
    std::vector<std::vector<u32>> run(130, {0xC0026900, 0x10, 7, 8});
    streams.push_back(run);
    run[1] = {0xC0026900, 0x10, 7, 9};
    streams.push_back(run);
    std::swap(run[1], run[65]);
    streams.push_back(run);
    run.pop_back();
    streams.push_back(run);

    std::vector<u64> hashes;
    for (const auto& s : streams) {
        hashes.push_back(hash_of(s));
    }
    std::sort(hashes.begin(), hashes.end());
    EXPECT_EQ(std::adjacent_find(hashes.begin(), hashes.end()), hashes.end());
    // Nothing hashed leaves the hash as it was.
    EXPECT_EQ(HashWords(0x1234, nullptr, 0), 0x1234u);
}

TEST_F(RegFile, WritesAtTheEndOfTheFileAreClipped) {
    std::vector<u32> packet{0xC0106900, 0x2FF0};
    for (u32 i = 0; i < 16; ++i) {
        packet.push_back(i + 1);
    }
    Apply(packet);
    EXPECT_EQ(regs[0xCFF0], 1u);
    EXPECT_EQ(regs[0xCFFF], 16u);
    EXPECT_EQ(Blocks(), std::vector<u32>{0x67F});

    // Eight of these sixteen values lie past the file: only the rest land.
    dirty.Clear();
    packet[1] = 0x2FF8;
    Apply(packet);
    EXPECT_EQ(regs[0xCFFF], 8u);
    EXPECT_EQ(Blocks(), std::vector<u32>{0x67F});

    // Entirely outside: nothing written, nothing marked, still hashed.
    dirty.Clear();
    const u64 before = hash;
    Apply({0xC0017900, 0x1000, 7});
    EXPECT_TRUE(Blocks().empty());
    EXPECT_NE(hash, before);
}

// A count of 0x3FFF wraps to a one-dword packet: it carries no offset and no
// value, so it changes no register and marks nothing, but is still hashed.
TEST_F(RegFile, OneDwordSetRegPacketsChangeNoRegister) {
    for (const u32 op : {0x68u, 0x69u, 0x76u, 0x79u}) {
        regs.reg.fill(0x5A5A5A5A);
        dirty.Clear();
        const u64 before = hash;
        EXPECT_TRUE(Apply({0xC0000000u | (0x3FFFu << 16) | (op << 8)})) << std::hex << op;
        EXPECT_TRUE(
            std::all_of(regs.reg.begin(), regs.reg.end(), [](u32 r) { return r == 0x5A5A5A5A; }))
            << std::hex << op;
        EXPECT_TRUE(Blocks().empty()) << std::hex << op;
        EXPECT_NE(hash, before) << std::hex << op;
    }
}

TEST_F(RegFile, DrawPacketsSetTheirRegisters) {
    regs[Reg::IndexBaseHi] = 0xABCDEF00;
    Apply({0xC0012600, 0xDEAD0000, 0x12345678});
    EXPECT_EQ(regs[Reg::IndexBaseHi], 0xABCDEF78u);
    EXPECT_EQ(regs[Reg::IndexBaseLo], 0xDEAD0000u);
    Apply({0xC0042700, 100, 0x1000, 0x1FF, 50, 0});
    EXPECT_EQ(regs[Reg::IndexBaseHi], 0xABCDEFFFu);
    EXPECT_EQ(regs[Reg::MaxIndexSize], 100u);
    EXPECT_EQ(regs[Reg::NumIndices], 50u);
    Apply({0xC0004600, 0x1F});
    EXPECT_EQ(regs[Reg::StreamoutFlush], 1u);
    // Other event types leave everything alone.
    const u64 before = hash;
    EXPECT_FALSE(Apply({0xC0004600, 0x39}));
    EXPECT_EQ(hash, before);
    EXPECT_EQ(Blocks(), (std::vector<u32>{0x50F, 0x514, 0x601, 0x612}));
}

// Runs of every length up to two copies of four plus a remainder, inside a
// block, across a block edge and across a 64-block word of marks: each value
// lands, its neighbours do not move, and exactly the touched blocks are
// marked in both forms.
TEST_F(RegFile, RunsLandAndMarkTheirBlocks) {
    for (const u32 offset : {0x40u, 0x1Eu, 0x7FEu}) {
        for (u32 n = 1; n <= 9; ++n) {
            regs = {};
            dirty.Clear();
            std::vector<u32> packet{0xC0006900u | (n << 16), offset};
            for (u32 i = 0; i < n; ++i) {
                packet.push_back(0x100 + i);
            }
            Apply(packet);
            const u32 first = ContextRegBase + offset;
            for (u32 i = 0; i < n; ++i) {
                EXPECT_EQ(regs[first + i], 0x100 + i) << offset << " " << n << " " << i;
            }
            EXPECT_EQ(regs[first - 1], 0u) << offset << " " << n;
            EXPECT_EQ(regs[first + n], 0u) << offset << " " << n;
            std::vector<u32> expected;
            for (u32 b = first / 32; b <= (first + n - 1) / 32; ++b) {
                expected.push_back(b);
            }
            EXPECT_EQ(Blocks(), expected) << offset << " " << n;
            EXPECT_EQ(dirty.Count(), expected.size()) << offset << " " << n;
            for (const u32 b : expected) {
                EXPECT_TRUE(dirty.Marked(b)) << offset << " " << n;
            }
        }
    }
}

TEST_F(RegFile, CaptureCopiesDirtyBlocksInOrder) {
    Apply({0xC0016900, 0x40, 9});
    Apply({0xC0016800, 0x0, 3});
    RegDelta delta;
    delta.Capture(regs, dirty);
    ASSERT_EQ(delta.blocks, (std::vector<u16>{0x100, 0x502}));
    ASSERT_EQ(delta.values.size(), 64u);
    EXPECT_EQ(delta.values[0], 3u);
    EXPECT_EQ(delta.values[32], 9u);
}

TEST(RegDirtyBits, MarkPastTheLastBlockThrows) {
    RegDirty dirty;
    EXPECT_THROW(dirty.MarkBlock(NumRegBlocks), std::out_of_range);
}

} // namespace
