// Arenas, residency and tracker regions made from several binding threads at
// once while others query them, as stage A, stage B and deferred jobs do; and
// write faults taken while the cache uploads and watches the same pages. CTest
// runs these under ThreadSanitizer too, whose own memory layout takes the
// guest range: the faults there enter the page manager's handler directly,
// as the runtime's fault path does, with the context of a write.
#include <thread>
#include <ucontext.h>
#include <vector>

#include <gtest/gtest.h>

#include "cache_fixture.h"
#include "video_core/buffer_cache/arena.h"
#include "video_core/buffer_cache/memory_tracker.h"

namespace {

using namespace VideoCore;

class CountingBackend final : public ArenaBackend {
  public:
    Kind GetKind() const override { return Kind::Import; }
    u64 MaxArenaSize() const override { return u64{4} << 30; }
    bool Create(Arena& arena) override {
        arena.handle = vk::Buffer{reinterpret_cast<VkBuffer>(0x1000 + ++created)};
        arena.device_address = arena.base + (u64{1} << 44);
        return true;
    }
    void Back(const Arena&, std::span<const Backing> runs, std::vector<Backing>& backed) override {
        for (const Backing& run : runs) {
            backed.push_back({run.begin, run.end, {}, run.begin});
        }
    }
    u64 created = 0;
};

class CountingSink final : public ArenaSink {
  public:
    void WritePageTable(u64, std::span<const u64> entries) override { written += entries.size(); }
    void CopyArena(const Arena&, const Arena&, std::span<const vk::BufferCopy>) override {}
    u64 written = 0;
};

constexpr u32 Threads = 4;

TEST(Concurrency, ArenasAndResidencyFromSeveralThreads) {
    CountingBackend backend;
    CountingSink sink;
    const ArenaGeometry geometry{30, 14};
    ArenaSpace space{backend, sink, geometry};
    const u64 per_arena = geometry.BlocksPerArena();
    std::vector<std::thread> threads;
    for (u32 t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (u64 i = 0; i < 400; ++i) {
                // Ranges inside slots and across the seams of slots 10 to 14.
                const u64 first = (10 + (i + t) % 4) * per_arena + per_arena - 2 + (i % 3);
                u64 last = first + 3;
                const Arena* arena = space.Get(first, last);
                space.EnsureResident(*arena, first, last);
                EXPECT_TRUE(space.IsResident(first, last));
                EXPECT_NE(space.ArenaOfBlock(first), nullptr);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    u64 resident = 0;
    for (const Backing& backing : space.Backings()) {
        resident += backing.end - backing.begin;
    }
    EXPECT_EQ(sink.written, resident);
}

TEST(Concurrency, RegionsCreatedWhileOthersQuery) {
    MemoryTracker tracker{nullptr, 1};
    constexpr u64 Base = u64{1} << 36;
    constexpr u64 Region = 16 << 20;
    std::vector<std::thread> threads;
    for (u32 t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (u64 i = 0; i < 64; ++i) {
                const u64 address = Base + ((i * Threads + t) % 48) * Region + t * 4096;
                if (t % 2 == 0) {
                    tracker.ForEachUploadRange(address, 8192, i % 3 == 0, [](u64, u64) {});
                    tracker.MarkRegionAsCpuModified(address, 4096);
                } else {
                    tracker.IsRegionCpuModified(address, 8192);
                    tracker.IsRegionGpuModified(address, 8192);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_NE(tracker.GetRegion((Base >> 24) + 2), nullptr);
}

TEST(Concurrency, WriteFaultsWhileTheCacheUploadsLeaveNoWatcher) {
    using namespace CacheTest;
    // Below the guest range: counted, never protected.
    constexpr u64 Base = u64{8} << 30;
    constexpr u64 Size = 1 << 20;
    constexpr u64 Page = 4096;
    Caches caches;
    caches.pages.OnGpuMap(Base, Size);
    std::thread binder{[&] {
        for (u64 i = 0; i < 100; ++i) {
            caches.cache.ObtainBuffer(Base, Size, false, false);
            if (i % 10 == 9) {
                caches.scheduler.Flush();
            }
        }
    }};
    std::thread writer{[&] {
        ucontext_t context{};
        context.uc_mcontext.gregs[REG_ERR] = 2;
        for (u64 i = 0; i < 2000; ++i) {
            const u64 address = Base + (i * 7 % (Size / Page)) * Page + 8;
            VideoCore::PageManager::GuestFaultSignalHandler(&context, address);
        }
    }};
    binder.join();
    writer.join();
    caches.cache.InvalidateMemory(Base, Size, false, false);
    u64 watched = 0;
    for (u64 page = 0; page < Size / Page; ++page) {
        watched += caches.pages.WriteWatchers(Base + page * Page) +
                   caches.pages.ReadWatchers(Base + page * Page);
    }
    EXPECT_EQ(watched, 0u);
    EXPECT_TRUE(caches.cache.IsRegionCpuModified(Base, Size));
}

} // namespace
