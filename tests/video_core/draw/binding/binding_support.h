// The draw binding over the real caches on the device: guest memory the
// runtime maps, the page manager, buffer and texture caches, the transfer
// runtime, and pipelines of llvm-mc shaders compiled by the real recompiler.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../texture_cache/texture_cache_fixture.h"
#include "pipeline_test_support.h"
#include "video_core/draw/pipelines/compute_pipeline.h"
#include "video_core/draw/binding/draw_binding.h"
#include "video_core/vulkan/resource_pool.h"

namespace BindTest {

constexpr u64 MiB = 1024 * 1024;
// 4 MiB of guest memory from here; nothing mapped after it.
constexpr u64 Base = guest_range_start + (160ull << 20);
constexpr u64 GuestBytes = 4 * MiB;

// A V# of `bytes` bytes read as 32-bit unsigned words (stride 0).
AmdGpu::Buffer RawBuffer(u64 address, u32 bytes);
// A V# of `records` records of `stride` bytes with the data format given.
AmdGpu::Buffer TypedBuffer(u64 address, u32 stride, u32 records, u32 data_format);
// The four dwords of a descriptor into user data from `at` on.
template <typename Sharp, std::size_t N>
void Put(std::array<u32, N>& user_data, u32 at, const Sharp& sharp) {
    for (std::size_t i = 0; i < sharp.raw.size(); ++i) {
        user_data[at + i] = sharp.raw[i];
    }
}

// One shader through the real recompiler with `user_sgprs` user data
// registers (the descriptors its resources are specialised for).
struct GcnShader {
    GcnShader(const Vulkan::Instance& instance, const std::string& name, ::Shader::HwStage hw,
              ::Shader::SwStage sw, ::Shader::Backend::Bindings& bindings,
              const std::array<u32, 16>& user_data, u32 user_sgprs);
    ~GcnShader();
    GcnShader(const GcnShader&) = delete;
    GcnShader& operator=(const GcnShader&) = delete;

    std::array<u32, 16> user_data{};
    ::Shader::Info info;
    ::Shader::RuntimeInfo runtime{};
    vk::ShaderModule module;
    vk::Device device;
};

// Device, render scheduler (direct), transfer runtime, caches over the guest
// memory and the binding under test.
struct BindingTest : ::testing::Test {
    static void SetUpTestSuite();
    BindingTest();
    ~BindingTest() override;

    // A compute pipeline of the shader.
    std::unique_ptr<Vulkan::ComputePipeline> ComputePipeline(const GcnShader& cs);
    // Copies `bytes` bytes of a bound descriptor into host memory, after
    // the work recorded so far; waits for the GPU.
    std::vector<u32> Read(const vk::DescriptorBufferInfo& descriptor, u64 bytes);

    CacheTest::GuestMemory guest{Base, GuestBytes};
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
    Vulkan::Runtime runtime{instance, scheduler};
    TextureTest::CacheSet caches{instance, scheduler, runtime};
    std::array<vk::DescriptorPoolSize, 4> sizes{{{vk::DescriptorType::eStorageBuffer, 256},
                                                 {vk::DescriptorType::eSampledImage, 256},
                                                 {vk::DescriptorType::eStorageImage, 64},
                                                 {vk::DescriptorType::eSampler, 64}}};
    Vulkan::DescriptorHeap heap{instance, &scheduler.GetSemaphore(), sizes, 64};
    ::Shader::Profile profile = PipelineTest::DeviceProfile(instance);
    Vulkan::PipelineBuildCaps caps = Vulkan::PipelineBuildCaps::FromInstance(instance);
    AmdGpu::Regs regs{};
    std::vector<u32> compute_regs = std::vector<u32>(AmdGpu::ComputeStateRegs, 0);
    Vulkan::DrawBinding binding{instance, scheduler, runtime, caches.buffers, caches.textures};
};

// A graphics pipeline of two llvm-mc shaders from the pipeline cache over
// its register file, built at once, and the binding over caches on the
// cache's scheduler; draws into a 64x64 RGBA8 target.
struct DrawSetup {
    static constexpr u32 Size = 64;
    static constexpr u32 PsPgmLo = 0x2C08;
    static constexpr u32 VsPgmLo = 0x2C48;

    DrawSetup(const std::string& vs, const std::string& ps);
    ~DrawSetup();

    // The stage's user data registers and its user SGPR count.
    void SetUserData(u32 pgm_lo, const std::array<u32, 16>& data, u32 count);
    Vulkan::GraphicsPipeline* Lookup() { return draw.Lookup(); }
    // Binds the pipeline's resources, records the draw with the bound
    // writes, vertex buffers and (indexed) the index buffer, resets the
    // bindings and reads the target back.
    // `inside` records more commands into the pass before the draw.
    std::vector<u8> Draw(const Vulkan::GraphicsPipeline& pipeline, bool indexed, u32 count,
                         const std::function<void(vk::CommandBuffer)>& inside = {});
    static std::array<u8, 4> Texel(const std::vector<u8>& texels, u32 x, u32 y);

    CacheTest::GuestMemory guest{Base, GuestBytes};
    PipelineTest::CacheDraw draw;
    Vulkan::Instance& instance;
    Vulkan::Runtime runtime;
    TextureTest::CacheSet caches;
    Vulkan::DrawBinding binding;
};

} // namespace BindTest
