// The trigger path and the frame count are configured at start-up; the
// request is an atomic byte so the window thread never blocks the
// presentation thread.
#include "video_core/diagnostics/frame_capture_request.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

#include "platform/switch_number.h"

namespace Vulkan::FrameCapture {

namespace {

std::atomic<u8> requested{0};
std::atomic<u32> capture_frames{1};
std::mutex result_mutex;
std::string result;
// Set at start-up and read at flips; the lock only keeps a late
// configuration from tearing the string.
std::mutex trigger_mutex;
std::string trigger_path;

// Set when the trigger exists but cannot be removed (a directory with files
// in it, a file in a read-only folder, another user's file in sticky /tmp):
// it would fire at every return to idle, so it is watched no more.
std::atomic<bool> trigger_stuck{false};

// Fires only on a successful removal, as the draw and present dumps'
// triggers do, so each creation of the file arms exactly one capture.
bool TriggerFired() {
    const std::scoped_lock lock{trigger_mutex};
    const std::string& path = trigger_path;
    if (path.empty() || trigger_stuck.load(std::memory_order_relaxed)) return false;
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return false;
    if (std::remove(path.c_str()) == 0) return true;
    const int removal = errno;
    // Removed by someone else in between: nothing to fire, nothing stuck.
    if (removal == ENOENT) return false;
    trigger_stuck.store(true, std::memory_order_relaxed);
    std::printf("Frame capture: the trigger %s cannot be removed (%s); it is no longer watched\n",
                path.c_str(), std::strerror(removal));
    std::fflush(stdout);
    return false;
}

} // namespace

u32 ParseCaptureFrames(const char* text) {
    const s64 value = platform::switch_number("ZARN_CAPTURE_FRAMES", text, 1);
    if (value <= 0 || value > 1'000'000) return 1;
    return static_cast<u32>(value);
}

void Request() {
    static constexpr const char* Text = "Capturing the next frame...";
    std::printf("Frame capture: %s\n", Text);
    std::fflush(stdout);
    SetResult(Text);
    requested.store(1);
}

std::string LastResult() {
    const std::scoped_lock lock{result_mutex};
    return result;
}

void SetResult(std::string text) {
    const std::scoped_lock lock{result_mutex};
    result = std::move(text);
}

void ArmAtFlip() {
    if (state.load(std::memory_order_acquire) != Idle) return;
    if (requested.exchange(0) == 0 && !TriggerFired()) return;
    const u32 frames = capture_frames.load(std::memory_order_relaxed);
    frames_left = static_cast<s32>(frames) - 1;
    state.store(Armed, std::memory_order_release);
    std::printf("Frame capture: armed\n");
    std::fflush(stdout);
}

void ConfigureFrames(u32 frames) {
    capture_frames.store(std::max(frames, 1u), std::memory_order_relaxed);
}

void ConfigureTrigger(std::string path) {
    const std::scoped_lock lock{trigger_mutex};
    trigger_path = std::move(path);
    trigger_stuck.store(false, std::memory_order_relaxed);
}

void ResetRequests() {
    requested.store(0);
    trigger_stuck.store(false, std::memory_order_relaxed);
    state.store(Idle, std::memory_order_release);
    frames_left = 0;
    SetResult({});
}

} // namespace Vulkan::FrameCapture
