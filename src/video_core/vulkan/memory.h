// The device-memory allocator every buffer and image of the back end comes
// from. Small resources share large blocks of one memory type; large ones get
// memory of their own. Host-visible memory stays mapped for its whole life.
//
// Every heap has a limit on what the allocator takes from it (HeapLimit); an
// allocation past it fails with out-of-device-memory before the driver is
// asked.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace VideoCore {

enum class MemoryType : u32 {
    DeviceLocal = 0,
    HostUncached = 1, // uploads: written by the host, read once by the GPU
    HostCached = 2,   // readbacks: written by the GPU, read by the host
    Stream = 3,       // written by the host every frame, read by the GPU
    Sparse = 4,       // page memory behind sparse resources
};

} // namespace VideoCore

namespace Vulkan {

struct AllocationRecord;
using Allocation = AllocationRecord*;

struct AllocationInfo {
    vk::DeviceMemory memory;
    vk::DeviceSize offset = 0;
    vk::DeviceSize size = 0;
    void* mapped = nullptr; // null unless the memory is host-visible
    u32 memory_type = 0;
    bool dedicated = false;
    bool coherent = true;
};

struct HeapStatistics {
    u64 limit = 0;
    u64 used_bytes = 0; // device memory taken from the driver
    u64 block_count = 0;
    u64 dedicated_count = 0;
    u64 allocation_count = 0; // live allocations, dedicated ones included
    u64 allocation_bytes = 0;
};

// The heap size, or the driver's budget for the heap when it reports a
// smaller non-zero one, less one eighth of it and at most 1 GiB.
u64 HeapLimit(u64 heap_size, std::optional<u64> driver_budget);

class MemoryAllocator {
  public:
    static constexpr vk::DeviceSize BlockSize = 64ULL << 20;
    static constexpr vk::DeviceSize DedicatedThreshold = 16ULL << 20;

    // device_address: the device has buffer device addresses enabled; every
    // allocation can then back a buffer whose address shaders take.
    // heap_budgets: the driver's budget per heap, empty without one.
    MemoryAllocator(vk::Device device, const vk::PhysicalDeviceMemoryProperties& properties,
                    vk::DeviceSize non_coherent_atom_size, bool device_address = false,
                    std::span<const u64> heap_budgets = {});
    ~MemoryAllocator();

    MemoryAllocator(const MemoryAllocator&) = delete;
    MemoryAllocator& operator=(const MemoryAllocator&) = delete;

    // linear: a buffer or a linearly tiled image. The two kinds never share a
    // block, so no granularity padding is needed between them.
    // guest: the size comes from the guest; such an allocation leaves an
    // eighth of the heap limit to the back end's own resources, whose
    // refusal ends the process.
    vk::Result Allocate(const vk::MemoryRequirements& requirements, VideoCore::MemoryType type,
                        bool linear, bool prefer_dedicated, Allocation* allocation,
                        bool guest = false);
    // Null is ignored; an allocation freed twice ends the process.
    void Free(Allocation allocation);

    // Create the resource, allocate and bind its memory; nothing is left
    // behind on failure.
    vk::Result CreateBuffer(const vk::BufferCreateInfo& info, VideoCore::MemoryType type,
                            vk::Buffer* buffer, Allocation* allocation, bool guest = false);
    vk::Result CreateImage(const vk::ImageCreateInfo& info, VideoCore::MemoryType type,
                           vk::Image* image, Allocation* allocation, bool guest = false);
    void DestroyBuffer(vk::Buffer buffer, Allocation allocation);
    void DestroyImage(vk::Image image, Allocation allocation);

    AllocationInfo GetInfo(Allocation allocation) const;

    // Make host writes visible to the device, and device writes visible to
    // the host, for non-coherent memory; nothing to do for coherent memory.
    vk::Result Flush(Allocation allocation, vk::DeviceSize offset, vk::DeviceSize size);
    vk::Result Invalidate(Allocation allocation, vk::DeviceSize offset, vk::DeviceSize size);

    std::optional<u32> FindMemoryType(u32 type_bits, VideoCore::MemoryType type) const;

    void SetHeapLimit(u32 heap, u64 limit);
    std::vector<HeapStatistics> GetStatistics() const;

    vk::Device GetDevice() const { return device; }

    struct Block;

  private:
    struct Pool;

    vk::Result AllocateLocked(const vk::MemoryRequirements& requirements, u32 memory_type,
                              bool linear, bool dedicated, Allocation* allocation, bool guest);
    vk::Result AllocateDeviceMemory(u32 memory_type, vk::DeviceSize size, vk::DeviceMemory* memory,
                                    void** mapped, bool guest);
    void FreeDeviceMemory(u32 memory_type, vk::DeviceMemory memory, vk::DeviceSize size);
    vk::MappedMemoryRange MakeRange(const AllocationRecord& record, vk::DeviceSize offset,
                                    vk::DeviceSize size) const;

    vk::Device device;
    vk::PhysicalDeviceMemoryProperties properties;
    vk::DeviceSize atom_size;
    bool device_address;
    mutable std::mutex mutex;
    std::unordered_set<const AllocationRecord*> live;
    std::vector<HeapStatistics> heaps;
    std::map<std::pair<u32, bool>, std::unique_ptr<Pool>> pools;
};

} // namespace Vulkan

namespace VideoCore {

// Owns one buffer with its memory.
class UniqueBuffer {
  public:
    UniqueBuffer(vk::Device device, Vulkan::MemoryAllocator* allocator);
    ~UniqueBuffer();
    UniqueBuffer(UniqueBuffer&& other) noexcept;
    UniqueBuffer& operator=(UniqueBuffer&& other) noexcept;

    // The object must be empty; ends the process when nothing can be
    // allocated.
    void Create(const vk::BufferCreateInfo& info, MemoryType type);
    // The same for sizes that come from the guest: the result of a refusal,
    // the object left empty. The allocator keeps a reserve from these.
    vk::Result TryCreate(const vk::BufferCreateInfo& info, MemoryType type);
    void Destroy();

    vk::Buffer Handle() const { return buffer; }
    void* Mapped() const;
    vk::DeviceSize Size() const { return size; }
    Vulkan::Allocation GetAllocation() const { return allocation; }

  private:
    vk::Device device;
    Vulkan::MemoryAllocator* allocator;
    Vulkan::Allocation allocation = nullptr;
    vk::Buffer buffer;
    vk::DeviceSize size = 0;
};

// Owns one image with its memory, preferring device-local memory.
class UniqueImage {
  public:
    UniqueImage(vk::Device device, Vulkan::MemoryAllocator* allocator);
    ~UniqueImage();
    UniqueImage(UniqueImage&& other) noexcept;
    UniqueImage& operator=(UniqueImage&& other) noexcept;

    // The object must be empty; ends the process when nothing can be
    // allocated.
    void Create(const vk::ImageCreateInfo& info);
    // The same for sizes that come from the guest: the result of a refusal,
    // the object left empty. The allocator keeps a reserve from these.
    vk::Result TryCreate(const vk::ImageCreateInfo& info);
    void Destroy();

    vk::Image Handle() const { return image; }
    const vk::ImageCreateInfo& CreateInfo() const { return image_ci; }

  private:
    vk::Device device;
    Vulkan::MemoryAllocator* allocator;
    Vulkan::Allocation allocation = nullptr;
    vk::Image image;
    vk::ImageCreateInfo image_ci;
};

} // namespace VideoCore
