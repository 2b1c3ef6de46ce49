// Lookups of the first 16 addresses are an acquire load of the count and a
// scan of a fixed array: the count is stored with release after the entry it
// covers, so no read-modify-write is needed on either side. Only once the
// array is full does a miss fall back to the locked list of every address.
#include "video_core/diagnostics/display_registry.h"
#include "video_core/diagnostics/frame_capture_request.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

namespace Vulkan::FrameCapture {

namespace {

constexpr u32 ListSize = 16;

std::array<u64, ListSize> display_list{};
std::atomic<u32> display_count{0};
std::vector<u64> display_buffers;
std::mutex display_mutex;
std::atomic<u64> lock_count{0};
std::atomic<u64> last_presented{0};

std::unique_lock<std::mutex> Lock() {
    lock_count.fetch_add(1, std::memory_order_relaxed);
    return std::unique_lock{display_mutex};
}

} // namespace

void AddDisplayBuffer(u64 address) {
    const std::unique_lock lock = Lock();
    if (std::find(display_buffers.begin(), display_buffers.end(), address) !=
        display_buffers.end()) {
        return;
    }
    display_buffers.push_back(address);
    const u32 count = display_count.load(std::memory_order_relaxed);
    if (count < ListSize) {
        display_list[count] = address;
        display_count.store(count + 1, std::memory_order_release);
    }
}

bool IsDisplayBuffer(u64 address) {
    const u32 count = display_count.load(std::memory_order_acquire);
    for (u32 i = 0; i < count; ++i) {
        if (display_list[i] == address) return true;
    }
    if (count < ListSize) return false;
    const std::unique_lock lock = Lock();
    return std::find(display_buffers.begin(), display_buffers.end(), address) !=
           display_buffers.end();
}

void OnFlip(u64 address) {
    last_presented.store(address, std::memory_order_relaxed);
    ArmAtFlip();
}

u64 LastPresented() {
    return last_presented.load(std::memory_order_relaxed);
}

u64 DisplayLockCount() {
    return lock_count.load(std::memory_order_relaxed);
}

} // namespace Vulkan::FrameCapture
