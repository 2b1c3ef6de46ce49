// The display-buffer registry: which lookups stay lock-free, duplicates, the
// locked search past 16 addresses, and registrations racing lookups.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/diagnostics/display_registry.h"

namespace {

using namespace Vulkan::FrameCapture;

constexpr u64 Display = 0x10'0000'0000ull;

u64 Nth(u32 i) {
    return Display + u64{i} * 0x80'0000;
}

// The registry lives for the process: one sequence from empty to past full.
TEST(DisplayRegistry, LockFreeUpToSixteenThenTheLockedSearch) {
    u64 locks = DisplayLockCount();
    EXPECT_FALSE(IsDisplayBuffer(Nth(0)));
    EXPECT_FALSE(IsDisplayBuffer(0));
    EXPECT_EQ(DisplayLockCount(), locks) << "an empty registry takes no lock";

    AddDisplayBuffer(Nth(0));
    AddDisplayBuffer(Nth(0));
    for (u32 i = 1; i < 15; ++i) {
        AddDisplayBuffer(Nth(i));
    }
    // Fifteen distinct addresses: had the duplicate counted, the list would
    // be full and the miss below would take the lock.
    locks = DisplayLockCount();
    EXPECT_TRUE(IsDisplayBuffer(Nth(0)));
    EXPECT_TRUE(IsDisplayBuffer(Nth(14)));
    EXPECT_FALSE(IsDisplayBuffer(Nth(15)));
    EXPECT_FALSE(IsDisplayBuffer(Nth(0) + 4)) << "only the first byte is a display buffer";
    EXPECT_EQ(DisplayLockCount(), locks);

    AddDisplayBuffer(Nth(15));
    AddDisplayBuffer(Nth(16));
    AddDisplayBuffer(Nth(16));
    locks = DisplayLockCount();
    EXPECT_TRUE(IsDisplayBuffer(Nth(15)));
    EXPECT_EQ(DisplayLockCount(), locks) << "the 16th is in the list";
    EXPECT_TRUE(IsDisplayBuffer(Nth(16)));
    EXPECT_EQ(DisplayLockCount(), locks + 1) << "the 17th is found under the lock";
    EXPECT_FALSE(IsDisplayBuffer(Nth(17)));
    EXPECT_EQ(DisplayLockCount(), locks + 2) << "a miss with the list full searches everything";
}

TEST(DisplayRegistry, FlipsNoteTheLastPresentedBuffer) {
    OnFlip(Nth(3));
    EXPECT_EQ(LastPresented(), Nth(3));
    OnFlip(0);
    EXPECT_EQ(LastPresented(), 0u);
}

// Once a lookup finds an address it keeps finding it, while the writer goes
// past the lock-free list; built under ThreadSanitizer as well.
TEST(DisplayRegistryStress, LookupsRaceRegistrations) {
    constexpr u32 Count = 40;
    constexpr u64 Stress = 0x20'0000'0000ull;
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::atomic<u32> lost{0};
    for (u32 r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            std::vector<bool> seen(Count, false);
            while (!done.load(std::memory_order_acquire)) {
                for (u32 i = 0; i < Count; ++i) {
                    const bool found = IsDisplayBuffer(Stress + i * 0x1000);
                    if (seen[i] && !found) lost.fetch_add(1);
                    seen[i] = seen[i] || found;
                }
            }
        });
    }
    for (u32 i = 0; i < Count; ++i) {
        AddDisplayBuffer(Stress + i * 0x1000);
        std::this_thread::yield();
    }
    done.store(true, std::memory_order_release);
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(lost.load(), 0u);
    for (u32 i = 0; i < Count; ++i) {
        EXPECT_TRUE(IsDisplayBuffer(Stress + i * 0x1000)) << i;
    }
}

} // namespace
