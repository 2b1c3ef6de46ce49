/*
 * Hands out command buffers and descriptor sets that the GPU may still be using, and takes them
 * back by comparing tick stamps with the semaphore's known tick. ResourcePool looks for an index
 * whose stamp the GPU has reached and grows through the virtual Allocate when there is none;
 * CommandPool turns those indices into command buffers. DescriptorHeap recycles whole pools
 * instead: it allocates sets in batches, caches the spares by layout and swaps pools on
 * exhaustion. These methods take no lock, so calls on one object must not overlap.
 */
#include "video_core/vulkan/resource_pool.h"

#include <algorithm>
#include <optional>

#include "common/assert.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/semaphore.h"

namespace Vulkan {

ResourcePool::ResourcePool(Semaphore* semaphore_, u64 growth_)
    : semaphore{semaphore_}, growth{growth_} {}

// Tries the tail of the ring with the tick already known, and refreshes the semaphore only when
// that fails. Starting behind the last hand-out meets the longest-held entries first.
u64 ResourcePool::CommitResource() {
    u64 gpu = semaphore->KnownTick();
    // Whether some entry may hold a tick at most gpu. While every buffer is
    // in flight (a GPU that lags the submissions) the searches would walk
    // the whole ring on every call and find nothing: `oldest` bounds the
    // handed-out ticks from below, and only entries never handed out have
    // tick 0.
    const auto may_be_free = [&] { return fresh != 0 || oldest <= gpu; };
    // The smallest tick seen by the searches of this call, and no more than
    // any tick handed out from now on.
    u64 lowest = semaphore->CurrentTick();
    auto search = [&](u64 begin, u64 end) -> std::optional<u64> {
        for (u64 i = begin; i < end; ++i) {
            if (ticks[i] <= gpu) {
                return i;
            }
            lowest = std::min(lowest, ticks[i]);
        }
        return std::nullopt;
    };
    std::optional<u64> found;
    if (may_be_free()) {
        found = search(next_index, ticks.size());
    }
    if (!found) {
        const u64 searched = gpu;
        const bool searched_tail = may_be_free();
        semaphore->Refresh();
        gpu = semaphore->KnownTick();
        if (may_be_free()) {
            // The tail was searched with this very tick: it holds nothing.
            if (!searched_tail || gpu != searched) {
                found = search(next_index, ticks.size());
            }
            if (!found) {
                found = search(0, next_index);
            }
            if (!found) {
                // Both searches saw every entry.
                oldest = lowest;
            }
        }
    }
    const u64 index = found ? *found : ManageOverflow();
    // Tick 0 marks an entry never handed out, so this test has to come before the stamp below
    // overwrites it; `fresh` would otherwise stay too high and force useless searches.
    if (ticks[index] == 0) {
        --fresh;
    }
    ticks[index] = semaphore->CurrentTick();
    next_index = (index + 1) % ticks.size();
    return index;
}

// Appends `growth` entries and returns the first. With a growth of 4 an empty pool gets indices 0
// to 3 and returns 0; once those four are in flight, the next call adds 4 to 7 and returns 4.
u64 ResourcePool::ManageOverflow() {
    const u64 old_size = ticks.size();
    ticks.resize(old_size + growth, 0);
    fresh += growth;
    Allocate(old_size, old_size + growth);
    return old_size;
}

CommandPool::CommandPool(const Instance& instance_, Semaphore* semaphore_)
    : ResourcePool{semaphore_, 4}, instance{instance_} {
    const vk::CommandPoolCreateInfo info{vk::CommandPoolCreateFlagBits::eTransient |
                                             vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                         instance.GetQueueFamilyIndex()};
    const auto [result, handle] =
        instance.GetDevice().createCommandPool(info, allocator.Callbacks());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create command pool: {}",
               ResultName(result));
    pool = handle;
    SetObjectName(instance.GetDevice(), pool, "CommandPool");
}

CommandPool::~CommandPool() {
    instance.GetDevice().destroyCommandPool(pool, allocator.Callbacks());
}

void CommandPool::Allocate(u64 begin, u64 end) {
    // `buffers` runs parallel to the tick ring, so index i means the same resource in both.
    // Growing moves only handles, and the allocation writes from `begin` on, leaving earlier
    // buffers as they were.
    buffers.resize(end);
    const vk::CommandBufferAllocateInfo info{pool, vk::CommandBufferLevel::ePrimary,
                                             static_cast<u32>(end - begin)};
    const vk::Result result =
        instance.GetDevice().allocateCommandBuffers(&info, buffers.data() + begin);
    ASSERT(result == vk::Result::eSuccess);
    for (u64 i = begin; i < end; ++i) {
        SetObjectName(instance.GetDevice(), buffers[i], "CommandPool: Command Buffer {}", i);
    }
}

vk::CommandBuffer CommandPool::Commit() {
    return buffers[CommitResource()];
}

DescriptorHeap::DescriptorHeap(const Instance& instance, Semaphore* semaphore_,
                               std::span<const vk::DescriptorPoolSize> pool_sizes_,
                               u32 sets_per_pool_)
    : device{instance.GetDevice()}, semaphore{semaphore_}, sets_per_pool{sets_per_pool_},
      pool_sizes{pool_sizes_} {
    set_cache.max_load_factor(0.5f);
    CreateDescriptorPool();
}

DescriptorHeap::~DescriptorHeap() {
    device.destroyDescriptorPool(current_pool);
    while (!retired_pools.empty()) {
        const auto [pool, tick] = retired_pools.front();
        retired_pools.pop_front();
        semaphore->Wait(tick);
        device.destroyDescriptorPool(pool);
    }
}

void DescriptorHeap::CreateDescriptorPool() {
    const vk::DescriptorPoolCreateInfo info{vk::DescriptorPoolCreateFlagBits::eUpdateAfterBind,
                                            sets_per_pool, pool_sizes};
    const auto [result, pool] = device.createDescriptorPool(info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create descriptor pool: {}",
               ResultName(result));
    current_pool = pool;
    sets_in_current_pool = 0;
    ++counters.pools_created;
}

vk::Result DescriptorHeap::AllocateBatch(vk::DescriptorSetLayout layout,
                                         std::array<vk::DescriptorSet, BatchSize>& sets) {
    // Refuses a batch that would not fit whole. With sets_per_pool at 100, three batches take 96
    // sets and the fourth is refused, since 96 + 32 exceeds 100. A value below 32 would fail even
    // on a new pool and trip the assertion after the retry in Commit.
    if (sets_in_current_pool + BatchSize > sets_per_pool) {
        return vk::Result::eErrorOutOfPoolMemory;
    }
    std::array<vk::DescriptorSetLayout, BatchSize> layouts;
    layouts.fill(layout);
    const vk::DescriptorSetAllocateInfo info{current_pool, layouts};
    const vk::Result result = device.allocateDescriptorSets(&info, sets.data());
    if (result == vk::Result::eSuccess) {
        sets_in_current_pool += BatchSize;
        ++counters.batch_allocations;
    }
    return result;
}

vk::DescriptorSet DescriptorHeap::Commit(vk::DescriptorSetLayout layout) {
    auto& cached = set_cache[static_cast<VkDescriptorSetLayout>(layout)];
    if (!cached.empty()) {
        const vk::DescriptorSet set = cached.back();
        cached.pop_back();
        return set;
    }
    std::array<vk::DescriptorSet, BatchSize> sets;
    vk::Result result = AllocateBatch(layout, sets);
    if (result == vk::Result::eErrorOutOfPoolMemory || result == vk::Result::eErrorFragmentedPool) {
        // Sets from this pool may be used by the commands being recorded now, hence the current
        // tick. Pools retire in tick order, so looking at the front alone tells whether one can be
        // reset.
        retired_pools.emplace_back(current_pool, semaphore->CurrentTick());
        ++counters.pools_retired;
        if (retired_pools.front().second > semaphore->KnownTick()) {
            CreateDescriptorPool();
        } else {
            current_pool = retired_pools.front().first;
            retired_pools.pop_front();
            // The bindings drop this call's result; the driver may still fail it.
            const auto reset = static_cast<vk::Result>(
                VULKAN_HPP_DEFAULT_DISPATCHER.vkResetDescriptorPool(device, current_pool, 0));
            ASSERT_MSG(reset == vk::Result::eSuccess,
                       "Unexpected error resetting descriptor pool: {}", ResultName(reset));
            sets_in_current_pool = 0;
            ++counters.pools_reset;
        }
        result = AllocateBatch(layout, sets);
        ASSERT_MSG(result == vk::Result::eSuccess,
                   "Unexpected error during descriptor set allocation {}", ResultName(result));
        // Cached sets of every layout came from the pool just retired and die with its reset.
        // Clearing also invalidates `cached`, so the entry is looked up again below.
        set_cache.clear();
    } else {
        ASSERT_MSG(result == vk::Result::eSuccess,
                   "Unexpected error during descriptor set allocation: {}", ResultName(result));
    }
    auto& entry = set_cache[static_cast<VkDescriptorSetLayout>(layout)];
    // Of the 32 new sets, 31 stay cached for later calls and the last is returned.
    entry.assign(sets.begin(), sets.end() - 1);
    return sets.back();
}

} // namespace Vulkan
