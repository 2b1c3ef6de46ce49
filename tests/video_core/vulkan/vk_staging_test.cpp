/*
 * Checks how a pool lends staging memory: requests up to 16 MiB share ring blocks, while larger or
 * held ones get a buffer of their own. Memory can be used again once the scheduler's tick for it
 * has passed, which the tests bring about with Finish, and a held buffer must first be returned
 * through FreeDeferred. TickFrame counts idle frames and then trims what exceeds the keep limit.
 * The tests that use the device build the scheduler before the pool, so the pool is destroyed
 * first.
 */
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/vulkan/scheduler.h"
#include "video_core/vulkan/staging_buffer_pool.h"
#include "vk_test_device.h"

namespace {

using VideoCore::MemoryType;
using Vulkan::StagingBufferPool;

constexpr u64 MiB = 1ull << 20;

TEST(StagingRules, LargeSizesAndKeepCounts) {
    // The reuse limit is the size asked for plus a quarter, but not below 64 KiB: 17 MiB gives
    // 21.25 MiB, and 100 bytes give 64 KiB instead of 125 bytes. The allocation for 16.5 and 17
    // MiB is rounded up to 20 MiB, while 10 MiB stays as it is.
    struct Case {
        u64 size;
        u64 allocation;
        u64 reuse_limit;
    };
    const Case cases[] = {
        {20 * MiB, 20 * MiB, 25 * MiB},
        {17 * MiB, 20 * MiB, 21 * MiB + MiB / 4},
        {16 * MiB + MiB / 2, 20 * MiB, 20 * MiB + 5 * MiB / 8},
        {10 * MiB, 10 * MiB, 12 * MiB + MiB / 2},
        {64 * 1024, 64 * 1024, 80 * 1024},
        {100, 64 * 1024, 64 * 1024},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StagingBufferPool::LargeAllocationSize(c.size), c.allocation) << c.size;
        EXPECT_EQ(StagingBufferPool::LargeReuseLimit(c.size), c.reuse_limit) << c.size;
    }
    // The text counts MiB and a block holds 16 of them, rounded down: 1023 / 16 gives 63. An unset
    // or non-numeric value falls back to 32 blocks, the same as 512.
    struct Keep {
        const char* env;
        u64 blocks;
    };
    for (const Keep k : {Keep{nullptr, 32}, Keep{"0", 0}, Keep{"512", 32}, Keep{"1023", 63},
                         Keep{"many", 32}, Keep{"16", 1}}) {
        EXPECT_EQ(StagingBufferPool::KeepBlocksFor(k.env), k.blocks) << (k.env ? k.env : "unset");
    }
}

TEST(Staging, RingOrDedicatedAndReuseBySize) {
    auto& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
    StagingBufferPool pool{instance, scheduler};
    EXPECT_EQ(pool.BlockCount(MemoryType::HostUncached), 8u);

    const auto ring = pool.Request(16 * MiB, MemoryType::HostCached);
    EXPECT_EQ(pool.BlockCount(MemoryType::HostCached), 1u);
    EXPECT_EQ(pool.LargeCount(MemoryType::HostCached), 0u);
    EXPECT_NE(ring.mapped_data, nullptr);
    // One byte over the block size no longer fits a ring block and takes a buffer of its own.
    pool.Request(16 * MiB + 1, MemoryType::HostCached);
    EXPECT_EQ(pool.LargeCount(MemoryType::HostCached), 1u);
    // The fourth argument holds the allocation, which gives even 64 KiB a buffer of its own,
    // starting at offset 0.
    const auto held = pool.Request(64 * 1024, MemoryType::HostCached, 0, true);
    EXPECT_EQ(held.buffer->Size(), 64u * 1024);
    EXPECT_EQ(held.offset, 0u);
    pool.FreeDeferred(held);

    // Free buffers of 22 and 20 MiB, in that order; their ticks pass.
    const auto b22 = pool.Request(22 * MiB, MemoryType::DeviceLocal, 0, true);
    const auto b20 = pool.Request(20 * MiB, MemoryType::DeviceLocal, 0, true);
    const auto b20_second = pool.Request(20 * MiB, MemoryType::DeviceLocal, 0, true);
    pool.FreeDeferred(b22);
    pool.FreeDeferred(b20);
    pool.FreeDeferred(b20_second);
    scheduler.Finish();
    // The limit for 18 MiB is 22.5 MiB, so the 22 MiB buffer, freed first, would do as well; the
    // smaller one still wins.
    EXPECT_EQ(pool.Request(18 * MiB, MemoryType::DeviceLocal).buffer, b20.buffer)
        << "the smallest candidate, the first of equal sizes";
    // The last request was not held, so its buffer is free again once this tick passes.
    scheduler.Finish();
    EXPECT_EQ(pool.Request(16 * MiB + MiB / 2, MemoryType::DeviceLocal, 0, true).buffer,
              b20.buffer);
    const std::size_t before = pool.LargeCount(MemoryType::DeviceLocal);
    // 10 MiB may reuse at most 12.5 MiB, so the free 20 and 22 MiB buffers are passed over and a
    // new one is made.
    const auto b10 = pool.Request(10 * MiB, MemoryType::DeviceLocal, 0, true);
    EXPECT_EQ(pool.LargeCount(MemoryType::DeviceLocal), before + 1);
    EXPECT_EQ(b10.buffer->Size(), 10 * MiB);
    scheduler.Finish();
}

// The seeded upload blocks' pages are touched off the constructing thread:
// what the first requests write must not be overwritten by that.
TEST(Staging, FirstUploadsKeepTheirBytes) {
    auto& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
    StagingBufferPool pool{instance, scheduler};
    std::vector<u8*> written;
    // Eight whole-block requests use up the eight seeded blocks. Each gets its own byte, 0xA5 to
    // 0xAC, so a mix-up between blocks shows as well as an overwrite.
    for (u32 i = 0; i < 8; ++i) {
        const auto ref = pool.Request(StagingBufferPool::BlockSize, MemoryType::HostUncached);
        ASSERT_NE(ref.mapped_data, nullptr);
        std::memset(ref.mapped_data, 0xA5 + i, ref.size);
        written.push_back(ref.mapped_data);
    }
    EXPECT_EQ(pool.BlockCount(MemoryType::HostUncached), 8u) << "served by the seeded blocks";
    for (u32 i = 0; i < written.size(); ++i) {
        for (const u64 at :
             {u64{0}, StagingBufferPool::BlockSize / 2, StagingBufferPool::BlockSize - 1}) {
            EXPECT_EQ(written[i][at], static_cast<u8>(0xA5 + i)) << "block " << i << " at " << at;
        }
    }
    scheduler.Finish();
}

TEST(Staging, RingBlocksAreReusedOnlyAfterTheirTick) {
    auto& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
    StagingBufferPool pool{instance, scheduler};
    const auto first = pool.Request(16 * MiB, MemoryType::DeviceLocal);
    const auto second = pool.Request(16 * MiB, MemoryType::DeviceLocal);
    EXPECT_NE(first.buffer, second.buffer) << "the first block is busy until its tick passes";
    EXPECT_EQ(pool.BlockCount(MemoryType::DeviceLocal), 2u);
    // Every block busy: a scratch request takes the block after the last one
    // served, at offset 0, and creates none.
    const auto busy = pool.Request(MiB, MemoryType::DeviceLocal, 256, false, true);
    EXPECT_EQ(busy.buffer, first.buffer);
    EXPECT_EQ(busy.offset, 0u);
    EXPECT_EQ(pool.BlockCount(MemoryType::DeviceLocal), 2u);
    scheduler.Finish();
    pool.Request(16 * MiB, MemoryType::DeviceLocal);
    pool.Request(16 * MiB, MemoryType::DeviceLocal);
    EXPECT_EQ(pool.BlockCount(MemoryType::DeviceLocal), 2u) << "passed ticks free the blocks";
    // Alignment within a block.
    scheduler.Finish();
    const auto a = pool.Request(100, MemoryType::DeviceLocal);
    // If the first 100 bytes start at offset 0, the next multiple of 256 after them is 256.
    const auto b = pool.Request(100, MemoryType::DeviceLocal, 256);
    EXPECT_EQ(a.buffer, b.buffer);
    EXPECT_EQ(b.offset % 256, 0u);
    EXPECT_GE(b.offset, a.offset + 100);
    scheduler.Finish();
}

TEST(Staging, TrimmingAfterIdleFrames) {
    auto& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
    {
        // Keeping 0 blocks lets trimming empty even the seeded ring.
        StagingBufferPool pool{instance, scheduler, StagingBufferPool::KeepBlocksFor("0")};
        pool.Request(32 * MiB, MemoryType::HostCached);
        scheduler.Finish();
        // Stops one frame short of the limit: nothing may go yet, and the next TickFrame trims
        // both kinds.
        for (u64 i = 0; i < StagingBufferPool::IdleFrames - 1; ++i) {
            pool.TickFrame();
        }
        EXPECT_EQ(pool.BlockCount(MemoryType::HostUncached), 8u);
        EXPECT_EQ(pool.LargeCount(MemoryType::HostCached), 1u);
        pool.TickFrame();
        EXPECT_EQ(pool.BlockCount(MemoryType::HostUncached), 0u);
        EXPECT_EQ(pool.LargeCount(MemoryType::HostCached), 0u);
        pool.Request(MiB, MemoryType::HostUncached);
        EXPECT_EQ(pool.BlockCount(MemoryType::HostUncached), 1u);
    }
    {
        // One block per ring.
        StagingBufferPool pool{instance, scheduler, StagingBufferPool::KeepBlocksFor("16")};
        // No Finish comes between these, so each whole-block request finds the earlier blocks busy
        // and makes another: three blocks, of which one may stay.
        const auto oldest = pool.Request(16 * MiB, MemoryType::DeviceLocal);
        pool.Request(16 * MiB, MemoryType::DeviceLocal);
        pool.Request(16 * MiB, MemoryType::DeviceLocal);
        const auto held = pool.Request(MiB, MemoryType::HostCached, 0, true);
        scheduler.Finish();
        for (u64 i = 0; i < StagingBufferPool::IdleFrames; ++i) {
            pool.TickFrame();
        }
        EXPECT_EQ(pool.BlockCount(MemoryType::DeviceLocal), 1u);
        EXPECT_EQ(pool.Request(MiB, MemoryType::DeviceLocal).buffer, oldest.buffer)
            << "the newest blocks go first";
        EXPECT_EQ(pool.LargeCount(MemoryType::HostCached), 1u) << "a held buffer stays";
        pool.FreeDeferred(held);
    }
}

TEST(StagingDeathTest, FreeDeferredOfAnAllocationNotHeld) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The threadsafe style starts the test program afresh for the child instead of carrying on
    // after a fork, so the device, scheduler and pool used here are built in that process.
    auto double_free = [] {
        auto& instance = VkTest::Device();
        Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
        StagingBufferPool pool{instance, scheduler};
        const auto ref = pool.Request(MiB, MemoryType::HostCached, 0, true);
        pool.FreeDeferred(ref);
        pool.FreeDeferred(ref);
    };
    EXPECT_EXIT(double_free(), ::testing::ExitedWithCode(23),
                "FreeDeferred on an allocation that is not held");
    auto ring_free = [] {
        auto& instance = VkTest::Device();
        Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
        StagingBufferPool pool{instance, scheduler};
        // A ring allocation was never held, so its first return already fails as a second return
        // does.
        pool.FreeDeferred(pool.Request(MiB, MemoryType::HostCached));
    };
    EXPECT_EXIT(ring_free(), ::testing::ExitedWithCode(23),
                "FreeDeferred on an allocation that is not held");
}

} // namespace
