// Host memory for the driver's recorded commands.
//
// The driver allocates a few small blocks for every command recorded and
// frees them all when the command buffer is begun again, which is often on
// another thread than the one that recorded: the C library's allocator then
// finds none of them in the recording thread's cache and takes its arena
// lock on every allocation. Here allocations bump through slabs owned by the
// pool, and a slab is used again once every block cut from it is freed.
#pragma once

#include <atomic>
#include <cstddef>

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {

class CommandAllocator {
  public:
    static constexpr std::size_t SlabSize = 64 * 1024;
    // Larger blocks, or stricter alignments, come from the C library.
    static constexpr std::size_t LargeBytes = 8 * 1024;
    static constexpr std::size_t LargeAlignment = 256;
    // Emptied slabs kept for reuse; further ones are released.
    static constexpr std::size_t KeptSlabs = 256;

    CommandAllocator();
    ~CommandAllocator();
    CommandAllocator(const CommandAllocator&) = delete;
    CommandAllocator& operator=(const CommandAllocator&) = delete;

    // For the pool's creation and destruction; the allocator outlives both.
    const vk::AllocationCallbacks* Callbacks() const { return &callbacks; }

    // The Vulkan callbacks' contract: null on failure; Reallocate keeps the
    // original on failure and frees it for size 0. Allocate and Reallocate
    // are called by one thread at a time (the pool is externally
    // synchronised); Free may come from any thread.
    void* Allocate(std::size_t size, std::size_t alignment);
    void* Reallocate(void* original, std::size_t size, std::size_t alignment);
    void Free(void* pointer);

    // Slabs made from the C library so far.
    u64 SlabsMade() const { return slabs_made; }

  private:
    struct Slab;

    void* AllocateLarge(std::size_t size, std::size_t alignment);
    void NextSlab();
    void Recycle(Slab* slab);

    vk::AllocationCallbacks callbacks;
    Slab* current = nullptr;
    std::size_t used = 0;
    // Blocks cut from the current slab, added to its count when it retires.
    s64 cut = 0;
    u64 slabs_made = 0;
    // Emptied slabs: pushed by whichever thread empties one, taken whole by
    // the allocating thread into its own list. No lock: the pool's frees
    // run under the submission lock, and a lock here would nest in it.
    std::atomic<Slab*> emptied{nullptr};
    std::atomic<std::size_t> kept{0};
    Slab* taken = nullptr;
};

} // namespace Vulkan
