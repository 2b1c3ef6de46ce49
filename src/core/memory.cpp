/*
 * Relays mapping changes to the stored registrant and copies guest ranges out region by region.
 * The callbacks handed to the runtime look the registrant up at each call and do nothing while it
 * is null. The three sparse copies all end in SerialCopy; they differ in whether they insist on
 * the backing view, which stores they use and whether the range is split over the pool.
 */
#include "core/memory.h"

#include <algorithm>
#include <cstring>

#include "common/stream_copy.h"
#include "core/emulator_settings.h"
#include "gpu/zarn/zarn_copy.h"
#include "gpu/zarn/zarn_write_log.h"
#include "runtime/services.h"

namespace Core {

namespace {

// Below this a copy stays on the caller: the hand-off would cost more.
constexpr u64 parallel_copy_min = 2 << 20;
constexpr u64 parallel_copy_block = 512 << 10;

void OnMap(uint64_t address, uint64_t size) {
    if (MemoryRegistrant* r = MemoryManager::Instance().Rasterizer()) {
        r->RegisterMemory(address, size);
        r->MapMemory(address, size);
    }
}

void OnUnmap(uint64_t address, uint64_t size) {
    if (MemoryRegistrant* r = MemoryManager::Instance().Rasterizer()) r->UnmapMemory(address, size);
}

void OnInvalidate(uint64_t address, uint64_t size) {
    if (MemoryRegistrant* r = MemoryManager::Instance().Rasterizer())
        r->InvalidateMemory(address, size, false, false);
}

void SerialCopy(u64 address, u8* destination, u64 size, bool backing_view, bool streaming = false) {
    // With precise readbacks on, plain copies ask for the backing view too; otherwise backing
    // stays null and the guest address itself is read.
    const bool use_backing = backing_view || PreciseReadbacks();
    while (size > 0) {
        uint64_t start = 0, end = 0;
        bool mapped = false;
        void* backing = nullptr;
        // A failed lookup turns the whole remainder into one unmapped piece, which is zero-filled
        // and ends the loop.
        if (!runtime_memory_region_backing(address, &start, &end, &mapped,
                                           use_backing ? &backing : nullptr)) {
            end = address + size;
            mapped = false;
        }
        // Counted from address, not from the region's start. For address 0x1800, size 0x3000 and a
        // region 0x1000 to 0x3000, the first chunk is 0x1800 bytes and the next lookup starts at
        // 0x3000.
        const u64 chunk = std::min<u64>(end - address, size);
        const void* source = backing ? backing : reinterpret_cast<const void*>(address);
        if (mapped && streaming)
            Common::StreamCopy(destination, source, chunk);
        else if (mapped)
            std::memcpy(destination, source, chunk);
        else
            std::memset(destination, 0, chunk);
        address += chunk;
        destination += chunk;
        size -= chunk;
    }
}

} // namespace

bool PreciseReadbacks() {
    // Evaluated on the first call only, so a later change of the setting has no effect in this
    // process.
    static const bool precise = EmulatorSettingsImpl::Instance().GetReadbacksMode() == 2;
    return precise;
}

MemoryManager& MemoryManager::Instance() {
    static MemoryManager instance;
    return instance;
}

void MemoryManager::SetRasterizer(MemoryRegistrant* registrant) {
    // Stored before the hooks go in: OnMap would find null during the replay and drop the existing
    // mappings.
    rasterizer.store(registrant, std::memory_order_release);
    runtime_memory_set_gpu_hooks(OnMap, OnUnmap, OnInvalidate);
}

void MemoryManager::InvalidateMemory(u64 address, u64 size) {
    OnInvalidate(address, size);
}

u64 MemoryManager::ClampRangeSize(u64 address, u64 size) {
    return runtime_memory_clamp(address, size);
}

void MemoryManager::ResolveHostCopy(u64 address, u64 size) {
    MemoryRegistrant* r = Rasterizer();
    // The cheap tests come first; the region is queried only on a GPU-side thread with precise
    // readbacks on.
    if (!PreciseReadbacks() || !r || !r->IsGpuSideThread() ||
        !r->IsRegionGpuModified(address, size))
        return;
    r->ReadMemory(address, size, true);
}

void MemoryManager::CopySparseMemory(u64 address, u8* destination, u64 size) {
    if (size < parallel_copy_min || !ZarnCopy::Enabled()) {
        SerialCopy(address, destination, size, false);
        return;
    }
    // Rounded up so that a tail gets its own block: 2 MiB plus one byte gives five blocks, the
    // last of one byte.
    const u64 blocks = (size + parallel_copy_block - 1) / parallel_copy_block;
    // Blocks write disjoint parts of the destination and each does its own region lookups, so they
    // can run in any order.
    ZarnCopy::ParallelFor(blocks, [=](u64 i) {
        const u64 offset = i * parallel_copy_block;
        SerialCopy(address + offset, destination + offset,
                   std::min(parallel_copy_block, size - offset), false);
    });
}

void MemoryManager::CopySparseMemoryStreaming(u64 address, u8* destination, u64 size) {
    SerialCopy(address, destination, size, false, true);
}

void MemoryManager::CopySparseMemoryBacking(u64 address, u8* destination, u64 size) {
    SerialCopy(address, destination, size, true);
}

bool MemoryManager::TryWriteBacking(u64 address, const void* source, u64 size) {
    // Noted before the write and whatever its result, so the log can also hold writes that failed.
    ZarnWriteLog::Note(address, source, size, ZarnWriteLog::Source::Backing);
    return runtime_memory_write_backing(address, source, size);
}

} // namespace Core
