// The feedback-trace filter: each situation is printed once, for at most
// 400 situations, so a long run cannot flood the console.
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "video_core/renderer_vulkan/vk_frame_capture.h"

namespace Vulkan {

namespace {

constexpr std::size_t TraceKeys = 400;

} // namespace

bool FeedbackTraceFirst(u64 key) {
    static const bool on = std::getenv("ZARN_MIP_FIX_TRACE") != nullptr;
    if (!on) return false;
    static std::mutex mutex;
    static std::unordered_set<u64> seen = [] {
        std::unordered_set<u64> set;
        set.max_load_factor(1.0f);
        return set;
    }();
    const std::scoped_lock lock{mutex};
    if (seen.size() >= TraceKeys) return false;
    return seen.insert(key).second;
}

} // namespace Vulkan
