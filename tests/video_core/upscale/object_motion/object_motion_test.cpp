// The object-motion builder on the device: the draw history's matching and
// its limits, slots and parameter sections, the maps under it, index ranges
// and the statistics line.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "common/xxhash.h"

#include "shader_recompiler/backend/motion_vectors.h"
#include "video_core/upscale/object_motion/object_motion.h"
#include "video_core/vulkan/scheduler.h"
#include "vk_test_device.h"

namespace {

using Vulkan::ObjectMotion;
using Vulkan::Motion::Draw;
using Vulkan::Motion::History;
using Vulkan::Motion::IndexRangeCache;

// Runs the history, the flat map and the hash on their own first, then a whole ObjectMotion on the
// test device. A Draw goes into the history, which answers with a base for this frame's positions
// and the base the same draw had one frame earlier; the builder writes both into a parameter
// record and returns its slot. Base 0 and slot 0 stand for "none", so real ones start at 1.
// Results depend on the order of calls: draws of a frame come first, then NextFrame or
// OnFrameStart moves on to the other half of the positions and the next section of records.
constexpr u32 Capacity = ObjectMotion::VerticesPerFrame;

// The shader number tells draws apart, so different numbers give draws with no common history. The
// vertex number goes in twice, as the draw's count and as the size of its vertex range, with first
// vertex and first instance at 0.
Draw Triangle(u64 shader, u32 vertices = 3, u32 instances = 1) {
    return {shader, 0xB0, 0, 0, vertices, instances, 0, 0, vertices};
}

TEST(MotionHistory, DrawsMatchTheirOwnCounterpartsAndKeepToTheirLimits) {
    struct Case {
        const char* name;
        Draw draw;
        bool valid;
        // Separate from valid: a draw of 4194305 vertices is well formed and counts as unmatched,
        // but gets no base because it is larger than a whole half.
        bool stored;
    };
    const Case cases[] = {
        {"a triangle", Triangle(1), true, true},
        {"no vertices", Triangle(2, 0), false, false},
        {"vertex range past 2^31", {3, 0xB0, 0, 0, 3, 1, 0, 0x7FFFFFFF, 2}, false, false},
        {"vertex range up to 2^31", {3, 0xB0, 0, 0, 3, 1, 0, 0x7FFFFFFE, 2}, true, true},
        {"instances reaching 2^32", {4, 0xB0, 0, 0, 3, 2, 0xFFFFFFFE, 0, 3}, false, false},
        {"4194304 vertices", Triangle(5, 1024, 4096), true, true},
        {"4194305 vertices", Triangle(6, 4194305), true, false},
    };
    for (const Case& c : cases) {
        // A fresh history per case, so bases start at 1 and the counters at 0.
        History history{Capacity};
        // Two identical draws a frame: occurrences 0 and 1, stored apart.
        const History::Prepared first = history.Prepare(c.draw);
        const History::Prepared second = history.Prepare(c.draw);
        // Both Prepare calls count, hence 2 for one bad draw.
        EXPECT_EQ(history.invalid, c.valid ? 0u : 2u) << c.name;
        if (!c.valid) {
            EXPECT_EQ(first.vertex_count, 0u) << c.name;
            EXPECT_EQ(first.current_base, 0u) << c.name;
            continue;
        }
        EXPECT_EQ(first.current_base != 0, c.stored) << c.name;
        EXPECT_EQ(history.unmatched, 2u) << c.name;
        EXPECT_EQ(first.previous_base, 0u) << c.name;
        if (!c.stored) {
            EXPECT_EQ(history.capacity_skips, 2u) << c.name;
            continue;
        }
        // Each instance stores its own vertices: 1024 x 4096 = 4194304 fills a half exactly. For
        // the plain triangle it is 3, which puts the second copy at base 4.
        const u64 vertices = u64{c.draw.vertex_count} * c.draw.instance_count;
        EXPECT_EQ(first.current_base, 1u) << c.name;
        // A second copy of 4194304 vertices no longer fits.
        EXPECT_EQ(second.current_base, vertices == Capacity ? 0u : 1u + vertices) << c.name;
        history.NextFrame();
        // Occurrences are numbered by call order within a frame, so the first call must find base
        // 1 and the second the base after it, although the two draws are identical.
        const History::Prepared next_first = history.Prepare(c.draw);
        const History::Prepared next_second = history.Prepare(c.draw);
        EXPECT_EQ(next_first.previous_base, first.current_base) << c.name;
        EXPECT_EQ(next_second.previous_base, second.current_base) << c.name;
        // Frames alternate between two halves of the positions, so writing this frame leaves the
        // previous one readable. The even half takes bases 1 to 4194304, the odd one starts at
        // 4194305.
        EXPECT_EQ(next_first.current_base, Capacity + 1u) << c.name << ": the odd half";
        if (vertices == Capacity) {
            // Over capacity: nothing stored, the previous positions still read.
            EXPECT_EQ(next_second.current_base, 0u) << c.name;
            EXPECT_EQ(next_second.previous_base, 0u) << c.name;
        }
    }
}

// Only the frame directly before is searched. After two advances that frame is an empty one, so
// the draw of frame 0 is out of reach without any explicit clearing.
TEST(MotionHistory, AResetAdvancesTwiceAndForgetsEverything) {
    History history{Capacity};
    history.Prepare(Triangle(1));
    history.NextFrame();
    history.NextFrame();
    EXPECT_EQ(history.Prepare(Triangle(1)).previous_base, 0u);
    EXPECT_EQ(history.frame, 2u);
}

struct Key {
    u32 value = 0;
    bool operator==(const Key&) const = default;
};
// A poor hash: every key probes from the same few slots.
struct CrowdedHash {
    // Only four results are possible, so 1000 keys collide heavily and lookups depend on probing
    // and on comparing keys.
    u64 operator()(const Key& key) const { return key.value & 3; }
};
using Map = Vulkan::Motion::FlatMap<Key, u32, CrowdedHash>;

TEST(MotionFlatMap, GrowsWhenHalfFullAndKeepsEveryValue) {
    Map map;
    EXPECT_EQ(map.Capacity(), 64u);
    for (u32 i = 0; i < 32; ++i) {
        const auto [value, inserted] = map.Insert({i});
        ASSERT_TRUE(inserted);
        EXPECT_EQ(*value, 0u) << "a new value starts at 0";
        *value = i * 10;
    }
    // The 32nd insert came with 31 entries: 2 x 31 + 2 = 64 is not above 64, so the table has not
    // grown yet.
    EXPECT_EQ(map.Capacity(), 64u);
    *map.Insert({32}).first = 320; // 2 x 32 + 2 > 64
    EXPECT_EQ(map.Capacity(), 128u);
    for (u32 i = 33; i < 1000; ++i) {
        *map.Insert({i}).first = i * 10;
    }
    EXPECT_EQ(map.size, 1000u);
    // Growth doubles the table: at 512 entries 2 x 512 + 2 = 1026 exceeds 1024, and 2048 then
    // lasts up to 1024 entries.
    EXPECT_EQ(map.Capacity(), 2048u);
    for (u32 i = 0; i < 1000; ++i) {
        const u32* value = map.find({i});
        ASSERT_NE(value, nullptr) << i;
        EXPECT_EQ(*value, i * 10) << i;
    }
    EXPECT_EQ(map.find({1000}), nullptr);
    // Inserting a key that is present reports false and adds no second entry.
    EXPECT_FALSE(map.Insert({7}).second);
}

TEST(MotionFlatMap, ClearingForgetsAndTheGenerationWrapsSafely) {
    Map map;
    *map.Insert({1}).first = 11;
    map.clear();
    EXPECT_EQ(map.find({1}), nullptr);
    EXPECT_EQ(map.size, 0u);
    // A slot stamped in generation 1 lies under the generation that wraps
    // back to 1: it must not come alive again.
    *map.Insert({2}).first = 22;
    // Set by hand to reach the wrap without some four billion clears. The size goes to 0 with it,
    // because entries stamped with another generation no longer count as present.
    map.generation = 0xFFFFFFFF;
    map.size = 0;
    *map.Insert({3}).first = 33;
    map.clear();
    // Adding 1 to 0xFFFFFFFF gives 0 in 32 bits; the expected 1 shows that the wrap steps over
    // generation 0.
    EXPECT_EQ(map.generation, 1u);
    EXPECT_EQ(map.find({2}), nullptr);
    EXPECT_EQ(map.find({3}), nullptr);
    EXPECT_TRUE(map.Insert({2}).second);
}

TEST(MotionHashes, FoldTheFieldsInOrder) {
    // h = h ^ (v + 0x9e3779b97f4a7c15 + (h << 6) + (h >> 2)) per field.
    const History::GateKey key{1, 2, 3, 4, 5, 6, 7};
    u64 h = 0;
    for (const u64 v : {1, 2, 3, 4, 5, 6, 7}) {
        // The whole sum is formed from the old h before the xor. With h = 0 the first field gives
        // 0x9e3779b97f4a7c16; from then on the shifts of h make the order of the fields matter.
        h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    }
    // A last mixing step after all fields: the multiply carries low bits upwards, and the shift by
    // 29 brings high bits back down.
    h *= 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
    EXPECT_EQ(History::GateHash{}(key), h);
}

struct Builder : ::testing::Test {
    void SetUp() override {
        motion = std::make_unique<ObjectMotion>(instance, scheduler,
                                                Vulkan::ObjectMotionOptions{true, true});
        ASSERT_TRUE(motion->Enabled());
    }
    void TearDown() override {
        // The published addresses are process-wide, so the builder has to be destroyed before the
        // check that it withdrew them.
        motion.reset();
        EXPECT_EQ(Shader::MotionVectors::positions_address.load(), 0u);
    }

    // 16-bit indices as guest memory at base; their bytes end the mapping.
    ObjectMotion::IndexSource Indices(const std::vector<u16>& indices, bool restart = false,
                                      u32 vertex_offset = 0, u64 base = Address) {
        // There is one guest buffer for all sources. The reader looks at it when called, so a
        // later call here, or a write to guest, also changes what earlier sources read.
        guest.resize(indices.size() * 2);
        std::memcpy(guest.data(), indices.data(), guest.size());
        return {base,
                2,
                static_cast<u32>(indices.size()),
                vertex_offset,
                restart,
                guest.size(),
                [this, base](u64 address, void* destination, u64 size) {
                    // The lower bound is tested first, since address - base would wrap for a
                    // smaller address. A refused read leaves the counter alone.
                    if (address < base || address - base + size > guest.size()) return false;
                    std::memcpy(destination, guest.data() + (address - base), size);
                    ++reads;
                    return true;
                }};
    }
    // The key holds where and how the indices are read, not their contents, so rewritten indices
    // keep the same key. Count and index size stand in the opposite order to IndexSource.
    static IndexRangeCache::Key KeyOf(const ObjectMotion::IndexSource& source) {
        return {source.address, source.count, source.index_size, source.vertex_offset,
                source.primitive_restart};
    }

    static constexpr u64 Address = 0x100000;
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
    std::unique_ptr<ObjectMotion> motion;
    std::vector<u8> guest;
    u32 reads = 0;
};

TEST_F(Builder, PublishesItsBuffersAndWritesOneRecordPerSlot) {
    EXPECT_NE(Shader::MotionVectors::params_address.load(), 0u);
    EXPECT_NE(Shader::MotionVectors::positions_address.load(), 0u);
    // Two halves of 4194304 plus the unused entry 0.
    EXPECT_EQ(Shader::MotionVectors::positions_slots.load(), 8388609u);
    EXPECT_EQ(motion->Record(0), (std::array<u32, 8>{}));
    const Draw draw{1, 2, 0, 0, 6, 2, 5, 40, 6};
    EXPECT_EQ(motion->PrepareDraw(draw), 1u);
    // The 6 x 2 positions start at 1 with no previous base. The fourth word is 1 here and becomes
    // 3 once a previous base is found.
    EXPECT_EQ(motion->Record(1), (std::array<u32, 8>{1, 0, 6, 1, 40, 5, 2, 0}));
    motion->OnFrameStart();
    // Frame 1: section 1, the odd half, the previous entries found.
    EXPECT_EQ(motion->PrepareDraw(draw), 8193u);
    EXPECT_EQ(motion->Record(8193), (std::array<u32, 8>{Capacity + 1, 1, 6, 3, 40, 5, 2, 0}));
    EXPECT_EQ(motion->PrepareDraw(Triangle(9, 0)), 0u) << "invalid: no slot";
}

// A section holds 8192 records. Slot 8193 already belongs to the next section, so the extra draw
// must get 0 rather than run over into it.
TEST_F(Builder, The8193rdDrawOfAFrameGetsNoSlot) {
    for (u32 i = 0; i < 8192; ++i) {
        ASSERT_EQ(motion->PrepareDraw(Triangle(i)), i + 1);
    }
    EXPECT_EQ(motion->PrepareDraw(Triangle(8192)), 0u);
    motion->OnFrameStart();
    EXPECT_EQ(motion->PrepareDraw(Triangle(8192)), 8193u);
}

TEST_F(Builder, ASectionIsReusedAfterFourFramesOnceTheGpuPassedItsTick) {
    ASSERT_EQ(motion->PrepareDraw(Triangle(1)), 1u);
    const u64 tick = motion->SectionTicks()[0];
    ASSERT_NE(tick, 0u);
    for (u32 frame = 1; frame < 4; ++frame) {
        motion->OnFrameStart();
        EXPECT_EQ(motion->SectionTicks()[0], tick) << frame;
    }
    EXPECT_LT(scheduler.GetSemaphore().KnownTick(), tick) << "nothing waited yet";
    // The fourth advance comes back to section 0, whose records the GPU may still be reading. It
    // waits for the section's tick and then clears it to 0.
    motion->OnFrameStart();
    EXPECT_EQ(motion->SectionTicks()[0], 0u);
    EXPECT_GE(scheduler.GetSemaphore().KnownTick(), tick) << "the GPU is past the old records";
    EXPECT_EQ(motion->PrepareDraw(Triangle(1)), 1u) << "section 0's first slot again";
}

TEST_F(Builder, IndexRangesSkipRestartsAndAreRescannedEvery32Frames) {
    struct Case {
        const char* name;
        std::vector<u16> indices;
        bool restart;
        u32 vertex_offset;
        // First vertex and number of vertices: {7, 3, 9} spans 3 to 9, so 9 - 3 + 1 = 7. The
        // vertex offset is added as a signed number, and {0, 0} means no usable range.
        IndexRangeCache::Range range;
    };
    const Case cases[] = {
        {"plain", {7, 3, 9}, false, 0, {3, 7}},
        {"restart skipped", {7, 0xFFFF, 3}, true, 0, {3, 5}},
        {"restart counted when off", {7, 0xFFFF}, false, 0, {7, 0xFFF9}},
        {"all restart", {0xFFFF, 0xFFFF, 0xFFFF}, true, 0, {0, 0}},
        {"vertex offset", {4, 5}, false, 100, {104, 2}},
        {"negative first vertex", {4, 5}, false, static_cast<u32>(-5), {0, 0}},
        {"first vertex 0", {5, 6}, false, static_cast<u32>(-5), {0, 2}},
        {"past 2^31 - 1", {1, 2}, false, 0x7FFFFFFE, {0, 0}},
    };
    u64 base = Address;
    for (const Case& c : cases) {
        // A new address per case keeps the cache from answering with an earlier range: "restart
        // skipped" and "all restart" would otherwise share a key, as would the two cases with
        // offset -5.
        base += 0x1000;
        const ObjectMotion::IndexSource source =
            Indices(c.indices, c.restart, c.vertex_offset, base);
        const ObjectMotion::RangeResult result = motion->IndexRange(KeyOf(source), source);
        EXPECT_EQ(result.range, c.range) << c.name;
        // The hash covers the raw bytes, restart indices included.
        EXPECT_EQ(result.hash, XXH3_64bits(guest.data(), guest.size())) << c.name;
    }
    // An all-restart draw is invalid: no slot.
    Draw all_restart{1, 2, Address, 1, 3, 1, 0, 0, 0};
    EXPECT_EQ(motion->PrepareDraw(all_restart), 0u);

    const ObjectMotion::IndexSource source = Indices({10, 20, 30}, false, 0, base + 0x1000);
    reads = 0;
    for (u32 frame = 0; frame < 96; ++frame) {
        const ObjectMotion::RangeResult result = motion->IndexRange(KeyOf(source), source);
        EXPECT_EQ(result.range, (IndexRangeCache::Range{10, 21})) << frame;
        motion->OnFrameStart();
    }
    EXPECT_EQ(reads, 3u) << "one scan per 32 frames";
    // The guest rewrote its indices: the next rescan sees it.
    guest[0] = 5;
    for (u32 frame = 0; frame < 32; ++frame) {
        motion->IndexRange(KeyOf(source), source);
        motion->OnFrameStart();
    }
    // Lowest index 5 and highest 30 give 30 - 5 + 1 = 26 vertices.
    EXPECT_EQ(motion->IndexRange(KeyOf(source), source).range, (IndexRangeCache::Range{5, 26}));
    // Counts scans that found different data, not scans as such: the indices were rewritten once.
    EXPECT_EQ(motion->IndexRanges().changed, 1u);
}

TEST_F(Builder, IndexDataThatCannotBeReadGivesNoRange) {
    ObjectMotion::IndexSource source = Indices({1, 2, 3});
    // The mapping ends inside the indices.
    source.bytes = 8;
    // Four indices need 8 bytes but the guest holds 6, so the reader refuses.
    source.count = 4;
    const ObjectMotion::RangeResult result = motion->IndexRange(KeyOf(source), source);
    EXPECT_EQ(result.range.vertex_count, 0u);
    // Not remembered: the next draw scans again.
    guest.resize(8, 0);
    // The added index is 0, so the range runs from 0 to 3. The key is the same as before; a
    // remembered failure would still give an empty range.
    EXPECT_EQ(motion->IndexRange(KeyOf(source), source).range, (IndexRangeCache::Range{0, 4}));
}

TEST_F(Builder, UnusedIndexRangesArePrunedAfter600Frames) {
    const ObjectMotion::IndexSource kept = Indices({1, 2});
    motion->IndexRange(KeyOf(kept), kept);
    // Another key over the same bytes.
    ObjectMotion::IndexSource dropped = kept;
    // The offset is part of the key, so this makes a second entry.
    dropped.vertex_offset = 1;
    motion->IndexRange(KeyOf(dropped), dropped);
    // At frame 600 both were used 600 frames back: kept.
    for (u32 frame = 0; frame < 600; ++frame) {
        motion->OnFrameStart();
    }
    EXPECT_EQ(motion->IndexRanges().map.size(), 2u);
    for (u32 frame = 600; frame < 1200; ++frame) {
        if (frame == 601) motion->IndexRange(KeyOf(kept), kept);
        motion->OnFrameStart();
    }
    // At frame 1200 the kept range was last used 599 frames ago, the other one 1200.
    EXPECT_EQ(motion->IndexRanges().map.size(), 1u);
    EXPECT_EQ(motion->IndexRanges().map.count(KeyOf(kept)), 1u);
}

TEST_F(Builder, PrepareReadBeforeAnyAttachIsOneByOneAndInvalid) {
    // Starts as true so that the check proves PrepareRead cleared it.
    bool valid = true;
    vk::ImageView read;
    scheduler.Record(
        [&](vk::CommandBuffer cmd) { read = motion->PrepareRead(cmd, 64, 64, valid); });
    // The recorded lambda writes to read and valid by reference, so they are looked at only after
    // Finish.
    scheduler.Finish();
    EXPECT_FALSE(valid);
    // Even with nothing to read the caller gets a real view to bind; only the flag says its
    // contents don't count.
    EXPECT_TRUE(read);
    EXPECT_FALSE(motion->WrittenImage(1, 1));
}

TEST_F(Builder, TheStatisticsLineComesEvery600Frames) {
    const auto run_frames = [&](u32 frames) {
        testing::internal::CaptureStdout();
        for (u32 i = 0; i < frames; ++i) {
            motion->PrepareDraw(Triangle(1));
            motion->OnFrameStart();
        }
        return testing::internal::GetCapturedStdout();
    };
    const ObjectMotion::IndexSource source = Indices({1, 2});
    motion->IndexRange(KeyOf(source), source);
    // Frame 0 has no draws: no line; the next comes at frame 600.
    motion->OnFrameStart();
    // With the call above this makes 600 frame starts and still no output. The 601st prints,
    // covering the draws of frames 1 to 600; the very first of them has no predecessor, hence 599
    // with history.
    EXPECT_EQ(run_frames(599), "");
    EXPECT_EQ(run_frames(1),
              "Object motion: 600 draws, 600 stored, 599 with history, 1 unmatched, 0 capacity "
              "skips, 0 invalid, 0 still (600 frames); last frame 3/4194304 vertices; index "
              "ranges 0 reused, 1 scanned (0 found changed), 1 cached\n");
    EXPECT_EQ(run_frames(599), "");
    // Only the counters restart. The history carries on, so the first draw of the new period finds
    // its predecessor and all 600 match.
    EXPECT_NE(run_frames(1).find("Object motion: 600 draws, 600 stored, 600 with history"),
              std::string::npos)
        << "the counters started again";
}

TEST(ObjectMotionOff, AnOffBuilderPublishesNothingAndGivesNoSlot) {
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
    // The line is printed by the constructor, so capturing has to begin before the builder exists.
    testing::internal::CaptureStdout();
    ObjectMotion motion{instance, scheduler, Vulkan::ObjectMotionOptions{false, true}};
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Object motion: off (enable in menu or ZARN_OBJECT_MOTION=1)\n");
    EXPECT_EQ(Shader::MotionVectors::positions_address.load(), 0u);
    EXPECT_EQ(motion.PrepareDraw(Triangle(1)), 0u);
    motion.OnFrameStart();
    // An off builder doesn't count frames either: the call above leaves the number at 0.
    EXPECT_EQ(motion.FrameCount(), 0u);
}

} // namespace
