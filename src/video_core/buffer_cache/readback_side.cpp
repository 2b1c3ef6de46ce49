// Readback copies submitted by themselves: on the side queue when the
// instance has one, else as a separate submission on the graphics queue.
#include <chrono>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/readback.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/scheduler.h"

namespace VideoCore {

void RegisterLabelCache(BufferCache* cache, bool on);

namespace {

// Submits one command buffer that waits on the timeline semaphore and signals no semaphore itself,
// so its end is seen through the fence alone.
class InstanceSideQueue final : public SideQueue {
  public:
    explicit InstanceSideQueue(const Vulkan::Instance& instance_) : instance{instance_} {}
    u32 FamilyIndex() const override {
        return static_cast<u32>(instance.GetSideQueueFamilyIndex());
    }
    vk::Result Submit(vk::CommandBuffer cmdbuf, vk::Fence fence, vk::Semaphore timeline,
                      u64 value) override {
        const vk::PipelineStageFlags stage = vk::PipelineStageFlagBits::eAllCommands;
        const vk::TimelineSemaphoreSubmitInfo ticks{1, &value, 0, nullptr};
        // The wait covers all stages, so no command in the buffer starts before the timeline
        // reaches value. The structs point at locals and parameters, which live until submit
        // returns.
        const vk::SubmitInfo submit{1, &timeline, &stage, 1, &cmdbuf, 0, nullptr, &ticks};
        // A device idle wait touches this queue too: it takes the submit
        // mutex, so the side queue does as well (after the readbacks' own
        // mutex, which its callers hold; never the other way round).
        std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
        return instance.GetSideQueue().submit(1, &submit, fence);
    }
    void WaitIdle() override {
        // Vulkan wants access to a queue externally synchronised for an idle wait just as for a
        // submit.
        std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
        (void)instance.GetSideQueue().waitIdle();
    }

  private:
    // Only a reference is held, so the instance has to outlive this queue.
    const Vulkan::Instance& instance;
};

// Records cmdbuf anew with copies from several sources into one staging buffer; the regions carry
// the offsets on both sides. The buffer must not be pending on the GPU, and its pool must allow
// the reset of single buffers, as those from CreatePool do.
void RecordSideCopies(
    vk::CommandBuffer cmdbuf, vk::Buffer staging, bool wait_writes,
    std::span<const std::pair<const Buffer*, std::span<const vk::BufferCopy>>> copies) {
    Vulkan::Check(cmdbuf.reset());
    Vulkan::Check(cmdbuf.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}));
    // Needed when the submission waits on no semaphore: the barrier orders the copies after
    // earlier writes on the same queue and makes these visible to them. On the side queue the
    // timeline wait does this, so callers there pass false.
    if (wait_writes) {
        const vk::MemoryBarrier2 before{
            vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
            vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, before, {}, {}});
    }
    for (const auto& [source, list] : copies) {
        cmdbuf.copyBuffer(source->Handle(), staging, list);
    }
    // A signalled fence alone does not make the copied bytes visible to the CPU; this barrier to
    // the host stage does.
    const vk::MemoryBarrier2 after{
        vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite,
        vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, after, {}, {}});
    Vulkan::Check(cmdbuf.end());
}

// family has to be that of the queue the buffers are later submitted to, which is why the side
// queue and the fallback have a pool each. what only completes the failure message.
vk::CommandPool CreatePool(vk::Device device, u32 family, const char* what) {
    const vk::CommandPoolCreateInfo info{vk::CommandPoolCreateFlagBits::eTransient |
                                             vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                         family};
    auto [result, pool] = device.createCommandPool(info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to {}: vk::Result={}", what,
               vk::to_string(result));
    return pool;
}

vk::CommandBuffer AllocateBuffer(vk::Device device, vk::CommandPool pool, const char* what) {
    vk::CommandBuffer cmdbuf;
    const vk::CommandBufferAllocateInfo info{pool, vk::CommandBufferLevel::ePrimary, 1};
    const vk::Result result = device.allocateCommandBuffers(&info, &cmdbuf);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to {}: vk::Result={}", what,
               vk::to_string(result));
    return cmdbuf;
}

vk::Fence MakeFence(vk::Device device, const char* what) {
    auto [result, fence] = device.createFence({});
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to {}: vk::Result={}", what,
               vk::to_string(result));
    return fence;
}

u64 ElapsedNs(std::chrono::steady_clock::time_point start) {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
}

} // namespace

// Pools, command buffers and fences are not made here but on first use, which leaves room for
// SetSideQueue to swap the queue beforehand.
Readbacks::Readbacks(BufferCache& cache_, const ReadbackOptions& options_)
    : cache{cache_}, options{options_}, diag{options_.diag}, adaptive{options_.adaptive_ms} {
    // Without a side queue the pointer stays null: SideQueueCopy then refuses, and SideDownload
    // takes its fallback branch.
    if (cache.instance.GetSideQueueFamilyIndex() >= 0 && cache.instance.GetSideQueue()) {
        side_queue = std::make_unique<InstanceSideQueue>(cache.instance);
    }
    RegisterLabelCache(&cache, true);
}

Readbacks::~Readbacks() {
    // The registration from the constructor goes first, before the objects below are torn down.
    RegisterLabelCache(&cache, false);
    const vk::Device device = cache.instance.GetDevice();
    if (side_pool) {
        // Copies started by SideQueueCopy may still be running, and a fence or pool must not be
        // destroyed while the GPU uses it. A pool exists only where a side queue did, so the
        // pointer is not null here.
        side_queue->WaitIdle();
        for (SideSlot& slot : side_slots) {
            // Slots get their fence on first use, so some may have none. Command buffers need no
            // call of their own, as they go with the pool.
            if (slot.fence) {
                device.destroyFence(slot.fence);
            }
        }
        if (side_download_fence) {
            device.destroyFence(side_download_fence);
        }
        device.destroyCommandPool(side_pool);
    }
    // No idle wait is needed for this pool, since SideDownload waits for the fence before it
    // returns.
    if (fallback_pool) {
        device.destroyFence(fallback_fence);
        device.destroyCommandPool(fallback_pool);
    }
}

void Readbacks::SetSideQueue(std::unique_ptr<SideQueue> queue) {
    std::scoped_lock lock{side_mutex};
    // The pool is bound to the family of the queue it was created for, so its buffers could not go
    // to a queue of another family.
    ASSERT_MSG(!side_pool, "The side queue is replaced before its first use");
    side_queue = std::move(queue);
}

// Starts the copies of a readback on the side queue without waiting for them. A false return means
// that nothing was submitted and the readback has no side slot from this call. On success
// side_slot names the slot whose fence signals the end.
bool Readbacks::SideQueueCopy(
    AsyncReadback& readback,
    std::span<const std::pair<const Buffer*, std::vector<vk::BufferCopy>>> copies) {
    if (!side_queue) {
        return false;
    }
    u64 tick = 0;
    for (const DownloadWindow& w : readback.windows) {
        const u64 last = cache.notes.LastWriteTick(w.address, w.size);
        // The value of all ones gives no tick that could be waited for. Otherwise the latest write
        // over the windows counts, as one submission serves them together.
        if (last == ~u64{0}) {
            return false;
        }
        tick = std::max(tick, last);
    }
    Vulkan::Semaphore& semaphore = cache.scheduler.GetSemaphore();
    const u64 wait_value = tick + options.margin;
    // Refused unless the timeline has already reached the wait value, so the semaphore wait in the
    // submission does not hold up the side queue. The known tick is refreshed only when the cached
    // one is too low.
    if (semaphore.KnownTick() < wait_value) {
        semaphore.Refresh();
        if (semaphore.KnownTick() < wait_value) {
            if (options.arena_log) {
                static std::atomic<u32> refused{0};
                const u32 count = refused.fetch_add(1, std::memory_order_relaxed) + 1;
                if (count < 5 || count % 256 == 0) {
                    std::printf("fh3: side queue copies refused (write not landed): %u\n", count);
                }
            }
            return false;
        }
    }
    const vk::Device device = cache.instance.GetDevice();
    // Guards the slots and also the pool, which Vulkan lets only one thread use at a time,
    // recording included. Submit takes the submit mutex inside this one.
    std::scoped_lock lock{side_mutex};
    if (!side_pool) {
        side_pool = CreatePool(device, side_queue->FamilyIndex(), "create side queue command pool");
    }
    u32 index = 0;
    while (index < SideSlots && side_slots[index].busy) {
        ++index;
    }
    // With each slot busy the copy is refused rather than waiting for one to come free.
    if (index == SideSlots) {
        return false;
    }
    SideSlot& slot = side_slots[index];
    if (!slot.cmdbuf) {
        slot.cmdbuf = AllocateBuffer(device, side_pool, "allocate side queue command buffer");
        slot.fence = MakeFence(device, "create side queue fence");
    }
    std::vector<std::pair<const Buffer*, std::span<const vk::BufferCopy>>> lists;
    for (const auto& [source, list] : copies) {
        // The spans point into the caller's vectors, which have to stay unchanged until recording
        // is done.
        lists.emplace_back(source, list);
    }
    RecordSideCopies(slot.cmdbuf, readback.staging.buffer->Handle(), false, lists);
    const vk::Result result =
        side_queue->Submit(slot.cmdbuf, slot.fence, semaphore.Handle(), wait_value);
    ASSERT_MSG(result != vk::Result::eErrorDeviceLost, "Device lost during side submit");
    // Keeps later calls from resetting the command buffer or reusing the fence while the copy
    // runs.
    slot.busy = true;
    readback.side_slot = static_cast<s32>(index);
    return true;
}

// Performs the copies and blocks until their bytes can be read from staging. Returns false, with
// nothing submitted, when the fast path is off or the write at tick is not finished and may not be
// waited for.
bool Readbacks::SideDownload(std::span<const SideCopies> copies,
                             const Vulkan::StagingBufferRef& staging_ref, u64 tick) {
    // Turning away the value of all ones also keeps tick + 1 below from wrapping to 0.
    if (!options.fast || tick == ~u64{0}) {
        return false;
    }
    Vulkan::Semaphore& semaphore = cache.scheduler.GetSemaphore();
    if (semaphore.KnownTick() <= tick) {
        semaphore.Refresh();
        if (semaphore.KnownTick() <= tick) {
            // The wait is made only for a value below the scheduler's current tick. With tick 7 a
            // current tick of 8 is refused, while at 9 the call waits for 8.
            if (!options.fast_wait || tick + 1 >= cache.scheduler.CurrentTick()) {
                return false;
            }
            // Counted as the wait begins, so that a watcher sees a reader
            // that is blocked on the GPU.
            ++ZarnStats::fh3_rb_side_waits;
            cache.scheduler.Wait(tick + 1);
        }
    }
    // Taken after the wait above, so the time added to the statistics leaves out the wait for the
    // write but includes that for side_mutex.
    const auto start = std::chrono::steady_clock::now();
    const vk::Device device = cache.instance.GetDevice();
    std::vector<std::pair<const Buffer*, std::span<const vk::BufferCopy>>> lists;
    for (const SideCopies& c : copies) {
        lists.emplace_back(c.source, c.copies);
    }
    // Held until the fence has signalled, so one command buffer and one fence per branch are
    // enough. Other users of side_mutex wait that long too.
    std::scoped_lock lock{side_mutex};
    if (options.fast_sideq && side_queue) {
        if (!side_pool) {
            side_pool =
                CreatePool(device, side_queue->FamilyIndex(), "create side queue command pool");
        }
        if (!side_download_cmdbuf) {
            side_download_cmdbuf =
                AllocateBuffer(device, side_pool, "allocate side queue command buffer");
            side_download_fence = MakeFence(device, "create side queue fence");
        }
        RecordSideCopies(side_download_cmdbuf, staging_ref.buffer->Handle(), false, lists);
        const vk::Result result = side_queue->Submit(side_download_cmdbuf, side_download_fence,
                                                     semaphore.Handle(), tick + 1);
        ASSERT_MSG(result != vk::Result::eErrorDeviceLost, "Device lost during side submit");
        Vulkan::Check(device.waitForFences(side_download_fence, VK_TRUE, ~u64{0}));
        // A fence must be unsignalled when it is submitted again.
        device.resetFences(side_download_fence);
    } else {
        if (!fallback_pool) {
            fallback_pool = CreatePool(device, cache.instance.GetQueueFamilyIndex(),
                                       "create readback command pool");
            fallback_cmdbuf =
                AllocateBuffer(device, fallback_pool, "allocate readback command buffer");
            fallback_fence = MakeFence(device, "create readback fence");
        }
        // SubmitSide is given no semaphore value to wait for, hence the barrier against earlier
        // writes.
        RecordSideCopies(fallback_cmdbuf, staging_ref.buffer->Handle(), true, lists);
        cache.scheduler.SubmitSide(fallback_cmdbuf, fallback_fence);
        Vulkan::Check(device.waitForFences(fallback_fence, VK_TRUE, ~u64{0}));
        device.resetFences(fallback_fence);
    }
    ++ZarnStats::fh3_rb_side;
    ZarnStats::fh3_rb_side_ns += ElapsedNs(start);
    return true;
}

} // namespace VideoCore
