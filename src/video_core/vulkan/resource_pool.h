// Vulkan objects that the GPU keeps using after the host is done with them,
// taken back by tick instead of by explicit release.
#pragma once

#include <deque>
#include <span>
#include <vector>

#include <boost/container/static_vector.hpp>
#include <tsl/robin_map.h>

#include "common/types.h"
#include "video_core/vulkan/command_allocator.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {

class Instance;
class Semaphore;

// A ring of tick stamps that grows when no entry is free.
class ResourcePool {
  public:
    ResourcePool(Semaphore* semaphore, u64 growth);
    virtual ~ResourcePool() = default;

    ResourcePool(const ResourcePool&) = delete;
    ResourcePool& operator=(const ResourcePool&) = delete;

  protected:
    // The index of a free resource, stamped with the current tick.
    u64 CommitResource();
    u64 ManageOverflow();
    // Create the resources of indices [begin, end).
    virtual void Allocate(u64 begin, u64 end) = 0;

    std::size_t ResourceCount() const { return ticks.size(); }

  private:
    void Grow();

    Semaphore* semaphore;
    u64 growth;
    u64 next_index = 0;
    std::vector<u64> ticks;
    // Entries never handed out (tick 0).
    u64 fresh = 0;
    // No handed-out entry holds a tick below this. A tick handed out is the
    // current one, which no earlier hand-out exceeds, so the bound stays
    // true until a search that saw every entry raises it.
    u64 oldest = 0;
};

// Command buffers of one scheduler. Beginning one that was handed out
// resets it.
class CommandPool final : public ResourcePool {
  public:
    CommandPool(const Instance& instance, Semaphore* semaphore);
    ~CommandPool() override;

    vk::CommandBuffer Commit();

    std::size_t Size() const { return buffers.size(); }

  protected:
    void Allocate(u64 begin, u64 end) override;

  private:
    const Instance& instance;
    // Before the pool: it frees the recorded commands into it when it goes.
    CommandAllocator allocator;
    vk::CommandPool pool;
    std::vector<vk::CommandBuffer> buffers;
};

// Descriptor sets recycled by pool: an exhausted pool is retired with the
// current tick and reset for reuse once the GPU has passed it.
class DescriptorHeap {
  public:
    static constexpr u32 BatchSize = 32;

    // pool_sizes must outlive the heap.
    DescriptorHeap(const Instance& instance, Semaphore* semaphore,
                   std::span<const vk::DescriptorPoolSize> pool_sizes, u32 sets_per_pool);
    ~DescriptorHeap();

    DescriptorHeap(const DescriptorHeap&) = delete;
    DescriptorHeap& operator=(const DescriptorHeap&) = delete;

    // Valid until the GPU passes the tick at which its pool is retired.
    vk::DescriptorSet Commit(vk::DescriptorSetLayout layout);

    struct Counters {
        u64 pools_created = 0;
        u64 pools_retired = 0;
        u64 pools_reset = 0;
        u64 batch_allocations = 0;
    };
    const Counters& GetCounters() const { return counters; }
    std::size_t RetiredPoolCount() const { return retired_pools.size(); }

  private:
    void CreateDescriptorPool();
    vk::Result AllocateBatch(vk::DescriptorSetLayout layout,
                             std::array<vk::DescriptorSet, BatchSize>& sets);

    vk::Device device;
    Semaphore* semaphore;
    u32 sets_per_pool;
    std::span<const vk::DescriptorPoolSize> pool_sizes;
    vk::DescriptorPool current_pool;
    // Drivers may hand out sets from a pool past its set count (lavapipe
    // never reports exhaustion), so the heap counts them itself: a pool is
    // exhausted once it has given out sets_per_pool sets.
    u32 sets_in_current_pool = 0;
    std::deque<std::pair<vk::DescriptorPool, u64>> retired_pools;
    tsl::robin_map<VkDescriptorSetLayout,
                   boost::container::static_vector<vk::DescriptorSet, BatchSize>>
        set_cache;
    Counters counters;
};

} // namespace Vulkan
