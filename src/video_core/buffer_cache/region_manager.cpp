/*
 * Keeps two bits for each 4 KiB page of one region, CPU-modified and GPU-modified, and adjusts the
 * page watchers to match. Queries read the bits without the mutex and use the summaries to skip
 * whole words. Changes run under the mutex: they work out which pages really change, tell the page
 * manager about those, and then store the bits. Init has to come first, as it sets the base
 * address passed with watcher updates.
 */
#include "video_core/buffer_cache/region_manager.h"

#include <algorithm>

#include "common/prefetch.h"
#include "video_core/page_manager.h"

namespace VideoCore {

void RegionManager::Init(const PageManager* page_manager_, u64 base_, u32 readbacks_mode_) {
    page_manager = page_manager_;
    base = base_;
    readbacks_mode = readbacks_mode_;
    // A fresh region counts as wholly CPU-modified, so NeedsUpload is true for any page in it.
    cpu.Fill(true);
    gpu.Fill(false);
}

RegionManager::PageRange RegionManager::PagesOf(u64 offset, u64 size) {
    if (size == 0 || offset >= RegionSize) {
        return {};
    }
    // Clipping by the space left avoids an overflow of offset + size. Partly covered pages count
    // in full: offset 0x1800 with size 0x1000 ends at 0x2800 and gives pages 1 and 2.
    const u64 end = offset + std::min(size, RegionSize - offset);
    return {offset >> TrackedPageShift, (end + TrackedPageSize - 1) >> TrackedPageShift};
}

// Tells whether setting (to_set) or clearing the range would alter a bit. For pages 10 to 199,
// words 0 and 3 are tested under their masks, while words 1 and 2 need only a summary bit.
bool RegionManager::AnyChange(const RegionBits& bits, PageRange range, bool to_set) const {
    if (range.Empty()) {
        return false;
    }
    const u64 first_word = range.first >> 6;
    const u64 last_word = (range.end - 1) >> 6;
    bool change = false;
    IterateWords(range, [&](u64 w, u64 mask) {
        if (change) {
            return;
        }
        if (w != first_word && w != last_word) {
            change = to_set ? bits.PartialWord(w) : bits.AnyWord(w);
            return;
        }
        const u64 word = bits.Word(w);
        change = to_set ? (mask & ~word) != 0 : (mask & word) != 0;
    });
    return change;
}

bool RegionManager::IsModified(Type type, u64 offset, u64 size) const {
    return AnyChange(type == Type::Cpu ? cpu : gpu, PagesOf(offset, size), false);
}

void RegionManager::PrefetchDownload(u64 offset) const {
    // The clamp keeps an offset past the region from indexing beyond the last word.
    const u64 page = std::min(offset >> TrackedPageShift, PagesPerRegion - 1);
    Common::PrefetchForRead(&gpu.any);
    Common::PrefetchForRead(&gpu.words[page >> 6]);
    Common::PrefetchForWrite(&mutex);
}

bool RegionManager::NeedsUpload(u64 offset, u64 size, bool is_written) const {
    const PageRange range = PagesOf(offset, size);
    // A written range also counts when one of its pages lacks the GPU bit, even with nothing
    // CPU-modified.
    return AnyChange(cpu, range, false) || (is_written && AnyChange(gpu, range, true));
}

void RegionManager::Watch(const Bounds& bounds, const PageBits& write_pages,
                          const PageBits& read_pages, s8 write_op, s8 read_op) const {
    if (page_manager && (write_op != 0 || read_op != 0)) {
        page_manager->UpdatePageWatchersForRegion(base, bounds, write_pages, read_pages,
                                                  static_cast<PageOp>(write_op),
                                                  static_cast<PageOp>(read_op));
    }
}

// Acts only on Set for the CPU bits and Clear for the GPU bits; other values leave them alone.
// Pass lock as false when the mutex is already held.
void RegionManager::ChangeState(StateOp cpu_op, StateOp gpu_op, bool lock, u64 offset, u64 size) {
    const PageRange range = PagesOf(offset, size);
    const bool set_cpu = cpu_op == StateOp::Set;
    const bool clear_gpu = gpu_op == StateOp::Clear;
    // Checked without the mutex to spare the lock when nothing would change; the masks are worked
    // out again under it.
    if (range.Empty() || (!(set_cpu && AnyChange(cpu, range, true)) &&
                          !(clear_gpu && AnyChange(gpu, range, false)))) {
        return;
    }
    std::unique_lock guard{mutex, std::defer_lock};
    if (lock) {
        guard.lock();
    }
    PageBits cpu_set;
    PageBits gpu_cleared;
    Bounds bounds;
    IterateWords(range, [&](u64 w, u64 mask) {
        // Only pages whose bit flips are collected, so a page already CPU-modified does not lose
        // its watcher twice.
        cpu_set.words[w] = set_cpu ? mask & ~cpu.Word(w) : 0;
        gpu_cleared.words[w] = clear_gpu ? mask & gpu.Word(w) : 0;
        bounds.Add(static_cast<u32>(w), cpu_set.words[w] | gpu_cleared.words[w]);
    });
    if (!bounds.touched) {
        return;
    }
    // A page loses its write watcher as it becomes CPU-modified, and its read
    // watcher (precise mode only) as its GPU bit goes.
    Watch(bounds, cpu_set, gpu_cleared, set_cpu ? -1 : 0,
          clear_gpu && readbacks_mode == 2 ? -1 : 0);
    IterateWords(range, [&](u64 w, u64 mask) {
        if (set_cpu) {
            cpu.SetWord(w, cpu.Word(w) | mask);
        }
        if (clear_gpu) {
            gpu.SetWord(w, gpu.Word(w) & ~mask);
        }
    });
}

void RegionManager::ExtendWriteFault(u64 offset, u64 size) {
    const PageRange range = PagesOf(offset, size);
    if (range.Empty()) {
        return;
    }
    std::scoped_lock lock{mutex};
    PageBits extended;
    Bounds bounds;
    IterateWords(range, [&](u64 w, u64 mask) {
        // GPU-modified pages are left out. Of pages 4 to 7, with 5 CPU-modified and 6
        // GPU-modified, only 4 and 7 are marked.
        extended.words[w] = mask & ~cpu.Word(w) & ~gpu.Word(w);
        bounds.Add(static_cast<u32>(w), extended.words[w]);
    });
    if (!bounds.touched) {
        return;
    }
    Watch(bounds, extended, PageBits{}, -1, 0);
    IterateWords(range, [&](u64 w, u64) { cpu.SetWord(w, cpu.Word(w) | extended.words[w]); });
}

// Returns true, with nothing changed, if a page in the range is GPU-modified. Test and marking
// share one lock, so no GPU bit changed under the mutex can slip in between.
bool RegionManager::MarkCpuUnlessGpuModified(u64 offset, u64 size) {
    std::scoped_lock lock{mutex};
    if (IsModified(Type::Gpu, offset, size)) {
        return true;
    }
    ChangeState(StateOp::Set, StateOp::Leave, false, offset, size);
    return false;
}

} // namespace VideoCore
