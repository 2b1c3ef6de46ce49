// The page manager's state, shared by its watcher updates, its fault handler
// and the resource-table walker hooks, which reach it through `instance`.
#pragma once

#include <atomic>

#include "video_core/page_manager.h"
#include "video_core/page_manager_tables.h"

namespace VideoCore {

class PageManager::Impl {
  public:
    Impl(RasterizerInterface* rasterizer, const PageManagerOptions& options,
         const SrtWalkerPort& walker);
    ~Impl();

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void OnMap(u64 address, u64 size);
    void OnUnmap(u64 address, u64 size);
    // Narrows the host protection; a refusal by the host is reported.
    void Protect(u64 address, u64 size, Core::MemoryPermission permission);

    // Updates the counts of [first_page, end_page) with the operations
    // ops_of(page) gives, applying protection in runs while the pages' locks
    // are held.
    template <typename OpsOf> void Apply(u64 first_page, u64 end_page, OpsOf&& ops_of);

    const PageState* Find(u64 page) const;
    // Some page of the range has read watchers.
    bool ReadWatched(u64 address, u64 size) const;

    bool HandleFault(void* context, u64 fault_address);
    bool EmulateSrtWalkerLoad(void* context, u64 fault_address);
    bool IsGpuSideThread() const;

    static std::atomic<Impl*> instance;
    // Threads inside a fault handler or walker hook that may hold the
    // instance; the destructor waits for them after clearing `instance`.
    static std::atomic<u32> users;

    // The instance for the span of one handler: null, or alive until the
    // object goes.
    struct Use {
        Use() {
            users.fetch_add(1, std::memory_order_seq_cst);
            impl = instance.load(std::memory_order_seq_cst);
        }
        ~Use() { users.fetch_sub(1, std::memory_order_release); }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        Impl* impl;
    };

    RasterizerInterface* const rasterizer;
    const PageManagerOptions options;
    const SrtWalkerPort walker;
    std::atomic<BufferCache*> buffer_cache{nullptr};
    PageLeafTable<PageStateLeaf> states;
    PageLeafTable<PageLockLeaf> locks;
    WatcherOverflow overflow;
};

// Hooks the walker machinery calls; they reach the page manager through
// Impl::instance.
SrtPtr SrtLoadPtr(const u8* host_base, u64 guest_base, u64 offset);
void SrtFixup(const u64* addresses, u32* values, u64 count, std::vector<SrtGpuLeaf>* leaves);
void SrtReadDword(u64 address, u32* out);
bool SrtReadBack(u64 address, u64 length);

// The address in the runtime's unprotected backing view, when at least
// `bytes` of the address's mapping remain behind it; else null.
const u8* HostView(u64 address, u64 bytes);

} // namespace VideoCore
