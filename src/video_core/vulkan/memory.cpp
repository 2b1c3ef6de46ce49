/*
 * Hands out device memory for buffers and images and keeps count of what each heap has given. A
 * request picks a memory type, then either gets device memory of its own or a range cut from a
 * block in the pool for that type and tiling kind. The mutex guards pools, heap counters and the
 * set of live records, and the internal steps that change them expect it to be held already. A
 * record pointer serves as the handle from allocation until it is freed. The two owner classes at
 * the end tie a Vulkan handle to its record and release both together, so the allocator must
 * outlive them.
 */
#include "video_core/vulkan/memory.h"

#include <algorithm>

#include "common/assert.h"
#include "video_core/vulkan/platform.h"

namespace Vulkan {

namespace {

// Works by division, so the alignment need not be a power of two but must not be zero: 100 aligned
// to 64 gives 163 / 64 * 64 = 128.
constexpr vk::DeviceSize AlignUp(vk::DeviceSize value, vk::DeviceSize alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

constexpr vk::DeviceSize AlignDown(vk::DeviceSize value, vk::DeviceSize alignment) {
    return value / alignment * alignment;
}

} // namespace

// A 16 GiB heap with no budget gives 15 GiB, since an eighth would be 2 GiB and the cut stops at 1
// GiB. With a budget of 4 GiB the base is 4 GiB and the result 3.5 GiB.
u64 HeapLimit(u64 heap_size, std::optional<u64> driver_budget) {
    // A budget of 0 says nothing usable about the heap.
    const u64 base =
        driver_budget && *driver_budget != 0 ? std::min(heap_size, *driver_budget) : heap_size;
    return base - std::min<u64>(base / 8, 1ULL << 30);
}

// One piece of device memory shared by many allocations. Every byte is either in a free range or
// part of a live allocation's range.
struct MemoryAllocator::Block {
    vk::DeviceMemory memory;
    vk::DeviceSize size = 0;
    void* mapped = nullptr;
    // Sorted by offset so that Free can find both neighbours of a returned range. Free joins
    // touching ranges, which keeps two entries from ever lying directly side by side.
    std::map<vk::DeviceSize, vk::DeviceSize> free_ranges; // offset -> size
    // Number of allocations placed here; the block can go back to the driver only at zero.
    u64 live = 0;
};

// Blocks are held by pointer because records keep the address of their block, which must survive
// the vector growing or losing another element.
struct MemoryAllocator::Pool {
    std::vector<std::unique_ptr<Block>> blocks;
};

// What an Allocation handle points to. AllocateLocked creates it and gives up ownership, and Free
// takes it back and deletes it. Nothing changes it in between, which is why GetInfo and Flush read
// it without the lock.
struct AllocationRecord {
    MemoryAllocator::Block* block = nullptr; // null for dedicated memory
    vk::DeviceMemory memory;
    vk::DeviceSize offset = 0;
    vk::DeviceSize size = 0;       // what the resource asked for
    // Size rounded up to whole atoms where needed. This, not size, must go back to the block or be
    // taken off the heap count.
    vk::DeviceSize range_size = 0; // what was taken from the block
    void* mapped = nullptr;
    u32 memory_type = 0;
    bool linear = false;
    // Also true for memory the host cannot see, so that Flush and Invalidate skip it.
    bool coherent = true;
};

MemoryAllocator::MemoryAllocator(vk::Device device_,
                                 const vk::PhysicalDeviceMemoryProperties& props,
                                 vk::DeviceSize non_coherent_atom_size, bool device_address_,
                                 std::span<const u64> heap_budgets)
    : device{device_}, properties{props}, atom_size{std::max<vk::DeviceSize>(non_coherent_atom_size,
                                                                             1)},
      device_address{device_address_} {
    heaps.resize(properties.memoryHeapCount);
    for (u32 i = 0; i < properties.memoryHeapCount; ++i) {
        // Heaps beyond the end of the span count as having no budget.
        const std::optional<u64> budget =
            i < heap_budgets.size() ? std::optional<u64>{heap_budgets[i]} : std::nullopt;
        heaps[i].limit = HeapLimit(properties.memoryHeaps[i].size, budget);
    }
}

// Releases the pooled blocks only. Dedicated memory goes back through Free, so its owners must
// have released it before this point.
MemoryAllocator::~MemoryAllocator() {
    for (auto& [key, pool] : pools) {
        for (auto& block : pool->blocks) {
            if (block->live != 0) {
                LOG_ERROR(Render_Vulkan, "Memory block of type {} freed with {} live allocations",
                          key.first, block->live);
            }
            device.freeMemory(block->memory);
        }
    }
}

// Filters the types by type_bits and the required flags, then takes the highest score. It reads
// nothing but the fixed properties, so it can run without the lock. The result is empty when no
// type passes the filter.
std::optional<u32> MemoryAllocator::FindMemoryType(u32 type_bits,
                                                   VideoCore::MemoryType type) const {
    using M = vk::MemoryPropertyFlagBits;
    vk::MemoryPropertyFlags required{};
    vk::MemoryPropertyFlags preferred{};
    vk::MemoryPropertyFlags avoided{};
    switch (type) {
    case VideoCore::MemoryType::DeviceLocal:
    case VideoCore::MemoryType::Sparse:
        // Only a preference, so a device without a matching type still gets some allowed memory.
        preferred = M::eDeviceLocal;
        avoided = M::eHostVisible;
        break;
    case VideoCore::MemoryType::HostUncached:
        required = M::eHostVisible;
        // Coherence is not required here, so a caller writing through the mapping still has to
        // call Flush.
        preferred = M::eHostCoherent;
        avoided = M::eHostCached;
        break;
    case VideoCore::MemoryType::HostCached:
        required = M::eHostVisible;
        preferred = M::eHostCached;
        break;
    case VideoCore::MemoryType::Stream:
        required = M::eHostVisible;
        preferred = M::eDeviceLocal | M::eHostCoherent;
        break;
    }
    std::optional<u32> best;
    int best_score = -1;
    for (u32 i = 0; i < properties.memoryTypeCount; ++i) {
        const vk::MemoryPropertyFlags flags = properties.memoryTypes[i].propertyFlags;
        if (!(type_bits & (1u << i)) || (flags & required) != required) {
            continue;
        }
        // For DeviceLocal, a type that is only device-local scores 104, one that is also
        // host-visible 103, and one with neither flag 100. A preferred flag thus outweighs an
        // avoided one.
        int score = 0;
        for (u32 bit = 0; bit < 32; ++bit) {
            const auto mask = static_cast<vk::MemoryPropertyFlags>(1u << bit);
            score += (preferred & mask && flags & mask) ? 4 : 0;
            score -= (avoided & mask && flags & mask) ? 1 : 0;
        }
        // Lifts the score above the starting -1 even when avoided flags have pulled it below zero.
        score += 100;
        // Strictly greater, so among equals the lowest index wins, in line with Vulkan's ordering
        // of memory types.
        if (score > best_score) {
            best_score = score;
            best = i;
        }
    }
    return best;
}

// The one place that takes memory from the driver, for blocks and dedicated allocations alike. The
// mutex must be held. On failure the heap count is unchanged and no memory is kept.
vk::Result MemoryAllocator::AllocateDeviceMemory(u32 memory_type, vk::DeviceSize size,
                                                 vk::DeviceMemory* memory, void** mapped,
                                                 bool guest) {
    const u32 heap = properties.memoryTypes[memory_type].heapIndex;
    HeapStatistics& stats = heaps[heap];
    // With a limit of 8 GiB, guest requests are refused beyond 7 GiB in use while the others may
    // go on to 8.
    const u64 limit = guest ? stats.limit - stats.limit / 8 : stats.limit;
    if (stats.used_bytes + size > limit) {
        return vk::Result::eErrorOutOfDeviceMemory;
    }
    // Blocks are shared by every buffer of a type, so any of them may be one
    // whose address a shader takes.
    const vk::MemoryAllocateFlagsInfo flags_info{vk::MemoryAllocateFlagBits::eDeviceAddress};
    const vk::MemoryAllocateInfo info{size, memory_type, device_address ? &flags_info : nullptr};
    auto [result, new_memory] = device.allocateMemory(info);
    if (result != vk::Result::eSuccess) {
        return result;
    }
    *mapped = nullptr;
    if (properties.memoryTypes[memory_type].propertyFlags &
        vk::MemoryPropertyFlagBits::eHostVisible) {
        // Mapped whole and once, because Vulkan does not allow a memory object to be mapped twice;
        // allocations in a block share this pointer.
        auto [map_result, pointer] = device.mapMemory(new_memory, 0, VK_WHOLE_SIZE);
        if (map_result != vk::Result::eSuccess) {
            device.freeMemory(new_memory);
            return map_result;
        }
        *mapped = pointer;
    }
    // Counted only after both the allocation and the mapping have succeeded, so the error returns
    // above have nothing to undo.
    stats.used_bytes += size;
    *memory = new_memory;
    return vk::Result::eSuccess;
}

// The size must equal the one given to AllocateDeviceMemory, or the heap count drifts. Freeing the
// memory also ends its mapping.
void MemoryAllocator::FreeDeviceMemory(u32 memory_type, vk::DeviceMemory memory,
                                       vk::DeviceSize size) {
    device.freeMemory(memory);
    heaps[properties.memoryTypes[memory_type].heapIndex].used_bytes -= size;
}

vk::Result MemoryAllocator::Allocate(const vk::MemoryRequirements& requirements,
                                     VideoCore::MemoryType type, bool linear, bool prefer_dedicated,
                                     Allocation* allocation, bool guest) {
    const std::optional<u32> memory_type = FindMemoryType(requirements.memoryTypeBits, type);
    if (!memory_type) {
        return vk::Result::eErrorFeatureNotPresent;
    }
    // Large resources skip the pools; a resource of exactly 16 MiB already counts as large.
    const bool dedicated = prefer_dedicated || requirements.size >= DedicatedThreshold;
    std::scoped_lock lock{mutex};
    return AllocateLocked(requirements, *memory_type, linear, dedicated, allocation, guest);
}

// Runs with the mutex held and must not lock it again, also because it calls itself. The output
// handle is written only on success, so a caller's null stays null on failure.
vk::Result MemoryAllocator::AllocateLocked(const vk::MemoryRequirements& requirements,
                                           u32 memory_type, bool linear, bool dedicated,
                                           Allocation* allocation, bool guest) {
    const bool coherent = static_cast<bool>(properties.memoryTypes[memory_type].propertyFlags &
                                            vk::MemoryPropertyFlagBits::eHostCoherent);
    const bool host_visible = static_cast<bool>(properties.memoryTypes[memory_type].propertyFlags &
                                                vk::MemoryPropertyFlagBits::eHostVisible);
    // Non-coherent ranges are flushed in whole atoms; two allocations must
    // never share one.
    const vk::DeviceSize granule = host_visible && !coherent ? atom_size : 1;
    const vk::DeviceSize alignment = std::max<vk::DeviceSize>(
        AlignUp(std::max<vk::DeviceSize>(requirements.alignment, 1), granule), 1);
    const vk::DeviceSize range_size =
        AlignUp(std::max<vk::DeviceSize>(requirements.size, 1), granule);
    HeapStatistics& stats = heaps[properties.memoryTypes[memory_type].heapIndex];

    auto record = std::make_unique<AllocationRecord>();
    record->size = requirements.size;
    record->range_size = range_size;
    record->memory_type = memory_type;
    record->linear = linear;
    record->coherent = coherent || !host_visible;

    // Small heaps get smaller blocks: a 256 MiB heap uses 32 MiB ones, so a single block cannot
    // take most of it.
    const vk::DeviceSize block_size = std::min<vk::DeviceSize>(
        BlockSize,
        AlignUp(properties.memoryHeaps[properties.memoryTypes[memory_type].heapIndex].size / 8,
                1 << 20));
    // On a 64 MiB heap the blocks are 8 MiB, so a 12 MiB resource gets its own memory although it
    // is under DedicatedThreshold.
    if (dedicated || range_size > block_size) {
        void* mapped = nullptr;
        const vk::Result result =
            AllocateDeviceMemory(memory_type, range_size, &record->memory, &mapped, guest);
        if (result != vk::Result::eSuccess) {
            return result;
        }
        record->mapped = mapped;
        ++stats.dedicated_count;
    } else {
        // The first request for a key inserts an empty pointer, which must be filled at once
        // because the destructor and Free dereference it.
        auto& pool = pools[{memory_type, linear}];
        if (!pool) {
            pool = std::make_unique<Pool>();
        }
        // First fit by offset. Say a free range starts at 100 with 1000 bytes, and 300 bytes
        // aligned to 256 are wanted: the start becomes 256, and the ranges 100 to 256 and 556 to
        // 1100 stay free.
        auto try_block = [&](Block& block) -> bool {
            for (auto it = block.free_ranges.begin(); it != block.free_ranges.end(); ++it) {
                const vk::DeviceSize start = AlignUp(it->first, alignment);
                const vk::DeviceSize end = it->first + it->second;
                if (start + range_size > end) {
                    continue;
                }
                // Copied before the erase, which invalidates the iterator.
                const vk::DeviceSize range_start = it->first;
                block.free_ranges.erase(it);
                // The alignment gap returns to the free list, so a record needs to remember just
                // its aligned offset and range size.
                if (start > range_start) {
                    block.free_ranges.emplace(range_start, start - range_start);
                }
                if (start + range_size < end) {
                    block.free_ranges.emplace(start + range_size, end - start - range_size);
                }
                ++block.live;
                record->block = &block;
                record->memory = block.memory;
                record->offset = start;
                record->mapped = block.mapped ? static_cast<u8*>(block.mapped) + start : nullptr;
                return true;
            }
            return false;
        };
        bool placed = false;
        for (auto& block : pool->blocks) {
            if ((placed = try_block(*block))) {
                break;
            }
        }
        if (!placed) {
            auto block = std::make_unique<Block>();
            block->size = block_size;
            const vk::Result result = AllocateDeviceMemory(memory_type, block_size, &block->memory,
                                                           &block->mapped, guest);
            // With 40 MiB left under the limit, a 64 MiB block is refused but a 5 MiB resource
            // still gets memory of its own. The repeat passes dedicated as true, so it cannot come
            // back here a second time.
            if (result != vk::Result::eSuccess) {
                // Near the heap limit a whole block may not fit while the
                // resource itself still does.
                return AllocateLocked(requirements, memory_type, linear, true, allocation, guest);
            }
            block->free_ranges.emplace(0, block_size);
            ++stats.block_count;
            pool->blocks.push_back(std::move(block));
            // Cannot fail: offset 0 meets any alignment, and a range larger than the block was
            // sent to the dedicated path.
            placed = try_block(*pool->blocks.back());
            ASSERT(placed);
        }
    }
    ++stats.allocation_count;
    stats.allocation_bytes += record->size;
    // Registers the address so that Free can recognise the handle without reading through it.
    live.insert(record.get());
    *allocation = record.release();
    return vk::Result::eSuccess;
}

void MemoryAllocator::Free(Allocation allocation) {
    if (!allocation) {
        return;
    }
    std::scoped_lock lock{mutex};
    // Looked up before the record is touched: a freed record is gone.
    ASSERT_MSG(live.erase(allocation) == 1, "Allocation freed twice");
    std::unique_ptr<AllocationRecord> record{allocation};
    HeapStatistics& stats = heaps[properties.memoryTypes[record->memory_type].heapIndex];
    --stats.allocation_count;
    stats.allocation_bytes -= record->size;
    if (!record->block) {
        --stats.dedicated_count;
        FreeDeviceMemory(record->memory_type, record->memory, record->range_size);
        return;
    }
    Block& block = *record->block;
    // The range goes in first and is then joined with its neighbours. With 0 to 100 and 300 to 400
    // free, returning 100 to 300 first grows to 100 to 400, then merges into the range at 0,
    // leaving 0 to 400.
    auto [it, inserted] = block.free_ranges.emplace(record->offset, record->range_size);
    ASSERT_MSG(inserted, "Memory range freed twice");
    if (auto next = std::next(it);
        next != block.free_ranges.end() && it->first + it->second == next->first) {
        it->second += next->second;
        block.free_ranges.erase(next);
    }
    // Must come after the join with the next range, since the previous range takes over the
    // combined size and this entry disappears.
    if (it != block.free_ranges.begin()) {
        auto prev = std::prev(it);
        if (prev->first + prev->second == it->first) {
            prev->second += it->second;
            block.free_ranges.erase(it);
        }
    }
    --block.live;
    if (block.live != 0) {
        return;
    }
    // One empty block per pool stays to spare the driver a round trip for
    // the next small resource; the others go back.
    auto& blocks = pools[{record->memory_type, record->linear}]->blocks;
    // Counts this block too, as its live count has just reached zero. More than one therefore
    // means another empty block is already in reserve.
    const auto empty = std::ranges::count_if(blocks, [](const auto& b) { return b->live == 0; });
    if (empty > 1) {
        auto self = std::ranges::find_if(blocks, [&](const auto& b) { return b.get() == &block; });
        FreeDeviceMemory(record->memory_type, block.memory, block.size);
        --stats.block_count;
        // Must be last: it deletes the block that the reference still names, and the memory handle
        // and size were needed above.
        blocks.erase(self);
    }
}

// The buffer has to exist before its requirements can be asked for, and they in turn decide the
// memory. Both output parameters stay untouched unless every step succeeds.
vk::Result MemoryAllocator::CreateBuffer(const vk::BufferCreateInfo& info,
                                         VideoCore::MemoryType type, vk::Buffer* buffer,
                                         Allocation* allocation, bool guest) {
    auto [result, new_buffer] = device.createBuffer(info);
    if (result != vk::Result::eSuccess) {
        return result;
    }
    const auto chain =
        device
            .getBufferMemoryRequirements2<vk::MemoryRequirements2, vk::MemoryDedicatedRequirements>(
                vk::BufferMemoryRequirementsInfo2{new_buffer});
    const auto& requirements = chain.get<vk::MemoryRequirements2>().memoryRequirements;
    // Vulkan sets this flag as well when a dedicated allocation is required, so testing the
    // preference covers both.
    const bool dedicated = chain.get<vk::MemoryDedicatedRequirements>().prefersDedicatedAllocation;
    Allocation new_allocation = nullptr;
    result = Allocate(requirements, type, true, dedicated, &new_allocation, guest);
    if (result == vk::Result::eSuccess) {
        result =
            device.bindBufferMemory(new_buffer, new_allocation->memory, new_allocation->offset);
    }
    if (result != vk::Result::eSuccess) {
        // Still null if Allocate was what failed, and Free then does nothing.
        Free(new_allocation);
        device.destroyBuffer(new_buffer);
        return result;
    }
    *buffer = new_buffer;
    *allocation = new_allocation;
    return vk::Result::eSuccess;
}

vk::Result MemoryAllocator::CreateImage(const vk::ImageCreateInfo& info, VideoCore::MemoryType type,
                                        vk::Image* image, Allocation* allocation, bool guest) {
    auto [result, new_image] = device.createImage(info);
    if (result != vk::Result::eSuccess) {
        return result;
    }
    const auto chain =
        device
            .getImageMemoryRequirements2<vk::MemoryRequirements2, vk::MemoryDedicatedRequirements>(
                vk::ImageMemoryRequirementsInfo2{new_image});
    const auto& requirements = chain.get<vk::MemoryRequirements2>().memoryRequirements;
    const bool dedicated = chain.get<vk::MemoryDedicatedRequirements>().prefersDedicatedAllocation;
    Allocation new_allocation = nullptr;
    // The tiling picks the pool: linear images share blocks with buffers, all others use separate
    // blocks.
    result = Allocate(requirements, type, info.tiling == vk::ImageTiling::eLinear, dedicated,
                      &new_allocation, guest);
    if (result == vk::Result::eSuccess) {
        result = device.bindImageMemory(new_image, new_allocation->memory, new_allocation->offset);
    }
    if (result != vk::Result::eSuccess) {
        Free(new_allocation);
        device.destroyImage(new_image);
        return result;
    }
    *image = new_image;
    *allocation = new_allocation;
    return vk::Result::eSuccess;
}

// The buffer goes before the memory it is bound to. Nothing here waits for the device, so the
// caller must make sure that it has finished using the buffer.
void MemoryAllocator::DestroyBuffer(vk::Buffer buffer, Allocation allocation) {
    device.destroyBuffer(buffer);
    Free(allocation);
}

void MemoryAllocator::DestroyImage(vk::Image image, Allocation allocation) {
    device.destroyImage(image);
    Free(allocation);
}

// The handle must be live and not null, as it is read directly. The reported size is the requested
// one, and the mapped pointer already includes the offset.
AllocationInfo MemoryAllocator::GetInfo(Allocation allocation) const {
    return {allocation->memory,  allocation->offset,      allocation->size,
            allocation->mapped,  allocation->memory_type, allocation->block == nullptr,
            allocation->coherent};
}

// Turns an offset within the allocation into an atom-aligned range of the whole memory object.
// With an atom of 64 and a record at 128 with 128 bytes, offset 70 and size 10 cover 198 to 208,
// which widens to 192 to 256.
vk::MappedMemoryRange MemoryAllocator::MakeRange(const AllocationRecord& record,
                                                 vk::DeviceSize offset, vk::DeviceSize size) const {
    // The record's range is atom-aligned, so widening to atoms stays inside it.
    const vk::DeviceSize begin = AlignDown(record.offset + offset, atom_size);
    // VK_WHOLE_SIZE stops at the end of the record here; passed on unchanged it would reach into
    // the neighbours in the block.
    const vk::DeviceSize last =
        size == VK_WHOLE_SIZE ? record.offset + record.range_size : record.offset + offset + size;
    const vk::DeviceSize end =
        std::min(AlignUp(last, atom_size), record.offset + record.range_size);
    return {record.memory, begin, end - begin};
}

// Call it after writing through the mapping and before submitting the work that reads the data.
vk::Result MemoryAllocator::Flush(Allocation allocation, vk::DeviceSize offset,
                                  vk::DeviceSize size) {
    if (allocation->coherent) {
        return vk::Result::eSuccess;
    }
    return device.flushMappedMemoryRanges(MakeRange(*allocation, offset, size));
}

// Call it once the device has finished writing and before the host reads the mapping.
vk::Result MemoryAllocator::Invalidate(Allocation allocation, vk::DeviceSize offset,
                                       vk::DeviceSize size) {
    if (allocation->coherent) {
        return vk::Result::eSuccess;
    }
    return device.invalidateMappedMemoryRanges(MakeRange(*allocation, offset, size));
}

// Lowering the limit below the current use frees nothing. Later requests can still be placed in
// existing blocks, but new device memory is refused. A heap index out of range throws.
void MemoryAllocator::SetHeapLimit(u32 heap, u64 limit) {
    std::scoped_lock lock{mutex};
    heaps.at(heap).limit = limit;
}

// Returns a copy taken under the lock, so the numbers of all heaps belong to the same moment.
std::vector<HeapStatistics> MemoryAllocator::GetStatistics() const {
    std::scoped_lock lock{mutex};
    return heaps;
}

} // namespace Vulkan

namespace VideoCore {

UniqueBuffer::UniqueBuffer(vk::Device device_, Vulkan::MemoryAllocator* allocator_)
    : device{device_}, allocator{allocator_} {}

UniqueBuffer::~UniqueBuffer() {
    Destroy();
}

// The source gives up its handles and so destroys nothing later. It keeps its device and allocator
// and can be filled again.
UniqueBuffer::UniqueBuffer(UniqueBuffer&& other) noexcept
    : device{other.device}, allocator{other.allocator}, allocation{std::exchange(other.allocation,
                                                                                 nullptr)},
      buffer{std::exchange(other.buffer, {})}, size{std::exchange(other.size, 0)} {}

UniqueBuffer& UniqueBuffer::operator=(UniqueBuffer&& other) noexcept {
    // Without this test a self-move would destroy the buffer it is meant to keep.
    if (this != &other) {
        Destroy();
        device = other.device;
        allocator = other.allocator;
        allocation = std::exchange(other.allocation, nullptr);
        buffer = std::exchange(other.buffer, {});
        size = std::exchange(other.size, 0);
    }
    return *this;
}

void UniqueBuffer::Create(const vk::BufferCreateInfo& info, MemoryType type) {
    // Filling an object that already owns a buffer would overwrite the handles and leak what they
    // name.
    ASSERT(!buffer);
    const vk::Result result = allocator->CreateBuffer(info, type, &buffer, &allocation);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed allocating buffer with error {}",
               Vulkan::ResultName(result));
    size = info.size;
}

// Passes the guest flag, so the lower heap limit applies and a refusal comes back as a result.
vk::Result UniqueBuffer::TryCreate(const vk::BufferCreateInfo& info, MemoryType type) {
    ASSERT(!buffer);
    const vk::Result result = allocator->CreateBuffer(info, type, &buffer, &allocation, true);
    if (result != vk::Result::eSuccess) {
        buffer = vk::Buffer{};
        allocation = nullptr;
        return result;
    }
    // The size asked for, not the rounded range behind it.
    size = info.size;
    return result;
}

// Clearing the handles makes a second call harmless, so the destructor can run after an explicit
// Destroy.
void UniqueBuffer::Destroy() {
    if (buffer) {
        allocator->DestroyBuffer(buffer, allocation);
        buffer = vk::Buffer{};
        allocation = nullptr;
        size = 0;
    }
}

// Points at this buffer's first byte rather than the start of its block; null for an empty object
// or memory the host cannot see.
void* UniqueBuffer::Mapped() const {
    return allocation ? allocator->GetInfo(allocation).mapped : nullptr;
}

UniqueImage::UniqueImage(vk::Device device_, Vulkan::MemoryAllocator* allocator_)
    : device{device_}, allocator{allocator_} {}

UniqueImage::~UniqueImage() {
    Destroy();
}

UniqueImage::UniqueImage(UniqueImage&& other) noexcept
    : device{other.device}, allocator{other.allocator}, allocation{std::exchange(other.allocation,
                                                                                 nullptr)},
      image{std::exchange(other.image, {})}, image_ci{other.image_ci} {}

UniqueImage& UniqueImage::operator=(UniqueImage&& other) noexcept {
    if (this != &other) {
        Destroy();
        device = other.device;
        allocator = other.allocator;
        allocation = std::exchange(other.allocation, nullptr);
        image = std::exchange(other.image, {});
        // Copied, not cleared in the source, so a moved-from image still reports its old creation
        // info.
        image_ci = other.image_ci;
    }
    return *this;
}

void UniqueImage::Create(const vk::ImageCreateInfo& info) {
    ASSERT(!image);
    // A shallow copy: pointers inside the info still refer to the caller's data.
    image_ci = info;
    const vk::Result result =
        allocator->CreateImage(info, MemoryType::DeviceLocal, &image, &allocation);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed allocating image with error {}",
               Vulkan::ResultName(result));
}

vk::Result UniqueImage::TryCreate(const vk::ImageCreateInfo& info) {
    ASSERT(!image);
    // Stored before the attempt, so it is kept even after a refusal. Whether an image exists is
    // told by the handle, not by the creation info.
    image_ci = info;
    const vk::Result result =
        allocator->CreateImage(info, MemoryType::DeviceLocal, &image, &allocation, true);
    if (result != vk::Result::eSuccess) {
        image = vk::Image{};
        allocation = nullptr;
    }
    return result;
}

// Leaves image_ci as it was, so the description outlives the image.
void UniqueImage::Destroy() {
    if (image) {
        allocator->DestroyImage(image, allocation);
        image = vk::Image{};
        allocation = nullptr;
    }
}

} // namespace VideoCore
