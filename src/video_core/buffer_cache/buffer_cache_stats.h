// The counters behind ObtainBuffer's statistics lines.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <unordered_map>

#include "video_core/buffer_cache/buffer_cache.h"

namespace ZarnStats {
// The frames the presenter has shown.
inline std::atomic<u64> gpu_frames{0};
} // namespace ZarnStats

namespace VideoCore {

struct RegionCounts {
    u64 stream_copies = 0;
    u64 stream_bytes = 0;
    u64 arena_calls = 0;
    u64 arena_bytes = 0;
    u64 uploaded = 0;
};

struct BufferCache::Stats {
    std::mutex mutex;
    u64 calls = 0;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::map<u64, RegionCounts> regions;
    std::unordered_map<u64, u64> window_frames;
    std::array<u64, 7> reuse{};
};

} // namespace VideoCore
