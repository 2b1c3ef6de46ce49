// The GPU-side fault buffer: one bit per arena block of the guest space,
// which shaders set for a block they met while it was not resident. A parse
// turns the set bits into block addresses on the GPU, clears them, and once
// the GPU has finished hands the ranges to a callback (the buffer cache makes
// them resident and current).
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/range_set.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

class FaultManager {
  public:
    static constexpr u64 SlotBytes = 8192;
    static constexpr u32 SlotCount = 8;
    // Entries a slot holds after its count.
    static constexpr u32 MaxPageFaults = 1024;

    // obtain(address, size) runs for each merged range of faulted blocks, in
    // the deferred operation of the parse.
    using Obtain = std::function<void(u64 address, u64 size)>;

    FaultManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, Obtain obtain,
                 u32 block_shift, u64 n_blocks);
    ~FaultManager();

    FaultManager(const FaultManager&) = delete;
    FaultManager& operator=(const FaultManager&) = delete;

    // Records the parse into the render scheduler and defers its result. Not
    // on the scheduler's recorder or submit thread: it may wait for the GPU.
    void ProcessFaultBuffer();

    Buffer& GetFaultBuffer() { return fault_buffer; }

  private:
    void ParseResult(u32 slot);

    Vulkan::Scheduler& scheduler;
    Obtain obtain;
    RangeSet fault_ranges;
    const u64 block_size;
    const u64 n_blocks;
    const u64 fault_buffer_size;
    Buffer fault_buffer;
    Buffer download_buffer;
    std::array<u64, SlotCount> slot_ticks{};
    vk::UniqueDescriptorSetLayout descriptor_set_layout;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniquePipeline pipeline;
    u32 next_slot = 0;
};

} // namespace VideoCore
