// The buffer cache against the bare work under it, measured side by side in
// one run: ObtainBuffer of a clean resident 64 KiB range against the tracker
// query alone; a guest write fault through the runtime's fault path, the page
// manager and the cache against a bare SIGSEGV handler that lifts the
// protection; and a 256 MiB dirty upload's host copies against a memcpy of
// the same bytes spread over the copy pool.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <vector>

#include "bench_no_images.h"
#include "bench_guest_memory.h"
#include "bench_timing.h"
#include "common/assert.h"
#include "gpu/zarn/zarn_copy.h"
#include "runtime/fault.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/rasterizer_interface.h"
#include "video_core/page_manager.h"
#include "video_core/vulkan/instance.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/texture_cache.h"

namespace {

constexpr u64 Page = 4096;
constexpr u64 Base = guest_range_start;
constexpr u64 Upload = 256ull << 20;
constexpr int Obtains = 1000000;
constexpr int Faults = 20000;

using bench::NoImages;

// The draw path's part of a write fault, over the real cache.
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
        cache->ExtendWriteFault(address);
        cache->InvalidateMemory(address, 8, gpu_side, true);
        return true;
    }
    bool ReadMemory(u64, u64, bool) override { return false; }
    void SrtNoteWrite(u64, u64, u8) override {}
    void NoteWalkReadGpuData() override {}

    VideoCore::BufferCache* cache = nullptr;
};

// The run an upload of 64 KiB watches, inside a larger mapping as guest memory
// is: the kernel work of both roads is the same.
constexpr u64 Run = 64 * 1024;
u8* bare_run = nullptr;

void Unprotect(int, siginfo_t*, void*) {
    mprotect(bare_run, Run, PROT_READ | PROT_WRITE);
}

// Protect, write (fault, lift, retry), the store alone timed.
double BareFaults(u8* run) {
    bare_run = run;
    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_sigaction = Unprotect;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &sa, &old);
    double total = 0;
    for (int i = 0; i < Faults; ++i) {
        mprotect(run, Run, PROT_READ);
        const auto start = bench::clock_type::now();
        *reinterpret_cast<volatile u32*>(run) = static_cast<u32>(i);
        total += bench::seconds_since(start);
    }
    sigaction(SIGSEGV, &old, nullptr);
    return total;
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const u64 mapped = Upload + (1 << 20);
    bench::MapGuestMemory(Base, mapped, 0x5A);

    Vulkan::Instance instance{-1, false};
    // Recording at once: a recorder thread waiting for work keeps its CPU in
    // the process, and every protection change would flush that CPU's TLB.
    Vulkan::Scheduler scheduler{instance, false, Vulkan::ReadSchedulerOptions()};
    Vulkan::Runtime runtime{instance, scheduler};
    NoImages textures;
    Rasterizer rasterizer;
    VideoCore::PageManager pages{&rasterizer};
    VideoCore::BufferCache cache{instance,
                                 scheduler,
                                 runtime,
                                 nullptr,
                                 textures,
                                 pages,
                                 VideoCore::ReadBufferCacheOptions()};
    rasterizer.cache = &cache;
    pages.OnGpuMap(Base, mapped);

    // A clean resident 64 KiB range.
    const u64 small = Base + Upload;
    cache.ObtainBuffer(small, 64 * 1024, false, false);
    scheduler.Finish();
    std::atomic<u64> sink{0};
    const double query = bench::best_of(3, [&] {
        for (int i = 0; i < Obtains; ++i) {
            sink += cache.IsRegionCpuModified(small, 64 * 1024);
        }
    });
    const double obtain = bench::best_of(3, [&] {
        for (int i = 0; i < Obtains; ++i) {
            sink += cache.ObtainBuffer(small, 64 * 1024, false, false).second;
        }
    });
    std::printf("buffer cache: obtain of a clean resident 64 KiB range %.1f ns, tracker query "
                "%.1f ns: ratio %.2fx (goal under 3x)\n",
                obtain * 1e9 / Obtains, query * 1e9 / Obtains, obtain / query);

    // Write faults: the range is watched again by an upload between faults.
    u8* bare = static_cast<u8*>(
        mmap(nullptr, 16 * Run, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    double bare_time = 1e9;
    for (int round = 0; round < 3; ++round) {
        bare_time = std::min(bare_time, BareFaults(bare + 8 * Run));
    }
    runtime_fault_install();
    gpu_enabled = true;
    double ours = 1e9;
    const u64 faulted = Base + Upload + 512 * 1024;
    for (int round = 0; round < 3; ++round) {
        double total = 0;
        for (int i = 0; i < Faults; ++i) {
            cache.ObtainBuffer(faulted, Run, false, false);
            // The upload's host copy done first: threads at work in the
            // process make every protection change flush their TLBs too.
            ZarnCopy::WaitAsync();
            const auto start = bench::clock_type::now();
            *reinterpret_cast<volatile u32*>(faulted) = static_cast<u32>(i);
            total += bench::seconds_since(start);
            if (i % 256 == 255) {
                scheduler.Finish();
            }
        }
        ours = std::min(ours, total);
    }
    scheduler.Finish();
    std::printf("buffer cache: write fault round trip %.2f us, bare SIGSEGV and mprotect "
                "%.2f us: ratio %.2fx (goal under 2x)\n",
                ours * 1e6 / Faults, bare_time * 1e6 / Faults, ours / bare_time);

    // 256 MiB made dirty, then uploaded; the host copies timed to their end.
    std::vector<u8> target(Upload);
    const double reference = bench::best_of(10, [&] {
        constexpr u64 Block = 512 * 1024;
        ZarnCopy::ParallelFor(Upload / Block, [&](u64 i) {
            std::memcpy(target.data() + i * Block, reinterpret_cast<const u8*>(Base) + i * Block,
                        Block);
        });
    });
    cache.ObtainBuffer(Base, static_cast<u32>(Upload), false, false);
    scheduler.Finish();
    double upload = 1e9;
    for (int round = 0; round < 10; ++round) {
        cache.InvalidateMemory(Base, Upload, false, false);
        const auto start = bench::clock_type::now();
        cache.ObtainBuffer(Base, static_cast<u32>(Upload), false, false);
        ZarnCopy::WaitAsync();
        upload = std::min(upload, bench::seconds_since(start));
        scheduler.Finish();
    }
    // The upload must write-watch what it copies: the kernel's part of that
    // alone bounds the figure from below.
    double protect = 1e9;
    for (int round = 0; round < 10; ++round) {
        cache.InvalidateMemory(Base, Upload, false, false);
        const auto start = bench::clock_type::now();
        mprotect(reinterpret_cast<void*>(Base), Upload, PROT_READ);
        protect = std::min(protect, bench::seconds_since(start));
        mprotect(reinterpret_cast<void*>(Base), Upload, PROT_READ | PROT_WRITE);
    }
    std::printf("buffer cache: 256 MiB dirty upload %.1f ms, ParallelFor memcpy %.1f ms: ratio "
                "%.2fx (goal at least 0.8x); a bare read-only protection of the range takes "
                "%.1f ms\n",
                upload * 1e3, reference * 1e3, reference / upload, protect * 1e3);
    return sink.load() == 1 ? 1 : 0;
}
