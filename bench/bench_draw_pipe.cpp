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
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_constant_ring_copier.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_options.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using bench::Gcn;
using bench::Type3;
using bench::WriteShader;

using Clock = bench::clock_type;

constexpr u64 MiB = 1024 * 1024;
constexpr u64 Base = guest_range_start + (176ull << 20);
constexpr u64 Mapped = 8 * MiB;
constexpr u32 Size = 64;
constexpr u64 VsAddress = Base + 0x1000;
constexpr u64 PsAddress = Base + 0x2000;
constexpr u64 ConstantsAddress = Base + 0x10000;
constexpr u32 ConstantSlots = 1024;
constexpr u64 TargetAddress = Base + 0x100000;
constexpr u64 CommandAddress = Base + 0x200000;

constexpr u32 Draws = 20000;
constexpr int Rounds = 3;

class NoInterrupts final : public AmdGpu::InterruptSink {
  public:
    void Signal(u32) override {}
};

// The target and shaders once, then each draw with a constant buffer of
// its own (of 1024, round robin) and one of two blend controls.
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
    sh(0x2C0B, 4u << 1);
    sh(0x2C48, static_cast<u32>(VsAddress >> 8));
    sh(0x2C49, static_cast<u32>(VsAddress >> 40));
    ctx(0xA202, (1u << 4) | (0xCCu << 16));
    ctx(0xA08E, 0xF);
    ctx(0xA08F, 0xF);
    ctx(0xA1C5, 9);
    ctx(0xA318, static_cast<u32>(TargetAddress >> 8));
    ctx(0xA319, Size / 8 - 1);
    ctx(0xA31A, Size * Size / 64 - 1);
    ctx(0xA31C, 10u << 2);
    ctx(0xA31D, 8);
    ctx(0xA00C, 0);
    ctx(0xA00D, Size | (Size << 16));
    ctx(0xA081, 0x80000000);
    ctx(0xA082, Size | (Size << 16));
    ctx(0xA090, 0x80000000);
    ctx(0xA091, Size | (Size << 16));
    ctx(0xA206, 0x3F);
    flt(0xA10F, Size / 2.0f);
    flt(0xA110, Size / 2.0f);
    flt(0xA111, Size / 2.0f);
    flt(0xA112, Size / 2.0f);
    flt(0xA113, 0.5f);
    flt(0xA114, 0.5f);
    stream.insert(stream.end(), {Type3(0x79, 1), 0xC242 - 0xC000, 4});
    for (u32 i = 0; i < Draws; ++i) {
        const u64 constant = ConstantsAddress + 16 * (i % ConstantSlots);
        stream.insert(stream.end(), {Type3(0x76, 4), 0x2C0C - 0x2C00, static_cast<u32>(constant),
                                     static_cast<u32>(constant >> 32) & 0xFFFF, 16, 0x24FAC});
        // CB_BLEND0_CONTROL: colour source factor one or zero, blending off.
        ctx(0xA1E0, i % 2 == 0 ? 0x00010001u : 0x00010000u);
        const std::size_t at = stream.size();
        stream.resize(at + 7);
        ASSERT(Libraries::GnmDriver::sceGnmDrawIndexAuto(stream.data() + at, 7, 3, 0) == 0);
    }
    return stream;
}

struct Figures {
    double stream = 1e9;
    double bare = 1e9;
};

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
    std::memcpy(reinterpret_cast<void*>(CommandAddress), stream.data(), stream.size() * 4);
    const auto submit = [&] {
        const auto start = Clock::now();
        liverpool->SubmitGfx({reinterpret_cast<const u32*>(CommandAddress), stream.size()}, {});
        liverpool->SubmitDone();
        while (!liverpool->IsGpuIdle()) {
            std::this_thread::yield();
        }
        liverpool->SendCommand<true>([&] {
            rasterizer->DrainDrawPipe(Vulkan::DrawPipe::DrainRasterizer, __LINE__, "bench");
        });
        const double seconds = bench::seconds_since(start);
        liverpool->SendCommand<true>([&] { rasterizer->Finish(); });
        return seconds;
    };
    // The first run compiles the pipelines.
    (void)submit();
    for (int round = 0; round < Rounds; ++round) {
        figures.stream = std::min(figures.stream, submit());
    }

    // The same count of pipeline binds, pushes and draws straight into the
    // command buffer, with the descriptor writes the last draw made.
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
        for (int round = 0; round < Rounds; ++round) {
            rasterizer->DrawRecord(*pipeline, nullptr, false, 0);
            const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
            const auto start = Clock::now();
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
            scheduler.Finish();
        }
    });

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
    runtime_fault_install();
    gpu_enabled = true;
    Shader::SetRuntimeQueries({nullptr, runtime_memory_region_backing});
    bench::MapGuestMemory(Base, Mapped, 0);
    if (!WriteShader(VsAddress, Gcn(ZARN_RASTERIZER_GCN_DIR, "vs_corners"), 0x7700) ||
        !WriteShader(PsAddress, Gcn(ZARN_RING_GCN_DIR, "ps_constant"), 0x7701)) {
        std::printf("draw pipe: the guest shaders were not assembled (build the tests)\n");
        return 0;
    }
    auto* constants = reinterpret_cast<float*>(ConstantsAddress);
    for (u32 i = 0; i < ConstantSlots; ++i) {
        constants[4 * i] = static_cast<float>(i % 256) / 255.0f;
        constants[4 * i + 1] = 0.5f;
        constants[4 * i + 2] = 0.25f;
        constants[4 * i + 3] = 1.0f;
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
                "draw %.0f/s: %.3fx\n",
                pipe_rate, bare_rate, pipe_rate / bare_rate);
    const auto [copied, plain] = CopyThroughput();
    std::printf("draw pipe: ring copier %.2f GB/s, memcpy %.2f GB/s: %.2fx (goal at least 0.5x)\n",
                copied / 1e9, plain / 1e9, copied / plain);
    return 0;
}
