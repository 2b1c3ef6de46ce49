/*
 * The tests play whole media files through the public calls and check which frames come out, what
 * is logged and whether the guest gets its memory back. ReadyPlayer loads a file, then PlayAll or
 * a loop in the test starts playback and takes frames until the player stops or a deadline passes.
 * Relay stands in as the rasterizer of the memory manager and records the address and size of each
 * invalidation. Players are closed before the guest's allocations are checked for balance, except
 * where a failed start must already have returned them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "avplayer_test_support.h"
#include "core/memory.h"

namespace {

using namespace AvPlayerTest;
using namespace std::chrono_literals;

// What the memory relay is told of written frames.
struct Relay : Core::MemoryRegistrant {
    // Guards invalidated, which the callback appends to while a test may clear or read it.
    std::mutex mutex;
    std::vector<std::pair<u64, u64>> invalidated;
    void RegisterMemory(u64, u64) override {}
    void MapMemory(u64, u64) override {}
    void UnmapMemory(u64, u64) override {}
    void InvalidateMemory(u64 address, u64 size, bool, bool) override {
        std::lock_guard lock(mutex);
        invalidated.emplace_back(address, size);
    }
    bool IsGpuSideThread() const override { return false; }
    bool IsRegionGpuModified(u64, u64) const override { return false; }
    void ReadMemory(u64, u64, bool) override {}
};

// Created and registered at the first call and never deleted, so the pointer given to the memory
// manager stays valid for the whole run. Its records outlast a test, so a test has to clear them
// before it plays.
Relay& TheRelay() {
    static Relay* relay = [] {
        auto* r = new Relay;
        Core::MemoryManager::Instance().SetRasterizer(r);
        return r;
    }();
    return *relay;
}

// Plays to the end without waiting for the clock; the video frames' records.
std::vector<AvPlayerFrameInfoEx> PlayAll(Guest& guest, AvPlayer* player) {
    sceAvPlayerSetAvSyncMode(player, AvPlayerAvSyncMode::None);
    EXPECT_EQ(sceAvPlayerStart(player), 0);
    std::vector<AvPlayerFrameInfoEx> frames;
    // A player that never stops ends the loop here instead of hanging it; the caller's frame count
    // then shows the failure.
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (guest.Count(AvPlayerEvents::StateStop) == 0 &&
           std::chrono::steady_clock::now() < until) {
        AvPlayerFrameInfoEx video;
        AvPlayerFrameInfo audio;
        // Only the record is copied. Its data pointer still refers to the player's buffer, so
        // after the close it is good for comparing addresses and not for reading.
        if (sceAvPlayerGetVideoDataEx(player, &video)) frames.push_back(video);
        // Takes all the audio that is ready on each pass, against one video frame at most.
        while (sceAvPlayerGetAudioData(player, &audio)) {
        }
        std::this_thread::sleep_for(1ms);
    }
    return frames;
}

TEST(AvPlayerPipeline, TheRelayHearsOfWholeFrames) {
    Relay& relay = TheRelay();
    {
        std::lock_guard lock(relay.mutex);
        relay.invalidated.clear();
    }
    Guest guest;
    AvPlayer* player = ReadyPlayer(guest, "/app0/small.mp4", guest.InitData(true));
    const std::vector<AvPlayerFrameInfoEx> frames = PlayAll(guest, player);
    EXPECT_EQ(frames.size(), 60u);
    // A set, because several frames may carry the same buffer address.
    std::set<u64> buffers;
    for (const AvPlayerFrameInfoEx& frame : frames)
        buffers.insert(reinterpret_cast<u64>(frame.data));
    {
        std::lock_guard lock(relay.mutex);
        EXPECT_EQ(relay.invalidated.size(), 60u);
        for (const auto& [address, size] : relay.invalidated) {
            EXPECT_TRUE(buffers.count(address)) << address;
            // One byte per pixel plus half as much again: 32768 + 16384 = 49152 bytes, the whole
            // frame in one call.
            EXPECT_EQ(size, 256u * 128 * 3 / 2);
        }
    }
    sceAvPlayerClose(player);
    EXPECT_TRUE(guest.Balanced());
}

// The picture grows halfway: those frames do not fit the buffers made at the
// start and are dropped, with one warning.
TEST(AvPlayerPipeline, PicturesLargerThanTheBuffersAreDropped) {
    Guest guest;
    AvPlayer* player = ReadyPlayer(guest, "/app0/grow.mp4", guest.InitData());
    testing::internal::CaptureStderr();
    const std::vector<AvPlayerFrameInfoEx> frames = PlayAll(guest, player);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(frames.size(), 30u);
    for (const AvPlayerFrameInfoEx& frame : frames)
        EXPECT_EQ(frame.details.video.width, 160u);
    size_t warnings = 0;
    // Each search resumes one character past the last hit, so every occurrence is counted.
    for (size_t at = log.find("Dropping 320x240 video frames"); at != std::string::npos;
         at = log.find("Dropping 320x240 video frames", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << log;
    sceAvPlayerClose(player);
    EXPECT_TRUE(guest.Balanced());
}

// A guest allocator out of memory fails the start; what it gave goes back.
TEST(AvPlayerPipeline, AnAllocatorOutOfMemoryFailsTheStart) {
    // The start fails at its first, second or fourth allocation.
    for (int left : {0, 1, 3}) {
        Guest guest;
        AvPlayer* player = ReadyPlayer(guest, "/app0/movie.mp4", guest.InitData());
        // Set after ReadyPlayer, so the limit applies to the start alone.
        guest.allocations_left = left;
        testing::internal::CaptureStderr();
        EXPECT_EQ(sceAvPlayerStart(player), ORBIS_AVPLAYER_ERROR_OPERATION_FAILED) << left;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not allocate frame buffer."),
                  std::string::npos);
        // These counts run from the guest's creation, so the equality also shows that loading the
        // file took nothing from its allocators.
        EXPECT_EQ(guest.allocs + guest.texture_allocs, left);
        EXPECT_TRUE(guest.Balanced()) << left;
        EXPECT_FALSE(sceAvPlayerIsActive(player));
        sceAvPlayerClose(player);
    }
}

// Only the owner joins the pipeline threads, so a stop that meets their own
// end is safe.
TEST(AvPlayerPipeline, StopMeetsTheEndOfTheFile) {
    for (int round = 0; round < 20; ++round) {
        Guest guest;
        AvPlayer* player = ReadyPlayer(guest, "/app0/video.mp4", guest.InitData());
        sceAvPlayerSetAvSyncMode(player, AvPlayerAvSyncMode::None);
        ASSERT_EQ(sceAvPlayerStart(player), 0);
        int frames = 0;
        AvPlayerFrameInfoEx video;
        const auto until = std::chrono::steady_clock::now() + 120s;
        // The rounds stop after 58, 59 or 60 frames in turn, which moves the stop around the end
        // of the file.
        while (frames < 58 + round % 3 && std::chrono::steady_clock::now() < until)
            frames += sceAvPlayerGetVideoDataEx(player, &video);
        // Timing decides whether the stop arrives first or finds the player already stopped, so
        // both answers are accepted.
        const s32 stopped = sceAvPlayerStop(player);
        EXPECT_TRUE(stopped == 0 || stopped == ORBIS_AVPLAYER_ERROR_OPERATION_FAILED);
        sceAvPlayerClose(player);
        EXPECT_TRUE(guest.Balanced()) << "round " << round;
    }
}

} // namespace
