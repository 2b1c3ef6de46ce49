// The GPU diagnostics against what they stand beside: the draw pipe's
// statistics call in PostDraw with ZARN_FRAME_STATS absent against the call
// taken out, the display-buffer
// lookup against a plain scan of 16 words, a wait-profile entry against a
// wait on a completed tick, and frames with the timestamp profiler on
// against the same frames without it and with its timestamps written
// directly, with the frames it dropped, and a known pass's label and name
// lookup against a plain hash of its 112-byte key, measured side by side in
// one run.
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <source_location>
#include <string>
#include <unordered_map>

#include "common/xxhash.h"

#include "bench_draw_stream.h"
#include "bench_timing.h"
#include "video_core/diagnostics/display_registry.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/vulkan/gpu_profiler.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/options.h"
#include "video_core/draw/rasterizer.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/draw/stageb_profile.h"
#include "video_core/vulkan/wait_diagnostics.h"

namespace {
// Set while PostDraw's statistics call is to be taken out.
std::atomic<bool> stats_call_removed{false};
} // namespace

// The statistics call sits inside the library's PostDraw; the link wraps it
// (--wrap), so that the call returns at once while the switch above is set.
extern "C" void __real__ZN6Vulkan10Rasterizer14PrintPipeStatsEv(Vulkan::Rasterizer* self);
extern "C" void __wrap__ZN6Vulkan10Rasterizer14PrintPipeStatsEv(Vulkan::Rasterizer* self) {
    if (!stats_call_removed.load(std::memory_order_relaxed)) {
        __real__ZN6Vulkan10Rasterizer14PrintPipeStatsEv(self);
    }
}

namespace {

void Ratio(const char* what, double measured, const char* reference_name, double reference,
           u64 count) {
    std::printf("diagnostics: %s %.1f ns, %s %.1f ns: %.2fx of the reference\n", what,
                measured / static_cast<double>(count) * 1e9, reference_name,
                reference / static_cast<double>(count) * 1e9, measured / reference);
}

void BenchRegistry() {
    constexpr u64 N = 10'000'000;
    std::array<u64, 16> plain{};
    for (u32 i = 0; i < 16; ++i) {
        plain[i] = 0x1000'0000ull + i * 0x80'0000;
        Vulkan::FrameCapture::AddDisplayBuffer(plain[i]);
    }
    std::atomic<u32> count{16};
    u64 hits = 0;
    // The address of the last entry: the longest lock-free scan.
    volatile u64 probe = plain[15];
    const double lookup = bench::best_of(5, [&] {
        for (u64 i = 0; i < N; ++i) {
            hits += Vulkan::FrameCapture::IsDisplayBuffer(probe);
        }
    });
    const double loop = bench::best_of(5, [&] {
        for (u64 i = 0; i < N; ++i) {
            const u32 n = count.load(std::memory_order_acquire);
            const u64 address = probe;
            for (u32 j = 0; j < n; ++j) {
                if (plain[j] == address) {
                    ++hits;
                    break;
                }
            }
        }
    });
    Ratio("IsDisplayBuffer, 16 entries", lookup, "16-word loop", loop, N);
    if (hits == 0) std::printf("no hits\n");
}

struct LabelProfiler final : Vulkan::GpuProfiler {
    void BeginFrame() override {}
    void WriteTimestamp(u64) override {}
};

// What labelling a pass seen before costs: its key, then the label and the
// name lookup. Marked again after a cut (a copy, a dispatch), the pass is
// the marking thread's last and comes from its memo; after another pass the
// key is hashed and its name looked up under the profiler's lock. The last
// stop's path, the label and a map lookup without the lock, beside them.
void BenchPassLabel() {
    constexpr u64 N = 10'000'000;
    using Vulkan::FrameCapture::PassShape;
    PassShape shape;
    shape.width = 1920;
    shape.height = 1080;
    shape.vs = 0x1234'5678'9ABC;
    shape.ps = 0xFEDC'BA98;
    shape.has_depth = true;
    shape.depth = vk::Format::eD32Sfloat;
    shape.num_colors = 2;
    shape.bound = {true, true};
    shape.colors = {vk::Format::eR8G8B8A8Unorm, vk::Format::eR16G16B16A16Sfloat};
    PassShape other = shape;
    other.ps += 1;
    std::unordered_map<u64, std::string> labels;
    labels[Vulkan::FrameCapture::PassLabel(shape)] = Vulkan::FrameCapture::PassDescription(shape);
    LabelProfiler profiler;
    const auto describe = [&] { return Vulkan::FrameCapture::PassDescription(shape); };
    u64 found = 0;
    volatile u64 noise = 0; // keeps the loop from being folded
    const double map = bench::best_of(5, [&] {
        for (u64 i = 0; i < N; ++i) {
            shape.vs ^= noise;
            found += labels.contains(Vulkan::FrameCapture::PassLabel(shape));
        }
    });
    const double memo = bench::best_of(5, [&] {
        for (u64 i = 0; i < N; ++i) {
            shape.vs ^= noise;
            found += profiler.NamePass(Vulkan::FrameCapture::PassKey(shape), describe);
        }
    });
    const double alternating = bench::best_of(5, [&] {
        for (u64 i = 0; i < N; ++i) {
            const PassShape& pass = (i & 1) != 0 ? other : shape;
            found += profiler.NamePass(Vulkan::FrameCapture::PassKey(pass), describe);
        }
    });
    const std::array<u64, 14> key = Vulkan::FrameCapture::PassKey(shape);
    volatile u64 sink = 0;
    const double hash = bench::best_of(5, [&] {
        for (u64 i = 0; i < N; ++i) {
            sink = sink + XXH3_64bits(key.data(), sizeof(key));
        }
    });
    Ratio("profiler label of a known pass marked again (memo)", memo, "XXH3 of 112 bytes", hash, N);
    Ratio("profiler label of a known pass after another (hash, lock, map)", alternating,
          "XXH3 of 112 bytes", hash, N);
    Ratio("pass label and a map lookup, no lock", map, "XXH3 of 112 bytes", hash, N);
    if (found == 0) std::printf("no labels found\n");
}

void BenchWaitProfile(Vulkan::Instance& instance, const Vulkan::SchedulerOptions& road) {
    constexpr u64 N = 1'000'000;
    Vulkan::Scheduler scheduler{instance, false, road};
    scheduler.Finish();
    const u64 done = scheduler.CurrentTick() - 1;
    Vulkan::WaitDiagnostics diagnostics;
    // 63 sites of distinct lines in one file: the last is found last.
    for (u32 i = 0; i < 63; ++i) {
        diagnostics.Add(__FILE__, i + 1, 0, 0);
    }
    const double add = bench::best_of(5, [&] {
        for (u64 i = 0; i < N; ++i) {
            diagnostics.Add(__FILE__, 63, 10, 20);
        }
    });
    const double wait = bench::best_of(5, [&] {
        for (u64 i = 0; i < N; ++i) {
            scheduler.Wait(done);
        }
    });
    Ratio("WaitDiagnostics::Add, 63 sites", add, "wait on a completed tick", wait, N);
}

// A frame of 200 small fills in 8 passes, each pass with a labelled
// timestamp when profiled. Against the frame without timestamps, and
// against the same 10 timestamps (8 labels, the frame's close, the
// submission's) written straight into the command stream: lavapipe flushes
// its pipeline at every timestamp not at the top of the pipe, which the
// second reference measures apart from the profiler's own work. Waited for
// every frame, then submitted without waiting, when frames are dropped
// once the GPU falls four frames behind.
void BenchProfiler(Vulkan::Instance& instance, const Vulkan::SchedulerOptions& road) {
    constexpr u32 Frames = 200;
    constexpr u32 Fills = 200;
    Vulkan::Scheduler scheduler{instance, false, road};
    const vk::Device device = instance.GetDevice();
    const vk::Buffer buffer =
        Vulkan::Check(device.createBuffer({{}, 4096, vk::BufferUsageFlagBits::eTransferDst}));
    const auto req = device.getBufferMemoryRequirements(buffer);
    u32 type = 0;
    while (!(req.memoryTypeBits & (1u << type))) {
        ++type;
    }
    const vk::DeviceMemory memory = Vulkan::Check(device.allocateMemory({req.size, type}));
    Vulkan::Check(device.bindBufferMemory(buffer, memory, 0));
    const vk::UniqueQueryPool pool =
        Vulkan::Check(device.createQueryPoolUnique({{}, vk::QueryType::eTimestamp, 16}));

    Vulkan::GpuProfiler profiler{instance, scheduler};
    for (u64 label = 1; label <= 8; ++label) {
        profiler.labels[label] = "fill";
    }
    enum class Mode { Plain, Direct, Profiled };
    const auto frames = [&](Mode mode, bool wait) {
        const auto stamp = [&](u32 query) {
            scheduler.Record([handle = *pool, query](vk::CommandBuffer cmdbuf) {
                cmdbuf.writeTimestamp(vk::PipelineStageFlagBits::eAllCommands, handle, query);
            });
        };
        for (u32 f = 0; f < Frames; ++f) {
            if (mode == Mode::Profiled) profiler.BeginFrame();
            if (mode == Mode::Direct) {
                // Reset in the command stream: the GPU may still be writing
                // the last frame's when frames are not waited for.
                scheduler.Record([handle = *pool](vk::CommandBuffer cmdbuf) {
                    cmdbuf.resetQueryPool(handle, 0, 10);
                });
                stamp(8);
            }
            for (u32 i = 0; i < Fills; ++i) {
                if (i % 25 == 0) {
                    if (mode == Mode::Profiled) profiler.WriteTimestamp(1 + i / 25);
                    if (mode == Mode::Direct) stamp(i / 25);
                }
                scheduler.Record([buffer, i](vk::CommandBuffer cmdbuf) {
                    cmdbuf.fillBuffer(buffer, 0, 4096, i);
                });
            }
            if (mode == Mode::Direct) stamp(9);
            if (wait) {
                scheduler.Finish();
            } else {
                scheduler.Flush();
            }
        }
        scheduler.Finish();
    };
    for (const bool wait : {true, false}) {
        const std::string road_name = wait ? "frames waited" : "frames not waited";
        const double off = bench::best_of(3, [&] { frames(Mode::Plain, wait); });
        const double direct = bench::best_of(3, [&] { frames(Mode::Direct, wait); });
        const u64 dropped = profiler.DroppedTotal();
        const double on = bench::best_of(3, [&] { frames(Mode::Profiled, wait); });
        Ratio((road_name + ", profiler on").c_str(), on, "profiler off", off, Frames);
        Ratio((road_name + ", profiler on").c_str(), on, "its timestamps written directly", direct,
              Frames);
        std::printf("diagnostics: %s, %.2f dropped per frame\n", road_name.c_str(),
                    static_cast<double>(profiler.DroppedTotal() - dropped) / (3.0 * Frames));
    }
    device.destroyBuffer(buffer);
    device.freeMemory(memory);
}

// PostDraw over the draw benchmarks' 20,000-draw stream through the real
// command processor and the pipe, ZARN_FRAME_STATS absent: its counter
// cycles per call from the step profile ("A:post", which holds the whole
// call), with the statistics call and with it taken out, the fastest round
// of each.
void BenchPostDraw(Vulkan::Instance& instance) {
    using namespace bench::draw_stream;
    Vulkan::Scheduler scheduler{instance, true, Vulkan::ReadSchedulerOptions()};
    Vulkan::Runtime runtime{instance, scheduler};
    NoInterrupts interrupts;
    auto liverpool = std::make_unique<AmdGpu::Liverpool>(AmdGpu::RuntimeMemoryChecker(), interrupts,
                                                         AmdGpu::LiverpoolOptions{});
    Vulkan::RasterizerOptions options = Vulkan::ReadRasterizerOptions();
    options.pipeline_cache.force_sync_shaders = true;
    options.draw_pipe = true;
    options.pipe.step_profile = true;
    options.pipe_stats.report = false;
    auto rasterizer = std::make_unique<Vulkan::Rasterizer>(instance, scheduler, runtime,
                                                           liverpool.get(), options);
    if (!rasterizer->UseDrawPipe()) {
        std::printf("diagnostics: the draw pipe is off here, no PostDraw row\n");
        return;
    }
    const std::vector<u32> stream = DrawStream();
    // The first run compiles the pipelines.
    (void)SubmitStream(*liverpool, *rasterizer, stream);
    std::array<double, 2> cycles{1e30, 1e30};
    // Each round runs both, in turn first: a run right after another finds
    // the ring and the caches otherwise than one after the setup. The
    // machine runs slow for stretches of several rounds at a time, so that
    // eight rounds could leave a side without a fast one.
    for (int round = 0; round < 24; ++round) {
        for (const bool second : {false, true}) {
            const bool removed = second == (round % 2 == 0);
            stats_call_removed.store(removed);
            Vulkan::stageb_cycles[Vulkan::StepPost].store(0);
            Vulkan::stageb_counts[Vulkan::StepPost].store(0);
            (void)SubmitStream(*liverpool, *rasterizer, stream);
            const u64 spent = Vulkan::stageb_cycles[Vulkan::StepPost].exchange(0);
            const u64 calls = Vulkan::stageb_counts[Vulkan::StepPost].exchange(0);
            if (calls != 0) {
                cycles[removed] = std::min(cycles[removed], static_cast<double>(spent) / calls);
            }
        }
    }
    stats_call_removed.store(false);
    std::printf("diagnostics: PostDraw with the statistics call, ZARN_FRAME_STATS absent, %.0f "
                "cycles, with the call taken out %.0f cycles: %.3fx (goal 1.0x)\n",
                cycles[0], cycles[1], cycles[0] / cycles[1]);
    liverpool.reset();
    scheduler.Finish();
    rasterizer.reset();
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    unsetenv("ZARN_FRAME_STATS");
    const bool stream =
        bench::draw_stream::PrepareDrawStream(ZARN_RASTERIZER_GCN_DIR, ZARN_RING_GCN_DIR);
    Vulkan::Instance instance{-1, false};
    const Vulkan::SchedulerOptions road = Vulkan::ReadSchedulerOptions();
    if (stream) BenchPostDraw(instance);
    BenchRegistry();
    BenchPassLabel();
    BenchWaitProfile(instance, road);
    BenchProfiler(instance, road);
    return 0;
}
