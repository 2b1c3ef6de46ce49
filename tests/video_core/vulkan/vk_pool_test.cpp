#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "vk_test_device.h"
#include "video_core/vulkan/resource_pool.h"
#include "video_core/vulkan/semaphore.h"

namespace {

void HostSignal(Vulkan::Semaphore& semaphore, u64 value) {
    Vulkan::Check(VkTest::Device().GetDevice().signalSemaphore({semaphore.Handle(), value}));
}

TEST(CommandPool, GrowsByFourWhenEveryBufferIsInFlight) {
    Vulkan::Semaphore semaphore{VkTest::Device(), "work"};
    Vulkan::CommandPool pool{VkTest::Device(), &semaphore};
    EXPECT_EQ(pool.Size(), 0u);
    std::vector<vk::CommandBuffer> first;
    for (int i = 0; i < 4; ++i) {
        first.push_back(pool.Commit());
        EXPECT_EQ(pool.Size(), 4u);
    }
    EXPECT_EQ(std::set<VkCommandBuffer>(first.begin(), first.end()).size(), 4u);
    // All four carry tick 1, which the GPU has not reached.
    const vk::CommandBuffer fifth = pool.Commit();
    EXPECT_EQ(pool.Size(), 8u);
    EXPECT_EQ(std::ranges::count(first, fifth), 0);
}

TEST(CommandPool, ReusesABufferOnceItsTickIsComplete) {
    Vulkan::Semaphore semaphore{VkTest::Device(), "work"};
    Vulkan::CommandPool pool{VkTest::Device(), &semaphore};
    std::vector<vk::CommandBuffer> handed;
    for (int i = 0; i < 4; ++i) {
        handed.push_back(pool.Commit());
    }
    // The GPU passes tick 1 but the cached known tick does not show it: the
    // search after the refresh finds the buffers.
    const u64 tick = semaphore.NextTick();
    HostSignal(semaphore, tick);
    EXPECT_EQ(semaphore.KnownTick(), 0u);
    EXPECT_EQ(pool.Commit(), handed[0]);
    EXPECT_EQ(pool.Size(), 4u);
    EXPECT_EQ(pool.Commit(), handed[1]);
}

// A ring that grew twice while every buffer was in flight, the first time
// from empty: once the GPU passes their tick, the buffers are taken again in
// ring order and the ring stops growing.
TEST(CommandPool, ReusesTheRingAfterGrowingWhileAllWereInFlight) {
    Vulkan::Semaphore semaphore{VkTest::Device(), "work"};
    Vulkan::CommandPool pool{VkTest::Device(), &semaphore};
    std::vector<vk::CommandBuffer> handed;
    for (int i = 0; i < 8; ++i) {
        handed.push_back(pool.Commit());
    }
    EXPECT_EQ(pool.Size(), 8u);
    HostSignal(semaphore, semaphore.NextTick());
    EXPECT_EQ(pool.Commit(), handed[0]);
    EXPECT_EQ(pool.Commit(), handed[1]);
    EXPECT_EQ(pool.Size(), 8u);
    // These two carry tick 2, the others tick 1: the next six are free.
    for (int i = 2; i < 8; ++i) {
        EXPECT_EQ(pool.Commit(), handed[i]);
    }
    EXPECT_EQ(pool.Size(), 8u);
}

class DescriptorHeapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eStorageBuffer, 1,
                                                     vk::ShaderStageFlagBits::eCompute};
        for (auto& layout : layouts) {
            layout = Vulkan::Check(
                VkTest::Device().GetDevice().createDescriptorSetLayout({{}, binding}));
        }
    }
    void TearDown() override {
        for (auto layout : layouts) {
            VkTest::Device().GetDevice().destroyDescriptorSetLayout(layout);
        }
    }

    std::array<vk::DescriptorSetLayout, 2> layouts;
    const std::array<vk::DescriptorPoolSize, 1> sizes{{{vk::DescriptorType::eStorageBuffer, 64}}};
};

TEST_F(DescriptorHeapTest, HandsOutEachSetOnceBatchesOf32) {
    Vulkan::Semaphore semaphore{VkTest::Device(), "work"};
    Vulkan::DescriptorHeap heap{VkTest::Device(), &semaphore, sizes, 1024};
    std::set<VkDescriptorSet> sets;
    for (int i = 0; i < 33; ++i) {
        sets.insert(heap.Commit(layouts[0]));
    }
    EXPECT_EQ(sets.size(), 33u);
    EXPECT_EQ(heap.GetCounters().batch_allocations, 2u);
    sets.insert(heap.Commit(layouts[1]));
    EXPECT_EQ(heap.GetCounters().batch_allocations, 3u);
    EXPECT_EQ(heap.GetCounters().pools_created, 1u);
}

TEST_F(DescriptorHeapTest, RetiresExhaustedPoolsAndResetsThemByTick) {
    Vulkan::Semaphore semaphore{VkTest::Device(), "work"};
    auto heap = std::make_unique<Vulkan::DescriptorHeap>(VkTest::Device(), &semaphore, sizes, 64);
    auto commit = [&](vk::DescriptorSetLayout layout, int count) {
        for (int i = 0; i < count; ++i) {
            heap->Commit(layout);
        }
    };
    // Two batches fill a pool of 64 sets.
    commit(layouts[0], 32);
    commit(layouts[1], 32);
    EXPECT_EQ(heap->GetCounters().batch_allocations, 2u);
    EXPECT_EQ(heap->GetCounters().pools_retired, 0u);

    // Exhausted while tick 1 is outstanding: a second pool.
    const u64 first_tick = semaphore.CurrentTick();
    commit(layouts[0], 1);
    EXPECT_EQ(heap->GetCounters().pools_retired, 1u);
    EXPECT_EQ(heap->GetCounters().pools_created, 2u);
    EXPECT_EQ(heap->RetiredPoolCount(), 1u);
    // The retirement dropped every cached set: the other layout allocates anew.
    commit(layouts[1], 1);
    EXPECT_EQ(heap->GetCounters().batch_allocations, 4u);

    // Once the GPU passes the first pool's tick, the next exhaustion resets
    // and reuses it instead of creating a third pool.
    semaphore.NextTick();
    HostSignal(semaphore, first_tick);
    semaphore.Refresh();
    commit(layouts[0], 32);
    EXPECT_EQ(heap->GetCounters().pools_created, 2u);
    EXPECT_EQ(heap->GetCounters().pools_reset, 1u);
    EXPECT_EQ(heap->RetiredPoolCount(), 1u);

    // The heap waits for its retired pools when destroyed.
    HostSignal(semaphore, semaphore.CurrentTick());
    heap.reset();
}

TEST_F(DescriptorHeapTest, LongRunsKeepAFixedNumberOfPools) {
    Vulkan::Semaphore semaphore{VkTest::Device(), "work"};
    auto heap = std::make_unique<Vulkan::DescriptorHeap>(VkTest::Device(), &semaphore, sizes, 64);
    for (int frame = 0; frame < 50; ++frame) {
        for (int i = 0; i < 40; ++i) {
            heap->Commit(layouts[i % 2]);
        }
        const u64 tick = semaphore.NextTick();
        HostSignal(semaphore, tick);
        semaphore.Refresh();
    }
    EXPECT_LE(heap->GetCounters().pools_created, 3u);
    EXPECT_GT(heap->GetCounters().pools_reset, 10u);
    HostSignal(semaphore, semaphore.CurrentTick());
    heap.reset();
}

} // namespace
