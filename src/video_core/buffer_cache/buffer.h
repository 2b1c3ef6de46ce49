// GPU buffer objects: one Vulkan buffer with its memory, placed by a memory
// type, mapped for its whole life when the memory is host-visible; and the
// stream buffer, a ring of short-lived data recycled by scheduler tick.
//
// A stream buffer writer maps space, fills it and commits; space the GPU
// fills is reserved. Before the ring first wraps nothing waits; afterwards a
// map or reserve waits (or, when not allowed to, fails) until the GPU has
// passed the ticks that last used the space it needs. One thread at a time
// uses a stream buffer; its owner serialises access.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "video_core/vulkan/common.h"
#include "video_core/vulkan/memory.h"

namespace Vulkan {
class Instance;
class Scheduler;
enum class StreamMemory : u8;
} // namespace Vulkan

namespace VideoCore {

// "DeviceLocal", "HostUncached", "HostCached", "Stream", "Sparse"; "Invalid"
// for any other value.
std::string_view BufferTypeName(MemoryType type);

// The allocator's memory type for a buffer of the type: Stream memory
// where the device's options place it (InstanceOptions::stream_memory).
MemoryType AllocatorMemoryType(MemoryType type, Vulkan::StreamMemory placement);

class Buffer {
  public:
    // Empty name: "Buffer {guest address:#x}:{size:#x}". Sparse buffers get
    // no memory of their own and need the device's sparse binding.
    Buffer(const Vulkan::Instance& instance, u64 cpu_addr, u64 size_bytes, MemoryType type,
           std::string_view name = {});
    // For sizes that come from the guest (not sparse): null, with nothing
    // made, when device memory cannot hold the buffer.
    static std::unique_ptr<Buffer> TryMake(const Vulkan::Instance& instance, u64 cpu_addr,
                                           u64 size_bytes, MemoryType type,
                                           std::string_view name = {});
    // Over a buffer the caller created and bound to memory it keeps (the
    // buffer cache's arenas, its page table, views of staging memory); with
    // `owns` the handle is destroyed with this object. Only coherent memory
    // may be given as mapped. `texel_views`: the handle was made with
    // uniform texel-buffer usage.
    Buffer(const Vulkan::Instance& instance, u64 cpu_addr, u64 size_bytes, MemoryType type,
           vk::Buffer handle, u64 device_address, std::span<u8> mapped, std::string_view name,
           bool owns = true, bool texel_views = false);
    ~Buffer();

    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&&) noexcept;
    Buffer& operator=(Buffer&&) noexcept;

    vk::Buffer Handle() const { return sparse_buffer ? sparse_buffer : buffer.Handle(); }
    u64 CpuAddr() const { return cpu_addr; }
    u64 SizeBytes() const { return size_bytes; }
    // The whole buffer when the memory is host-visible, else empty.
    std::span<u8> Mapped() const { return mapped; }
    bool IsCoherent() const { return coherent; }
    MemoryType GetMemoryType() const { return memory_type; }
    // 0 unless the buffer was made with a device address.
    u64 DeviceAddress() const { return device_address; }
    // Whether uniform texel-buffer views may be made over the buffer.
    bool TakesTexelViews() const { return texel_views; }

    // Make host writes visible to the GPU, and GPU writes visible to the
    // host; nothing to do unless the buffer is mapped and not coherent.
    void Flush(u64 offset, u64 size);
    // Const: it only makes device writes visible to the mapping.
    void Invalidate(u64 offset, u64 size) const;

  protected:
    // may_fail: a refused allocation leaves the buffer without a handle.
    Buffer(const Vulkan::Instance& instance, u64 cpu_addr, u64 size_bytes, MemoryType type,
           std::string_view name, bool may_fail);
    void SetName(std::string_view name);

    const Vulkan::Instance* instance;
    u64 cpu_addr = 0;
    u64 size_bytes = 0;
    std::span<u8> mapped;
    bool coherent = false;
    MemoryType memory_type = MemoryType::DeviceLocal;
    UniqueBuffer buffer;
    // A buffer without memory of the allocator's: sparse, or taken over.
    vk::Buffer sparse_buffer;
    bool owns_handle = true;
    u64 device_address = 0;
    bool texel_views = false;
};

class StreamBuffer : public Buffer {
  public:
    static constexpr u64 WatchGrowth = 256;

    struct Watch {
        u64 tick = 0;
        u64 upper_bound = 0;
    };

    StreamBuffer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, MemoryType type,
                 u64 size);

    // Space for a write: (pointer, offset), the pointer null when the buffer
    // is not mapped; (null, 0) on failure.
    std::pair<u8*, u64> Map(u64 size, u64 alignment = 0, bool allow_wait = true);
    // Publishes the space of the last map.
    void Commit();
    // Space the GPU will fill, already committed; empty on failure.
    std::optional<u64> Reserve(u64 size, u64 alignment = 0, bool allow_wait = true);
    // Map with waiting, copy, commit; ends the process when nothing can be
    // mapped (an unmapped buffer, more than its size).
    u64 Copy(const void* data, u64 size, u64 alignment = 0);

    bool PrepareMap(u64 size, u64 alignment, bool allow_wait);
    bool WaitPendingOperations(u64 upper_bound, bool allow_wait);
    void AdvanceAndWatch();

    u64 WriteOffset() const { return write_offset; }
    u64 LastTick() const { return last_tick; }
    std::span<const Watch> LiveWatches() const { return {live_watches.data(), live_count}; }
    std::optional<u64> WrapMark() const { return wrap_mark; }

  private:
    static void ReserveWatches(std::vector<Watch>& watches, u64 count);

    Vulkan::Scheduler& scheduler;
    u64 atom_size;
    u64 write_offset = 0;
    u64 mapped_size = 0;
    u64 last_tick = 0;
    std::vector<Watch> live_watches;
    u64 live_count = 0;
    std::optional<u64> wrap_mark;
    std::vector<Watch> retired_watches;
    u64 retire_cursor = 0;
    u64 retired_bound = 0;
};

} // namespace VideoCore
