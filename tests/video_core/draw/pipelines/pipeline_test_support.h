// Support of the pipeline tests on the device: guest shaders assembled by
// llvm-mc, set up and compiled through the real recompiler, a small colour
// target that reads back, and a host-visible storage buffer.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "key_test_support.h"
#include "amdgpu/regs.h"
#include "video_core/vulkan/common.h"
#include "video_core/draw/pipelines/cache.h"
#include "video_core/vulkan/scheduler.h"

namespace Vulkan {
class Instance;
}

namespace PipelineTest {

// The words of gcn/<name>.s.
std::vector<u32> Gcn(const std::string& name);

// The real recompiler behind the cache's translator seam.
class Recompiler : public Vulkan::ShaderTranslator {
  public:
    Shader::IR::Program Translate(std::span<const u32> code, Shader::Pools& pools,
                                  Shader::Info& info, Shader::RuntimeInfo& runtime_info,
                                  const Shader::Profile& profile) override;
};

// A profile fit for the test device.
Shader::Profile DeviceProfile(const Vulkan::Instance& instance);

// One shader translated and emitted by the real recompiler, over the user
// data given (the descriptors its resources are specialised for).
struct CompiledShader {
    CompiledShader(const Vulkan::Instance& instance, const std::string& name, Shader::HwStage hw,
                   Shader::SwStage sw, Shader::Backend::Bindings& bindings,
                   const std::array<u32, 16>& user_data = {});
    ~CompiledShader();
    CompiledShader(const CompiledShader&) = delete;
    CompiledShader& operator=(const CompiledShader&) = delete;

    std::vector<u32> code;
    std::array<u32, 16> user_data{};
    Shader::Info info;
    Shader::RuntimeInfo runtime{};
    std::vector<u32> spirv;
    vk::ShaderModule module;
    vk::Device device;
};

// A 2D colour image, or with D32 a depth image, to draw into, cleared to a
// colour (the first value for a depth), read back whole.
class Target {
  public:
    Target(const Vulkan::Instance& instance, vk::Format format, u32 width, u32 height);
    ~Target();
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    // Records: clear, layout for drawing; begin rendering with it as the
    // only attachment.
    void BeginRendering(vk::CommandBuffer cmd, const std::array<float, 4>& clear);
    // Records: end rendering, copy into the read-back buffer.
    void EndRendering(vk::CommandBuffer cmd);
    // After the commands ran: texel bytes, row by row.
    std::vector<u8> Read() const;

    u32 width, height;

  private:
    [[nodiscard]] bool IsDepth() const { return format == vk::Format::eD32Sfloat; }

    const Vulkan::Instance& instance;
    vk::Format format;
    vk::Image image;
    vk::DeviceMemory image_memory;
    vk::ImageView view;
    vk::Buffer readback;
    vk::DeviceMemory readback_memory;
    vk::DeviceSize size;
};

// Sets every state the pipelines leave dynamic to a plain draw's: the whole
// target as viewport and scissor, no depth or stencil, no culling, no vertex
// buffers, target 0 written with `write_mask`.
void SetDrawState(vk::CommandBuffer cmd, u32 width, u32 height, u32 write_mask = 0xF);

// Host-visible device memory of a size, for buffers the tests read.
struct HostBuffer {
    HostBuffer(const Vulkan::Instance& instance, vk::DeviceSize size, vk::BufferUsageFlags usage);
    ~HostBuffer();
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    const Vulkan::Instance& instance;
    vk::Buffer buffer;
    vk::DeviceMemory memory;
    void* mapped = nullptr;
};

// A pipeline cache that notes the bindings each stage lookup starts from.
class RecordingCache : public Vulkan::PipelineCache {
  public:
    using Vulkan::PipelineCache::PipelineCache;

    Vulkan::StageProgram GetProgram(Vulkan::PipelineSelection& sel, Shader::HwStage hw,
                                    Shader::SwStage sw, const Shader::ShaderParams& params,
                                    Shader::Backend::Bindings& bindings) override {
        starts.emplace_back(sw, bindings);
        return Vulkan::PipelineCache::GetProgram(sel, hw, sw, params, bindings);
    }

    std::vector<std::pair<Shader::SwStage, Shader::Backend::Bindings>> starts;
};

// A pipeline cache on the test device over a register file that draws the
// llvm-mc shaders vs_corners and ps_white, placed in guest memory with their
// information blocks, into one 64x64 Unorm 8_8_8_8 target; and a dispatch of
// cs_plain. Options start at the defaults with 4 CPUs and background builds.
struct CacheDraw {
    static constexpr u64 PsHash = 0x1234;
    static constexpr u64 VsHash = 0x5678;
    static constexpr u64 CsHash = 0x9ABC;
    static constexpr u64 PsAddress = KeyTest::GuestMemory::Base + 0x1000;
    static constexpr u64 VsAddress = KeyTest::GuestMemory::Base + 0x3000;
    static constexpr u64 CsAddress = KeyTest::GuestMemory::Base + 0x5000;

    explicit CacheDraw(const std::function<void(Vulkan::PipelineCacheOptions&)>& configure = {},
                       const std::string& vs = "vs_corners", const std::string& ps = "ps_white");
    ~CacheDraw();

    Vulkan::GraphicsPipeline* Lookup();
    Vulkan::ComputePipeline* Dispatch();
    void SetTargetSize(u32 width, u32 height);

    KeyTest::GuestMemory memory;
    AmdGpu::Regs regs{};
    std::vector<u32> compute_regs = std::vector<u32>(0x50, 0);
    Vulkan::Instance& instance;
    Vulkan::Scheduler scheduler;
    std::unique_ptr<RecordingCache> cache;
};

// Writes code, whose first instruction must be s_mov_b32 vcc_hi, #imm, with
// the immediate pointing past it at the information block written there.
void WriteShader(KeyTest::GuestMemory& memory, u64 address, std::span<const u32> code, u64 hash);

} // namespace PipelineTest
