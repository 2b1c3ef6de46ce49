// The CPU-modified and GPU-modified bits of one 16 MiB region, and every
// change of them turned into page-watcher counts of the page manager: a page
// that is not CPU-modified is write-watched, and in readbacks mode 2 a
// GPU-modified page is also read-watched.
//
// Changes hold the region's mutex for both passes and the page-manager call,
// so the counts follow the bits in order (lock order: region mutex, then the
// page mutexes). Queries and early exits read the words without it.
#pragma once

#include <mutex>

#include "common/types.h"
#include "video_core/buffer_cache/region_bits.h"

namespace VideoCore {

class PageManager;

class alignas(64) RegionManager {
  public:
    // A new region: every page CPU-modified and none GPU-modified.
    void Init(const PageManager* page_manager, u64 base, u32 readbacks_mode);

    u64 Base() const { return base; }

    // Offsets and sizes are bytes inside the region; a range is rounded out
    // to whole pages and clipped to the region.
    bool IsModified(Type type, u64 offset, u64 size) const;
    // Whether the upload walk would change anything over the range: a
    // CPU-modified page or, when written, a page not yet GPU-modified.
    bool NeedsUpload(u64 offset, u64 size, bool is_written) const;

    // Sets the CPU bits (or leaves them) and clears the GPU bits (or leaves
    // them) over the range; `lock` false when the caller holds the mutex.
    void ChangeState(StateOp cpu_op, StateOp gpu_op, bool lock, u64 offset, u64 size);

    // fn(address, size) for each run of CPU-modified pages, ascending; their
    // CPU bits are cleared and, when written, the GPU bits of the whole
    // range set.
    template <typename Fn> void ForEachUploadRange(u64 offset, u64 size, bool is_written, Fn&& fn);
    // fn(address, size) for each run of GPU-modified pages; nothing changes.
    template <typename Fn> void ForEachDownloadRange(u64 offset, u64 size, Fn&& fn);
    // Requests the lines the download walk at the offset reads and locks.
    void PrefetchDownload(u64 offset) const;

    // Pages neither CPU- nor GPU-modified become CPU-modified.
    void ExtendWriteFault(u64 offset, u64 size);
    // Under the mutex: true when a page of the range is GPU-modified (then
    // nothing changes); otherwise the range becomes CPU-modified.
    bool MarkCpuUnlessGpuModified(u64 offset, u64 size);

  private:
    struct PageRange {
        u64 first = 0;
        u64 end = 0; // exclusive

        bool Empty() const { return first >= end; }
    };
    static PageRange PagesOf(u64 offset, u64 size);
    // fn(word, mask) for the words of the range with the pages inside it.
    template <typename Fn> static void IterateWords(PageRange range, Fn&& fn);
    bool AnyChange(const RegionBits& bits, PageRange range, bool to_set) const;
    // Calls fn with the bits of each maximal run of set pages, as addresses.
    template <typename Fn> void ForEachRun(const PageBits& pages, PageRange range, Fn&& fn) const;
    void Watch(const Bounds& bounds, const PageBits& write_pages, const PageBits& read_pages,
               s8 write_op, s8 read_op) const;

    const PageManager* page_manager = nullptr;
    u64 base = 0;
    u32 readbacks_mode = 1;
    RegionBits cpu;
    RegionBits gpu;
    std::mutex mutex;
};

template <typename Fn> void RegionManager::IterateWords(PageRange range, Fn&& fn) {
    if (range.Empty()) {
        return;
    }
    const u64 last = range.end - 1;
    for (u64 w = range.first >> 6; w <= last >> 6; ++w) {
        const u64 lo = w == (range.first >> 6) ? range.first & 63 : 0;
        const u64 hi = w == (last >> 6) ? last & 63 : 63;
        const u64 mask = (hi == 63 ? ~u64{0} : (u64{2} << hi) - 1) & ~((u64{1} << lo) - 1);
        fn(w, mask);
    }
}

template <typename Fn>
void RegionManager::ForEachRun(const PageBits& pages, PageRange range, Fn&& fn) const {
    u64 run_start = 0;
    u64 run_end = 0;
    bool open = false;
    IterateWords(range, [&](u64 w, u64) {
        u64 bits = pages.words[w];
        while (bits != 0) {
            const u64 page = w * 64 + static_cast<u64>(std::countr_zero(bits));
            bits &= bits - 1;
            if (open && page == run_end) {
                ++run_end;
                continue;
            }
            if (open) {
                fn(base + run_start * TrackedPageSize, (run_end - run_start) * TrackedPageSize);
            }
            run_start = page;
            run_end = page + 1;
            open = true;
        }
    });
    if (open) {
        fn(base + run_start * TrackedPageSize, (run_end - run_start) * TrackedPageSize);
    }
}

template <typename Fn>
void RegionManager::ForEachUploadRange(u64 offset, u64 size, bool is_written, Fn&& fn) {
    if (!NeedsUpload(offset, size, is_written)) {
        return;
    }
    const PageRange range = PagesOf(offset, size);
    std::scoped_lock lock{mutex};
    PageBits upload;
    PageBits gpu_new;
    Bounds bounds;
    IterateWords(range, [&](u64 w, u64 mask) {
        upload.words[w] = mask & cpu.Word(w);
        gpu_new.words[w] = is_written ? mask & ~gpu.Word(w) : 0;
        bounds.Add(static_cast<u32>(w), upload.words[w] | gpu_new.words[w]);
    });
    ForEachRun(upload, range, fn);
    if (bounds.touched) {
        Watch(bounds, upload, gpu_new, +1, is_written && readbacks_mode == 2 ? +1 : 0);
    }
    IterateWords(range, [&](u64 w, u64 mask) {
        cpu.SetWord(w, cpu.Word(w) & ~mask);
        if (is_written) {
            gpu.SetWord(w, gpu.Word(w) | mask);
        }
    });
}

template <typename Fn> void RegionManager::ForEachDownloadRange(u64 offset, u64 size, Fn&& fn) {
    const PageRange range = PagesOf(offset, size);
    if (range.Empty() || !AnyChange(gpu, range, false)) {
        return;
    }
    std::scoped_lock lock{mutex};
    PageBits pages;
    IterateWords(range, [&](u64 w, u64 mask) { pages.words[w] = mask & gpu.Word(w); });
    ForEachRun(pages, range, fn);
}

} // namespace VideoCore
