/*
 * Checks which buffer accesses the runtime treats as conflicting, what a barrier flush clears and
 * counts, and whether real transfers come out right. A test notes accesses through AccessBuffer or
 * a transfer call, asks IsBufferAccessed or NotedRanges what is pending, and calls FlushBarriers
 * to start over. The last test compares mapped memory with a CPU model instead. The barrier
 * counters and the optimisation mask are process-wide, so tests compare counter differences and
 * put the mask back.
 */
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/zarn/zarn_threads.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/buffer_cache/buffer.h"
#include "vk_test_device.h"

namespace {

using Interval = Common::Interval;
using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;

constexpr vk::PipelineStageFlags2 Copy = Stage::eCopy;
constexpr vk::AccessFlags2 Read = Access::eTransferRead;
constexpr vk::AccessFlags2 Write = Access::eTransferWrite;

// Replaces the whole mask for a scope rather than adding bits: with 0 every bit is off inside it.
// The destructor writes back the value found on entry.
class DisabledBits {
  public:
    explicit DisabledBits(u64 bits) : saved{ZarnRuntime::DisabledOptimizations().exchange(bits)} {}
    ~DisabledBits() { ZarnRuntime::DisabledOptimizations().store(saved); }

  private:
    u64 saved;
};

// Members are built in declaration order, since the runtime needs the scheduler, and destroyed in
// reverse, buffers first. A test therefore waits for the GPU with Finish before it returns.
struct RuntimeFixture : ::testing::Test {
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, true, VkTest::Road()};
    Vulkan::Runtime runtime{instance, scheduler};
    VideoCore::Buffer a{instance, 0, 4096, VideoCore::MemoryType::HostUncached};
    VideoCore::Buffer b{instance, 0, 4096, VideoCore::MemoryType::HostUncached};

    u64 Barriers() const { return ZarnStats::fh3_barriers.load(); }
};

TEST_F(RuntimeFixture, ConflictRules) {
    struct Case {
        const char* what;
        u64 first_offset, first_size;
        vk::AccessFlags2 first_access;
        u64 offset, size;
        bool is_write;
        bool conflict;
        u64 disabled = 0;
    };
    // Ranges are half open, so 0..16 and 16..32 only touch, while a write at 63 still meets 0..64.
    // With bit 11 clear a noted read of 100..200 grows to its page, 0..4096: a write at 3000
    // conflicts and one at 4096 does not.
    const Case cases[] = {
        {"read after read", 0, 64, Read, 0, 64, false, false},
        {"read after write", 0, 64, Write, 32, 8, false, true},
        {"write after read", 0, 64, Read, 32, 8, true, true},
        {"write after write", 0, 64, Write, 63, 1, true, true},
        {"touching ranges", 0, 16, Write, 16, 16, false, false},
        {"read widened to its page", 100, 100, Read, 3000, 4, true, true},
        {"read kept exact", 100, 100, Read, 3000, 4, true, false, 1ull << 11},
        {"next page untouched", 100, 100, Read, 4096, 4, true, false},
        {"zero size", 0, 64, Write, 10, 0, true, false},
        {"no range for other accesses", 0, 64, Access::eIndirectCommandRead, 0, 64, true, false},
        {"filter off", 0, 64, Write, 0, 4, false, true, 1ull << 9},
    };
    for (const Case& c : cases) {
        const DisabledBits bits{c.disabled};
        runtime.AccessBuffer(&a, c.first_offset, c.first_size, Copy, c.first_access);
        EXPECT_EQ(runtime.IsBufferAccessed(&a, c.offset, c.size, c.is_write), c.conflict) << c.what;
        // Ranges belong to one buffer, so the same offsets on the other must stay free of
        // conflict.
        EXPECT_FALSE(runtime.IsBufferAccessed(&b, c.offset, c.size, c.is_write)) << c.what;
        // Drops the noted range; a write over 0..64 left from one row would make later rows
        // conflict.
        runtime.FlushBarriers();
    }
    scheduler.Finish();
}

TEST_F(RuntimeFixture, RangesAndEpochs) {
    runtime.AccessBuffer(&a, 100, 100, Stage::eComputeShader,
                         Access::eShaderRead | Access::eShaderWrite);
    EXPECT_EQ(runtime.NotedRanges(&a, false), (std::vector<Interval>{{100, 200}}))
        << "an access that writes is never rounded";
    EXPECT_EQ(runtime.NotedRanges(&a, true), (std::vector<Interval>{{100, 200}}));

    // A query must not leave an entry behind for a buffer nobody has accessed.
    EXPECT_FALSE(runtime.IsBufferAccessed(&b, 0, 0, true));
    EXPECT_TRUE(runtime.NotedRanges(&b, true).empty());

    const u32 epoch = runtime.FlushEpoch();
    runtime.FlushBarriers();
    EXPECT_EQ(runtime.FlushEpoch(), epoch + 1);
    EXPECT_TRUE(runtime.NotedRanges(&a, true).empty());

    const u64 before = Barriers();
    runtime.FlushBarriers();
    EXPECT_EQ(runtime.FlushEpoch(), epoch + 1) << "an empty flush records nothing";
    EXPECT_EQ(Barriers(), before);

    // An access seen again after the flush is noted again.
    runtime.AccessBuffer(&a, 100, 100, Copy, Write);
    EXPECT_EQ(runtime.NotedRanges(&a, true), (std::vector<Interval>{{100, 200}}));
    runtime.FlushBarriers();
    scheduler.Finish();
}

TEST_F(RuntimeFixture, BarrierStatisticsAndHook) {
    int hook_calls = 0;
    // The hook counts through a pointer to a local, so no flush may follow once the test body has
    // returned.
    runtime.SetPreBarrierHook([](void* arg) { ++*static_cast<int*>(arg); }, &hook_calls);
    const u64 gfx = ZarnStats::fh3_barriers_gfx.load();
    const u64 before = Barriers();
    runtime.AccessBuffer(&a, 0, 4, Copy, Write);
    runtime.FlushBarriers();
    // Only this access has a graphics stage, so the second flush raises both counters and the
    // first just the total; the third is empty and reaches the hook alone.
    runtime.AccessBuffer(&a, 0, 4, Stage::eVertexShader, Access::eUniformRead);
    runtime.FlushBarriers();
    runtime.FlushBarriers();
    EXPECT_EQ(Barriers(), before + 2);
    EXPECT_EQ(ZarnStats::fh3_barriers_gfx.load(), gfx + 1);
    EXPECT_EQ(hook_calls, 3) << "the hook runs even when nothing is pending";
    scheduler.Finish();
}

// Five or more copies are tracked by their bounding ranges.
TEST_F(RuntimeFixture, CopyBufferTracking) {
    // The fixture's 4096 bytes are too few: the copies below write up to 8208.
    a = VideoCore::Buffer{instance, 0, 1 << 16, VideoCore::MemoryType::HostUncached};
    b = VideoCore::Buffer{instance, 0, 1 << 16, VideoCore::MemoryType::HostUncached};
    runtime.CopyBuffer(&a, &b, {});
    EXPECT_TRUE(runtime.NotedRanges(&b, true).empty()) << "no copy of zero regions";
    std::vector<vk::BufferCopy> copies{
        {0, 0, 16}, {4096, 8192, 16}, {256, 256, 16}, {512, 512, 16}};
    runtime.CopyBuffer(&a, &b, copies);
    // 1024..1040 lies between the regions at 512 and 8192, so a single bounding range would have
    // reported it.
    EXPECT_FALSE(runtime.IsBufferAccessed(&b, 1024, 16, true)) << "one by one";
    runtime.FlushBarriers();
    copies.push_back({768, 768, 16});
    runtime.CopyBuffer(&a, &b, copies);
    EXPECT_EQ(runtime.NotedRanges(&b, true), (std::vector<Interval>{{0, 8192 + 16}}));
    // Source reads end at 4096 + 16 = 4112, and page rounding takes that up to 8192; the written
    // range above stays exact.
    EXPECT_EQ(runtime.NotedRanges(&a, false), (std::vector<Interval>{{0, 8192}}));
    runtime.FlushBarriers();
    scheduler.Finish();
}

// Random transfers against a CPU model; under the validation layer with
// synchronisation validation any missing barrier shows as a hazard.
TEST_F(RuntimeFixture, RandomTransfersMatchModel) {
    constexpr u64 Size = 16 * 1024;
    constexpr int Buffers = 4;
    constexpr int Operations = 10000;
    std::vector<VideoCore::Buffer> buffers;
    std::vector<std::vector<u8>> model(Buffers, std::vector<u8>(Size));
    std::mt19937 rng{1234};
    for (int i = 0; i < Buffers; ++i) {
        buffers.emplace_back(instance, 0, Size, VideoCore::MemoryType::HostUncached);
        for (u8& byte : model[i]) {
            byte = static_cast<u8>(rng());
        }
        std::memcpy(buffers.back().Mapped().data(), model[i].data(), Size);
    }
    const auto pick = [&](u64 n) { return static_cast<u64>(rng() % n); };
    const u64 before = Barriers();
    for (int op = 0; op < Operations; ++op) {
        const int kind = static_cast<int>(pick(10));
        const std::size_t dst = pick(Buffers);
        if (kind < 6) {
            // Adds 1 to 3 modulo 4, so source and destination always differ: from 3 it gives 0, 1
            // or 2.
            const std::size_t src = (dst + 1 + pick(Buffers - 1)) % Buffers;
            // Distinct 256-byte slots keep the regions of one command apart.
            std::vector<u64> slots(Size / 256);
            for (u64 s = 0; s < slots.size(); ++s) {
                slots[s] = s;
            }
            std::shuffle(slots.begin(), slots.end(), rng);
            // One to seven regions, so both sides of the limit of five are used.
            std::vector<vk::BufferCopy> copies(1 + pick(7));
            for (std::size_t c = 0; c < copies.size(); ++c) {
                // The source may start anywhere that leaves size bytes. The destination stays
                // inside its slot: size 256 forces offset 0, size 1 allows 0 to 255.
                const u64 size = 1 + pick(256);
                copies[c] =
                    vk::BufferCopy{pick(Size - size + 1), slots[c] * 256 + pick(257 - size), size};
            }
            runtime.CopyBuffer(&buffers[src], &buffers[dst], copies);
            for (const vk::BufferCopy& c : copies) {
                std::memcpy(model[dst].data() + c.dstOffset, model[src].data() + c.srcOffset,
                            c.size);
            }
        } else if (kind < 9) {
            const u64 offset = pick(Size / 4) * 4;
            // At most 64 words and never past the end: offset 16380 leaves one word, so the size
            // is 4.
            const u64 size = (1 + pick((Size - offset) / 4 < 64 ? (Size - offset) / 4 : 64)) * 4;
            const u32 value = static_cast<u32>(rng());
            runtime.FillBuffer(&buffers[dst], offset, size, value);
            for (u64 o = 0; o < size; o += 4) {
                std::memcpy(model[dst].data() + offset + o, &value, 4);
            }
        } else {
            const u64 offset = pick(Size / 4) * 4;
            const u32 value = static_cast<u32>(rng());
            runtime.InlineData(&buffers[dst], offset, value);
            std::memcpy(model[dst].data() + offset, &value, 4);
        }
        if (pick(500) == 0) {
            runtime.FlushBarriers();
            scheduler.Flush();
        }
    }
    runtime.FlushBarriers();
    // The mapped bytes are final only once the GPU is done.
    scheduler.Finish();
    std::printf("%d transfers over %d buffers: %llu barriers\n", Operations, Buffers,
                static_cast<unsigned long long>(Barriers() - before));
    for (int i = 0; i < Buffers; ++i) {
        EXPECT_EQ(std::memcmp(buffers[i].Mapped().data(), model[i].data(), Size), 0)
            << "buffer " << i;
    }
}

} // namespace
