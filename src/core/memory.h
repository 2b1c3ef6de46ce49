// The relay between the runtime's guest address space and the back end: map,
// unmap and protection changes reach the draw path, and guest ranges that may
// hold gaps or protected pages are copied safely. Owns no memory.
#pragma once

#include <atomic>

#include "common/types.h"

namespace Core {

// What the relay forwards to; the rasterizer implements it.
class MemoryRegistrant {
  public:
    virtual ~MemoryRegistrant() = default;
    virtual void RegisterMemory(u64 address, u64 size) = 0;
    virtual void MapMemory(u64 address, u64 size) = 0;
    virtual void UnmapMemory(u64 address, u64 size) = 0;
    virtual void InvalidateMemory(u64 address, u64 size, bool from_gpu, bool unmap) = 0;
    virtual bool IsGpuSideThread() const = 0;
    virtual bool IsRegionGpuModified(u64 address, u64 size) const = 0;
    virtual void ReadMemory(u64 address, u64 size, bool wait) = 0;
};

class MemoryManager {
  public:
    static MemoryManager& Instance();

    // Stores the registrant, then registers the callbacks with the runtime,
    // which replays every existing mapping through the map callback. Once.
    void SetRasterizer(MemoryRegistrant* registrant);
    MemoryRegistrant* Rasterizer() const { return rasterizer.load(std::memory_order_acquire); }

    void InvalidateMemory(u64 address, u64 size);
    u64 ClampRangeSize(u64 address, u64 size);
    void ResolveHostCopy(u64 address, u64 size);
    // Unmapped gaps read as zeros. Ranges of 2 MiB and more are copied in
    // 512 KiB blocks over the copy pool; returns when all of it is copied.
    void CopySparseMemory(u64 address, u8* destination, u64 size);
    // As CopySparseMemory but on the calling thread alone, with stores that
    // bypass the caches: for large copies into memory the host reads later.
    void CopySparseMemoryStreaming(u64 address, u8* destination, u64 size);
    // As above, always through the backing view: protection never faults.
    void CopySparseMemoryBacking(u64 address, u8* destination, u64 size);
    // Notes the write in the write log, then writes through the backing view
    // regardless of protection; true when the whole range was written.
    bool TryWriteBacking(u64 address, const void* source, u64 size);

  private:
    std::atomic<MemoryRegistrant*> rasterizer{nullptr};
};

// Precise readbacks: the readbacks mode is 2.
bool PreciseReadbacks();

} // namespace Core

namespace ZarnStats {

// Host protection changes of the back end's change tracking, in 4 KiB pages;
// write-revoking ones also counted apart. t_protect (nanoseconds) only while
// the frame statistics are on.
inline std::atomic<u64> protect_calls{0};
inline std::atomic<u64> protect_pages{0};
inline std::atomic<u64> protect_revoke_calls{0};
inline std::atomic<u64> protect_revoke_pages{0};
inline std::atomic<u64> t_protect{0};

} // namespace ZarnStats
