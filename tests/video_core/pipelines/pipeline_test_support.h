// Support of the pipeline tests on the device: guest shaders assembled by
// llvm-mc, set up and compiled through the real recompiler, a small colour
// target that reads back, and a host-visible storage buffer.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
}

namespace PipelineTest {

// The words of gcn/<name>.s.
std::vector<u32> Gcn(const std::string& name);

// A profile fit for the test device.
Shader::Profile DeviceProfile(const Vulkan::Instance& instance);

// One shader translated and emitted by the real recompiler.
struct CompiledShader {
    CompiledShader(const Vulkan::Instance& instance, const std::string& name, Shader::HwStage hw,
                   Shader::SwStage sw, Shader::Backend::Bindings& bindings);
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

// A 2D colour image to draw into, cleared to a colour, read back whole.
class Target {
  public:
    Target(const Vulkan::Instance& instance, vk::Format format, u32 width, u32 height);
    ~Target();
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    // Records: clear, layout for drawing; begin rendering with it.
    void BeginRendering(vk::CommandBuffer cmd, const std::array<float, 4>& clear);
    // Records: end rendering, copy into the read-back buffer.
    void EndRendering(vk::CommandBuffer cmd);
    // After the commands ran: texel bytes, row by row.
    std::vector<u8> Read() const;

    u32 width, height;

  private:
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
// target as viewport and scissor, no depth or stencil, no culling.
void SetDrawState(vk::CommandBuffer cmd, u32 width, u32 height);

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

} // namespace PipelineTest
