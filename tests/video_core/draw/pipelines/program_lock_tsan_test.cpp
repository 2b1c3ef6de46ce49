// The programs' lock under ThreadSanitizer: exclusion between writers and
// enrolled or plain readers, a writer against readers that keep overlapping,
// and try_lock against a read under way.
#include <atomic>
#include <latch>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <immintrin.h>

#include "video_core/draw/pipelines/program_lock.h"

namespace {

using Vulkan::ProgramLock;

// Two words a writer keeps equal: a reader that sees them differ read
// during a write.
struct Guarded {
    ProgramLock lock;
    unsigned long first = 0;
    unsigned long second = 0;
};

TEST(ProgramLock, ReadersNeverSeeAWriteHalfDone) {
    Guarded guarded;
    std::atomic<bool> done{false};
    std::atomic<unsigned long> torn{0};
    const auto read = [&](bool enrol) {
        std::optional<ProgramLock::Reader> reader;
        if (enrol) reader.emplace();
        while (!done.load(std::memory_order_relaxed)) {
            std::shared_lock lock{guarded.lock};
            if (guarded.first != guarded.second) torn.fetch_add(1);
        }
    };
    std::vector<std::jthread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back(read, true);
    // A thread that never enrolled reads through the writers' mutex.
    readers.emplace_back(read, false);
    const auto write = [&] {
        for (int i = 0; i < 2000; ++i) {
            std::unique_lock lock{guarded.lock};
            ++guarded.first;
            ++guarded.second;
        }
    };
    std::jthread other_writer{write};
    write();
    other_writer.join();
    done = true;
    readers.clear();
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_EQ(guarded.first, 4000u);
}

TEST(ProgramLock, WriterPassesReadersThatKeepOverlapping) {
    // Readers relock at once and hold for a while, so that at any moment
    // one of them is likely in: a lock that lets readers pass a waiting
    // writer keeps this writer out until the test times out.
    Guarded guarded;
    std::atomic<bool> done{false};
    std::latch started{4};
    std::vector<std::jthread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            const ProgramLock::Reader reader;
            started.count_down();
            while (!done.load(std::memory_order_relaxed)) {
                std::shared_lock lock{guarded.lock};
                for (int spin = 0; spin < 2000; ++spin)
                    _mm_pause();
            }
        });
    }
    started.wait();
    for (int i = 0; i < 200; ++i) {
        std::unique_lock lock{guarded.lock};
        ++guarded.first;
    }
    done = true;
    readers.clear();
    EXPECT_EQ(guarded.first, 200u);
}

TEST(ProgramLock, TryLockFailsWhileAReadIsUnderWay) {
    Guarded guarded;
    std::latch holding{1};
    std::latch release{1};
    std::jthread reader{[&] {
        const ProgramLock::Reader enrolled;
        std::shared_lock lock{guarded.lock};
        holding.count_down();
        release.wait();
    }};
    holding.wait();
    EXPECT_FALSE(guarded.lock.try_lock());
    release.count_down();
    reader.join();
    ASSERT_TRUE(guarded.lock.try_lock());
    guarded.lock.unlock();
}

} // namespace
