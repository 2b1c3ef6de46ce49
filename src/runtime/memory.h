// The guest address space: the reserved guest range with its host regions
// and guest mappings, the section behind direct and flexible memory, and the
// guest's memory functions. The services the GPU back end uses are declared
// in runtime/services.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/kernel_error.h"
#include "runtime/services.h"

inline constexpr uint64_t guest_page = 0x4000;
inline constexpr uint64_t flexible_pool_size = 0x40000000ull;
inline constexpr uint64_t flexible_pool_pages = flexible_pool_size / guest_page;
inline constexpr uint64_t flexible_limit = 0x1C000000ull;

inline constexpr int32_t memory_einval = ORBIS_EINVAL;
inline constexpr int32_t memory_enomem = ORBIS_ENOMEM;
inline constexpr int32_t memory_eacces = ORBIS_EACCES;
inline constexpr int32_t memory_eagain = ORBIS_EAGAIN;

// Guest protection bits.
enum : uint32_t {
    guest_cpu_read = 0x01,
    guest_cpu_write = 0x02,
    guest_cpu_exec = 0x04,
    guest_gpu_read = 0x10,
    guest_gpu_write = 0x20,
    guest_prot_mask = 0x37
};
enum : uint32_t { vma_reserved = 1, vma_direct = 2, vma_flexible = 3 };
enum : int { map_fixed = 0x10, map_no_overwrite = 0x80 };

// Reserves the guest range once; later calls do nothing.
void runtime_memory_reserve();
// "STOP: %s failed at %p (+0x%llx), error %lu\n" and exit code 21; error is
// the failed host call's errno, 0 when no host call failed.
[[noreturn]] void win_fail(const char* what, uint64_t address, uint64_t size, int error);

// The memory lock: a read-write lock whose write side is re-entrant per
// thread. table_generation is odd exactly while a writer holds it.
void memory_lock_exclusive();
void memory_unlock_exclusive();
void memory_lock_shared();
void memory_unlock_shared();
uint64_t memory_table_generation();

// Direct memory size for a ZARN_DMEM_MB value (null when unset).
uint64_t runtime_dmem_size_of(const char* megabytes);
// The process's direct memory size, fixed on first use.
uint64_t runtime_direct_memory_size();

void* runtime_memory_resolve(const char* import_name);
void runtime_memory_report();

// ---- the guest's functions (System V, console result codes) ----

// One entry of sceKernelBatchMap and sceKernelBatchMap2.
struct batch_map_entry {
    uint64_t start;
    uint64_t offset;
    uint64_t length;
    uint8_t prot;
    int8_t memory_type;
    uint16_t reserved;
    uint32_t operation;
};
static_assert(sizeof(batch_map_entry) == 32);

// The 72-byte record of sceKernelVirtualQuery.
struct virtual_query_info {
    uint64_t start;
    uint64_t end;
    uint64_t offset;
    uint32_t prot;
    int32_t memory_type;
    uint32_t flags;
    char name[32];
    uint32_t zero;
};
static_assert(sizeof(virtual_query_info) == 72);

void* guest_mmap(void* address, uint64_t length, int prot, int flags, int fd, int64_t offset);
int guest_msync(void* address, uint64_t length, int flags);
int guest_munmap(void* address, uint64_t length);
uint64_t sceKernelGetDirectMemorySize();
int sceKernelAllocateDirectMemory(int64_t search_start, int64_t search_end, uint64_t length,
                                  uint64_t alignment, int memory_type, int64_t* offset_out);
int sceKernelMapDirectMemory(void** address, uint64_t length, int prot, int flags, int64_t offset,
                             uint64_t alignment);
int sceKernelMapNamedDirectMemory(void** address, uint64_t length, int prot, int flags,
                                  int64_t offset, uint64_t alignment, const char* name);
int sceKernelReleaseDirectMemory(int64_t start, uint64_t length);
int sceKernelMunmap(void* address, uint64_t length);
int sceKernelMapFlexibleMemory(void** address, uint64_t length, int prot, int flags);
int sceKernelMapNamedFlexibleMemory(void** address, uint64_t length, int prot, int flags,
                                    const char* name);
int sceKernelReleaseFlexibleMemory(void* address, uint64_t length);
int sceKernelReserveVirtualRange(void** address, uint64_t length, int flags, uint64_t alignment);
int sceKernelMprotect(const void* address, uint64_t length, int prot);
int sceKernelQueryMemoryProtection(void* address, void** start, void** end, uint32_t* prot);
int sceKernelVirtualQuery(const void* address, int flags, virtual_query_info* info,
                          uint64_t info_size);
int sceKernelGetDirectMemoryType(int64_t offset, int* memory_type, int64_t* start, int64_t* end);
int sceKernelBatchMap(batch_map_entry* entries, int count, int* processed);
int sceKernelBatchMap2(batch_map_entry* entries, int count, int* processed, int flags);
