/*
 * Checks the player's thread wrapper: its bodies run attached to the runtime and see their owner,
 * a body may join its own thread, and destruction stops and waits. Bodies write captured locals,
 * which the test thread reads after Join, a bounded poll or the destructor.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

#include "core/libraries/avplayer/thread.h"
#include "runtime/thread.h"

namespace {

using Libraries::Kernel::Thread;
using namespace std::chrono_literals;

// The runtime's name of the calling thread, empty when it has none.
std::string RuntimeName() {
    uint32_t ids[256];
    char names[256][32];
    const size_t n = runtime_thread_snapshot(ids, names, 256);
    for (size_t i = 0; i < n; ++i)
        if (ids[i] == static_cast<uint32_t>(gettid())) return names[i];
    return {};
}

TEST(AvPlayerThread, BodiesRunAttachedAndTaggedWithTheirOwner) {
    Thread thread;
    EXPECT_TRUE(thread.Finished());
    std::string name;
    const void* owner = nullptr;
    int tag = 0;
    thread.Run(
        [&](std::stop_token) {
            name = RuntimeName();
            owner = Thread::CurrentOwner();
        },
        &tag);
    // name and owner are plain variables, so they may be read only once this join has ended the
    // body.
    thread.Join();
    EXPECT_EQ(name, "zarn:hle");
    EXPECT_EQ(owner, &tag);
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(Thread::CurrentOwner(), nullptr);
}

TEST(AvPlayerThread, JoiningFromItsOwnBodyDetachesAtOnce) {
    Thread thread;
    std::atomic<bool> returned{false};
    thread.Run([&](std::stop_token) {
        thread.Join();
        returned = true;
    });
    for (int i = 0; i < 5000 && !returned; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(returned);
    EXPECT_FALSE(thread.Joinable());
}

TEST(AvPlayerThread, DestructionStopsAndJoins) {
    // Declared outside the inner scope so that it outlives the thread. The destructor has to
    // request the stop and then wait; without the wait the flag could still be false below.
    std::atomic<bool> stopped{false};
    {
        Thread thread;
        thread.Run([&](std::stop_token stop) {
            while (!stop.stop_requested())
                std::this_thread::sleep_for(1ms);
            stopped = true;
        });
    }
    EXPECT_TRUE(stopped);
}

} // namespace
