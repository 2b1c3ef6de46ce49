// The draw recorder against the driver calls one repeated draw comes down
// to, and the pass memo's hit against building the pass anew, measured side
// by side on the device with the real command processor, caches and
// pipelines. Each figure is taken on the command processor's thread, where
// draws are recorded.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_alloc_count.h"
#include "bench_guest_memory.h"
#include "bench_pm4.h"
#include "bench_timing.h"
#include "common/assert.h"
#include "core/libraries/gnmdriver/builders.h"
#include "runtime/fault.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"
#include "runtime/services.h"
#include "shader_recompiler/guest_memory.h"
#include "amdgpu/liverpool.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/options.h"
#include "video_core/draw/rasterizer.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"

using BenchAlloc::allocations;
using BenchAlloc::counting;

namespace {

using bench::Gcn;
using bench::Type3;
using bench::WriteShader;

using Clock = bench::clock_type;

constexpr u64 MiB = 1024 * 1024;
constexpr u64 Base = guest_range_start + (160ull << 20);
constexpr u64 Mapped = 4 * MiB;
constexpr u32 Size = 64;
constexpr u64 VsAddress = Base + 0x1000;
constexpr u64 PsAddress = Base + 0x2000;
constexpr u64 TargetAddress = Base + 0x100000;
constexpr u64 CommandAddress = Base + 0x200000;

// Draws per timed run: small enough for the device to replay in a moment.
constexpr u32 Draws = 20000;
constexpr int Rounds = 5;

class NoInterrupts final : public AmdGpu::InterruptSink {
  public:
    void Signal(u32) override {}
};

// A 64x64 8_8_8_8 target, viewport and scissors over it, a triangle list
// of vs_corners and ps_orange, and one draw of 3 vertices.
std::vector<u32> DrawStream() {
    std::vector<u32> stream;
    const auto ctx = [&](u32 reg, u32 value) {
        stream.insert(stream.end(), {Type3(0x69, 1), reg - 0xA000, value});
    };
    const auto sh = [&](u32 reg, u32 value) {
        stream.insert(stream.end(), {Type3(0x76, 1), reg - 0x2C00, value});
    };
    const auto flt = [&](u32 reg, float value) { ctx(reg, std::bit_cast<u32>(value)); };
    sh(0x2C08, static_cast<u32>(PsAddress >> 8));
    sh(0x2C09, static_cast<u32>(PsAddress >> 40));
    sh(0x2C48, static_cast<u32>(VsAddress >> 8));
    sh(0x2C49, static_cast<u32>(VsAddress >> 40));
    ctx(0xA202, (1u << 4) | (0xCCu << 16)); // CB_COLOR_CONTROL: normal, copy
    ctx(0xA08E, 0xF);                       // CB_TARGET_MASK
    ctx(0xA08F, 0xF);                       // CB_SHADER_MASK
    ctx(0xA1C5, 9);                         // SPI_SHADER_COL_FORMAT: 32_ABGR
    ctx(0xA318, static_cast<u32>(TargetAddress >> 8));
    ctx(0xA319, Size / 8 - 1);
    ctx(0xA31A, Size * Size / 64 - 1);
    ctx(0xA31C, 10u << 2); // INFO: 8_8_8_8, Unorm
    ctx(0xA31D, 8);        // ATTRIB: linear aligned
    ctx(0xA00C, 0);
    ctx(0xA00D, Size | (Size << 16));
    ctx(0xA081, 0x80000000);
    ctx(0xA082, Size | (Size << 16));
    ctx(0xA090, 0x80000000);
    ctx(0xA091, Size | (Size << 16));
    ctx(0xA206, 0x3F); // PA_CL_VTE_CNTL
    flt(0xA10F, Size / 2.0f);
    flt(0xA110, Size / 2.0f);
    flt(0xA111, Size / 2.0f);
    flt(0xA112, Size / 2.0f);
    flt(0xA113, 0.5f);
    flt(0xA114, 0.5f);
    stream.insert(stream.end(), {Type3(0x79, 1), 0xC242 - 0xC000, 4}); // triangle list
    const std::size_t at = stream.size();
    stream.resize(at + 7);
    ASSERT(Libraries::GnmDriver::sceGnmDrawIndexAuto(stream.data() + at, 7, 3, 0) == 0);
    return stream;
}

struct Figures {
    double record = 1e9;
    double direct = 1e9;
    double memo_hit = 1e9;
    double full = 1e9;
    u64 allocations = 0;
    u64 hits = 0;
};

Figures Measure(Vulkan::Instance& instance, bool recorder) {
    Vulkan::Scheduler scheduler{instance, recorder, Vulkan::ReadSchedulerOptions()};
    Vulkan::Runtime runtime{instance, scheduler};
    NoInterrupts interrupts;
    auto liverpool = std::make_unique<AmdGpu::Liverpool>(AmdGpu::RuntimeMemoryChecker(), interrupts,
                                                         AmdGpu::LiverpoolOptions{});
    Vulkan::RasterizerOptions options = Vulkan::ReadRasterizerOptions();
    options.pipeline_cache.force_sync_shaders = true;
    auto rasterizer = std::make_unique<Vulkan::Rasterizer>(instance, scheduler, runtime,
                                                           liverpool.get(), options);

    // One draw through the command processor compiles the pipeline and
    // leaves the registers of the draw in its file.
    const std::vector<u32> stream = DrawStream();
    std::memcpy(reinterpret_cast<void*>(CommandAddress), stream.data(), stream.size() * 4);
    liverpool->SubmitGfx({reinterpret_cast<const u32*>(CommandAddress), stream.size()}, {});
    liverpool->SubmitDone();
    while (!liverpool->IsGpuIdle()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    Figures figures;
    liverpool->SendCommand<true>([&] {
        Vulkan::GraphicsPipeline* pipeline =
            rasterizer->Pipelines().GetGraphicsPipeline({}, nullptr);
        if (pipeline == nullptr) {
            std::printf("draw: no pipeline for the benchmark's draw\n");
            return;
        }
        const auto draw = [&] { rasterizer->DrawRecord(*pipeline, nullptr, false, 0); };
        const vk::Pipeline handle = pipeline->Handle();
        const vk::PipelineLayout layout = pipeline->GetLayout();
        const vk::ShaderStageFlags push_stages = pipeline->PushStages();
        const bool vertex_input = instance.SupportsVertexInputDynamicState();
        const Shader::PushData push{};
        // The first draw of a command buffer opens the pass and commits the
        // dynamic state: the timed ones repeat it.
        const auto time_record = [&] {
            draw();
            const auto start = Clock::now();
            for (u32 i = 0; i < Draws; ++i) {
                draw();
            }
            figures.record = std::min(figures.record, bench::seconds_since(start));
            scheduler.Finish();
        };
        // The commands a repeated draw records, straight into the command
        // buffer inside the same open pass. The descriptor writes are the
        // last draw's, still alive in the binding.
        const auto time_direct = [&] {
            draw();
            const std::vector<vk::WriteDescriptorSet>& writes = rasterizer->Binding().set_writes;
            const u32 write_count = static_cast<u32>(writes.size());
            const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
            const auto start = Clock::now();
            for (u32 i = 0; i < Draws; ++i) {
                if (vertex_input) cmdbuf.setVertexInputEXT(0, nullptr, 0, nullptr);
                cmdbuf.pushConstants(layout, push_stages, 0, Vulkan::Pipeline::PushSize, &push);
                if (write_count != 0) {
                    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, layout, 0,
                                                write_count, writes.data());
                }
                cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, handle);
                cmdbuf.draw(3, 1, 0, 0);
            }
            figures.direct = std::min(figures.direct, bench::seconds_since(start));
            scheduler.Finish();
        };
        // Alternated, so that neither side always meets a freshly reset
        // command buffer first.
        for (int round = 0; round < 2 * Rounds; ++round) {
            if (round % 2 == 0) {
                time_record();
                time_direct();
            } else {
                time_direct();
                time_record();
            }
        }

        draw();
        counting = true;
        allocations = 0;
        for (u32 i = 0; i < Draws; ++i) {
            draw();
        }
        counting = false;
        figures.allocations = allocations;

        // The pass of the last draw is open and remembered.
        Vulkan::RenderTargets& targets = rasterizer->Targets();
        const AmdGpu::Regs& regs = rasterizer->ActiveRegs();
        std::vector<u32> images;
        images.reserve(64);
        const u64 hits_before = targets.Memo().hits;
        figures.memo_hit = bench::best_of(Rounds, [&] {
            for (u32 i = 0; i < Draws; ++i) {
                images.clear();
                (void)targets.BeginRendering(*pipeline, regs, images);
            }
        });
        figures.hits = targets.Memo().hits - hits_before;
        // Each full build queues its target's transition, which the
        // recorder flushes after it: flushed here between batches, untimed.
        constexpr u32 Batch = 1000;
        for (int round = 0; round < Rounds; ++round) {
            double full = 0.0;
            for (u32 done = 0; done < Draws; done += Batch) {
                const auto start = Clock::now();
                for (u32 i = 0; i < Batch; ++i) {
                    images.clear();
                    (void)targets.BeginRenderingFull(pipeline->GetKey(), regs, images);
                }
                full += bench::seconds_since(start);
                runtime.FlushBarriers();
            }
            figures.full = std::min(figures.full, full);
        }
        scheduler.Finish();
    });

    // The processor stops before the draw path it calls goes.
    liverpool.reset();
    scheduler.Finish();
    rasterizer.reset();
    return figures;
}

double PerDraw(double seconds) {
    return seconds / Draws * 1e9;
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    runtime_fault_install();
    gpu_enabled = true;
    Shader::SetRuntimeQueries({nullptr, runtime_memory_region_backing});
    bench::MapGuestMemory(Base, Mapped, 0);
    if (!WriteShader(VsAddress, Gcn(ZARN_RASTERIZER_GCN_DIR, "vs_corners"), 0x7500) ||
        !WriteShader(PsAddress, Gcn(ZARN_RASTERIZER_GCN_DIR, "ps_orange"), 0x7501)) {
        std::printf("draw: the guest shaders were not assembled (build the tests)\n");
        return 0;
    }
    Vulkan::Instance instance{-1, false};

    for (const bool recorder : {false, true}) {
        const Figures f = Measure(instance, recorder);
        const char* road = recorder ? "recorder thread" : "direct recording";
        std::printf("draw (%s): DrawRecord %.1f ns, its vkCmd calls direct %.1f ns: %.2fx "
                    "(goal at most 3x)\n",
                    road, PerDraw(f.record), PerDraw(f.direct), f.record / f.direct);
        std::printf("draw (%s): %.2f heap allocations per draw, %llu in %u draws (goal 0)\n", road,
                    static_cast<double>(f.allocations) / Draws,
                    static_cast<unsigned long long>(f.allocations), Draws);
        std::printf("draw (%s): pass-memo hit %.1f ns (%llu of %u hits), BeginRenderingFull "
                    "%.1f ns: %.3fx (goal at most 0.2x)\n",
                    road, PerDraw(f.memo_hit), static_cast<unsigned long long>(f.hits),
                    Draws * Rounds, PerDraw(f.full), f.memo_hit / f.full);
    }
    return 0;
}
