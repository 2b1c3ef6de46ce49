// The profiler's label names without a device: recording, submitting and
// transfer threads name labels at once, and a pass's label comes from the
// marking thread's memo when the pass repeats. Also built for
// ThreadSanitizer.
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include "common/xxhash.h"

#include "video_core/vulkan/gpu_profiler.h"

namespace {

struct Profiler final : Vulkan::GpuProfiler {
    void BeginFrame() override {}
    void WriteTimestamp(u64) override {}
};

constexpr u32 Threads = 8;
constexpr u32 Ids = 512;

TEST(ProfilerLabels, EachLabelIsNamedOnceWhateverThreadNamesItFirst) {
    Profiler profiler;
    std::array<std::atomic<u32>, Ids> made{};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (u32 n = 0; n < Ids; ++n) {
                // Each thread walks the ids from its own start.
                const u32 id = (n + t * 61) % Ids;
                profiler.NameLabel(id, [&] {
                    made[id].fetch_add(1);
                    return "label " + std::to_string(id);
                });
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(profiler.labels.size(), Ids);
    for (u32 id = 0; id < Ids; ++id) {
        EXPECT_EQ(made[id].load(), 1u) << id;
        EXPECT_EQ(profiler.labels.at(id), "label " + std::to_string(id));
    }
}

Vulkan::GpuProfiler::PassKeyWords Key(u64 pass) {
    Vulkan::GpuProfiler::PassKeyWords key{};
    key[0] = 1920 | (u64{1080} << 32);
    key[1] = 0x1234'5678'9ABC + pass;
    key[4] = 38;
    return key;
}

u64 Hash(const Vulkan::GpuProfiler::PassKeyWords& key) {
    return XXH3_64bits(key.data(), sizeof(key));
}

TEST(ProfilerLabels, APassLabelIsItsKeysHashAndRepeatsComeFromTheMemo) {
    Profiler profiler;
    u32 made = 0;
    const auto name = [&] {
        ++made;
        return std::string{"pass"};
    };
    // Repeated, then another pass between two of the first.
    for (const u64 pass : {0, 0, 0, 1, 0}) {
        EXPECT_EQ(profiler.NamePass(Key(pass), name), Hash(Key(pass))) << pass;
    }
    EXPECT_EQ(made, 2u);
    EXPECT_EQ(profiler.labels.size(), 2u);

    // The memo belongs to its profiler: a new one names the pass again,
    // even one built where the last one was.
    for (u32 round = 0; round < 2; ++round) {
        Profiler other;
        EXPECT_EQ(other.NamePass(Key(0), name), Hash(Key(0)));
        EXPECT_EQ(other.labels.size(), 1u) << round;
    }
    EXPECT_EQ(made, 4u);
}

TEST(ProfilerLabels, PassesMarkedOnSeveralThreadsAreNamedOnce) {
    Profiler profiler;
    std::array<std::atomic<u32>, 4> made{};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (u32 n = 0; n < 2000; ++n) {
                // Runs of one pass, then the next: hits and misses of the
                // thread's memo.
                const u64 pass = ((n / 3) + t) % made.size();
                const u64 label = profiler.NamePass(Key(pass), [&] {
                    made[pass].fetch_add(1);
                    return "pass " + std::to_string(pass);
                });
                ASSERT_EQ(label, Hash(Key(pass)));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(profiler.labels.size(), made.size());
    for (u32 pass = 0; pass < made.size(); ++pass) {
        EXPECT_EQ(made[pass].load(), 1u) << pass;
        EXPECT_EQ(profiler.labels.at(Hash(Key(pass))), "pass " + std::to_string(pass));
    }
}

} // namespace
