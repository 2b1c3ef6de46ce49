// The draw pipe against recording inline: a 20,000-draw PM4 stream whose
// every draw points its pixel shader at another constant buffer and changes
// a blend register, through the real command processor into a 64x64
// target, timed from submission until every draw is recorded; against a
// bare Vulkan loop recording as many bind, push and draw calls; and the
// ring copier's copies into memory against memcpy. lavapipe's thread count
// is fixed so that both sides meet the same device.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <x86intrin.h>

#include "bench_draw_stream.h"
#include "bench_timing.h"
#include "bench_vk_hooks.h"
#include "amdgpu/liverpool.h"
#include "video_core/draw/constant_ring_copier.h"
#include "video_core/draw/prep.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/options.h"
#include "video_core/draw/rasterizer.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"

namespace {

using namespace bench::draw_stream;

using Clock = bench::clock_type;

// Each side's best of many rounds: a round of 20000 draws takes a few
// milliseconds, and the driver's command buffers only reach their steady
// speed after several, so the best of three timed both sides cold.
constexpr int Rounds = 30;

struct Figures {
    double stream = 1e9;
    double bare = 1e9;
    // CPU nanoseconds per draw: the busiest of our threads in the quickest
    // pipe round, and the bare loop's thread. Unlike the rates they hold on
    // a loaded host, where the pipe's threads wait for cores.
    double busiest = 0;
    std::string busiest_name;
    double bare_cpu = 1e9;
    // Stage B's time running packets per draw in that round, its waits for
    // them left out: what the thread's own work costs.
    double stage_b_busy = 0;
    std::map<std::string, double> by_thread;
    // Lookups over the timed rounds that were given a prepared slot, and
    // those whose slot was ready and matched.
    u64 slot_lookups = 0;
    u64 slots_ready = 0;
};

std::string ThreadName(long tid) {
    std::ifstream comm{"/proc/self/task/" + std::to_string(tid) + "/comm"};
    std::string name;
    std::getline(comm, name);
    return name;
}

// CPU time of each of our threads (named "zarn:" or the command
// processor's), by id.
std::map<long, std::pair<std::string, u64>> OurThreadsCpu() {
    std::map<long, std::pair<std::string, u64>> out;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return out;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        std::string name = ThreadName(tid);
        if (name.rfind("zarn:", 0) != 0 && name.find("GpuComm") == std::string::npos) continue;
        out[tid] = {std::move(name), bench::vk_hooks::ThreadCpuNs(tid)};
    }
    closedir(dir);
    return out;
}

u64 OwnCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000u + static_cast<u64>(ts.tv_nsec);
}

Figures Measure(Vulkan::Instance& instance, bool pipe) {
    Vulkan::Scheduler scheduler{instance, true, Vulkan::ReadSchedulerOptions()};
    Vulkan::Runtime runtime{instance, scheduler};
    NoInterrupts interrupts;
    auto liverpool = std::make_unique<AmdGpu::Liverpool>(AmdGpu::RuntimeMemoryChecker(), interrupts,
                                                         AmdGpu::LiverpoolOptions{});
    Vulkan::RasterizerOptions options = Vulkan::ReadRasterizerOptions();
    options.pipeline_cache.force_sync_shaders = true;
    options.draw_pipe = pipe;
    auto rasterizer = std::make_unique<Vulkan::Rasterizer>(instance, scheduler, runtime,
                                                           liverpool.get(), options);
    Figures figures;
    if (pipe && !rasterizer->UseDrawPipe()) {
        std::printf("draw pipe: the pipe is off here\n");
        return figures;
    }

    const std::vector<u32> stream = DrawStream();
    const auto submit = [&] { return SubmitStream(*liverpool, *rasterizer, stream); };
    // The first run compiles the pipelines.
    (void)submit();
    // Read on the command processor's thread, whose counts they are.
    const auto slot_counts = [&] {
        std::pair<u64, u64> counts{0, 0};
        liverpool->SendCommand<true>([&] {
            if (const Vulkan::DrawPreparation* prep = rasterizer->Preparation()) {
                counts = {prep->Used(), prep->NotUsed()};
            }
        });
        return counts;
    };
    const auto slots_before = slot_counts();
    const auto busy_cycles = [&] {
        u64 drain = 0, busy = 0, eager = 0;
        rasterizer->PipeCounters(drain, busy, eager);
        return busy;
    };
    for (int round = 0; round < Rounds; ++round) {
        const auto before = OurThreadsCpu();
        const u64 busy_before = busy_cycles();
        const u64 tsc_before = __rdtsc();
        const auto clock_before = Clock::now();
        const double seconds = submit();
        const double tsc_per_ns = static_cast<double>(__rdtsc() - tsc_before) /
                                  (bench::seconds_since(clock_before) * 1e9);
        const u64 busy = busy_cycles() - busy_before;
        const auto after = OurThreadsCpu();
        if (seconds >= figures.stream) continue;
        figures.stream = seconds;
        figures.stage_b_busy = static_cast<double>(busy) / tsc_per_ns / Draws;
        figures.busiest = 0;
        figures.by_thread.clear();
        for (const auto& [tid, thread] : after) {
            const auto was = before.find(tid);
            const u64 from = was != before.end() ? was->second.second : 0;
            if (thread.second < from) continue;
            const double per_draw = static_cast<double>(thread.second - from) / Draws;
            figures.by_thread[thread.first] += per_draw;
            if (per_draw > figures.busiest) {
                figures.busiest = per_draw;
                figures.busiest_name = thread.first;
            }
        }
    }

    const auto slots_after = slot_counts();
    figures.slots_ready = slots_after.first - slots_before.first;
    figures.slot_lookups = figures.slots_ready + slots_after.second - slots_before.second;

    // The same count of pipeline binds, pushes and draws straight into the
    // command buffer, with the descriptor writes the last draw made.
    const auto bare_loop = [&](int rounds) {
        liverpool->SendCommand<true>([&] {
            Vulkan::GraphicsPipeline* pipeline =
                rasterizer->Pipelines().GetGraphicsPipeline({}, nullptr);
            if (pipeline == nullptr) {
                std::printf("draw pipe: no pipeline for the bare loop\n");
                return;
            }
            rasterizer->DrawRecord(*pipeline, nullptr, false, 0);
            const std::vector<vk::WriteDescriptorSet>& writes = rasterizer->Binding().set_writes;
            const u32 write_count = static_cast<u32>(writes.size());
            const vk::Pipeline handle = pipeline->Handle();
            const vk::PipelineLayout layout = pipeline->GetLayout();
            const vk::ShaderStageFlags push_stages = pipeline->PushStages();
            const Shader::PushData push{};
            for (int round = 0; round < rounds; ++round) {
                rasterizer->DrawRecord(*pipeline, nullptr, false, 0);
                const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
                const auto start = Clock::now();
                const u64 cpu_start = OwnCpuNs();
                for (u32 i = 0; i < Draws; ++i) {
                    cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, handle);
                    cmdbuf.pushConstants(layout, push_stages, 0, Vulkan::Pipeline::PushSize, &push);
                    if (write_count != 0) {
                        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, layout, 0,
                                                    write_count, writes.data());
                    }
                    cmdbuf.draw(3, 1, 0, 0);
                }
                figures.bare = std::min(figures.bare, bench::seconds_since(start));
                figures.bare_cpu =
                    std::min(figures.bare_cpu, static_cast<double>(OwnCpuNs() - cpu_start) / Draws);
                scheduler.Finish();
            }
        });
    };
    bare_loop(Rounds);

    // Untimed, through counting hooks: the Vulkan calls per draw of each side.
    if (pipe) {
        bench::vk_hooks::Install();
        const auto counts = [] {
            std::map<std::string, u64> out;
            for (const auto& [name, calls] : bench::vk_hooks::CallsByEntry())
                out[name] = calls;
            return out;
        };
        const auto before = counts();
        (void)submit();
        const auto piped = counts();
        bare_loop(1);
        const auto bare = counts();
        const auto print = [](const char* side, const std::map<std::string, u64>& from,
                              const std::map<std::string, u64>& to) {
            std::printf("draw pipe: Vulkan calls per draw, %s:", side);
            for (const auto& [name, calls] : to) {
                const auto was = from.find(name);
                const u64 made = calls - (was != from.end() ? was->second : 0);
                if (made * 100 >= Draws) {
                    std::printf(" %s %.2f", name.c_str(), static_cast<double>(made) / Draws);
                }
            }
            std::printf("\n");
        };
        print("the pipe", before, piped);
        print("the bare loop", piped, bare);
    }

    liverpool.reset();
    scheduler.Finish();
    rasterizer.reset();
    return figures;
}

void CopyInto(void*, u64, const void* source, u8* destination, u64 length, u64) {
    std::memcpy(destination, source, length);
}

// Bytes per second through the ring copier's thread and through memcpy:
// 4 KiB copies over a 32 MiB destination, 64 MiB in all.
std::pair<double, double> CopyThroughput() {
    constexpr u64 Piece = 4096;
    constexpr u64 Total = 64 * MiB;
    constexpr u64 Ring = 32 * MiB;
    std::vector<u8> source(Ring, 0x5A);
    std::vector<u8> destination(Ring, 0);
    Vulkan::RingCopierOptions options;
    options.threads = 1;
    Vulkan::RingCopier copier{&CopyInto, nullptr, options};
    double copied = 1e9;
    double plain = 1e9;
    for (int round = 0; round < Rounds; ++round) {
        copied =
            std::min(copied, bench::best_of(1, [&] {
                         for (u64 done = 0; done < Total; done += Piece) {
                             const u64 at = done % Ring;
                             copier.Push(0, destination.data() + at, Piece, at, source.data() + at);
                         }
                         copier.WaitDone(copier.Published(), false);
                     }));
        plain = std::min(plain, bench::best_of(1, [&] {
                             for (u64 done = 0; done < Total; done += Piece) {
                                 const u64 at = done % Ring;
                                 std::memcpy(destination.data() + at, source.data() + at, Piece);
                             }
                         }));
    }
    return {Total / copied, Total / plain};
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Both sides meet a device with the same thread count.
    setenv("LP_NUM_THREADS", "4", 1);
    if (!bench::draw_stream::PrepareDrawStream(ZARN_RASTERIZER_GCN_DIR, ZARN_RING_GCN_DIR)) {
        return 0;
    }
    Vulkan::Instance instance{-1, false};

    const Figures inline_figures = Measure(instance, false);
    const Figures pipe_figures = Measure(instance, true);
    const double pipe_rate = Draws / pipe_figures.stream;
    const double inline_rate = Draws / inline_figures.stream;
    const double bare_rate = Draws / pipe_figures.bare;
    std::printf("draw pipe: %.0f draws/s with the pipe, %.0f recorded inline: %.2fx "
                "(goal at least 1.5x)\n",
                pipe_rate, inline_rate, pipe_rate / inline_rate);
    std::printf("draw pipe: %.0f draws/s with the pipe, a bare Vulkan loop of bind, push and "
                "draw %.0f/s: %.3fx (goal at least 0.9x)\n",
                pipe_rate, bare_rate, pipe_rate / bare_rate);
    std::printf("draw pipe: CPU per draw, the pipe's busiest thread (%s) %.0f ns, the bare loop "
                "%.0f ns: %.3fx of the bare loop's rate where no thread waits for a core\n",
                pipe_figures.busiest_name.c_str(), pipe_figures.busiest, pipe_figures.bare_cpu,
                pipe_figures.busiest > 0 ? pipe_figures.bare_cpu / pipe_figures.busiest : 0.0);
    std::printf("draw pipe: CPU per draw by thread:");
    for (const auto& [name, ns] : pipe_figures.by_thread) {
        if (ns >= 10) std::printf(" %s %.0f ns", name.c_str(), ns);
    }
    std::printf("\n");
    if (pipe_figures.stage_b_busy > 0) {
        std::printf("draw pipe: stage B running packets %.0f ns per draw\n",
                    pipe_figures.stage_b_busy);
    }
    std::printf("draw pipe: prepared slots ready at the lookup: %llu of %llu (%.1f%%)\n",
                static_cast<unsigned long long>(pipe_figures.slots_ready),
                static_cast<unsigned long long>(pipe_figures.slot_lookups),
                pipe_figures.slot_lookups != 0
                    ? 100.0 * static_cast<double>(pipe_figures.slots_ready) /
                          static_cast<double>(pipe_figures.slot_lookups)
                    : 0.0);
    const auto [copied, plain] = CopyThroughput();
    std::printf("draw pipe: ring copier %.2f GB/s, memcpy %.2f GB/s: %.2fx (goal at least 0.5x)\n",
                copied / 1e9, plain / 1e9, copied / plain);
    return 0;
}
