// Arena sizing, the resident block runs, the slot table with its merges, and
// the sparse backend's bind lists, through a fake device and a fake sink.
#include <algorithm>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/buffer_cache/arena.h"
#include "video_core/buffer_cache/arena_backends.h"
#include "video_core/vulkan/scheduler.h"

namespace {

using namespace VideoCore;

constexpr u64 GiB = u64{1} << 30;
constexpr u64 KiB = 1024;

vk::DeviceMemory FakeMemory(u64 n) {
    return vk::DeviceMemory{reinterpret_cast<VkDeviceMemory>(0x10000 + n * 0x100)};
}

// Arenas with fake handles; addresses 1 TiB apart so entries tell arenas
// apart.
void FakeCreate(Arena& arena, u64 index) {
    arena.handle = vk::Buffer{reinterpret_cast<VkBuffer>(0x1000 + index * 0x10)};
    arena.device_address = (index + 1) << 40;
}

class FakeSparseDevice final : public SparseDevice {
  public:
    explicit FakeSparseDevice(u64 max_allocation_) : max_allocation{max_allocation_} {}
    bool CreateBuffer(Arena& arena) override {
        FakeCreate(arena, created++);
        return true;
    }
    // After `grant` allocations the device refuses memory.
    vk::DeviceMemory Allocate(u64 bytes) override {
        if (allocated >= grant) {
            return {};
        }
        allocations.push_back(bytes);
        return FakeMemory(++allocated);
    }
    u64 MaxAllocation() const override { return max_allocation; }
    void Bind(std::span<const ArenaBinds> binds, u64 value) override {
        submitted.emplace_back(binds.begin(), binds.end());
        values.push_back(value);
    }
    vk::Semaphore BindSemaphore() const override {
        return vk::Semaphore{reinterpret_cast<VkSemaphore>(0x77)};
    }

    u64 max_allocation;
    u64 grant = ~u64{0};
    u64 created = 0;
    u64 allocated = 0;
    std::vector<u64> allocations;
    std::vector<std::vector<ArenaBinds>> submitted;
    std::vector<u64> values;
};

class FakeBackend final : public ArenaBackend {
  public:
    explicit FakeBackend(Kind kind_) : kind{kind_} {}
    Kind GetKind() const override { return kind; }
    u64 MaxArenaSize() const override { return 4 * GiB; }
    // Arenas past `refuse_above` bytes, or any once `refuse_all` is set,
    // are refused as a device out of memory refuses them.
    bool Create(Arena& arena) override {
        if (refuse_all || arena.size > refuse_above) {
            ++refused;
            return false;
        }
        FakeCreate(arena, created++);
        return true;
    }
    void Back(const Arena&, std::span<const Backing> runs, std::vector<Backing>& backed) override {
        for (const Backing& run : runs) {
            backed.push_back({run.begin, run.end, {}, run.begin});
            backed_runs.push_back(run);
        }
    }

    Kind kind;
    u64 refuse_above = ~u64{0};
    bool refuse_all = false;
    u64 refused = 0;
    u64 created = 0;
    std::vector<Backing> backed_runs;
};

class FakeSink final : public ArenaSink {
  public:
    void WritePageTable(u64 first_block, std::span<const u64> entries) override {
        ++writes;
        for (u64 i = 0; i < entries.size(); ++i) {
            table[first_block + i] = entries[i];
        }
    }
    void CopyArena(const Arena& from, const Arena& to,
                   std::span<const vk::BufferCopy> list) override {
        for (const vk::BufferCopy& copy : list) {
            copies.push_back({from.base, to.base, copy.srcOffset, copy.dstOffset, copy.size});
        }
    }

    struct Copy {
        u64 from, to, src, dst, size;
        bool operator==(const Copy&) const = default;
    };
    u64 writes = 0;
    std::map<u64, u64> table;
    std::vector<Copy> copies;
};

const ArenaGeometry Geometry{30, 14};
constexpr u64 BlocksPerArena = GiB >> 14;

TEST(ArenaSizing, ArenasFollowTheDeviceBufferLimit) {
    const std::pair<u64, u32> arenas[]{{(4 * GiB) - 1, 30}, {4 * GiB, 31},  {6 * GiB, 31},
                                       {8 * GiB, 32},       {64 * GiB, 32}, {0, 30}};
    for (const auto& [limit, shift] : arenas) {
        EXPECT_EQ(ArenaShiftFor(limit), shift) << limit;
    }
    EXPECT_EQ((ArenaGeometry{31, 14}.NumArenas()), 512u);
    const std::pair<u64, std::optional<u32>> blocks[]{{64, 14},
                                                      {4 * KiB, 14},
                                                      {16 * KiB, 14},
                                                      {64 * KiB, 16},
                                                      {24 * KiB, std::nullopt},
                                                      {48 * KiB, std::nullopt}};
    for (const auto& [alignment, shift] : blocks) {
        EXPECT_EQ(BlockShiftFor(alignment), shift) << alignment;
    }
}

TEST(BackingList, TouchingRunsOfOneMemoryJoinAndOverlapsSplit) {
    BackingList list;
    list.Add({10, 12, FakeMemory(1), 0});
    list.Add({12, 14, FakeMemory(1), 2});
    ASSERT_EQ(list.Items().size(), 1u);
    EXPECT_EQ(list.Items()[0].end, 14u);
    // Continuous blocks of another memory stay apart.
    list.Add({14, 15, FakeMemory(2), 4});
    EXPECT_EQ(list.Items().size(), 2u);
    // Over the middle: the old run is cut around it, its tail offset moved.
    list.Add({11, 13, FakeMemory(3), 0});
    ASSERT_EQ(list.Items().size(), 4u);
    const Backing& tail = list.Items()[2];
    EXPECT_EQ(tail.begin, 13u);
    EXPECT_EQ(tail.offset, 3u);
    EXPECT_EQ(list.FirstEndingAbove(12), 1u);
}

TEST(ArenaSpace, RequestsAcrossSlotsMergeTheTwoSlots) {
    for (const auto kind : {ArenaBackend::Kind::Import, ArenaBackend::Kind::Plain}) {
        FakeBackend backend{kind};
        FakeSink sink;
        ArenaSpace space{backend, sink, Geometry};
        // Slot 4 exists with blocks resident; slot 3 does not.
        u64 last = 4 * BlocksPerArena + 3;
        const Arena* four = space.Get(4 * BlocksPerArena, last);
        space.EnsureResident(*four, 4 * BlocksPerArena, 4 * BlocksPerArena + 3);
        last = 4 * BlocksPerArena + 1;
        const Arena* merged = space.Get(4 * BlocksPerArena - 2, last);
        ASSERT_NE(merged, four);
        EXPECT_EQ(merged->base, 3 * GiB);
        EXPECT_EQ(merged->size, 2 * GiB);
        EXPECT_EQ(space.ArenaOfBlock(3 * BlocksPerArena), merged);
        EXPECT_EQ(space.ArenaOfBlock(4 * BlocksPerArena), merged);
        EXPECT_EQ(space.Arenas().size(), 2u);
        if (kind == ArenaBackend::Kind::Plain) {
            // Its resident bytes are copied over and its entries point into
            // the merged arena.
            ASSERT_EQ(sink.copies.size(), 1u);
            EXPECT_EQ(sink.copies[0], (FakeSink::Copy{4 * GiB, 3 * GiB, 0, GiB, 64 * KiB}));
            EXPECT_EQ(sink.table[4 * BlocksPerArena], merged->device_address + GiB);
        } else {
            // Imported arenas alias the same pages: nothing to copy or
            // rewrite.
            EXPECT_TRUE(sink.copies.empty());
            EXPECT_EQ(sink.table[4 * BlocksPerArena], four->device_address);
        }
    }
}

TEST(ArenaSpace, RepeatedMergesSpanOnlyTheTwoSlotsOfTheRequest) {
    FakeBackend backend{ArenaBackend::Kind::Import};
    FakeSink sink;
    ArenaSpace space{backend, sink, Geometry};
    // Each request crosses the seam after the last: slots 4, 3-4, 4-5, 5-6...
    u64 last = 4 * BlocksPerArena;
    space.Get(4 * BlocksPerArena, last);
    for (u64 seam = 4; seam < 10; ++seam) {
        last = seam * BlocksPerArena;
        const Arena* arena = space.Get(seam * BlocksPerArena - 1, last);
        EXPECT_EQ(arena->base, (seam - 1) * GiB) << seam;
        EXPECT_EQ(arena->size, 2 * GiB) << seam;
    }
    for (const Arena* arena : space.Arenas()) {
        EXPECT_LE(arena->size, 2 * GiB);
    }
}

// Two buffers over the seams on either side of slot 4, bound by turns: each
// seam keeps one merged arena, which takes slot 4 back with the blocks made
// resident meanwhile (copied over on the plain backend).
TEST(ArenaSpace, RequestsAlternatingOverTwoSeamsReuseOneArenaPerSeam) {
    for (const auto kind : {ArenaBackend::Kind::Import, ArenaBackend::Kind::Plain}) {
        SCOPED_TRACE(kind == ArenaBackend::Kind::Plain ? "plain" : "import");
        FakeBackend backend{kind};
        FakeSink sink;
        ArenaSpace space{backend, sink, Geometry};
        const u64 seams[2] = {4 * BlocksPerArena, 5 * BlocksPerArena};
        const Arena* first[2] = {};
        for (int pair = 0; pair < 1000; ++pair) {
            for (int k = 0; k < 2; ++k) {
                u64 last = seams[k];
                const Arena* arena = space.Get(seams[k] - 1, last);
                ASSERT_EQ(last, seams[k]);
                space.EnsureResident(*arena, seams[k] - 1, seams[k]);
                first[k] = pair == 0 ? arena : first[k];
                ASSERT_EQ(arena, first[k]) << "pair " << pair;
                ASSERT_EQ(space.ArenaOfBlock(seams[k] - 1), arena);
                ASSERT_EQ(space.ArenaOfBlock(seams[k]), arena);
            }
        }
        EXPECT_EQ(backend.created, 2u);
        EXPECT_EQ(space.Arenas().size(), 2u);
        EXPECT_EQ(first[0]->base, 3 * GiB);
        EXPECT_EQ(first[1]->base, 4 * GiB);
        if (kind == ArenaBackend::Kind::Plain) {
            // The last turn moved slot 4's two resident blocks, one at each
            // end of it, from the first arena into the second.
            ASSERT_GE(sink.copies.size(), 2u);
            const FakeSink::Copy* last = &sink.copies[sink.copies.size() - 2];
            EXPECT_EQ(last[0], (FakeSink::Copy{3 * GiB, 4 * GiB, GiB, 0, 16 * KiB}));
            EXPECT_EQ(last[1], (FakeSink::Copy{3 * GiB, 4 * GiB, 2 * GiB - 16 * KiB, GiB - 16 * KiB,
                                               16 * KiB}));
            EXPECT_EQ(sink.table[seams[0]], first[1]->device_address);
        } else {
            EXPECT_TRUE(sink.copies.empty());
        }
    }
}

TEST(ArenaSpace, LongerRangesAreClippedToTwoSlots) {
    FakeBackend backend{ArenaBackend::Kind::Import};
    FakeSink sink;
    ArenaSpace space{backend, sink, Geometry};
    u64 last = 8 * BlocksPerArena;
    const Arena* arena = space.Get(5 * BlocksPerArena + 7, last);
    EXPECT_EQ(last, 7 * BlocksPerArena - 1);
    EXPECT_EQ(arena->size, 2 * GiB);
    EXPECT_EQ(space.ArenaOfBlock(7 * BlocksPerArena), nullptr);
    // At and past the end of the space.
    last = ~u64{0};
    const Arena* end = space.Get(Geometry.NumBlocks() - 1, last);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(last, Geometry.NumBlocks() - 1);
    last = Geometry.NumBlocks();
    EXPECT_EQ(space.Get(Geometry.NumBlocks(), last), nullptr);
}

// Arenas the device refuses: a request over two slots falls back to the
// first slot alone, with last_block lowered to its end, whether the slots had
// arenas or not; a slot whose own arena is refused gets none, and the space
// keeps no record of what was refused.
TEST(ArenaSpace, RefusedArenasClipTheRequestOrGiveNone) {
    FakeBackend backend{ArenaBackend::Kind::Import};
    backend.refuse_above = GiB;
    FakeSink sink;
    ArenaSpace space{backend, sink, Geometry};
    const u64 seam = 4 * BlocksPerArena;
    u64 last = seam + 2;
    const Arena* fresh = space.Get(seam - 2, last);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->base, 3 * GiB);
    EXPECT_EQ(fresh->size, GiB);
    EXPECT_EQ(last, seam - 1);
    EXPECT_EQ(space.ArenaOfBlock(seam), nullptr);
    // Slot 4 gets its own arena; the merge over 3 and 4 is refused again.
    last = seam;
    const Arena* four = space.Get(seam, last);
    ASSERT_NE(four, nullptr);
    last = seam + 1;
    EXPECT_EQ(space.Get(seam - 1, last), fresh);
    EXPECT_EQ(last, seam - 1);
    space.EnsureResident(*fresh, seam - 2, last);
    EXPECT_TRUE(space.IsResident(seam - 2, seam - 1));
    EXPECT_EQ(space.Arenas().size(), 2u);
    EXPECT_EQ(backend.refused, 2u);

    backend.refuse_all = true;
    last = 9 * BlocksPerArena;
    EXPECT_EQ(space.Get(9 * BlocksPerArena, last), nullptr);
    last = 7 * BlocksPerArena + 1;
    EXPECT_EQ(space.Get(7 * BlocksPerArena - 1, last), nullptr);
    EXPECT_EQ(space.ArenaOfBlock(9 * BlocksPerArena), nullptr);
    EXPECT_EQ(space.Arenas().size(), 2u);
    // Slots already made still answer.
    last = seam;
    EXPECT_EQ(space.Get(seam, last), four);
}

// Memory the device refuses part way: the blocks backed before stay resident
// with their entries, the rest are neither resident nor in the table, and a
// later request backs them once memory is there.
TEST(SparseArenas, RefusedMemoryLeavesTheRestUnbacked) {
    auto device = std::make_unique<FakeSparseDevice>(2 * 16 * KiB);
    FakeSparseDevice& fake = *device;
    fake.grant = 1;
    SparseArenas backend{std::move(device), 14, 4 * GiB};
    FakeSink sink;
    ArenaSpace space{backend, sink, Geometry};
    u64 last = 15;
    const Arena* arena = space.Get(10, last);
    EXPECT_FALSE(space.EnsureResident(*arena, 10, 15));
    EXPECT_TRUE(space.IsResident(10, 11));
    EXPECT_FALSE(space.IsResident(12, 12));
    EXPECT_EQ(sink.table.size(), 2u);
    EXPECT_EQ(sink.table.count(12), 0u);
    ASSERT_EQ(backend.PendingBinds().size(), 1u);
    EXPECT_EQ(backend.PendingBinds()[0].binds.size(), 1u);

    fake.grant = ~u64{0};
    EXPECT_TRUE(space.EnsureResident(*arena, 10, 15));
    EXPECT_TRUE(space.IsResident(10, 15));
    EXPECT_EQ(sink.table.size(), 6u);
    EXPECT_EQ(fake.allocations.size(), 3u);
}

TEST(ArenaSpace, MissingBlocksAroundAResidentOneGetOneAllocation) {
    auto device = std::make_unique<FakeSparseDevice>(GiB);
    FakeSparseDevice& fake = *device;
    SparseArenas backend{std::move(device), 14, 4 * GiB};
    FakeSink sink;
    ArenaSpace space{backend, sink, Geometry};
    u64 last = 12;
    const Arena* arena = space.Get(10, last);
    space.EnsureResident(*arena, 11, 11);
    const std::size_t before = space.Backings().size();
    sink.table.clear();
    fake.allocations.clear();
    const std::vector<ArenaBinds> earlier = backend.PendingBinds();

    space.EnsureResident(*arena, 10, 12);
    EXPECT_EQ(fake.allocations, std::vector<u64>{2 * 16 * KiB});
    EXPECT_EQ(space.Backings().size(), before + 2);
    const std::vector<ArenaBinds> binds = backend.PendingBinds();
    ASSERT_EQ(binds.size(), 1u);
    ASSERT_EQ(binds[0].binds.size(), earlier[0].binds.size() + 2);
    const vk::SparseMemoryBind& first = binds[0].binds[earlier[0].binds.size()];
    const vk::SparseMemoryBind& second = binds[0].binds[earlier[0].binds.size() + 1];
    EXPECT_EQ(first.resourceOffset, 10 * 16 * KiB);
    EXPECT_EQ(first.memoryOffset, 0u);
    EXPECT_EQ(second.resourceOffset, 12 * 16 * KiB);
    EXPECT_EQ(second.memoryOffset, 16 * KiB);
    EXPECT_EQ(first.memory, second.memory);
    ASSERT_EQ(sink.table.size(), 2u);
    EXPECT_EQ(sink.table[10], arena->device_address + 10 * 16 * KiB);
    EXPECT_EQ(sink.table[12], arena->device_address + 12 * 16 * KiB);
    // Resident now: nothing more to do.
    space.EnsureResident(*arena, 10, 12);
    EXPECT_EQ(fake.allocations.size(), 1u);
}

// A seam's arena taking its slots back binds the blocks made resident in
// the other arena since.
TEST(SparseArenas, ARejoinedArenaAliasesBlocksBackedMeanwhile) {
    SparseArenas backend{std::make_unique<FakeSparseDevice>(GiB), 14, 4 * GiB};
    FakeSink sink;
    ArenaSpace space{backend, sink, Geometry};
    const u64 seam = 4 * BlocksPerArena;
    u64 last = seam;
    const Arena* left = space.Get(seam - 1, last);
    last = seam + BlocksPerArena;
    const Arena* right = space.Get(seam + BlocksPerArena - 1, last);
    space.EnsureResident(*right, seam + 7, seam + 7);
    last = seam;
    ASSERT_EQ(space.Get(seam - 1, last), left);
    const std::vector<ArenaBinds> binds = backend.PendingBinds();
    const auto batch = std::find_if(binds.begin(), binds.end(),
                                    [&](const ArenaBinds& b) { return b.arena == left->handle; });
    ASSERT_NE(batch, binds.end());
    EXPECT_TRUE(std::any_of(
        batch->binds.begin(), batch->binds.end(), [&](const vk::SparseMemoryBind& bind) {
            return bind.resourceOffset == GiB + 7 * 16 * KiB && bind.size == 16 * KiB;
        }));
}

TEST(SparseArenas, AllocationsStayWithinTheDeviceLimit) {
    auto device = std::make_unique<FakeSparseDevice>(40 * KiB);
    FakeSparseDevice& fake = *device;
    SparseArenas backend{std::move(device), 14, 4 * GiB};
    FakeSink sink;
    ArenaSpace space{backend, sink, Geometry};
    u64 last = 4;
    space.EnsureResident(*space.Get(0, last), 0, 4);
    // Two blocks fit an allocation here: 5 blocks take three.
    EXPECT_EQ(fake.allocations, (std::vector<u64>{32 * KiB, 32 * KiB, 16 * KiB}));
    const std::vector<Backing> backings = space.Backings();
    ASSERT_EQ(backings.size(), 3u);
    EXPECT_EQ(backings[2].begin, 4u);
}

TEST(SparseArenas, MergesAliasResidentMemoryAndBindsGoWithTheNextSubmission) {
    auto device = std::make_unique<FakeSparseDevice>(GiB);
    FakeSparseDevice& fake = *device;
    SparseArenas backend{std::move(device), 14, 4 * GiB};
    FakeSink sink;
    ArenaSpace space{backend, sink, Geometry};

    Vulkan::SubmitInfo none;
    backend.Submit(none);
    EXPECT_EQ(none.num_wait_semas, 0u);

    u64 last = 4 * BlocksPerArena + 1;
    const Arena* four = space.Get(4 * BlocksPerArena, last);
    space.EnsureResident(*four, 4 * BlocksPerArena, 4 * BlocksPerArena + 1);
    last = 4 * BlocksPerArena;
    const Arena* merged = space.Get(3 * BlocksPerArena + 5, last);
    const std::vector<ArenaBinds> binds = backend.PendingBinds();
    ASSERT_EQ(binds.size(), 2u);
    EXPECT_EQ(binds[1].arena, merged->handle);
    ASSERT_EQ(binds[1].binds.size(), 1u);
    EXPECT_EQ(binds[1].binds[0].resourceOffset, GiB);
    EXPECT_EQ(binds[1].binds[0].size, 2 * 16 * KiB);
    EXPECT_EQ(binds[1].binds[0].memory, binds[0].binds[0].memory);
    EXPECT_EQ(binds[1].binds[0].memoryOffset, 0u);

    Vulkan::SubmitInfo info;
    backend.Submit(info);
    ASSERT_EQ(info.num_wait_semas, 1u);
    EXPECT_EQ(info.wait_ticks[0], 1u);
    EXPECT_EQ(fake.values, std::vector<u64>{1});
    EXPECT_TRUE(backend.PendingBinds().empty());
    Vulkan::SubmitInfo next;
    backend.Submit(next);
    EXPECT_EQ(next.num_wait_semas, 0u);
}

} // namespace
