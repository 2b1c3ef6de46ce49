// The collector: least recently used images and samplers are evicted once
// memory or sampler counts pass their budgets, and the development trigger
// that marks every CPU-side image for re-upload.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/log.h"
#include "common/stats.h"
#include "video_core/texture_cache/guest_texture_cache.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/sampler.h"
#include "video_core/texture_cache/texture_cache_trace.h"

namespace VideoCore {

namespace {

// Frees images and samplers that have gone unused for long, at a pace set by how full memory or
// the sampler table is. RunGarbageCollector first handles the reload trigger, then collects images
// and samplers, and last advances gc_tick, the clock by which age is measured. ReclaimMemory works
// outside that round and evicts until a requested number of bytes is freed. In the LRU callbacks,
// returning true ends the walk and false goes on to the next item.
u64 LimitBelow(u64 tick, u64 age) {
    return tick < age ? 0 : tick - age;
}

} // namespace

// No value means that the current budgets stay. A forced budget wins over the reported one; a
// reported 0 is ignored.
std::optional<ImageBudgets> CollectorBudgets(bool integrated, u64 forced_budget, bool live_budget,
                                             u64 budget_now) {
    if (!integrated && forced_budget == 0 && !live_budget) {
        return std::nullopt;
    }
    const u64 b = forced_budget != 0 ? forced_budget : budget_now;
    if (b == 0) {
        return std::nullopt;
    }
    // Thresholds at 70, 85 and 95 percent: a budget of 8,000,000,000 bytes gives 5.6, 6.8 and 7.6
    // billion. Dividing first keeps the product from overflowing.
    return ImageBudgets{b / 10 * 7, b / 100 * 85, b / 100 * 95};
}

void GuestTextureCache::RunGarbageCollector() {
    const double reload_at = options.reload_at;
    const std::string& reload_file = options.reload_file;
    // Deleting the file is the test for it, so each time it is created it fires once. The timed
    // trigger fires once at most, and not after the file has fired.
    bool fire = !reload_file.empty() && std::remove(reload_file.c_str()) == 0;
    if (!fire && reload_at >= 0 && !reloaded) {
        fire = FlashClockSeconds() >= reload_at;
    }
    if (fire) {
        reloaded = true;
        std::scoped_lock lock{mutex};
        u32 marked = 0;
        lru_cache.ForEachItemBelow(~0ull, [&](Common::SlotId id) {
            Image& image = slot_images[id];
            const u32 flags = image.flags.load();
            // Images with GPU contents are left out, since an upload from guest memory would
            // overwrite them.
            if ((flags & Registered) != 0 && (flags & GpuModified) == 0) {
                image.flags.fetch_or(CpuDirty);
                UntrackImage(id.index);
                ++marked;
            }
            return false;
        });
        std::printf("fh3: ZARN_RELOAD_AT/FILE: %u images marked for re-upload\n", marked);
        std::fflush(stdout);
    }
    GarbageCollectImages();
    GarbageCollectSamplers();
    ++gc_tick;
}

void GuestTextureCache::EvictionPass(u64 limit, u32 budget, bool& pressured, bool aggressive) {
    lru_cache.ForEachItemBelow(limit, [&](Common::SlotId id) {
        if (budget == 0) {
            return true;
        }
        // Counts images looked at, not images evicted, so ones that are kept use up the budget
        // too.
        --budget;
        Image& image = slot_images[id];
        ResolveReadbacks(image.info.guest_address, image.info.guest_size, true,
                         ReadbackSource::CacheCleanup);
        // A clean GPU-written image holds the only copy of its bytes.
        const bool download = (image.flags.load() & 0xF) == GpuModified;
        if (download && image.info.tile_mode != AmdGpu::TileMode::DisplayLinearAligned) {
            return false;
        }
        if (download) {
            if (!pressured) {
                return false;
            }
            DownloadImageMemory(id.index, true);
            ++images_written_back;
        }
        ++images_evicted;
        FreeImage(id.index);
        // Slows the pass once usage is down. An aggressive pass with 39 left drops to 9 below the
        // critical mark; a later eviction that finds usage below the pressure mark halves what
        // remains. pressured is the caller's variable, and clearing it also stops further
        // write-backs in this pass.
        if (total_used_memory < budgets.critical) {
            if (aggressive) {
                budget >>= 2;
                aggressive = false;
            } else if (pressured && total_used_memory < budgets.pressure) {
                budget >>= 1;
                pressured = false;
            }
        }
        return false;
    });
}

bool GuestTextureCache::ReclaimMemory(u64 bytes) {
    std::scoped_lock lock{mutex};
    u64 freed = 0;
    u32 evicted = 0;
    // Images used this tick may be bound by work being recorded.
    lru_cache.ForEachItemBelow(LimitBelow(gc_tick, 1), [&](Common::SlotId id) {
        if (freed >= bytes) {
            return true;
        }
        Image& image = slot_images[id];
        if (!image.GetImage()) {
            return false;
        }
        ResolveReadbacks(image.info.guest_address, image.info.guest_size, true,
                         ReadbackSource::CacheCleanup);
        // A clean GPU-written image holds the only copy of its bytes; only a
        // linear one can be written back here.
        if ((image.flags.load() & 0xF) == GpuModified) {
            if (image.info.tile_mode != AmdGpu::TileMode::DisplayLinearAligned) {
                return false;
            }
            DownloadImageMemory(id.index, true);
            ++images_written_back;
        }
        // Guest size stands in for the device memory freed. It is read before FreeImage, after
        // which the reference no longer names this image.
        freed += image.info.guest_size;
        ++evicted;
        ++images_evicted;
        FreeImage(id.index);
        return false;
    });
    if (evicted == 0) {
        // With nothing evicted there is nothing to wait for, and false tells the caller so.
        return false;
    }
    LOG_WARNING(Render_Vulkan, "Out of device memory: {} images ({} MiB) evicted", evicted,
                freed >> 20);
    // Freed images are destroyed once the GPU has passed them.
    scheduler.Finish();
    scheduler.PopPendingOperations();
    return true;
}

void GuestTextureCache::GarbageCollectImages() {
    const auto start = std::chrono::steady_clock::now();
    if (memory_report->ReportsUsage()) {
        total_used_memory = memory_report->Usage();
        const bool integrated = memory_report->Integrated();
        const bool asks = integrated || options.live_budget;
        if (const auto live = CollectorBudgets(
                integrated, options.forced_budget, options.live_budget,
                asks && options.forced_budget == 0 ? memory_report->BudgetNow() : 0)) {
            budgets = *live;
        }
    }
    if (total_used_memory < budgets.trigger) {
        return;
    }
    std::scoped_lock lock{mutex};
    bool pressured = total_used_memory >= budgets.pressure;
    // Images qualify after about 16 idle ticks, or 80 under pressure, and at most 10 or 20 are
    // looked at. LimitBelow stops at 0: at tick 10 an age of 16 gives limit 0 and does not wrap to
    // a huge one that would match everything.
    EvictionPass(LimitBelow(gc_tick, pressured ? 80 : 16), pressured ? 20 : 10, pressured, false);
    if (total_used_memory >= budgets.critical) {
        pressured = total_used_memory >= budgets.pressure;
        EvictionPass(LimitBelow(gc_tick, 160), 40, pressured, true);
    }
    const auto now = std::chrono::steady_clock::now();
    if ((pressured || images_written_back != 0) &&
        now - last_pressure_report > std::chrono::nanoseconds{4999999999}) {
        std::printf("Texture cache: memory pressure, %llu of %llu MiB (critical %llu): %llu images "
                    "evicted, %llu written back since the last report\n",
                    static_cast<unsigned long long>(total_used_memory >> 20),
                    static_cast<unsigned long long>(budgets.pressure >> 20),
                    static_cast<unsigned long long>(budgets.critical >> 20),
                    static_cast<unsigned long long>(images_evicted),
                    static_cast<unsigned long long>(images_written_back));
        last_pressure_report = now;
        // The counters run on until a report is printed, so they cover every round since the last.
        images_evicted = 0;
        images_written_back = 0;
    }
    if (ZarnStats::enabled) {
        ZarnStats::t_gc.fetch_add(static_cast<u64>((now - start).count()),
                                  std::memory_order_relaxed);
    }
}

void GuestTextureCache::GarbageCollectSamplers() {
    std::scoped_lock lock{sampler_mutex};
    const u64 n = samplers.size();
    if (n < trigger_gc_samplers) {
        return;
    }
    const auto pass = [&](u64 limit, u32 budget) {
        // Keys are gathered first, because freeing an entry during the walk would change the list
        // being walked.
        Common::SmallVector<u64, 64> keys;
        sampler_lru_cache.ForEachItemBelow(limit, [&](u64 key) {
            if (budget == 0) {
                return true;
            }
            --budget;
            keys.push_back(key);
            return false;
        });
        for (const u64 key : keys) {
            const auto it = samplers.find(key);
            if (it != samplers.end()) {
                sampler_lru_cache.Free(it->second.lru_id);
                samplers.erase(it);
            }
        }
    };
    const bool pressured = n >= pressure_gc_samplers;
    pass(LimitBelow(gc_tick, pressured ? 80 : 16), pressured ? 20 : 10);
    // n is the count from before the first pass, so both passes can run in one round and together
    // remove up to 60 samplers.
    if (n >= critical_gc_samplers) {
        pass(LimitBelow(gc_tick, 160), 40);
    }
}

} // namespace VideoCore
