// The scheduler's recording, replay and submission against the driver calls
// they stand in for, and the copy pool's ParallelFor against a plain
// multi-threaded memcpy, measured side by side in one run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "bench_alloc_count.h"
#include "bench_timing.h"
#include "gpu/zarn/zarn_copy.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/scheduler.h"

using BenchAlloc::allocations;
using BenchAlloc::counting;

namespace {

using Clock = bench::clock_type;

// Both times are totals in seconds over count operations, so 0.002 s for 100000 commands prints as
// 20.0 ns. The ratio divides the totals directly because count cancels out; above 1 means slower
// than the reference.
void Ratio(const char* what, double measured, const char* reference_name, double reference,
           u64 count) {
    std::printf("recording: %s %.1f ns, %s %.1f ns: %.2fx of the reference\n", what,
                measured / static_cast<double>(count) * 1e9, reference_name,
                reference / static_cast<double>(count) * 1e9, measured / reference);
}

// Owns the buffer the fills write to, together with its memory, and must outlive any command
// buffer still executing a fill into it.
struct FillTarget {
    explicit FillTarget(const Vulkan::Instance& instance) : device{instance.GetDevice()} {
        buffer =
            Vulkan::Check(device.createBuffer({{}, 4096, vk::BufferUsageFlagBits::eTransferDst}));
        const auto req = device.getBufferMemoryRequirements(buffer);
        // Takes the lowest memory type the buffer accepts: bits 0b1100 give type 2. Any accepted
        // type will do because the memory is never mapped, and Vulkan guarantees at least one set
        // bit, so the loop ends.
        u32 type = 0;
        while (!(req.memoryTypeBits & (1u << type))) {
            ++type;
        }
        // The size comes from the requirements, not from the 4096 asked for, since a driver may
        // need more.
        memory = Vulkan::Check(device.allocateMemory({req.size, type}));
        Vulkan::Check(device.bindBufferMemory(buffer, memory, 0));
    }
    ~FillTarget() {
        device.destroyBuffer(buffer);
        device.freeMemory(memory);
    }
    vk::Device device;
    vk::Buffer buffer;
    vk::DeviceMemory memory;
};

void BenchRecording(Vulkan::Instance& instance, const Vulkan::SchedulerOptions& road) {
    constexpr u64 N = 100000;
    // Declared before the scheduler and therefore destroyed after it.
    const FillTarget target{instance};
    const vk::Buffer buffer = target.buffer;
    Vulkan::Scheduler scheduler{instance, true, road};
    if (!scheduler.UsesRecorder()) {
        std::printf("recording: recorder vetoed by ZARN_VK_RECORD_THREAD\n");
        return;
    }
    // Start values in seconds, far above any real round, so the first minimum replaces them.
    double direct = 1e9, record = 1e9, replay = 1e9;
    for (int round = 0; round < 5; ++round) {
        // Direct: the same command straight into the command buffer.
        const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
        auto start = Clock::now();
        for (u64 i = 0; i < N; ++i) {
            // The offset wraps within the 4096-byte buffer: i = 1023 writes at 4092 and i = 1024
            // starts again at 0. It also stays a multiple of 4, as vkCmdFillBuffer requires.
            cmdbuf.fillBuffer(buffer, (i % 1024) * 4, 4, static_cast<u32>(i));
        }
        direct = std::min(direct, bench::seconds_since(start));
        scheduler.Finish();

        scheduler.KickRecording(false);
        start = Clock::now();
        for (u64 i = 0; i < N; ++i) {
            // Captures by value, because the callback may run after this iteration's i is gone.
            scheduler.Record([buffer, i](vk::CommandBuffer cmd) {
                cmd.fillBuffer(buffer, (i % 1024) * 4, 4, static_cast<u32>(i));
            });
        }
        record = std::min(record, bench::seconds_since(start));
        start = Clock::now();
        // The clock was restarted after the last Record, so this time is what remains to be waited
        // for once all N callbacks are handed over.
        scheduler.SyncRecording();
        replay = std::min(replay, bench::seconds_since(start));
        scheduler.Finish();
    }
    Ratio("Record per command", record, "direct vkCmdFillBuffer", direct, N);
    Ratio("replay per command", replay, "direct vkCmdFillBuffer", direct, N);

    // Chunks are recycled: no allocation per record once warm.
    scheduler.KickRecording(false);
    // Counting spans the loop alone, which leaves out the printf below. The five rounds above,
    // with 100000 records each, are the warm-up.
    counting = true;
    allocations = 0;
    for (u64 i = 0; i < 10000; ++i) {
        scheduler.Record([buffer, i](vk::CommandBuffer cmd) {
            cmd.fillBuffer(buffer, (i % 1024) * 4, 4, static_cast<u32>(i));
        });
    }
    counting = false;
    std::printf("recording: %llu heap allocations per 10000 records after warm-up\n",
                static_cast<unsigned long long>(allocations));
    // The last 10000 fills still name the target's buffer, so they have to finish before it is
    // destroyed.
    scheduler.Finish();
}

// Bare: end, submit with a timeline signal, begin the next, into command
// buffers allocated beforehand; returns the seconds of the n submissions.
double BareSubmissions(Vulkan::Instance& instance, Vulkan::Semaphore& semaphore, int n) {
    const vk::Device device = instance.GetDevice();
    const vk::CommandPool pool = Vulkan::Check(device.createCommandPool(
        {vk::CommandPoolCreateFlagBits::eResetCommandBuffer, instance.GetQueueFamilyIndex()}));
    // Iteration i ends buffer i and begins buffer i + 1, so n = 300 submissions need 301 buffers.
    std::vector<vk::CommandBuffer> buffers = Vulkan::Check(device.allocateCommandBuffers(
        {pool, vk::CommandBufferLevel::ePrimary, static_cast<u32>(n) + 1}));
    const vk::CommandBufferBeginInfo begin{vk::CommandBufferUsageFlagBits::eOneTimeSubmit};
    // Begun before the clock starts, so that each timed iteration holds exactly one end, one
    // submit and one begin.
    Vulkan::Check(buffers[0].begin(begin));
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        Vulkan::Check(buffers[i].end());
        const u64 tick = semaphore.NextTick();
        const vk::Semaphore handle = semaphore.Handle();
        // Points at the local tick, which only has to live until submit returns.
        const vk::TimelineSemaphoreSubmitInfo timeline{0, nullptr, 1, &tick};
        const vk::SubmitInfo submit{0, nullptr, nullptr, 1, &buffers[i], 1, &handle, &timeline};
        // Vulkan requires access to a queue to be externally synchronized, and the scheduler's
        // submissions share this mutex.
        std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
        Vulkan::Check(instance.GetGraphicsQueue().submit(submit));
        Vulkan::Check(buffers[i + 1].begin(begin));
    }
    const double seconds = bench::seconds_since(start);
    // Destroying the pool frees its command buffers, which must not be pending on the GPU by then.
    // The wait comes after the time is taken and is not part of the result.
    semaphore.Wait(semaphore.CurrentTick() - 1);
    Vulkan::Check(buffers[n].end());
    device.destroyCommandPool(pool);
    return seconds;
}

void BenchSubmission(Vulkan::Instance& instance, const Vulkan::SchedulerOptions& road) {
    constexpr int N = 300;
    Vulkan::Semaphore bare_semaphore{instance, "bare"};
    Vulkan::Scheduler direct_scheduler{instance, true, road};
    // The three alternate, best of five each, every run starting with the
    // GPU idle: a single run on a busy machine is mostly the driver's queue
    // thread waiting for a processor.
    double bare = 1e9, direct = 1e9, async = 1e9;
    for (int round = 0; round < 5; ++round) {
        // One semaphore serves all rounds, so its timeline values keep rising across calls.
        bare = std::min(bare, BareSubmissions(instance, bare_semaphore, N));
        auto start = Clock::now();
        for (int i = 0; i < N; ++i) {
            direct_scheduler.Flush();
        }
        direct = std::min(direct, bench::seconds_since(start));
        direct_scheduler.Finish();
        start = Clock::now();
        for (int i = 0; i < N; ++i) {
            // Only the calling thread's time counts here, as Finish runs after the clock is read.
            direct_scheduler.FlushAsync();
        }
        async = std::min(async, bench::seconds_since(start));
        direct_scheduler.Finish();
    }
    Ratio("Flush (direct road)", direct, "bare end/submit/begin", bare, N);
    // The deferred option matters only when the scheduler reports asynchronous submission;
    // otherwise the first label wins.
    const char* label = !direct_scheduler.AsyncSubmit() ? "FlushAsync (direct, async off)"
                        : road.deferred_submit          ? "FlushAsync (deferred road)"
                                                        : "FlushAsync (async road)";
    Ratio(label, async, "bare end/submit/begin", bare, N);
}

void BenchParallelFor() {
    constexpr u64 Size = 256ull << 20;
    constexpr u64 Piece = 1ull << 20;
    // Filling both vectors touches their pages up front, which keeps first-touch page faults out
    // of the timed copies.
    std::vector<u8> src(Size, 1), dst(Size, 0);
    const u32 threads = ZarnCopy::ThreadCount() + 1;
    double pool = 1e9, plain = 1e9;
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        // 256 pieces of 1 MiB each; the pieces never overlap, so the callbacks need no locking.
        ZarnCopy::ParallelFor(Size / Piece, [&](u64 i) {
            std::memcpy(dst.data() + i * Piece, src.data() + i * Piece, Piece);
        });
        pool = std::min(pool, bench::seconds_since(start));
        start = Clock::now();
        // Threads are created and joined inside the timed span, so the reference includes that
        // cost.
        std::vector<std::thread> workers;
        const u64 share = Size / threads;
        for (u32 t = 0; t < threads; ++t) {
            const u64 begin = t * share;
            // The last thread also takes the remainder of the division: with 7 threads a share is
            // 38347922 bytes and the last one copies 2 more.
            const u64 end = t + 1 == threads ? Size : begin + share;
            workers.emplace_back([&, begin, end] {
                std::memcpy(dst.data() + begin, src.data() + begin, end - begin);
            });
        }
        for (auto& worker : workers) {
            worker.join();
        }
        plain = std::min(plain, bench::seconds_since(start));
    }
    // The ratio is inverted compared with Ratio: plain time over pool time, so above 1 means
    // ParallelFor is faster.
    std::printf("recording: ParallelFor 256 MiB %.2f GB/s, plain %u-thread memcpy %.2f GB/s: "
                "%.2fx of its throughput\n",
                Size / pool / 1e9, threads, Size / plain / 1e9, plain / pool);
}

} // namespace

int main() {
    Vulkan::Instance instance{-1, false};
    // The road the environment names, as the presenter would take it.
    const Vulkan::SchedulerOptions road = Vulkan::ReadSchedulerOptions();
    BenchRecording(instance, road);
    BenchSubmission(instance, road);
    BenchParallelFor();
    return 0;
}
