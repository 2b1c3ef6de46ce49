/*
 * Checks the common containers against worked examples, and two of them also against simple
 * reference models driven by random operations. Object lifetimes are followed through the static
 * counters of Tracked, and reserved memory through the process's own memory map. Operations that
 * must end the process run inside EXPECT_EXIT, in a child, so the container in the parent stays as
 * it was. The random tests use fixed seeds, so a failure repeats with the same steps.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <fstream>
#include <list>
#include <map>
#include <random>
#include <sstream>

#include "common/interval_list.h"
#include "common/lru_cache.h"
#include "common/object_pool.h"
#include "common/slot_vector.h"
#include "common/small_vector.h"

namespace {

// The initialiser runs before main, so the style is set before the first death test. In the
// threadsafe style gtest starts the test binary afresh for each death test instead of going on in
// a plain fork.
[[maybe_unused]] const bool death_style = [] {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return true;
}();

// Counts constructions and destructions of live objects.
struct Tracked {
    // The counters are shared by the tests in this file, so each test resets what it relies on or
    // compares differences.
    static inline int alive = 0;
    static inline int destroyed = 0;
    explicit Tracked(int value_ = 0) : value{value_} { ++alive; }
    ~Tracked() {
        --alive;
        ++destroyed;
    }
    // Deleting the copy constructor also leaves the type without a move constructor. A container
    // can therefore hold it only by constructing it in place and never relocating it.
    Tracked(const Tracked&) = delete;
    int value;
    char padding[60];
};
static_assert(sizeof(Tracked) == 64);

// The host's mapping of an address, or an empty text.
std::string MappingOf(const void* address) {
    std::ifstream maps{"/proc/self/maps"};
    const auto at = reinterpret_cast<uintptr_t>(address);
    // A line of the map starts with "start-end" in hexadecimal, followed by the permissions. The
    // end address is exclusive, so an address equal to it belongs to a later mapping.
    for (std::string line; std::getline(maps, line);) {
        uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream fields{line};
        fields >> std::hex >> start >> dash >> end;
        if (at >= start && at < end) return line;
    }
    return {};
}

TEST(SlotVector, HeapModeHandsOutSlotsInOrderThenRunsOut) {
    Common::SlotVector<u64> slots{Common::SlotVectorHeap{64}};
    for (u32 i = 0; i < 64; ++i) {
        // Slot i holds i * 10, which is why slot 17 must read 170 below.
        const Common::SlotId id = slots.Insert(u64{i} * 10);
        ASSERT_EQ(id.index, i);
    }
    EXPECT_EQ(slots[Common::SlotId{17}], 170u);
    // All 64 slots are taken by now, so this is the 65th insertion.
    EXPECT_EXIT((void)slots.Insert(u64{1}), testing::ExitedWithCode(23),
                "Assertion Failed!\nRun out of space");
}

TEST(SlotVector, ReservedModeCommitsChunksAndReusesTheLastErasedSlot) {
    Tracked::alive = 0;
    {
        Common::SlotVector<Tracked> slots{Common::SlotVectorReserved{2}};
        const void* storage = slots.Storage();
        // "---p" marks a private mapping without any access: the addresses are reserved, but no
        // slot can be used until a chunk is committed.
        EXPECT_NE(MappingOf(storage).find("---p"), std::string::npos) << MappingOf(storage);
        EXPECT_EQ(slots.CommittedChunks(), 0u);

        const auto a = slots.Insert(1);
        const auto b = slots.Insert(2);
        const auto c = slots.Insert(3);
        EXPECT_EQ(std::vector<u32>({a.index, b.index, c.index}), std::vector<u32>({0, 1, 2}));
        EXPECT_EQ(slots.CommittedChunks(), 1u);
        EXPECT_EQ(slots.Capacity(), 32768u);
        EXPECT_NE(MappingOf(storage).find("rw-p"), std::string::npos);
        // Erasing b frees index 1, and the next insertion must take it rather than the fresh index
        // 3.
        slots.Erase(b);
        EXPECT_FALSE(slots.IsOccupied(b));
        EXPECT_EQ(slots.Insert(4).index, 1u);
        EXPECT_EQ(slots[Common::SlotId{1}].value, 4);

        // Indices 0 to 2 are occupied again, so this loop fills 3 to 32767, exactly the rest of
        // the first chunk.
        for (u32 i = 3; i < 32768; ++i)
            (void)slots.Insert(static_cast<int>(i));
        EXPECT_EQ(slots.CommittedChunks(), 1u);
        Tracked* first = &slots[a];
        // Index 32768 is the first one outside the first chunk and forces a second commit. The
        // address of a must not change, since growing may not move live elements.
        EXPECT_EQ(slots.Insert(-1).index, 32768u);
        EXPECT_EQ(slots.CommittedChunks(), 2u);
        EXPECT_EQ(&slots[a], first);
        slots.Erase(c);
        // Taken after c is erased, so that its destructor is not counted. Of the 32769 slots
        // filled, 32768 are still live for Destroy to end.
        const int destroyed_before = Tracked::destroyed;
        slots.Destroy();
        EXPECT_EQ(Tracked::destroyed - destroyed_before, 32768);
        EXPECT_EQ(Tracked::alive, 0);
        EXPECT_EQ(MappingOf(storage), "");
    }
    // The vector's own destructor has now run after the explicit Destroy. A second round of
    // element destructors would push the count below zero.
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(SlotVector, PageHelpers) {
    // Releasing a null pointer must simply return.
    Common::ReleaseMemoryPages(nullptr, 4096);
    void* pages = Common::ReserveMemoryPages(1 << 20);
    // Only the second page of the reservation is committed, so the write must land exactly at
    // offset 4096.
    Common::CommitMemoryPages(static_cast<char*>(pages) + 4096, 4096);
    static_cast<char*>(pages)[4096] = 1;
    Common::ReleaseMemoryPages(pages, 1 << 20);
    EXPECT_EQ(MappingOf(pages), "");
}

TEST(ObjectPool, OverflowEnlargesTheFirstChunkAfterRelease) {
    Common::ObjectPool<Tracked> pool{32};
    Tracked::alive = 0;
    std::vector<Tracked*> made;
    for (int i = 0; i < 100; ++i)
        made.push_back(pool.Create(i));
    // 100 objects in chunks of 32 fill three chunks and put 4 objects in a fourth.
    EXPECT_EQ(pool.ChunkCount(), 4u);
    EXPECT_EQ(made[99]->value, 99);
    EXPECT_EQ(made[5]->value, 5);
    pool.ReleaseContents();
    EXPECT_EQ(Tracked::alive, 0);
    EXPECT_EQ(pool.ChunkCount(), 1u);
    // After an overflow the release leaves one chunk as large as the former four together, 4 * 32
    // = 128. The same load then fits without a new chunk, and only the 129th object opens a second
    // one.
    EXPECT_EQ(pool.FirstChunkCapacity(), 128u);
    for (int i = 0; i < 128; ++i)
        (void)pool.Create(i);
    EXPECT_EQ(pool.ChunkCount(), 1u);
    (void)pool.Create(128);
    EXPECT_EQ(pool.ChunkCount(), 2u);
}

TEST(ObjectPool, PartialUseKeepsItsChunkAndDestructionDestroysOnce) {
    Tracked::alive = 0;
    Tracked::destroyed = 0;
    {
        Common::ObjectPool<Tracked> pool{32};
        for (int i = 0; i < 5; ++i)
            (void)pool.Create(i);
        // Five objects never left the first chunk, so there is no reason to enlarge it and its
        // capacity stays 32.
        pool.ReleaseContents();
        EXPECT_EQ(Tracked::destroyed, 5);
        EXPECT_EQ(pool.ChunkCount(), 1u);
        EXPECT_EQ(pool.FirstChunkCapacity(), 32u);
        for (int i = 0; i < 40; ++i)
            (void)pool.Create(i);
    }
    EXPECT_EQ(Tracked::alive, 0);
    // 5 objects ended by the release and 40 by the pool's destructor make 45. A higher count would
    // mean that something was destroyed twice.
    EXPECT_EQ(Tracked::destroyed, 45);
}

TEST(LeastRecentlyUsedCache, WalkOrderTouchAndFreedIds) {
    Common::LeastRecentlyUsedCache<char> lru;
    const u64 a = lru.Insert('A', 1), b = lru.Insert('B', 2), c = lru.Insert('C', 3);
    // Collects the visited values in walk order, oldest first. Returning false from the callback
    // keeps the walk going.
    auto walk = [&](u64 below) {
        std::string order;
        lru.ForEachItemBelow(below, [&](char v) {
            order += v;
            return false;
        });
        return order;
    };
    // A goes from tick 1 to 4 and so moves behind B and C.
    lru.Touch(a, 4);
    EXPECT_EQ(walk(10), "BCA");
    // C already has tick 3 and B has tick 2, so neither touch brings a newer tick and the order
    // must stay as it is.
    lru.Touch(c, 3);
    lru.Touch(b, 1);
    EXPECT_EQ(walk(10), "BCA");
    // The bound is inclusive: C with tick 3 is visited, A with tick 4 is not.
    EXPECT_EQ(walk(3), "BC");
    std::string first_only;
    lru.ForEachItemBelow(10, [&](char v) {
        first_only += v;
        return true;
    });
    EXPECT_EQ(first_only, "B");
    // Freeing what the walk visits does not break it.
    lru.ForEachItemBelow(10, [&](char v) {
        lru.Free(v == 'A' ? a : v == 'B' ? b : c);
        return false;
    });
    EXPECT_EQ(walk(10), "");
    // The walk freed B, C and A in that order, and the ids are handed out again in the same order.
    EXPECT_EQ(lru.Insert('D', 5), b);
    EXPECT_EQ(lru.Insert('E', 6), c);
    EXPECT_EQ(lru.Insert('F', 7), a);
    EXPECT_EQ(walk(10), "DEF");
}

TEST(LeastRecentlyUsedCache, MatchesAReferenceModelUnderRandomOperations) {
    Common::LeastRecentlyUsedCache<int> lru;
    struct Entry {
        u64 id;
        u64 tick;
        int value;
    };
    // Kept sorted by tick, with equal ticks in the order they were inserted or touched. The cache
    // must walk its items in just this order.
    std::list<Entry> model; // oldest first
    std::vector<u64> live;
    std::mt19937_64 rng{12345};
    u64 tick = 0;
    for (int step = 0; step < 20000; ++step) {
        const int op = static_cast<int>(rng() % 10);
        // Of ten draws, four insert, four touch and two free, so the population tends to grow. An
        // empty cache forces an insertion, because the other branches pick from live.
        if (op < 4 || live.empty()) {
            ++tick;
            const u64 id = lru.Insert(step, tick);
            model.push_back({id, tick, step});
            live.push_back(id);
        } else if (op < 8) {
            const u64 id = live[rng() % live.size()];
            // About a third of the touches reuse the current tick. An entry that already has that
            // tick stays put, while an older one still moves to the end.
            const u64 new_tick = tick + (rng() % 3 == 0 ? 0 : 1);
            tick = new_tick;
            lru.Touch(id, new_tick);
            auto it = std::find_if(model.begin(), model.end(), [&](auto& e) { return e.id == id; });
            if (it->tick < new_tick) {
                // The entry is copied first because erase invalidates the iterator.
                Entry moved = *it;
                moved.tick = new_tick;
                model.erase(it);
                model.push_back(moved);
            }
        } else {
            const size_t index = rng() % live.size();
            lru.Free(live[index]);
            model.remove_if([&](auto& e) { return e.id == live[index]; });
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(index));
        }
        if (step % 97 == 0) {
            // The subtraction is unsigned, so early in the run it can wrap to a huge bound. The
            // model then expects every entry.
            const u64 below = tick - rng() % 50;
            std::vector<int> expected;
            for (const Entry& e : model) {
                // Ticks never fall along the list, so the first one above the bound ends the
                // search.
                if (e.tick > below) break;
                expected.push_back(e.value);
            }
            std::vector<int> visited;
            lru.ForEachItemBelow(below, [&](int v) {
                visited.push_back(v);
                return false;
            });
            ASSERT_EQ(visited, expected) << "step " << step;
        }
    }
}

TEST(LeastRecentlyUsedCache, DoubleFreeAndTouchAfterFreeAreFatal) {
    Common::LeastRecentlyUsedCache<int> lru;
    const u64 id = lru.Insert(1, 1);
    lru.Free(id);
    EXPECT_EXIT(lru.Free(id), testing::ExitedWithCode(23), "is not live");
    EXPECT_EXIT(lru.Touch(id, 9), testing::ExitedWithCode(23), "is not live");
    // Nothing is live here, so an id other than the freed one must be refused as well.
    EXPECT_EXIT(lru.Touch(77, 9), testing::ExitedWithCode(23), "is not live");
}

// Builds a list from the initial intervals, adds one more and returns the resulting ranges, so
// each case below fits on one line.
std::vector<Common::Interval> AddAll(std::vector<Common::Interval> initial,
                                     Common::Interval added) {
    Common::IntervalList<> list;
    for (auto& i : initial)
        list.Add(i);
    list.Add(added);
    return list.Ranges();
}

TEST(IntervalList, AddSplitsAndJoins) {
    using V = std::vector<Common::Interval>;
    EXPECT_EQ(AddAll({}, {10, 20}), V({{10, 20}}));
    // Intervals are half-open, so [10, 20) and [20, 30) share no point but touch, and they must
    // merge into one.
    EXPECT_EQ(AddAll({{10, 20}}, {20, 30}), V({{10, 30}}));
    EXPECT_EQ(AddAll({{10, 20}}, {0, 10}), V({{0, 20}}));
    EXPECT_EQ(AddAll({{10, 20}, {30, 40}}, {15, 25}), V({{10, 25}, {30, 40}}));
    EXPECT_EQ(AddAll({{10, 20}, {30, 40}}, {5, 50}), V({{5, 50}}));
    // An empty interval changes nothing, even inside an existing range.
    EXPECT_EQ(AddAll({{10, 20}}, {12, 12}), V({{10, 20}}));
    // Filling the gap exactly touches both neighbours, so three pieces become one.
    EXPECT_EQ(AddAll({{10, 20}, {30, 40}}, {20, 30}), V({{10, 40}}));
    EXPECT_EQ(AddAll({{10, 20}}, {12, 15}), V({{10, 20}}));
    EXPECT_EQ(AddAll({{10, 20}, {30, 40}}, {22, 25}), V({{10, 20}, {22, 25}, {30, 40}}));
}

TEST(IntervalList, MatchesABitsetUnderRandomAdds) {
    std::mt19937 rng{7};
    for (int round = 0; round < 50; ++round) {
        Common::IntervalList<> list;
        std::bitset<512> reference;
        for (int i = 0; i < 40; ++i) {
            // The length may be 0, which also tests empty additions. The end is capped at 512 to
            // stay within the bitset.
            const u64 start = rng() % 512, length = rng() % 40;
            const u64 end = std::min<u64>(512, start + length);
            list.Add({start, end});
            for (u64 b = start; b < end; ++b)
                reference.set(b);
        }
        std::bitset<512> covered;
        u64 previous_end = 0;
        bool first = true;
        for (const auto& r : list) {
            ASSERT_LT(r.start, r.end);
            if (!first) {
                // Strictly greater, because a range starting right at the previous end should have
                // been merged with it.
                ASSERT_GT(r.start, previous_end); // disjoint and not touching
            }
            first = false;
            previous_end = r.end;
            for (u64 b = r.start; b < r.end; ++b)
                covered.set(b);
        }
        ASSERT_EQ(covered, reference) << "round " << round;
    }
}

// The nonzero defaults show whether emplace_back without arguments really ran the member
// initialisers.
struct Pair {
    u32 a = 7;
    u32 b = 9;
};

TEST(SmallVector, GrowthFollowsTheRuleAndStartsInline) {
    Common::SmallVector<Pair, 16> v;
    EXPECT_TRUE(v.is_inline());
    for (int i = 0; i < 16; ++i)
        v.emplace_back();
    EXPECT_EQ(v.capacity(), 16u);
    EXPECT_TRUE(v.is_inline());
    v.emplace_back().a = 1;
    // Each growth here matches old + old / 2 + 1: 16 + 8 + 1 = 25, then 25 + 12 + 1 = 38.
    EXPECT_EQ(v.capacity(), 25u);
    EXPECT_FALSE(v.is_inline());
    for (int i = 17; i < 26; ++i)
        v.emplace_back();
    EXPECT_EQ(v.capacity(), 38u);
    EXPECT_EQ(v.size(), 26u);
    EXPECT_EQ(v[0].a, 7u);
    EXPECT_EQ(v[16].a, 1u);
    EXPECT_EQ(v[25].b, 9u);
}

// An element of the vector itself, passed by reference just as the vector
// grows, must be read before the storage it lives in is freed.
TEST(SmallVector, PushingItsOwnElementWhileGrowingCopiesItFirst) {
    // The high bits make the values easy to tell from leftover memory, and adding the index tells
    // the elements apart.
    constexpr u64 base = 0x5151'0000'0000'0000ull;
    // With 2 inline slots the vector is full at 2 (inline), 4 and 7 (heap).
    for (const u64 size : {2u, 4u, 7u}) {
        for (const u64 index : {u64{0}, u64{1}, size - 1}) {
            for (const bool emplace : {false, true}) {
                SCOPED_TRACE(testing::Message() << size << " " << index << " " << emplace);
                Common::SmallVector<u64, 2> v;
                for (u64 i = 0; i < size; ++i)
                    v.push_back(base + i);
                // The case only means something if the vector is full, so that the next insertion
                // has to grow it.
                ASSERT_EQ(v.size(), v.capacity());
                if (emplace) {
                    v.emplace_back(v[index]);
                } else {
                    v.push_back(v[index]);
                }
                ASSERT_EQ(v.size(), size + 1);
                EXPECT_EQ(v.back(), base + index);
                for (u64 i = 0; i < size; ++i)
                    EXPECT_EQ(v[i], base + i);
            }
        }
    }
}

TEST(SmallVector, CopiesAndMovesNeverShareStorage) {
    // With 8 inline slots, 3 elements stay inline and 9 need the heap, so both kinds of storage go
    // through the same checks.
    for (size_t count : {size_t{3}, size_t{9}}) {
        SCOPED_TRACE(count);
        Common::SmallVector<u32, 8> source;
        for (u32 i = 0; i < count; ++i)
            source.push_back(i);

        Common::SmallVector<u32, 8> copy{source};
        EXPECT_EQ(copy.is_inline(), count <= 8);
        // A heap copy is sized to its 9 elements, not to the 13 that growing from 8 would give.
        EXPECT_EQ(copy.capacity(), count <= 8 ? 8u : count);
        EXPECT_NE(copy.data(), source.data());
        copy[0] = 100;
        EXPECT_EQ(source[0], 0u);

        Common::SmallVector<u32, 8> assigned;
        assigned.push_back(55);
        assigned = source;
        EXPECT_NE(assigned.data(), source.data());
        EXPECT_TRUE(assigned == source);

        Common::SmallVector<u32, 8> moved{std::move(copy)};
        EXPECT_EQ(moved.size(), count);
        EXPECT_EQ(moved[0], 100u);
        EXPECT_TRUE(copy.empty());
        // The source must fall back to its inline storage, even if its heap block went to the new
        // owner.
        EXPECT_TRUE(copy.is_inline());
        if (count <= 8) {
            EXPECT_TRUE(moved.is_inline());
        }
        copy.push_back(1); // the emptied source stays usable and separate
        EXPECT_EQ(moved[0], 100u);

        // Twelve elements put the target on the heap first. The assignment then has to drop that
        // block, and for a count of 3 the target must end up inline again.
        Common::SmallVector<u32, 8> move_assigned;
        for (int i = 0; i < 12; ++i)
            move_assigned.push_back(1);
        move_assigned = std::move(moved);
        EXPECT_EQ(move_assigned.size(), count);
        EXPECT_EQ(move_assigned.is_inline(), count <= 8);
        EXPECT_EQ(move_assigned[count - 1], count - 1);
    }
}

} // namespace
