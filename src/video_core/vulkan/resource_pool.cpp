#include "video_core/vulkan/resource_pool.h"

#include "common/assert.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/semaphore.h"

namespace Vulkan {

ResourcePool::ResourcePool(Semaphore* semaphore_, u64 growth_)
    : semaphore{semaphore_}, growth{growth_} {}

u64 ResourcePool::CommitResource() {
    u64 gpu = semaphore->KnownTick();
    auto search = [&](u64 begin, u64 end) -> std::optional<u64> {
        for (u64 i = begin; i < end; ++i) {
            if (ticks[i] <= gpu) {
                return i;
            }
        }
        return std::nullopt;
    };
    std::optional<u64> found = search(next_index, ticks.size());
    if (!found) {
        semaphore->Refresh();
        gpu = semaphore->KnownTick();
        found = search(next_index, ticks.size());
        if (!found) {
            found = search(0, next_index);
        }
    }
    const u64 index = found ? *found : ManageOverflow();
    ticks[index] = semaphore->CurrentTick();
    next_index = (index + 1) % ticks.size();
    return index;
}

u64 ResourcePool::ManageOverflow() {
    const u64 old_size = ticks.size();
    ticks.resize(old_size + growth, 0);
    Allocate(old_size, old_size + growth);
    return old_size;
}

CommandPool::CommandPool(const Instance& instance_, Semaphore* semaphore_)
    : ResourcePool{semaphore_, 4}, instance{instance_} {
    const vk::CommandPoolCreateInfo info{vk::CommandPoolCreateFlagBits::eTransient |
                                             vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                         instance.GetQueueFamilyIndex()};
    const auto [result, handle] = instance.GetDevice().createCommandPool(info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create command pool: {}",
               ResultName(result));
    pool = handle;
    SetObjectName(instance.GetDevice(), pool, "CommandPool");
}

CommandPool::~CommandPool() {
    instance.GetDevice().destroyCommandPool(pool);
}

void CommandPool::Allocate(u64 begin, u64 end) {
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
        set_cache.clear();
    } else {
        ASSERT_MSG(result == vk::Result::eSuccess,
                   "Unexpected error during descriptor set allocation: {}", ResultName(result));
    }
    auto& entry = set_cache[static_cast<VkDescriptorSetLayout>(layout)];
    entry.assign(sets.begin(), sets.end() - 1);
    return sets.back();
}

} // namespace Vulkan
