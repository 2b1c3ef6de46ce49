// The constant ring on the device: placement, laps, pins and retirement by
// the render scheduler's ticks.
#include <gtest/gtest.h>

#include "../../vulkan/vk_test_device.h"
#include "video_core/draw/constant_ring.h"
#include "video_core/vulkan/scheduler.h"

namespace {

using Vulkan::ConstantRing;
constexpr u64 Size = ConstantRing::Size;

struct ConstantRingTest : ::testing::Test {
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
    ConstantRing ring{instance, scheduler};

    // Ends the current tick, the packet that reached `head` in it retired by
    // the next packet's note.
    void Packet(u64 head) {
        ring.NoteRetire(head, scheduler.CurrentTick());
        scheduler.Flush();
    }
};

TEST_F(ConstantRingTest, IsMappedAndPlacesWithinOneLapAtTheAlignment) {
    ASSERT_NE(ring.Base(), nullptr);
    EXPECT_EQ(ring.GetBuffer().SizeBytes(), Size);
    EXPECT_EQ(ring.Allocate(12, 256), (std::pair<u64, bool>{0, true}));
    EXPECT_EQ(ring.Allocate(4, 256), (std::pair<u64, bool>{256, true}));
    EXPECT_EQ(ring.Head(), 260u);
    // The first lap never fails, up to its last byte.
    EXPECT_EQ(ring.Allocate(Size - 512, 256), (std::pair<u64, bool>{512, true}));
    EXPECT_EQ(ring.Head(), Size);
}

TEST_F(ConstantRingTest, AnAllocationThatWouldStraddleTheEndStartsTheNextLap) {
    ASSERT_TRUE(ring.Allocate(Size - 256, 64).second);
    // Ends exactly at the end: stays.
    EXPECT_EQ(ring.Allocate(256, 64), (std::pair<u64, bool>{Size - 256, true}));
    // The next lap needs what the GPU has finished; nothing is yet.
    EXPECT_FALSE(ring.Allocate(64, 64).second);
    EXPECT_EQ(ring.Head(), Size);
}

TEST_F(ConstantRingTest, RetiredHeadsFreeTheirBytesOnceTheGpuPassesTheirTick) {
    ASSERT_TRUE(ring.Allocate(Size / 2, 64).second);
    Packet(ring.Head());
    ASSERT_TRUE(ring.Allocate(Size / 2, 64).second);
    Packet(ring.Head());
    // The first packet's head went to the retire queue when the second came in
    // a later tick; the second is retired only by a later note.
    scheduler.Finish();
    const auto again = ring.Allocate(Size / 4, 64);
    EXPECT_EQ(again, (std::pair<u64, bool>{0, true}));
    EXPECT_EQ(ring.FreeLimit(), Size / 2);
    // Past the freed half: refused until the second head retires.
    EXPECT_FALSE(ring.Allocate(Size / 2, 64).second);
    Packet(ring.Head());
    scheduler.Finish();
    EXPECT_TRUE(ring.Allocate(Size / 2, 64).second);
}

TEST_F(ConstantRingTest, APinHoldsItsBytesUntilTheFreeLimitPassesItsHead) {
    ASSERT_TRUE(ring.Allocate(Size / 4, 64).second);
    Packet(ring.Head());
    ASSERT_TRUE(ring.Allocate(Size / 2, 64).second);
    // A reuse of the copy at position 0, pinned with the head at 3/4.
    ring.Pin(0);
    Packet(ring.Head());
    scheduler.Finish();
    ASSERT_TRUE(ring.Allocate(Size / 4, 64).second);
    // The retire queue frees the first quarter, but the pin is older.
    EXPECT_FALSE(ring.Allocate(64, 64).second);
    EXPECT_EQ(ring.FreeLimit(), Size / 4);
    Packet(ring.Head());
    Packet(ring.Head());
    scheduler.Finish();
    EXPECT_TRUE(ring.Allocate(64, 64).second) << "the pin drops once its head is freed";
}

TEST_F(ConstantRingTest, ANewerPinReplacesNewerOrEqualOnes) {
    ASSERT_TRUE(ring.Allocate(Size, 64).second);
    Packet(ring.Head());
    Packet(ring.Head());
    scheduler.Finish();
    ring.Pin(4096);
    ring.Pin(1024);
    // Only the pin at 1024 holds: a lap allocation needing more fails.
    EXPECT_TRUE(ring.Allocate(1024, 64).second);
    EXPECT_FALSE(ring.Allocate(64, 64).second);
}

} // namespace
