/*
 * Exercises the host memory allocator by writing a byte pattern into each block and checking later
 * that it survived. Overlapping blocks, a slab reused too early or a reallocation that loses data
 * all show up as a wrong byte. The slab counter adds what patterns cannot show: whether freed
 * slabs are used again instead of new ones being made.
 */
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/vulkan/command_allocator.h"

namespace {

using Vulkan::CommandAllocator;

struct Block {
    std::byte* pointer;
    std::size_t size;
    std::byte fill;
};

// The fill is the low byte of index * 37 + 1. As 37 is odd, any 256 consecutive indices give
// different bytes, so neighbouring blocks can be told apart: index 0 gives 1, index 7 gives 260 -
// 256 = 4. A failed allocation is returned with a null pointer for the caller to check.
Block Fill(CommandAllocator& allocator, std::size_t size, std::size_t alignment, int index) {
    auto* pointer = static_cast<std::byte*>(allocator.Allocate(size, alignment));
    const auto fill = static_cast<std::byte>(index * 37 + 1);
    if (pointer != nullptr) std::memset(pointer, static_cast<int>(fill), size);
    return {pointer, size, fill};
}

// The pointer must not be null unless the size is 0.
bool Holds(const Block& block) {
    for (std::size_t i = 0; i < block.size; ++i) {
        if (block.pointer[i] != block.fill) return false;
    }
    return true;
}

TEST(CommandAllocator, BlocksAreAlignedAndDisjoint) {
    CommandAllocator allocator;
    struct Case {
        std::size_t size;
        std::size_t alignment;
    };
    // Slab blocks, the largest slab block, large blocks and a strict alignment.
    const Case cases[] = {{1, 1},     {24, 8},     {100, 16},  {300, 64},
                          {8192, 8},  {40, 256},   {8193, 16}, {100'000, 64},
                          {64, 4096}, {65'000, 8}, {1, 2},     {5000, 128}};
    // All blocks stay live until the last is allocated, so a later block that overlaps an earlier
    // one has overwritten its pattern by the time of the check.
    std::vector<Block> blocks;
    for (int round = 0; round < 40; ++round) {
        for (const Case& c : cases) {
            blocks.push_back(Fill(allocator, c.size, c.alignment, static_cast<int>(blocks.size())));
            const Block& block = blocks.back();
            ASSERT_NE(block.pointer, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.pointer) % c.alignment, 0u)
                << c.size << " bytes aligned to " << c.alignment;
        }
    }
    for (const Block& block : blocks) {
        EXPECT_TRUE(Holds(block)) << block.size << " bytes overwritten";
        allocator.Free(block.pointer);
    }
    allocator.Free(nullptr);
}

// A slab is reused only once every block cut from it is free, whichever
// thread frees them.
TEST(CommandAllocator, SlabReturnsOnlyWhenAllItsBlocksAreFree) {
    CommandAllocator allocator;
    constexpr std::size_t Size = 200;
    // Enough blocks to fill three slabs by payload alone, hence the minimum of three slabs
    // asserted below.
    constexpr int PerRound = 3 * CommandAllocator::SlabSize / Size;
    std::vector<Block> first;
    for (int i = 0; i < PerRound; ++i)
        first.push_back(Fill(allocator, Size, 8, i));
    const u64 made = allocator.SlabsMade();
    ASSERT_GE(made, 3u);

    // The first block pins its slab: later rounds must not cut into it.
    const Block pinned = first.front();
    std::thread freer{[&] {
        for (std::size_t i = 1; i < first.size(); ++i)
            allocator.Free(first[i].pointer);
    }};
    freer.join();
    for (int round = 0; round < 4; ++round) {
        std::vector<Block> blocks;
        // The index runs from 1 to 200 and so skips 0, the pinned block's index. No block here
        // shares its fill byte of 1, and an overwrite cannot go unnoticed.
        for (int i = 0; i < PerRound; ++i)
            blocks.push_back(Fill(allocator, Size, 8, 1 + (round * PerRound + i) % 200));
        for (const Block& block : blocks) {
            EXPECT_TRUE(Holds(block));
            allocator.Free(block.pointer);
        }
        ASSERT_TRUE(Holds(pinned)) << "round " << round << " reused a slab with a live block";
    }
    allocator.Free(pinned.pointer);
    // Rounds of the same size keep running on the emptied slabs.
    const u64 settled = allocator.SlabsMade();
    // The pinned slab is out of use during the rounds, so a little growth is allowed, but not a
    // new set of slabs each round.
    EXPECT_LE(settled, made + 2);
    for (int round = 0; round < 4; ++round) {
        std::vector<void*> blocks;
        for (int i = 0; i < PerRound; ++i)
            blocks.push_back(allocator.Allocate(Size, 8));
        for (void* block : blocks)
            allocator.Free(block);
    }
    EXPECT_EQ(allocator.SlabsMade(), settled);
}

TEST(CommandAllocator, ReallocationKeepsTheBytes) {
    CommandAllocator allocator;
    Block block = Fill(allocator, 48, 8, 1);
    // Shrinking stays in place.
    EXPECT_EQ(allocator.Reallocate(block.pointer, 32, 8), block.pointer);
    // Only the first 32 bytes are still owned, so only they are compared after the next growth.
    block.size = 32;
    // Growing into a slab block, then into a large one, keeps what was there.
    for (const std::size_t size : {std::size_t{1000}, std::size_t{50'000}}) {
        auto* grown = static_cast<std::byte*>(allocator.Reallocate(block.pointer, size, 16));
        ASSERT_NE(grown, nullptr);
        block.pointer = grown;
        // The size is still the old one here, which limits the check to the bytes that had to be
        // carried over. The fill below then covers the whole new size for the next step.
        EXPECT_TRUE(Holds(block)) << size;
        std::memset(grown, static_cast<int>(block.fill), size);
        block.size = size;
    }
    // Size 0 acts as a free and returns null, so the block is not freed again.
    EXPECT_EQ(allocator.Reallocate(block.pointer, 0, 8), nullptr);
}

} // namespace
