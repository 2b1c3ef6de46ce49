// The draw benchmarks' 20,000-draw stream: every draw points its pixel
// shader at another constant buffer and changes a blend register, into a
// 64x64 target, from the tests' llvm-mc shaders in mapped guest memory.
#pragma once

#include <bit>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_guest_memory.h"
#include "bench_pm4.h"
#include "common/assert.h"
#include "core/libraries/gnmdriver/builders.h"
#include "runtime/fault.h"
#include "runtime/runtime.h"
#include "runtime/services.h"
#include "shader_recompiler/guest_memory.h"
#include "bench_timing.h"
#include "amdgpu/liverpool.h"
#include "video_core/draw/rasterizer.h"

namespace bench::draw_stream {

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

class NoInterrupts final : public AmdGpu::InterruptSink {
  public:
    void Signal(u32) override {}
};

// The target and shaders once, then each draw with a constant buffer of
// its own (of 1024, round robin) and one of two blend controls.
inline std::vector<u32> DrawStream() {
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

// The runtime's fault handler and guest memory, the shaders and the
// constants; false when the tests' shaders were not assembled.
inline bool PrepareDrawStream(const char* vs_dir, const char* ps_dir) {
    runtime_fault_install();
    gpu_enabled = true;
    Shader::SetRuntimeQueries({nullptr, runtime_memory_region_backing});
    MapGuestMemory(Base, Mapped, 0);
    if (!WriteShader(VsAddress, Gcn(vs_dir, "vs_corners"), 0x7700) ||
        !WriteShader(PsAddress, Gcn(ps_dir, "ps_constant"), 0x7701)) {
        std::printf("draw stream: the guest shaders were not assembled (build the tests)\n");
        return false;
    }
    auto* constants = reinterpret_cast<float*>(ConstantsAddress);
    for (u32 i = 0; i < ConstantSlots; ++i) {
        constants[4 * i] = static_cast<float>(i % 256) / 255.0f;
        constants[4 * i + 1] = 0.5f;
        constants[4 * i + 2] = 0.25f;
        constants[4 * i + 3] = 1.0f;
    }
    return true;
}

// Submits the stream and waits until every draw is recorded: the seconds
// that took. The recorded work is then finished, untimed.
inline double SubmitStream(AmdGpu::Liverpool& liverpool, Vulkan::Rasterizer& rasterizer,
                           const std::vector<u32>& stream) {
    std::memcpy(reinterpret_cast<void*>(CommandAddress), stream.data(), stream.size() * 4);
    const auto start = clock_type::now();
    liverpool.SubmitGfx({reinterpret_cast<const u32*>(CommandAddress), stream.size()}, {});
    liverpool.SubmitDone();
    while (!liverpool.IsGpuIdle()) {
        std::this_thread::yield();
    }
    liverpool.SendCommand<true>(
        [&] { rasterizer.DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "bench"); });
    const double seconds = seconds_since(start);
    liverpool.SendCommand<true>([&] { rasterizer.Finish(); });
    return seconds;
}

} // namespace bench::draw_stream
