// The statistics of ObtainBuffer (ZARN_BUFFER_STATS): per guest region, the
// stream copies, arena bindings and re-uploaded bytes per second, and how
// many frames pass before a 64 KiB window of the hot slice is seen again.
#include "video_core/buffer_cache/buffer_cache_stats.h"

#include <cstdio>

namespace VideoCore {

namespace {

constexpr u64 HotSlice = 0x104;
constexpr u64 ReportEvery = 4096;
constexpr double ReportSeconds = 5.0;

// Addresses from 0x1040000000 to 0x104FFFFFFF are counted per 1 MiB, all others per 256 MiB. Bit
// 40 marks the fine keys so that the two kinds cannot collide: 0x1041234567 gives 0x10412 with bit
// 40 set.
u64 RegionKey(u64 address) {
    const u64 slice = address >> 28;
    return slice == HotSlice ? (address >> 20) | (u64{1} << 40) : slice;
}

// Undoes RegionKey down to the region's start: the key of 0x1041234567 gives 0x1041200000.
u64 RegionAddress(u64 key) {
    return key & (u64{1} << 40) ? (key & ((u64{1} << 40) - 1)) << 20 : key << 28;
}

// Takes a distance of at least 1, since 0 would wrap around. Distances 1 to 4 have a slot each; 12
// falls into slot 5 and 17 or more into slot 6.
u32 Bucket(u64 frames) {
    if (frames <= 4) {
        return static_cast<u32>(frames - 1);
    }
    return frames <= 8 ? 4 : frames <= 16 ? 5 : 6;
}

} // namespace

void BufferCache::CountObtain(u64 address, u32 size, bool stream, u64 uploaded) {
    Stats& s = *stats;
    std::scoped_lock lock{s.mutex};
    RegionCounts& counts = s.regions[RegionKey(address)];
    if (stream) {
        ++counts.stream_copies;
        counts.stream_bytes += size;
    } else {
        ++counts.arena_calls;
        counts.arena_bytes += size;
        counts.uploaded += uploaded;
    }
    if ((address >> 28) == HotSlice) {
        const u64 now = ZarnStats::gpu_frames.load(std::memory_order_relaxed);
        // A window's first sighting only stores its frame, and repeats within one frame count no
        // distance. Only the window holding the start address is noted, however long the range.
        auto [it, fresh] = s.window_frames.try_emplace(address >> 16, now);
        if (!fresh) {
            const u64 distance = now - it->second;
            if (distance > 0) {
                ++s.reuse[Bucket(distance)];
            }
            it->second = now;
        }
    }
    // The clock is read on every 4096th call only, so a report can come later than five seconds.
    // Until then the counts keep adding up, and the rates divide by the time really elapsed.
    if (++s.calls % ReportEvery != 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - s.last).count();
    if (seconds < ReportSeconds) {
        return;
    }
    std::printf("Buffer stats (%.1f s, per second): region, stream copies/bytes, arena "
                "bindings, re-uploaded bytes\n",
                seconds);
    std::printf(
        "  hot window reuse distance in frames (1,2,3,4,5-8,9-16,17+): %llu %llu %llu "
        "%llu %llu %llu %llu\n",
        static_cast<unsigned long long>(s.reuse[0]), static_cast<unsigned long long>(s.reuse[1]),
        static_cast<unsigned long long>(s.reuse[2]), static_cast<unsigned long long>(s.reuse[3]),
        static_cast<unsigned long long>(s.reuse[4]), static_cast<unsigned long long>(s.reuse[5]),
        static_cast<unsigned long long>(s.reuse[6]));
    for (const auto& [key, c] : s.regions) {
        const bool fine = key & (u64{1} << 40);
        // Fine regions that copy and upload less than 1 MB per second together are left out,
        // however much they bind; coarse ones are always printed.
        if (fine && (c.stream_bytes + c.uploaded) / seconds < 1000000.0) {
            continue;
        }
        std::printf("  %#012llx: %8.0f copies %8.2f MB, %8.0f arena %8.2f MB bound, %8.2f MB "
                    "uploads\n",
                    static_cast<unsigned long long>(RegionAddress(key)), c.stream_copies / seconds,
                    c.stream_bytes / seconds / 1e6, c.arena_calls / seconds,
                    c.arena_bytes / seconds / 1e6, c.uploaded / seconds / 1e6);
    }
    // window_frames stays, so a reuse distance can span two reports.
    s.regions.clear();
    s.reuse = {};
    s.last = now;
}

} // namespace VideoCore
