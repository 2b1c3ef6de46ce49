#include "core/memory.h"

#include <cstring>

#include "core/emulator_settings.h"
#include "runtime/memory.h"

namespace Core {

namespace {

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

void SerialCopy(u64 address, u8* destination, u64 size, bool backing_view) {
    const bool use_backing = backing_view || PreciseReadbacks();
    while (size > 0) {
        uint64_t start = 0, end = 0;
        bool mapped = false;
        void* backing = nullptr;
        if (!runtime_memory_region_backing(address, &start, &end, &mapped,
                                           use_backing ? &backing : nullptr)) {
            end = address + size;
            mapped = false;
        }
        const u64 chunk = std::min<u64>(end - address, size);
        if (mapped)
            std::memcpy(destination, backing ? backing : reinterpret_cast<const void*>(address),
                        chunk);
        else
            std::memset(destination, 0, chunk);
        address += chunk;
        destination += chunk;
        size -= chunk;
    }
}

} // namespace

bool PreciseReadbacks() {
    static const bool precise = EmulatorSettingsImpl::Instance().GetReadbacksMode() == 2;
    return precise;
}

MemoryManager& MemoryManager::Instance() {
    static MemoryManager instance;
    return instance;
}

void MemoryManager::SetRasterizer(MemoryRegistrant* registrant) {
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
    if (!PreciseReadbacks() || !r || !r->IsGpuSideThread() ||
        !r->IsRegionGpuModified(address, size))
        return;
    r->ReadMemory(address, size, true);
}

void MemoryManager::CopySparseMemory(u64 address, u8* destination, u64 size) {
    // The copy pool that splits large ranges is not part of this build; the
    // serial copy gives the same bytes.
    SerialCopy(address, destination, size, false);
}

void MemoryManager::CopySparseMemoryBacking(u64 address, u8* destination, u64 size) {
    SerialCopy(address, destination, size, true);
}

bool MemoryManager::TryWriteBacking(u64 address, const void* source, u64 size) {
    return runtime_memory_write_backing(address, source, size);
}

} // namespace Core
