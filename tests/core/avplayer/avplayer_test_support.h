// A host-side stand-in for a guest of the movie player: counting
// allocators, file callbacks over a host file, an event recorder, and the
// test media mounted as /app0.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/libraries/avplayer/avplayer.h"
#include "core/libraries/avplayer/avplayer_types.h"

namespace AvPlayerTest {

using namespace Libraries::AvPlayer;

// The media directory the test fixture made; /app0 is mounted there.
std::string MediaDir();

struct Guest {
    std::atomic<int> allocs{0}, frees{0}, texture_allocs{0}, texture_frees{0};
    // Allocations that succeed before the allocators return null; all of
    // them when negative.
    std::atomic<int> allocations_left{-1};

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<s32> events;
    std::vector<u32> warnings;
    // Called after an event is recorded, on the thread that sent it.
    std::function<void(s32 event)> on_event;

    std::FILE* file = nullptr;

    // Allocators and the event recorder; file callbacks only when asked.
    AvPlayerInitData InitData(bool file_callbacks = false, bool event_callback = true);
    // Waits up to `timeout` for an event of that id; false when none came.
    bool WaitFor(AvPlayerEvents event, std::chrono::milliseconds timeout);
    int Count(AvPlayerEvents event);
    bool Balanced() const { return allocs == frees && texture_allocs == texture_frees; }
};

// Waits up to 5 s until no thread of this process is named with prefix;
// true when none is left.
bool WaitForThreadsToEnd(const std::string& prefix);

// A player over the guest with its source added and StateReady received,
// streams 0 and 1 enabled.
AvPlayer* ReadyPlayer(Guest& guest, const char* path, AvPlayerInitData data);

} // namespace AvPlayerTest
