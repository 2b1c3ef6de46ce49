// The caches with a real command processor over guest memory the runtime
// maps, for the readback road: read faults post their commands to the
// processor's thread.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "../buffer_cache/cache_fixture.h"
#include "../buffer_cache/guest_reader.h"
#include "core/memory.h"
#include "runtime/fault.h"
#include "runtime/runtime.h"
#include "amdgpu/liverpool.h"

namespace ReadbackTest {

using namespace CacheTest;

// Stands up buffer caches, scheduler, page manager and, unless a test declines it, a command
// processor over one 4 MiB guest range, so that readback tests can cause real page faults. The
// GPU-write helper binds source and target through the cache and records a shader; a test then
// touches the pages from a guest thread or asks for a download. Results are checked through the
// backing memory, which leaves the page protection out of the check. The guest range has to be
// mapped before the caches are built over it.
constexpr u64 KiB = 1024;
constexpr u64 MiB = 1024 * KiB;
constexpr u64 Page = 4096;
constexpr u64 Base = guest_range_start + (128ull << 20);
constexpr u64 GuestSize = 4 * MiB;

class NoInterrupts final : public AmdGpu::InterruptSink {
  public:
    void Signal(u32) override {}
};

// Guest memory as the GPU sees it: through the backing view, whatever the
// page protection.
class GuestChecker final : public AmdGpu::MemoryChecker {
  public:
    bool IsMapped(u64 address, u64 size) const override {
        // The size test comes before the subtraction so that GuestSize - size cannot wrap. Eight
        // bytes at Base + 4 MiB - 4 are refused: the offset 0x3FFFFC is above 0x3FFFF8.
        return address >= Base && size <= GuestSize && address - Base <= GuestSize - size;
    }
    bool Write(u64 address, const void* bytes, u64 size) const override {
        return IsMapped(address, size) &&
               Core::MemoryManager::Instance().TryWriteBacking(address, bytes, size);
    }
    bool Read(u64 address, void* bytes, u64 size) const override {
        if (!IsMapped(address, size)) return false;
        Core::MemoryManager::Instance().CopySparseMemoryBacking(address, static_cast<u8*>(bytes),
                                                                size);
        return true;
    }
    const void* ReadView(u64 address, u64 size) const override {
        return IsMapped(address, size) ? reinterpret_cast<const void*>(address) : nullptr;
    }
};

inline VideoCore::BufferCacheOptions Mode(u32 mode) {
    VideoCore::BufferCacheOptions options = VideoCore::ReadBufferCacheOptions();
    // Both fields follow the argument, whatever mode the options were read with. Tests adjust
    // single fields such as async on the returned copy.
    options.readbacks_mode = mode;
    options.readbacks = VideoCore::ReadReadbackOptions(mode);
    return options;
}

struct ReadbackCaches {
    // Without with_cp the cache gets a null processor, and no processor thread exists.
    explicit ReadbackCaches(const VideoCore::BufferCacheOptions& options, bool with_cp = true)
        : scheduler{instance, false, VkTest::Road()}, runtime{instance, scheduler},
          pages{&rasterizer, {}, {}}, liverpool{with_cp ? std::make_unique<AmdGpu::Liverpool>(
                                                              checker, interrupts,
                                                              AmdGpu::LiverpoolOptions{})
                                                        : nullptr},
          cache{instance, scheduler, runtime, liverpool.get(), textures, pages, options} {
        // The rasterizer is built before the cache, so it can only be given the pointer here.
        rasterizer.cache = &cache;
        scheduler.SetPreSubmitHook(
            [this](Vulkan::SubmitInfo& info) { cache.SubmitPendingArenaBinds(info); });
        pages.OnGpuMap(Base, GuestSize);
    }
    ~ReadbackCaches() {
        // Submitted work and deferred operations may still use the cache, so they are finished
        // while every member here is alive.
        scheduler.Finish();
        rasterizer.cache = nullptr;
    }
    VideoCore::Readbacks& Readbacks() { return cache.GetReadbacks(); }

    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler;
    Vulkan::Runtime runtime;
    TestTextureCache textures;
    TestRasterizer rasterizer;
    VideoCore::PageManager pages;
    GuestChecker checker;
    NoInterrupts interrupts;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    // Declared last: it is built from the members above and is destroyed before them.
    VideoCore::BufferCache cache;
};

// Reading through the backing raises no read fault, so a check does not itself trigger the
// readback it is checking.
inline u32 Word(u64 address) {
    u32 value = 0;
    Core::MemoryManager::Instance().CopySparseMemoryBacking(address, reinterpret_cast<u8*>(&value),
                                                            4);
    return value;
}

// A store through the backing raises no write fault, so the caches do not learn of it from the
// page protection. Tests that need them to know call InvalidateMemory or NoteLabelWrite first.
inline void Put(u64 address, u32 value) {
    Core::MemoryManager::Instance().TryWriteBacking(address, &value, 4);
}

// Runs fn on a thread of its own, a guest thread as the fault path sees one.
template <typename F> void OnGuestThread(F&& fn, bool gpu_side = false) {
    std::thread thread{[&] {
        // Has to precede fn, whose first access may already fault.
        platform::ensure_alt_stack();
        TestRasterizer::gpu_side_thread = gpu_side;
        fn();
    }};
    // The join keeps the captured references valid and makes what fn wrote visible to the caller.
    thread.join();
}

// The condition is tested before the clock, so done runs at least once even with a zero limit.
template <typename F> bool WaitUntil(F&& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    return true;
}

// The reader lives as long as the caches' device use.
struct WithReader : ReadbackCaches {
    using ReadbackCaches::ReadbackCaches;
    std::unique_ptr<GuestReader> reader = std::make_unique<GuestReader>(instance);
};

struct AsyncFixture : ::testing::Test {
    static void SetUpTestSuite() {
        runtime_fault_install();
        gpu_enabled = true;
    }
    AsyncFixture() { guest.Fill(0, GuestSize); }
    // The caches read-protect GPU-written pages only in mode 2, and the
    // process's host copies must know it.
    void SetUp() override {
        if (!Core::PreciseReadbacks()) {
            GTEST_SKIP() << "needs ZARN_READBACKS=2";
        }
    }
    GuestMemory guest{Base, GuestSize};
};

// Reads words * 4 bytes and writes twice as many: 64 words take 256 bytes and fill 512. With
// finish false the write stays in the open command buffer, for the caller to flush.
inline void GpuWrite(WithReader& c, u64 source, u64 target, u32 words, bool finish = true) {
    GuestReader* reader = c.reader.get();
    const auto [in, in_offset] = c.cache.ObtainBuffer(source, words * 4, false, false, true);
    const auto [out, out_offset] = c.cache.ObtainBuffer(target, words * 8, true, false);
    reader->Record(
        c.scheduler, *in, in_offset, *out, out_offset,
        {c.cache.GetBdaPageTable().DeviceAddress(), source, words, c.cache.Geometry().block_shift});
    if (finish) {
        c.scheduler.Finish();
    }
}

inline VideoCore::DownloadWindow WindowOf(ReadbackCaches& c, u64 address) {
    const u32 bs = c.cache.Geometry().block_shift;
    // The window is the 512 KiB stretch holding the address, rounded down: Base + 2 MiB + 512
    // gives a window starting at Base + 2 MiB.
    return {c.cache.GetArena(address >> bs, address >> bs), address & ~u64{0x7FFFF}, 0x80000};
}

// A device that reports a side queue; its submissions go to the one queue
// there is, and are recorded.
class SideQueueDouble final : public VideoCore::SideQueue {
  public:
    // The vector belongs to the caller and must outlive this object.
    explicit SideQueueDouble(std::vector<u64>& waits_) : waits{waits_} {}
    u32 FamilyIndex() const override { return VkTest::Device().GetQueueFamilyIndex(); }
    vk::Result Submit(vk::CommandBuffer cmdbuf, vk::Fence fence, vk::Semaphore timeline,
                      u64 value) override {
        waits.push_back(value);
        const vk::PipelineStageFlags stage = vk::PipelineStageFlagBits::eAllCommands;
        // One wait value and no signal value: the command buffer starts once the timeline reaches
        // value, and completion is reported through the fence alone.
        const vk::TimelineSemaphoreSubmitInfo ticks{1, &value, 0, nullptr};
        const vk::SubmitInfo submit{1, &timeline, &stage, 1, &cmdbuf, 0, nullptr, &ticks};
        // Vulkan wants access to a queue serialized by the caller, and this queue is also the
        // scheduler's, hence the shared mutex here and in WaitIdle.
        std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
        return VkTest::Device().GetGraphicsQueue().submit(1, &submit, fence);
    }
    void WaitIdle() override {
        std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
        (void)VkTest::Device().GetGraphicsQueue().waitIdle();
    }

  private:
    std::vector<u64>& waits;
};

} // namespace ReadbackTest
