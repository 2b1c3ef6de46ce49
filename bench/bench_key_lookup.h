// A graphics key over two programs in a small guest area, as the pipeline
// benchmarks refresh and look it up: the area answers the recompiler's
// region queries, and the stage lookups answer as the cache's hit path.
#pragma once

#include <array>
#include <cstring>
#include <span>

#include <sys/mman.h>

#include "shader_recompiler/guest_memory.h"
#include "amdgpu/regs.h"
#include "video_core/draw/pipelines/binding.h"
#include "video_core/draw/pipelines/key_regs.h"
#include "video_core/draw/pipelines/keys.h"

namespace bench::key_lookup {

using namespace Vulkan::KeyRegs;
using Shader::HwStage;
using Shader::SwStage;

constexpr u64 GuestBase = 0x1000'0000;
constexpr u64 GuestBytes = 1 << 16;
inline u8* g_guest = nullptr;
// Where the programs are: GuestBase over the area, or guest memory the
// runtime mapped.
inline u64 g_base = GuestBase;

inline bool Region(u64 address, u64* start, u64* end, bool* mapped, void** backing) {
    if (address < GuestBase || address >= GuestBase + GuestBytes) {
        return false;
    }
    *start = GuestBase;
    *end = GuestBase + GuestBytes;
    *mapped = true;
    *backing = g_guest + (address - GuestBase);
    return true;
}

// A program at the address: header pair, s_endpgm, then its block.
inline void WriteProgram(u64 address, u64 hash) {
    const u32 words[4] = {0xBEEB03FF, 1, 0xBF810000, 0xBF810000};
    u8* at = g_guest + (address - g_base);
    std::memcpy(at, words, sizeof(words));
    const char signature[8] = {'O', 'r', 'b', 'S', 'h', 'd', 'r', 7};
    std::memcpy(at + 16, signature, 8);
    const u32 length = 4u << 10;
    std::memcpy(at + 24, &length, 4);
    std::memcpy(at + 32, &hash, 8);
}

// Stage lookups as the cache's hit path answers them: the program's Info,
// the runtime info built, the bindings advanced.
class Keys : public Vulkan::PipelineKeys {
  public:
    Keys()
        : Vulkan::PipelineKeys{Vulkan::PipelineDeviceCaps{.vertex_input_dynamic_state = true},
                               Shader::Profile{}} {}
    std::array<Shader::Info, 2> infos;

  protected:
    Vulkan::StageProgram GetProgram(Vulkan::PipelineSelection& sel, HwStage hw, SwStage sw,
                                    const Shader::ShaderParams& params,
                                    Shader::Backend::Bindings& bindings) override {
        BuildRuntimeInfo(sel, hw, sw);
        Shader::Info& info = infos[hw == HwStage::Fs ? 0 : 1];
        Vulkan::AdvanceBindings(bindings, info);
        return {.info = &info,
                .module = {},
                .fetch_data = {},
                .hash = Vulkan::PermutationHash(params.hash, 0)};
    }
    std::span<const u32> ComputeRegisters() const override { return {}; }
};

// The programs, a VS at the base and a PS 0x100 after it, at `guest`; and
// the registers of a draw of them into four colour targets and a depth
// target.
inline void WritePrograms(AmdGpu::Regs& regs, u64 base, u8* guest) {
    g_base = base;
    g_guest = guest;
    WriteProgram(base, 0x1111);
    WriteProgram(base + 0x100, 0x2222);
    regs[0x2C48] = static_cast<u32>(base >> 8);
    regs[0x2C49] = static_cast<u32>(base >> 40);
    regs[0x2C08] = static_cast<u32>((base + 0x100) >> 8);
    regs[0x2C09] = static_cast<u32>((base + 0x100) >> 40);
    regs[CbColorControl] = (1u << 4) | (0xCCu << 16);
    regs[VgtPrimitiveType] = 4;
    regs[SpiShaderColFormat] = 0x4444;
    regs[CbTargetMask] = 0xFFFF;
    for (u32 i = 0; i < 4; ++i) {
        regs[CbColor0Base + CbColorStride * i] = 0x100 + i;
        regs[CbColor0Base + CbColorStride * i + CbInfo] = 10u << 2;
    }
    regs[DbZReadBase] = 0x200;
    regs[DbZInfo] = 3;
    regs[DbDepthControl] = (1u << 1) | (1u << 2) | (1u << 4);
}

// The programs in an area of our own that answers the region queries.
inline void MapPrograms(AmdGpu::Regs& regs) {
    void* area =
        mmap(nullptr, GuestBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    Shader::SetRuntimeQueries({.disabled_optimizations = nullptr, .region_backing = Region});
    WritePrograms(regs, GuestBase, static_cast<u8*>(area));
}

inline void UnmapPrograms() {
    Shader::SetRuntimeQueries({});
    munmap(g_guest, GuestBytes);
    g_guest = nullptr;
}

} // namespace bench::key_lookup
