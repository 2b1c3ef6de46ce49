/*
 * Exercises the stream buffer as a ring shared with the GPU: space is mapped or reserved, tied to
 * the scheduler's current tick, and reused after a wrap once the ticks that used it have
 * completed. A semaphore signalled from the host holds a submission back, which makes "still in
 * use" a state the tests can switch. Rings are declared before the blocker, so the blocker is
 * destroyed first and the held submission finishes while the ring still exists. The last tests
 * cover type names, memory placement and the fatal copy.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "../vulkan/vk_test_device.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/scheduler.h"

namespace {

using VideoCore::MemoryType;
using VideoCore::StreamBuffer;

// A timeline semaphore the host signals: a submission that waits on it keeps
// its tick from completing until the test lets it.
class Blocker {
  public:
    explicit Blocker(vk::Device device_) : device{device_} {
        const vk::StructureChain<vk::SemaphoreCreateInfo, vk::SemaphoreTypeCreateInfo> chain{
            {}, {vk::SemaphoreType::eTimeline, 0}};
        semaphore = Vulkan::Check(device.createSemaphore(chain.get<vk::SemaphoreCreateInfo>()));
    }
    // The held submission must be done before the semaphore goes.
    ~Blocker() {
        // Release has to come first: Finish waits for the held submission, which cannot complete
        // before the signal.
        Release();
        if (held != nullptr) {
            held->Finish();
        }
        device.destroySemaphore(semaphore);
    }
    void Hold(Vulkan::Scheduler& scheduler) {
        Vulkan::SubmitInfo info{};
        // The counter starts at 0 and the submission waits for 1, the value Release signals.
        info.AddWait(semaphore, 1);
        scheduler.Flush(info);
        held = &scheduler;
    }
    void Release() {
        // A timeline semaphore may only be signalled to a higher value, so the destructor's call
        // after a test's own Release must do nothing.
        if (!released) {
            Vulkan::Check(device.signalSemaphore({semaphore, 1}));
            released = true;
        }
    }

  private:
    vk::Device device;
    vk::Semaphore semaphore;
    Vulkan::Scheduler* held = nullptr;
    bool released = false;
};

struct StreamFixture : ::testing::Test {
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};

    ~StreamFixture() override { scheduler.Finish(); }
};

TEST_F(StreamFixture, MapsUpToItsSizeAndMergesWatchesPerTick) {
    StreamBuffer ring{instance, scheduler, MemoryType::Stream, 1024};
    ASSERT_FALSE(ring.Mapped().empty());
    // More than the whole ring can never fit, so this fails even though waiting is allowed.
    EXPECT_EQ(ring.Map(1025, 0, true), (std::pair<u8*, u64>{nullptr, 0}));
    EXPECT_EQ(ring.WriteOffset(), 0u) << "a failed map changes nothing";
    const auto [pointer, offset] = ring.Map(1024, 0, true);
    EXPECT_EQ(pointer, ring.Mapped().data());
    EXPECT_EQ(offset, 0u);

    StreamBuffer merged{instance, scheduler, MemoryType::Stream, 1024};
    const u8 bytes[100] = {1, 2, 3};
    EXPECT_EQ(merged.Copy(bytes, 100), 0u);
    // The alignment moves the offset from 100 up to 128, and 128 + 28 gives the watch's upper
    // bound of 156. Both copies fall in one tick and share one watch.
    EXPECT_EQ(merged.Copy(bytes, 28, 64), 128u);
    ASSERT_EQ(merged.LiveWatches().size(), 1u);
    EXPECT_EQ(merged.LiveWatches()[0].upper_bound, 156u);
    EXPECT_EQ(merged.LiveWatches()[0].tick, scheduler.CurrentTick());
    EXPECT_EQ(std::memcmp(merged.Mapped().data(), bytes, 100), 0);
    // The flush starts a new tick, so the next copy needs a watch of its own.
    scheduler.Flush();
    merged.Copy(bytes, 4);
    ASSERT_EQ(merged.LiveWatches().size(), 2u);
    EXPECT_EQ(merged.LastTick(), scheduler.CurrentTick());
}

TEST_F(StreamFixture, AWrapWaitsOnlyForTheTicksItOverwrites) {
    StreamBuffer ring{instance, scheduler, MemoryType::Stream, 1024};
    Blocker blocker{instance.GetDevice()};
    ASSERT_TRUE(ring.Map(400, 0, false).first != nullptr);
    ring.Commit();
    scheduler.Finish(); // tick 1 complete
    ASSERT_TRUE(ring.Map(400, 0, false).first != nullptr);
    ring.Commit();
    // Bytes 0 to 400 now belong to a completed tick and 400 to 800 to one that cannot complete.
    blocker.Hold(scheduler); // tick 2 held on the GPU
    EXPECT_FALSE(ring.WrapMark().has_value()) << "no wait in the first lap";

    // Wraps, and needs only the bytes of tick 1.
    const auto [first, first_offset] = ring.Map(400, 0, false);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first_offset, 0u);
    EXPECT_EQ(ring.WrapMark(), 2u);
    ring.Commit();
    // The next 400 bytes were tick 2's: refused while it is held.
    EXPECT_EQ(ring.Map(400, 0, false).first, nullptr);
    // The refusal left the offset alone, so the same request can be retried after the release and
    // gets offset 400.
    EXPECT_EQ(ring.WriteOffset(), 400u);
    EXPECT_FALSE(ring.Reserve(400, 0, false).has_value());

    blocker.Release();
    const auto [second, second_offset] = ring.Map(400, 0, true);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(second_offset, 400u);
    ring.Commit();
}

TEST_F(StreamFixture, AFullRingRefusesAReserveAndStaysWrapped) {
    StreamBuffer ring{instance, scheduler, MemoryType::Stream, 512};
    Blocker blocker{instance.GetDevice()};
    ASSERT_TRUE(ring.Reserve(512, 0, false).has_value());
    blocker.Hold(scheduler);
    // 512 + 256 does not fit, so the ring wraps to 0 and then finds those bytes held. Unlike an
    // oversized map, this refusal keeps the wrap, and the retry below starts from 0.
    EXPECT_FALSE(ring.Reserve(256, 0, false).has_value());
    EXPECT_EQ(ring.WriteOffset(), 0u);
    EXPECT_EQ(ring.WrapMark(), 1u);
    blocker.Release();
    EXPECT_EQ(ring.Reserve(256, 0, true), 0u);
}

TEST(StreamBufferNames, TypesAndPlacement) {
    EXPECT_EQ(VideoCore::BufferTypeName(MemoryType::HostCached), "HostCached");
    EXPECT_EQ(VideoCore::BufferTypeName(MemoryType{5}), "Invalid");
    using Vulkan::StreamMemory;
    const struct {
        StreamMemory placement;
        MemoryType stream;
    } cases[] = {{StreamMemory::DeviceLocal, MemoryType::Stream},
                 {StreamMemory::HostUncached, MemoryType::HostUncached},
                 {StreamMemory::HostCached, MemoryType::HostCached}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.placement));
        EXPECT_EQ(VideoCore::AllocatorMemoryType(MemoryType::Stream, c.placement), c.stream);
        // Only stream buffers move.
        for (const MemoryType other : {MemoryType::DeviceLocal, MemoryType::HostUncached,
                                       MemoryType::HostCached, MemoryType::Sparse}) {
            EXPECT_EQ(VideoCore::AllocatorMemoryType(other, c.placement), other);
        }
    }
}

TEST_F(StreamFixture, CopyOfMoreThanTheRingStopsDeath) {
    // The threadsafe style runs the test binary again for the child instead of going on from a
    // fork, which matters in a process that may already have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StreamBuffer ring{instance, scheduler, MemoryType::Stream, 256};
    std::vector<u8> bytes(300);
    // Copy returns just an offset and has no way to report failure, so 300 bytes (0x12c) into a
    // ring of 256 end the process with code 23.
    EXPECT_EXIT(ring.Copy(bytes.data(), bytes.size()), ::testing::ExitedWithCode(23),
                "Failed to copy 0x12c bytes");
}

} // namespace
