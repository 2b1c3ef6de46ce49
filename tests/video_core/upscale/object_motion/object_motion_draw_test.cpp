// What a draw asks of object motion: the gate over the vertex stage's
// constant blocks against the previous frame, the index range and the
// motion draw, seen through a stand-in for the builder over the real
// history.
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/upscale/object_motion/object_motion_draw.h"

namespace {

using Vulkan::Motion::Draw;

// Records what PrepareMotionDraw asks for while the gate works on a real History. `range` is the
// prepared answer to an index range request. PrepareDraw answers 0x2001, then 0x2002 and so on, so
// a prepared draw can't be mistaken for 0, the result when there is no motion draw.
struct RecordingMotion final : Vulkan::MotionCalls {
    Vulkan::Motion::History& History() override { return history; }
    Vulkan::ObjectMotion::RangeResult
    IndexRange(const Vulkan::Motion::IndexRangeCache::Key& key,
               const Vulkan::ObjectMotion::IndexSource& source) override {
        range_keys.push_back(key);
        sources.push_back(source);
        u16 first = 0;
        // Reads during the call, so a test can tell that the source's reader really reaches
        // FakeMemory at the source's address.
        reader_worked = source.read(source.address, &first, sizeof(first));
        return range;
    }
    u32 PrepareDraw(const Draw& draw) override {
        draws.push_back(draw);
        return 0x2000 + static_cast<u32>(draws.size());
    }

    Vulkan::Motion::History history{Vulkan::ObjectMotion::VerticesPerFrame};
    std::vector<Vulkan::Motion::IndexRangeCache::Key> range_keys;
    std::vector<Vulkan::ObjectMotion::IndexSource> sources;
    std::vector<Draw> draws;
    Vulkan::ObjectMotion::RangeResult range;
    bool reader_worked = false;
};

// Guest memory of a few blocks at made-up addresses.
struct FakeMemory {
    std::map<u64, std::vector<u8>> blocks;

    // The range has to fit inside one block; one that runs from a block into its neighbour is not
    // found.
    const std::vector<u8>* Find(u64 address, u64 size) const {
        for (const auto& [base, bytes] : blocks) {
            if (address >= base && address + size <= base + bytes.size()) return &bytes;
        }
        return nullptr;
    }
    Vulkan::MotionMemory Access() {
        // All or nothing: a partly mapped range answers 0, not the length of its mapped part. Both
        // lambdas hold `this`, so the FakeMemory must outlive what Access returns.
        return {[this](u64 address, u64 size) { return Find(address, size) ? size : 0; },
                [this](u64 address, void* destination, u64 size) {
                    for (const auto& [base, bytes] : blocks) {
                        if (address >= base && address + size <= base + bytes.size()) {
                            std::memcpy(destination, bytes.data() + (address - base), size);
                            return true;
                        }
                    }
                    return false;
                }};
    }
};

AmdGpu::Buffer Constants(u64 address, u32 records, u32 stride = 16) {
    AmdGpu::Buffer sharp;
    // The stride shares word 1 with the address's upper bits, from bit 16 up, so an address must
    // stay below 2^48.
    sharp.raw = {static_cast<u32>(address), static_cast<u32>(address >> 32) | stride << 16, records,
                 0x24FAC};
    return sharp;
}

struct ObjectMotionDraw : ::testing::Test {
    void SetUp() override {
        regs->reg.fill(0);
        regs->reg[AmdGpu::Reg::NumIndices] = 36;
        // Zero instances still make a draw of one: the expected draws below carry an instance
        // count of 1.
        regs->reg[AmdGpu::Reg::NumInstances] = 0;
        memory.blocks[0x10000] = std::vector<u8>(96, 1);
    }
    u32 Run() {
        Vulkan::MotionDrawInputs in = inputs;
        // Attached at each call, so a test that replaces `sharps` between runs is gated on the new
        // ones.
        in.vs_buffers = sharps;
        return Vulkan::PrepareMotionDraw(motion, *regs, in, memory.Access());
    }
    // The object's constants change between frames.
    void NextFrame(u8 fill) {
        motion.history.NextFrame();
        memory.blocks[0x10000].assign(96, fill);
    }

    std::unique_ptr<AmdGpu::Regs> regs = std::make_unique<AmdGpu::Regs>();
    RecordingMotion motion;
    FakeMemory memory;
    std::vector<AmdGpu::Buffer> sharps{Constants(0x10000, 6)};
    Vulkan::MotionDrawInputs inputs{0xAA, 0xBB, {}, false, 0, 7, 3, false};
};

TEST_F(ObjectMotionDraw, AnObjectGetsAMotionDrawOnlyWhenItsConstantsChanged) {
    EXPECT_EQ(Run(), 0u) << "first seen: still, nothing to move from";
    NextFrame(1);
    EXPECT_EQ(Run(), 0u) << "same constants";
    NextFrame(2);
    EXPECT_EQ(Run(), 0x2001u);
    ASSERT_EQ(motion.draws.size(), 1u);
    // No index address or hash, 36 indices, one instance, then the 3 and the 7 from `inputs`.
    // Without indices the vertices are simply the 36 starting at 7.
    const Draw expected{0xAA, 0xBB, 0, 0, 36, 1, 3, 7, 36};
    EXPECT_EQ(motion.draws[0], expected) << "not indexed: the vertex offset and the count";
    // The first sight and the unchanged frame each counted as still; the moved one did not.
    EXPECT_EQ(motion.history.still, 2u);
    EXPECT_TRUE(motion.range_keys.empty());
}

TEST_F(ObjectMotionDraw, IdenticalDrawsOfAFrameAreTheirOwnObjects) {
    Run();
    memory.blocks[0x10000].assign(96, 5);
    Run(); // the second identical draw: occurrence 1, its own key
    NextFrame(1);
    EXPECT_EQ(Run(), 0u) << "the first keeps its constants";
    memory.blocks[0x10000].assign(96, 6);
    EXPECT_NE(Run(), 0u) << "the second's changed from 5";
}

TEST_F(ObjectMotionDraw, BlockSizesSteerTheGate) {
    // 40 x 16 = 640 and 1024 x 16 = 16384 bytes are the ends of the palette range, both inside it;
    // 624 and 16400 fall just outside. The last case is 2^34 + 640 bytes, which cut to 32 bits
    // would pass for 640.
    struct Case {
        u32 records;
        u32 stride;
        bool moves_at_once;
    };
    // 640 bytes to 16 KiB: a matrix palette, always a motion draw; the
    // 864-byte camera block, blocks over 16 KiB, V#s of another stride and
    // 2^30 records or more are not looked at.
    const Case cases[] = {
        {40, 16, true},  {54, 16, false}, {1025, 16, false}, {1024, 16, true},
        {40, 32, false}, {6, 16, false},  {39, 16, false},   {(1u << 30) + 40, 16, false}};
    for (const Case& c : cases) {
        // A fresh history makes the 96-byte block first seen in each case, which alone yields 0,
        // so a motion draw can only come from the second V#. Nothing is mapped at 0x40000: a
        // palette is judged by its size, not its bytes.
        motion = {};
        sharps = {Constants(0x10000, 6), Constants(0x40000, c.records, c.stride)};
        EXPECT_EQ(Run() != 0, c.moves_at_once) << c.records << " x " << c.stride;
    }
}

TEST_F(ObjectMotionDraw, AllDrawsSkipsTheGate) {
    inputs.all_draws = true;
    EXPECT_NE(Run(), 0u);
    // The gate is bypassed rather than answered: no constants are remembered and nothing is
    // counted as still.
    EXPECT_EQ(motion.history.current_gate.size, 0u);
    EXPECT_EQ(motion.history.still, 0u);
}

TEST_F(ObjectMotionDraw, IndexedDrawsAskForTheirIndexRange) {
    inputs.all_draws = true;
    inputs.is_indexed = true;
    inputs.index_offset = 4;
    regs->reg[AmdGpu::Reg::IndexBaseLo] = 0x20001; // bit 0 is not address
    regs->reg[AmdGpu::Reg::IndexBaseHi] = 0x100;   // only the low byte counts
    regs->reg[AmdGpu::Reg::IndexType] = 1;         // 32-bit
    regs->reg[0xA2A5] = 1;                         // primitive restart
    motion.range = {{100, 12}, 0x1234};
    memory.blocks[0x20000] = std::vector<u8>(4 * 40, 0);
    EXPECT_NE(Run(), 0u);
    ASSERT_EQ(motion.sources.size(), 1u);
    const auto& source = motion.sources[0];
    // 0x20000 once bit 0 is dropped, plus an offset of 4 indices of 4 bytes. The 144 bytes from
    // there end exactly where the 160-byte block does.
    EXPECT_EQ(source.address, 0x20010u);
    EXPECT_EQ(source.count, 36u);
    EXPECT_EQ(source.index_size, 4u);
    EXPECT_EQ(source.vertex_offset, 7u);
    EXPECT_TRUE(source.primitive_restart);
    EXPECT_EQ(source.bytes, 144u);
    EXPECT_TRUE(motion.reader_worked);
    const Vulkan::Motion::IndexRangeCache::Key key{0x20010, 36, 4, 7, true};
    EXPECT_EQ(motion.range_keys[0], key);
    ASSERT_EQ(motion.draws.size(), 1u);
    const Draw expected{0xAA, 0xBB, 0x20010, 0x1234, 36, 1, 3, 100, 12};
    EXPECT_EQ(motion.draws[0], expected);

    // Indices running past the mapping: no scan, an empty range.
    regs->reg[AmdGpu::Reg::NumIndices] = 1000;
    // 1000 indices need 4000 bytes from 0x20010, so the size query answers 0. The draw is still
    // prepared, only without a hash or vertices.
    Run();
    EXPECT_EQ(motion.sources.size(), 1u);
    ASSERT_EQ(motion.draws.size(), 2u);
    EXPECT_EQ(motion.draws[1].index_hash, 0u);
    EXPECT_EQ(motion.draws[1].vertex_count, 0u);
}

} // namespace
