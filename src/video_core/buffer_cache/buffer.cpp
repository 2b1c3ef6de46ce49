/*
 * Builds GPU buffers and recycles the space of a ring of short-lived data. A buffer's handle sits
 * in one of two places: the allocator's object, or sparse_buffer for sparse and taken-over
 * handles, and moves, destruction and naming depend on which one is set. The ring is driven by
 * PrepareMap, which aligns, wraps and waits, followed by AdvanceAndWatch, which moves the write
 * position and notes the tick that uses the space. After a wrap the noted ticks become the list
 * that later requests wait on, so each mapping needs its commit before the next one.
 */
#include "video_core/buffer_cache/buffer.h"

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>

#include "common/assert.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/scheduler.h"

namespace VideoCore {

namespace {

// Transfers, uniform and storage reads, index, vertex and indirect fetches,
// and uniform texel views: the detiler reads a tiled source through them,
// which the device does far cheaper than storage-buffer loads.
constexpr vk::BufferUsageFlags BufferUsage =
    vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst |
    vk::BufferUsageFlagBits::eUniformBuffer | vk::BufferUsageFlagBits::eStorageBuffer |
    vk::BufferUsageFlagBits::eIndexBuffer | vk::BufferUsageFlagBits::eVertexBuffer |
    vk::BufferUsageFlagBits::eIndirectBuffer | vk::BufferUsageFlagBits::eUniformTexelBuffer;

// Divides rather than masks, because the alignment can be an lcm that is not a power of two. The
// alignment must not be zero. Example: 100 with alignment 64 gives 163 / 64 = 2, so 128.
u64 RoundUp(u64 value, u64 alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace

std::string_view BufferTypeName(MemoryType type) {
    switch (type) {
    case MemoryType::DeviceLocal:
        return "DeviceLocal";
    case MemoryType::HostUncached:
        return "HostUncached";
    case MemoryType::HostCached:
        return "HostCached";
    case MemoryType::Stream:
        return "Stream";
    case MemoryType::Sparse:
        return "Sparse";
    }
    return "Invalid";
}

// Only Stream is translated; other types, Sparse included, pass through. A HostCached placement
// leaves the switch and shares the final return with values the switch does not list.
MemoryType AllocatorMemoryType(MemoryType type, Vulkan::StreamMemory placement) {
    if (type != MemoryType::Stream) {
        return type;
    }
    switch (placement) {
    case Vulkan::StreamMemory::DeviceLocal:
        return MemoryType::Stream; // host-visible, device-local preferred
    case Vulkan::StreamMemory::HostUncached:
        return MemoryType::HostUncached;
    case Vulkan::StreamMemory::HostCached:
        break;
    }
    return MemoryType::HostCached;
}

Buffer::Buffer(const Vulkan::Instance& instance_, u64 cpu_addr_, u64 size_bytes_, MemoryType type,
               std::string_view name)
    : Buffer{instance_, cpu_addr_, size_bytes_, type, name, false} {}

std::unique_ptr<Buffer> Buffer::TryMake(const Vulkan::Instance& instance, u64 cpu_addr,
                                        u64 size_bytes, MemoryType type, std::string_view name) {
    // The sparse path of the constructor asserts and checks its own creation without looking at
    // may_fail, so it cannot report a refusal and is turned away here.
    if (type == MemoryType::Sparse) {
        return {};
    }
    // make_unique cannot reach the protected constructor, hence the plain new, owned at once by
    // the pointer.
    std::unique_ptr<Buffer> made{new Buffer(instance, cpu_addr, size_bytes, type, name, true)};
    if (!made->Handle()) {
        return {};
    }
    return made;
}

Buffer::Buffer(const Vulkan::Instance& instance_, u64 cpu_addr_, u64 size_bytes_, MemoryType type,
               std::string_view name, bool may_fail)
    : instance{&instance_}, cpu_addr{cpu_addr_}, size_bytes{size_bytes_}, memory_type{type},
      buffer{instance_.GetDevice(), instance_.GetAllocator()}, texel_views{true} {
    vk::BufferCreateInfo info{{}, size_bytes, BufferUsage, vk::SharingMode::eExclusive};
    // A missing side queue family is negative and turns into a huge u32 here, so the second entry
    // counts only after the sign test below.
    const u32 families[2] = {instance_.GetQueueFamilyIndex(),
                             static_cast<u32>(instance_.GetSideQueueFamilyIndex())};
    const Vulkan::InstanceOptions& options = instance_.Options();
    // Vulkan wants distinct families for concurrent sharing, so one family used by both queues
    // stays exclusive.
    if (options.side_queue_concurrent && instance_.GetSideQueueFamilyIndex() >= 0 &&
        families[1] != families[0]) {
        info.sharingMode = vk::SharingMode::eConcurrent;
        info.queueFamilyIndexCount = 2;
        // info keeps a pointer to the local array, which therefore has to live until the buffer is
        // created below.
        info.pQueueFamilyIndices = families;
    }
    if (type == MemoryType::Sparse) {
        // The buffer cache binds the pages; without sparse binding there is
        // no buffer to make.
        const auto& features = instance_.GetFeatures();
        ASSERT_MSG(features.sparseBinding && features.sparseResidencyBuffer, "vk::Result={}",
                   Vulkan::ResultName(vk::Result::eErrorFeatureNotPresent));
        info.flags =
            vk::BufferCreateFlagBits::eSparseBinding | vk::BufferCreateFlagBits::eSparseResidency;
        // The allocator's object stays empty on this path; Handle() prefers sparse_buffer, and the
        // destructor destroys it.
        sparse_buffer = Vulkan::Check(instance_.GetDevice().createBuffer(info));
    } else {
        const MemoryType placed = AllocatorMemoryType(type, options.stream_memory);
        if (!may_fail) {
            buffer.Create(info, placed);
        } else if (buffer.TryCreate(info, placed) != vk::Result::eSuccess) {
            // Returning before SetName matters, as there is no handle to name. TryMake recognises
            // the failure by the null handle.
            size_bytes = 0;
            return;
        }
        const Vulkan::AllocationInfo allocation =
            instance_.GetAllocator()->GetInfo(buffer.GetAllocation());
        if (allocation.mapped != nullptr) {
            mapped = {static_cast<u8*>(allocation.mapped), static_cast<std::size_t>(size_bytes)};
        }
        coherent = allocation.coherent;
    }
    SetName(name);
}

// Marking the buffer coherent makes Flush and Invalidate return early, which they must, as the
// allocator's object holds no allocation here.
Buffer::Buffer(const Vulkan::Instance& instance_, u64 cpu_addr_, u64 size_bytes_, MemoryType type,
               vk::Buffer handle, u64 device_address_, std::span<u8> mapped_, std::string_view name,
               bool owns, bool texel)
    : instance{&instance_}, cpu_addr{cpu_addr_}, size_bytes{size_bytes_}, mapped{mapped_},
      coherent{true}, memory_type{type}, buffer{instance_.GetDevice(), instance_.GetAllocator()},
      sparse_buffer{handle}, owns_handle{owns}, device_address{device_address_}, texel_views{
                                                                                     texel} {
    // A handle that belongs to someone else keeps whatever name it has.
    if (owns) {
        SetName(name);
    }
}

// Destroys just the handle held in sparse_buffer; memory bound to it stays with whoever bound it.
// An allocator buffer is left to its own member.
Buffer::~Buffer() {
    if (sparse_buffer && owns_handle) {
        instance->GetDevice().destroyBuffer(sparse_buffer);
    }
}

// The source loses its mapping, sparse handle and device address, so its destructor finds nothing
// to destroy. Its address and size stay readable but no longer describe a live buffer.
Buffer::Buffer(Buffer&& other) noexcept
    : instance{other.instance}, cpu_addr{other.cpu_addr}, size_bytes{other.size_bytes},
      mapped{std::exchange(other.mapped, {})}, coherent{other.coherent},
      memory_type{other.memory_type}, buffer{std::move(other.buffer)},
      sparse_buffer{std::exchange(other.sparse_buffer, {})}, owns_handle{other.owns_handle},
      device_address{std::exchange(other.device_address, 0)}, texel_views{other.texel_views} {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        // The old handle has to go first, while instance still names the device it was made on and
        // owns_handle still speaks for it.
        if (sparse_buffer && owns_handle) {
            instance->GetDevice().destroyBuffer(sparse_buffer);
        }
        instance = other.instance;
        cpu_addr = other.cpu_addr;
        size_bytes = other.size_bytes;
        mapped = std::exchange(other.mapped, {});
        coherent = other.coherent;
        memory_type = other.memory_type;
        buffer = std::move(other.buffer);
        sparse_buffer = std::exchange(other.sparse_buffer, {});
        owns_handle = other.owns_handle;
        device_address = std::exchange(other.device_address, 0);
        texel_views = other.texel_views;
    }
    return *this;
}

void Buffer::SetName(std::string_view name) {
    if (name.empty()) {
        Vulkan::SetObjectName(instance->GetDevice(), Handle(), "Buffer {:#x}:{:#x}", cpu_addr,
                              size_bytes);
    } else {
        Vulkan::SetObjectName(instance->GetDevice(), Handle(), "{}", name);
    }
}

void Buffer::Flush(u64 offset, u64 size) {
    if (mapped.empty() || coherent) {
        return;
    }
    Vulkan::Check(instance->GetAllocator()->Flush(buffer.GetAllocation(), offset, size));
}

void Buffer::Invalidate(u64 offset, u64 size) const {
    if (mapped.empty() || coherent) {
        return;
    }
    Vulkan::Check(instance->GetAllocator()->Invalidate(buffer.GetAllocation(), offset, size));
}

StreamBuffer::StreamBuffer(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                           MemoryType type, u64 size)
    : Buffer{instance_, 0, size, type}, scheduler{scheduler_},
      atom_size{std::max<u64>(instance_.GetProperties().limits.nonCoherentAtomSize, 1)} {
    ReserveWatches(live_watches, WatchGrowth);
    ReserveWatches(retired_watches, WatchGrowth);
    Vulkan::SetObjectName(instance_.GetDevice(), Handle(), "StreamBuffer({}):{:#x}",
                          BufferTypeName(type), size);
}

// Resizes instead of reserving, so that entries can be written by index; how many are in use is
// counted apart, in live_count.
void StreamBuffer::ReserveWatches(std::vector<Watch>& watches, u64 count) {
    watches.resize(watches.size() + count);
}

// Finds room at the write position, wrapping to the start if the end is too near, and waits until
// the GPU is done with it. Nothing is consumed yet: the position passes the space only in
// AdvanceAndWatch.
bool StreamBuffer::PrepareMap(u64 size, u64 alignment, bool allow_wait) {
    // Flushes of non-coherent memory work in whole atoms, so both ends of the space must fall on
    // atom borders. With an atom of 64, a size of 100 and alignment 48 become 128 and 192.
    if (!mapped.empty() && !coherent) {
        size = RoundUp(size, atom_size);
        alignment = alignment == 0 ? atom_size : std::lcm(alignment, atom_size);
    }
    if (size > size_bytes) {
        return false;
    }
    if (alignment != 0) {
        write_offset = RoundUp(write_offset, alignment);
    }
    // In a ring of 1000 bytes, a request for 200 at position 900 starts again at 0. The watches of
    // the finished round become the ones to wait on, and wrap_mark says how many of them are
    // valid. Swapping the vectors reuses their storage.
    if (write_offset + size > size_bytes) {
        wrap_mark = live_count;
        live_count = 0;
        write_offset = 0;
        std::swap(live_watches, retired_watches);
        retire_cursor = 0;
        retired_bound = 0;
    }
    if (!WaitPendingOperations(write_offset + size, allow_wait)) {
        return false;
    }
    mapped_size = size;
    return true;
}

// Walks the retired watches in order until the freed part reaches upper_bound. With watches (tick
// 5, bound 300) and (tick 7, bound 800), a request up to 400 waits for both ticks, and later ones
// up to 800 return at once.
bool StreamBuffer::WaitPendingOperations(u64 upper_bound, bool allow_wait) {
    if (!wrap_mark || retired_bound >= upper_bound) {
        return true;
    }
    Vulkan::Semaphore& semaphore = scheduler.GetSemaphore();
    while (retire_cursor < *wrap_mark) {
        const Watch& watch = retired_watches[retire_cursor];
        // The known tick is a cached value, so it is refreshed only when it does not suffice.
        if (semaphore.KnownTick() < watch.tick) {
            semaphore.Refresh();
            if (semaphore.KnownTick() < watch.tick && !allow_wait) {
                // The cursor has not moved, so a later attempt resumes at this same watch.
                return false;
            }
        }
        scheduler.Wait(watch.tick);
        retired_bound = watch.upper_bound;
        ++retire_cursor;
        if (retired_bound >= upper_bound) {
            break;
        }
    }
    return true;
}

std::pair<u8*, u64> StreamBuffer::Map(u64 size, u64 alignment, bool allow_wait) {
    if (!PrepareMap(size, alignment, allow_wait)) {
        return {nullptr, 0};
    }
    return {mapped.empty() ? nullptr : mapped.data() + write_offset, write_offset};
}

void StreamBuffer::Commit() {
    // Host writes become visible to the GPU by a flush, whatever the memory.
    Flush(write_offset, mapped_size);
    AdvanceAndWatch();
}

void StreamBuffer::AdvanceAndWatch() {
    write_offset += mapped_size;
    last_tick = scheduler.CurrentTick();
    // Commits within one tick share a watch: three of them in tick 9 that end at 100, 200 and 300
    // leave the single watch (9, 300).
    if (live_count > 0 && live_watches[live_count - 1].tick == last_tick) {
        live_watches[live_count - 1].upper_bound = write_offset;
        return;
    }
    if (live_count + 1 >= live_watches.size()) {
        ReserveWatches(live_watches, WatchGrowth);
    }
    live_watches[live_count++] = Watch{last_tick, write_offset};
}

std::optional<u64> StreamBuffer::Reserve(u64 size, u64 alignment, bool allow_wait) {
    if (!PrepareMap(size, alignment, allow_wait)) {
        return std::nullopt;
    }
    // Taken before the advance, which moves write_offset to the end of the reserved space.
    const u64 offset = write_offset;
    AdvanceAndWatch();
    return offset;
}

u64 StreamBuffer::Copy(const void* data, u64 size, u64 alignment) {
    const auto [pointer, offset] = Map(size, alignment, true);
    ASSERT_MSG(pointer != nullptr, "Failed to copy {:#x} bytes", size);
    std::memcpy(pointer, data, size);
    Commit();
    return offset;
}

} // namespace VideoCore
