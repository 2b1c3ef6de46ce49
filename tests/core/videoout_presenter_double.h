// A presenter for video-out tests: a small pool of frames that blocks like
// the real one, and a record of every flip the present thread shows.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/thread.h"
#include "core/libraries/videoout/driver.h"

namespace VideoOutTest {

using Libraries::VideoOut::BufferAttributeGroup;
using Libraries::VideoOut::VideoOutPort;

// Hands out fake frames from a fixed pool to the video-out code and logs what gets shown. A frame
// leaves the pool in a Prepare call, which blocks while the pool is empty, and comes back through
// Present. OnFlip appends the address, steady-clock time and vblank count, which a test reads
// through WaitShown or Snapshot. One mutex guards the pool and the logs, and one condition
// variable wakes both frame takers and waiting tests.
struct Shown {
    std::int64_t ns;
    u64 vblank;
    u64 address;
};

class PresenterDouble final : public Libraries::VideoOut::PresenterPort {
  public:
    explicit PresenterDouble(std::size_t frames = 3) : slots(frames) {
        for (std::size_t i = 0; i < frames; ++i)
            free.push_back(i);
    }

    Vulkan::Frame* PrepareFrame(const BufferAttributeGroup&, u64) override { return Take(); }
    Vulkan::Frame* PrepareBlankFrame(bool) override {
        ++blanks;
        return Take();
    }
    Vulkan::Frame* PrepareLastFrame() override { return nullptr; }
    void Present(Vulkan::Frame* frame, bool) override {
        {
            std::lock_guard lock{mutex};
            present_threads.push_back(Common::GetCurrentThreadName());
            // Undoes the + 1 of Take: pointer value 3 puts slot 2 back. The frame must therefore
            // be one that Take returned.
            free.push_back(static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(frame) - 1));
        }
        ++presents;
        // Threads in Take and in WaitShown sleep on the same variable with different conditions,
        // so waking just one could pick the wrong one and leave a frame taker asleep.
        cv.notify_all();
    }
    void RegisterVideoOutSurface(const BufferAttributeGroup&, u64 address) override {
        std::lock_guard lock{mutex};
        surfaces.push_back(address);
    }
    bool SwapchainSupportsHdr() const override { return false; }
    void SetHdr(bool) override {}
    float DisplayGamma() const override { return gamma; }
    void SetDisplayGamma(float value) override { gamma = value; }
    u32 SettingsFrameLimit() const override { return settings_limit; }
    // On the present thread, inside the flip: the vblank count is the one
    // the flip was taken at.
    void OnFlip(u64 address) override {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        u64 vblank = 0;
        if (port) {
            // This lock ends with its block, before the class's own mutex is taken, so the two are
            // never held together here and need no fixed order.
            std::lock_guard lock{port->vo_mutex};
            vblank = port->vblank_status.count;
        }
        std::lock_guard lock{mutex};
        shown.push_back(
            {std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), vblank, address});
        cv.notify_all();
    }

    std::vector<Shown> WaitShown(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock{mutex};
        // A timeout is not reported: the returned list may hold fewer than count entries, so the
        // caller has to check its size.
        cv.wait_for(lock, timeout, [&] { return shown.size() >= count; });
        return shown;
    }
    std::size_t FreeFrames() {
        std::lock_guard lock{mutex};
        return free.size();
    }
    std::vector<Shown> Snapshot() {
        std::lock_guard lock{mutex};
        return shown;
    }

    // While null, flips are logged with vblank 0. It is read without a lock, so set it before
    // flips begin.
    VideoOutPort* port = nullptr;
    std::atomic<u32> settings_limit{0};
    std::atomic<u32> presents{0};
    std::atomic<u32> blanks{0};
    std::atomic<float> gamma{1.0f};
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Shown> shown;
    std::vector<std::string> present_threads;
    std::vector<u64> surfaces;

  private:
    // Frame n is the pointer value n + 1: never dereferenced, never null.
    Vulkan::Frame* Take() {
        std::unique_lock lock{mutex};
        cv.wait(lock, [&] { return !free.empty(); });
        const std::size_t n = free.back();
        free.pop_back();
        return reinterpret_cast<Vulkan::Frame*>(static_cast<std::uintptr_t>(n + 1));
    }

    std::vector<char> slots;
    std::vector<std::size_t> free;
};

} // namespace VideoOutTest
