#include "video_core/draw/binding/texture_bind_helper.h"

#include <chrono>

#include <x86intrin.h>

#include "common/assert.h"
#include "common/thread.h"

namespace Vulkan {

namespace {

constexpr auto SpinTime = std::chrono::microseconds{100};
// Pauses between two looks at the clock.
constexpr u32 SpinsPerClockCheck = 256;

} // namespace

thread_local bool BindHelper::on_helper = false;

BindHelper::BindHelper(bool enabled_, std::recursive_mutex& guard_)
    : enabled{enabled_}, guard{guard_} {
    if (enabled) {
        thread = std::jthread{[this](std::stop_token stop) { Run(stop); }};
    }
}

BindHelper::~BindHelper() {
    if (!thread.joinable()) {
        return;
    }
    thread.request_stop();
    // The helper may sleep on the sequence: move it and wake it.
    posted_seq.fetch_add(1);
    posted_seq.notify_one();
    thread.join();
}

void BindHelper::Post(Task task_, void* arg) {
    ASSERT(!posted.load(std::memory_order_relaxed));
    task = task_;
    task_arg = arg;
    state.store(Posted, std::memory_order_relaxed);
    posted.store(true, std::memory_order_relaxed);
    // The task and everything it reads are published by this increment.
    posted_seq.fetch_add(1);
    if (waiting.load()) {
        posted_seq.notify_one();
    }
}

void BindHelper::WaitDone(u64 sequence) {
    if (done_seq.load(std::memory_order_acquire) == sequence) {
        return;
    }
    const u64 start = __rdtsc();
    while (done_seq.load(std::memory_order_acquire) != sequence) {
        _mm_pause();
    }
    wait_cycles += __rdtsc() - start;
}

void BindHelper::Join() {
    if (!posted.load(std::memory_order_relaxed)) {
        return;
    }
    // Also after a cancellation: the helper is done with the sequence only
    // once it has seen it, and the next post reuses the task fields.
    WaitDone(posted_seq.load(std::memory_order_relaxed));
    posted.store(false, std::memory_order_relaxed);
}

void BindHelper::JoinOrCancel() {
    if (on_helper || !posted.load(std::memory_order_acquire)) {
        return;
    }
    u32 expected = Posted;
    if (state.compare_exchange_strong(expected, Cancelled, std::memory_order_acq_rel)) {
        return;
    }
    if (expected == Running) {
        while (state.load(std::memory_order_acquire) == Running) {
            _mm_pause();
        }
    }
}

void BindHelper::Run(std::stop_token stop) {
    Common::SetCurrentThreadName("zarn:TexBind");
    on_helper = true;
    u64 last = 0;
    while (!stop.stop_requested()) {
        u64 seen = posted_seq.load(std::memory_order_acquire);
        if (seen == last) {
            const auto deadline = std::chrono::steady_clock::now() + SpinTime;
            u32 spins = 0;
            while (seen == last) {
                _mm_pause();
                seen = posted_seq.load(std::memory_order_acquire);
                if (seen != last || ++spins % SpinsPerClockCheck != 0 ||
                    std::chrono::steady_clock::now() < deadline) {
                    continue;
                }
                waiting.exchange(true);
                posted_seq.wait(last);
                waiting.store(false);
                seen = posted_seq.load(std::memory_order_acquire);
            }
            if (stop.stop_requested()) {
                break;
            }
        }
        {
            // The guard first: whoever holds it while cancelling never waits
            // for a task that waits for the guard.
            std::scoped_lock lock{guard};
            u32 expected = Posted;
            if (state.compare_exchange_strong(expected, Running, std::memory_order_acq_rel)) {
                const u64 start = __rdtsc();
                task(task_arg);
                task_cycles.fetch_add(__rdtsc() - start, std::memory_order_relaxed);
                state.store(Idle, std::memory_order_release);
            }
        }
        done_seq.store(seen, std::memory_order_release);
        last = seen;
    }
}

} // namespace Vulkan
