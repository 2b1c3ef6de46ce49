#include "video_core/vulkan/command_allocator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Vulkan {

namespace {

// In front of every block: its size, for a reallocation, and for a large
// block the C library's pointer to free; 0 for a block cut from a slab.
struct BlockHeader {
    u64 size;
    u64 base;
};
constexpr std::size_t HeaderBytes = sizeof(BlockHeader);
static_assert(HeaderBytes == 16);

BlockHeader& HeaderOf(void* block) {
    return *reinterpret_cast<BlockHeader*>(static_cast<std::byte*>(block) - HeaderBytes);
}

std::size_t AlignUp(std::size_t value, std::size_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

} // namespace

// Blocks still allocated: negative while the slab is current (frees of its
// blocks counted down), the blocks cut from it added when it retires. It is
// empty when the count reaches zero after that.
struct CommandAllocator::Slab {
    alignas(64) std::atomic<s64> live;
    // The next emptied slab, while on a list.
    Slab* next;
};

CommandAllocator::CommandAllocator() {
    callbacks.pUserData = this;
    callbacks.pfnAllocation = [](void* user, std::size_t size, std::size_t alignment,
                                 VkSystemAllocationScope) -> void* {
        return static_cast<CommandAllocator*>(user)->Allocate(size, alignment);
    };
    callbacks.pfnReallocation = [](void* user, void* original, std::size_t size,
                                   std::size_t alignment, VkSystemAllocationScope) -> void* {
        return static_cast<CommandAllocator*>(user)->Reallocate(original, size, alignment);
    };
    callbacks.pfnFree = [](void* user, void* pointer) {
        static_cast<CommandAllocator*>(user)->Free(pointer);
    };
}

CommandAllocator::~CommandAllocator() {
    // Blocks the driver never freed go with their slabs: the pool is gone.
    std::free(current);
    for (Slab* list : {taken, emptied.load(std::memory_order_acquire)}) {
        while (list != nullptr) {
            Slab* const next = list->next;
            std::free(list);
            list = next;
        }
    }
}

void* CommandAllocator::Allocate(std::size_t size, std::size_t alignment) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    alignment = std::max<std::size_t>(alignment, HeaderBytes);
    if (size > LargeBytes || alignment > LargeAlignment) return AllocateLarge(size, alignment);
    std::size_t offset = AlignUp(used + HeaderBytes, alignment);
    if (current == nullptr || offset + size > SlabSize) {
        NextSlab();
        if (current == nullptr) return nullptr;
        offset = AlignUp(used + HeaderBytes, alignment);
    }
    std::byte* const block = reinterpret_cast<std::byte*>(current) + offset;
    HeaderOf(block) = {size, 0};
    used = offset + size;
    ++cut;
    return block;
}

void* CommandAllocator::AllocateLarge(std::size_t size, std::size_t alignment) {
    if (size > (std::size_t{1} << 48)) return nullptr;
    void* const base = std::malloc(size + alignment + HeaderBytes);
    if (base == nullptr) return nullptr;
    const std::size_t at = AlignUp(reinterpret_cast<std::uintptr_t>(base) + HeaderBytes, alignment);
    void* const block = reinterpret_cast<void*>(at);
    HeaderOf(block) = {size, reinterpret_cast<u64>(base)};
    return block;
}

void* CommandAllocator::Reallocate(void* original, std::size_t size, std::size_t alignment) {
    if (original == nullptr) return Allocate(size, alignment);
    if (size == 0) {
        Free(original);
        return nullptr;
    }
    const u64 old_size = HeaderOf(original).size;
    const bool aligned = (reinterpret_cast<std::uintptr_t>(original) & (alignment - 1)) == 0;
    if (size <= old_size && aligned) return original;
    void* const moved = Allocate(size, alignment);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, original, std::min<u64>(old_size, size));
    Free(original);
    return moved;
}

void CommandAllocator::Free(void* pointer) {
    if (pointer == nullptr) return;
    const BlockHeader header = HeaderOf(pointer);
    if (header.base != 0) {
        std::free(reinterpret_cast<void*>(header.base));
        return;
    }
    Slab* const slab =
        reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(pointer) & ~(SlabSize - 1));
    // Acquire-release: whoever empties the slab sees every write into it.
    if (slab->live.fetch_sub(1, std::memory_order_acq_rel) == 1) Recycle(slab);
}

void CommandAllocator::NextSlab() {
    if (current != nullptr) {
        Slab* const retired = current;
        current = nullptr;
        if (retired->live.fetch_add(cut, std::memory_order_acq_rel) + cut == 0) {
            Recycle(retired);
        }
    }
    // Only this thread takes slabs off the list, and all at once.
    if (taken == nullptr) taken = emptied.exchange(nullptr, std::memory_order_acquire);
    Slab* slab = taken;
    if (slab != nullptr) {
        taken = slab->next;
        kept.fetch_sub(1, std::memory_order_relaxed);
    } else {
        void* const memory = std::aligned_alloc(SlabSize, SlabSize);
        if (memory == nullptr) return;
        slab = new (memory) Slab{};
        ++slabs_made;
    }
    slab->live.store(0, std::memory_order_relaxed);
    current = slab;
    used = sizeof(Slab);
    cut = 0;
}

void CommandAllocator::Recycle(Slab* slab) {
    if (kept.fetch_add(1, std::memory_order_relaxed) >= KeptSlabs) {
        kept.fetch_sub(1, std::memory_order_relaxed);
        std::free(slab);
        return;
    }
    slab->next = emptied.load(std::memory_order_relaxed);
    while (!emptied.compare_exchange_weak(slab->next, slab, std::memory_order_release,
                                          std::memory_order_relaxed)) {
    }
}

} // namespace Vulkan
