// Readbacks against the bare work under them, side by side in one run: the
// fault-to-retry time of a one-page synchronous readback against a Finish of
// an empty submission; command-processor time per asynchronous readback
// command against a synchronous one (needs ZARN_FRAME_STATS=1); and a
// 512 KiB window readback against a 512 KiB memcpy plus an empty Finish.
// Runs in readbacks mode 2.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_no_images.h"
#include "bench_guest_memory.h"
#include "bench_timing.h"
#include "common/assert.h"
#include "common/stats.h"
#include "core/memory.h"
#include "runtime/fault.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"
#include "amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/rasterizer_interface.h"
#include "video_core/page_manager.h"
#include "video_core/vulkan/instance.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/texture_cache.h"

namespace {

constexpr u64 Base = guest_range_start;
constexpr u64 Size = 8ull << 20;
constexpr u64 Window = 512 * 1024;
constexpr int Rounds = 500;
constexpr int CommandTurns = 4;

using bench::NoImages;

// The draw path's part of a fault, over the real cache.
class Rasterizer final : public VideoCore::RasterizerInterface {
  public:
    bool IsGpuSideThread() const override { return false; }
    char GpuSideThreadKind() const override { return '-'; }
    bool IsMapped(u64, u64) const override { return true; }
    bool IsGpuWritten(u64, u64) const override { return false; }
    const char* DescribeGpuWritten(u64, u64) const override { return ""; }
    bool HasImageReadbackBytes(u64, u64) const override { return false; }
    bool HleInOrderEnabled() const override { return false; }
    bool HleInOrderPending(u64, u64) const override { return false; }
    bool OnWriteFault(u64 address, bool gpu_side) override {
        cache->InvalidateMemory(address, 8, gpu_side, true);
        return true;
    }
    bool ReadMemory(u64 address, u64 size, bool gpu_side) override {
        cache->ReadMemory(address, size, false, gpu_side, true);
        return true;
    }
    void SrtNoteWrite(u64, u64, u8) override {}
    void NoteWalkReadGpuData() override {}

    VideoCore::BufferCache* cache = nullptr;
};

class NoInterrupts final : public AmdGpu::InterruptSink {
  public:
    void Signal(u32) override {}
};

class Guest final : public AmdGpu::MemoryChecker {
  public:
    bool IsMapped(u64 address, u64 size) const override {
        return address >= Base && address + size <= Base + Size;
    }
    bool Write(u64 address, const void* bytes, u64 size) const override {
        return Core::MemoryManager::Instance().TryWriteBacking(address, bytes, size);
    }
    bool Read(u64 address, void* bytes, u64 size) const override {
        Core::MemoryManager::Instance().CopySparseMemoryBacking(address, static_cast<u8*>(bytes),
                                                                size);
        return true;
    }
    const void* ReadView(u64 address, u64) const override {
        return reinterpret_cast<const void*>(address);
    }
};

struct Road {
    Road(Vulkan::Instance& instance, AmdGpu::Liverpool& liverpool, bool async)
        : scheduler{instance, false, Vulkan::ReadSchedulerOptions()}, runtime{instance, scheduler},
          pages{&rasterizer}, cache{instance, scheduler, runtime,       &liverpool,
                                    textures, pages,     Options(async)} {
        rasterizer.cache = &cache;
        scheduler.SetPreSubmitHook(
            [this](Vulkan::SubmitInfo& info) { cache.SubmitPendingArenaBinds(info); });
        pages.OnGpuMap(Base, Size);
    }
    ~Road() { scheduler.Finish(); }
    static VideoCore::BufferCacheOptions Options(bool async) {
        VideoCore::BufferCacheOptions options = VideoCore::ReadBufferCacheOptions();
        options.readbacks_mode = 2;
        options.readbacks = VideoCore::ReadReadbackOptions(2);
        options.readbacks.async = async;
        return options;
    }
    // GPU-written and read-watched again.
    void Write(u64 address, u32 size) {
        cache.ObtainBuffer(address, size, true, false);
        scheduler.Finish();
    }

    Vulkan::Scheduler scheduler;
    Vulkan::Runtime runtime;
    NoImages textures;
    Rasterizer rasterizer;
    VideoCore::PageManager pages;
    VideoCore::BufferCache cache;
};

double EmptyFinish(Vulkan::Scheduler& scheduler) {
    return bench::best_of(5,
                          [&] {
                              for (int i = 0; i < Rounds; ++i) {
                                  scheduler.Finish();
                              }
                          }) /
           Rounds;
}

// The guest read of a page the GPU wrote: fault, readback, retry.
double FaultToRetry(Road& road, u64 address, u32 size, int rounds = 5) {
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        double total = 0;
        for (int i = 0; i < Rounds; ++i) {
            road.Write(address, size);
            const auto start = bench::clock_type::now();
            (void)*reinterpret_cast<const volatile u32*>(address);
            total += bench::seconds_since(start);
        }
        best = std::min(best, total / Rounds);
    }
    return best;
}

// The best round's mean, as for the other figures: a round whose command
// thread was preempted once on a loaded machine says nothing of a command.
double CommandNs(Road& road, u64 address) {
    double best = 1e18;
    for (int round = 0; round < 5; ++round) {
        const u64 count = ZarnStats::flush_count.load();
        const u64 ns = ZarnStats::flush_ns.load();
        FaultToRetry(road, address, 4096, 1);
        best = std::min(best, static_cast<double>(ZarnStats::flush_ns.load() - ns) /
                                  static_cast<double>(ZarnStats::flush_count.load() - count));
    }
    return best;
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!Core::PreciseReadbacks()) {
        std::printf("readback: needs ZARN_READBACKS=2\n");
        return 1;
    }
    bench::MapGuestMemory(Base, Size, 0x5A);
    runtime_fault_install();
    gpu_enabled = true;

    Vulkan::Instance instance{-1, false};
    Guest guest;
    NoInterrupts interrupts;
    AmdGpu::Liverpool liverpool{guest, interrupts, AmdGpu::LiverpoolOptions{}};

    {
        Road road{instance, liverpool, false};
        const double reference = EmptyFinish(road.scheduler);
        const double fault = FaultToRetry(road, Base + Window, 4096);
        std::printf("readback: one-page synchronous fault to retry %.1f us, empty Finish %.1f us: "
                    "ratio %.2fx (goal under 1.5x)\n",
                    fault * 1e6, reference * 1e6, fault / reference);

        std::vector<u8> copy(Window);
        const double bare =
            bench::best_of(5,
                           [&] {
                               for (int i = 0; i < Rounds; ++i) {
                                   std::memcpy(copy.data(),
                                               reinterpret_cast<const u8*>(Base + 2 * Window),
                                               Window);
                                   road.scheduler.Finish();
                               }
                           }) /
            Rounds;
        const double window = FaultToRetry(road, Base + 2 * Window, static_cast<u32>(Window));
        std::printf("readback: 512 KiB window %.1f us, 512 KiB memcpy plus empty Finish %.1f us: "
                    "ratio %.2fx (goal under 2x)\n",
                    window * 1e6, bare * 1e6, window / bare);
    }
    if (!ZarnStats::enabled) {
        std::printf("readback: command times need ZARN_FRAME_STATS=1\n");
        return 0;
    }
    // In turns, the best of each: the same command took 0.5 us in one run
    // and 2.1 us in another here, and within a run its time moves when the
    // command thread or the faulting thread moves to another processor, so
    // both sides take their rounds under the same placements.
    double sync_ns = 1e18, async_ns = 1e18;
    for (int turn = 0; turn < CommandTurns; ++turn) {
        {
            Road road{instance, liverpool, false};
            sync_ns = std::min(sync_ns, CommandNs(road, Base + 4 * Window));
        }
        {
            Road road{instance, liverpool, true};
            async_ns = std::min(async_ns, CommandNs(road, Base + 5 * Window));
        }
    }
    std::printf("readback: command-processor time per asynchronous command %.1f us, synchronous "
                "%.1f us: ratio %.2fx (goal under 0.3x)\n",
                async_ns / 1e3, sync_ns / 1e3, async_ns / sync_ns);
    return 0;
}
