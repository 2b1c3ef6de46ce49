/*
 * Builds what the binding tests share: buffer descriptors as raw words, shaders compiled into
 * modules, and draws or buffer copies whose results come back to the CPU. Descriptor words travel
 * through user data, either into a shader's info or into the register file that the pipeline
 * lookup reads. BindResources must then run before a draw is recorded, because the draw consumes
 * the writes and push data it left in the binding. Results are read only after the scheduler has
 * finished.
 */
#include "binding_support.h"

#include "runtime/fault.h"
#include "runtime/runtime.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/recompiler.h"
#include "video_core/vulkan/shader_util.h"

namespace BindTest {

AmdGpu::Buffer RawBuffer(u64 address, u32 bytes) {
    // Selectors xyzw, number format UINT, data format 32.
    return AmdGpu::Buffer{{static_cast<u32>(address), static_cast<u32>(address >> 32) & 0xFF, bytes,
                           (4 | 5 << 3 | 6 << 6 | 7 << 9) | 4 << 12 | 4 << 15}};
}

AmdGpu::Buffer TypedBuffer(u64 address, u32 stride, u32 records, u32 data_format) {
    // The byte count of a raw buffer sits in word 2, which counts records once the stride is not
    // zero: stride 16 with 10 records spans 160 bytes.
    AmdGpu::Buffer sharp = RawBuffer(address, records);
    sharp.raw[1] |= stride << 16;
    // The raw format 4 is cleared first, since OR alone would mix the two: 3 would become 7.
    sharp.raw[3] = (sharp.raw[3] & ~(0xFu << 15)) | (data_format << 15);
    return sharp;
}

GcnShader::GcnShader(const Vulkan::Instance& instance, const std::string& name,
                     ::Shader::HwStage hw, ::Shader::SwStage sw,
                     ::Shader::Backend::Bindings& bindings, const std::array<u32, 16>& user_data_,
                     u32 user_sgprs)
    : user_data{user_data_}, device{instance.GetDevice()} {
    const std::vector<u32> code = PipelineTest::Gcn(name);
    info.pgm_hash = std::hash<std::string>{}(name);
    info.stage = hw;
    info.l_stage = sw;
    // Points at this object's own copy, so later edits to user_data are seen through info. A
    // copied object would still point into the old one.
    info.user_data = user_data.data();
    info.user_data_dwords = 16;
    runtime.stage = hw;
    runtime.l_stage = sw;
    runtime.packed = (8u << 8) | (user_sgprs << 17);
    if (hw == ::Shader::HwStage::Cs) {
        runtime.hw.cs.workgroup_size = {64, 1, 1};
    }
    const ::Shader::Profile profile = PipelineTest::DeviceProfile(instance);
    ::Shader::Pools pools;
    ::Shader::IR::Program program = ::Shader::TranslateProgram(code, pools, info, runtime, profile);
    const std::vector<u32> spirv =
        ::Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    module = Vulkan::CompileSPV(spirv, device);
}

GcnShader::~GcnShader() {
    device.destroyShaderModule(module);
}

void BindingTest::SetUpTestSuite() {
    runtime_fault_install();
    gpu_enabled = true;
}

BindingTest::BindingTest() {
    caches.pages.OnGpuMap(Base, GuestBytes);
}

BindingTest::~BindingTest() {
    // Runs before the members are destroyed, so the GPU is done with the caches, heap and binding
    // by then.
    scheduler.Finish();
}

std::unique_ptr<Vulkan::ComputePipeline> BindingTest::ComputePipeline(const GcnShader& cs) {
    Vulkan::ComputePipeline::SerializationSupport support;
    return std::make_unique<Vulkan::ComputePipeline>(
        instance, scheduler, heap, profile, caps, vk::PipelineCache{},
        Vulkan::ComputePipelineKey{cs.info.pgm_hash}, cs.info, Vulkan::ImageBindingCounts{},
        cs.module, support, false);
}

// Copies from the descriptor's offset and ignores its range, so the caller adds any offset
// adjustment to the byte count. The buffer must not be null.
std::vector<u32> BindingTest::Read(const vk::DescriptorBufferInfo& descriptor, u64 bytes) {
    PipelineTest::HostBuffer host{instance, bytes, vk::BufferUsageFlagBits::eTransferDst};
    const vk::Buffer source = descriptor.buffer;
    const vk::Buffer destination = host.buffer;
    const u64 offset = descriptor.offset;
    runtime.FlushBarriers();
    // Vulkan allows buffer copies only outside a render pass.
    scheduler.EndRendering();
    scheduler.Record([=](vk::CommandBuffer cmd) {
        const vk::MemoryBarrier before{vk::AccessFlagBits::eMemoryWrite,
                                       vk::AccessFlagBits::eTransferRead};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands,
                            vk::PipelineStageFlagBits::eTransfer, {}, before, {}, {});
        cmd.copyBuffer(source, destination, vk::BufferCopy{offset, 0, bytes});
        // Waiting for the GPU does not by itself make the copied data visible to host reads; this
        // barrier does.
        const vk::MemoryBarrier after{vk::AccessFlagBits::eTransferWrite,
                                      vk::AccessFlagBits::eHostRead};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eHost,
                            {}, after, {}, {});
    });
    scheduler.Finish();
    const u32* words = static_cast<const u32*>(host.mapped);
    // Copies the words out before the host buffer goes away; a remainder below 4 bytes is dropped.
    return {words, words + bytes / 4};
}

DrawSetup::DrawSetup(const std::string& vs, const std::string& ps)
    : draw{[](Vulkan::PipelineCacheOptions& o) { o.async_shaders = [] { return false; }; }, vs, ps},
      instance{draw.instance}, runtime{instance, draw.scheduler},
      caches{instance, draw.scheduler, runtime}, binding{instance, draw.scheduler, runtime,
                                                         caches.buffers, caches.textures} {
    // Plain TEST cases do not run the fixture's suite setup, so it is called here for each setup.
    BindingTest::SetUpTestSuite();
    caches.pages.OnGpuMap(Base, GuestBytes);
}

DrawSetup::~DrawSetup() {
    draw.scheduler.Finish();
}

// All 16 registers are overwritten whatever the count, so no earlier values stay behind. For
// pgm_lo 0x2C08 the data starts at 0x2C0C and the count goes into 0x2C0B.
void DrawSetup::SetUserData(u32 pgm_lo, const std::array<u32, 16>& data, u32 count) {
    for (u32 i = 0; i < 16; ++i) {
        draw.regs[pgm_lo + 4 + i] = data[i];
    }
    u32& rsrc2 = draw.regs[pgm_lo + 3];
    // The count has five bits from bit 1 up, so it must stay below 32; 12 is stored as 0x18.
    rsrc2 = (rsrc2 & ~(0x1Fu << 1)) | (count << 1);
}

std::vector<u8> DrawSetup::Draw(const Vulkan::GraphicsPipeline& pipeline, bool indexed, u32 count,
                                const std::function<void(vk::CommandBuffer)>& inside) {
    PipelineTest::Target target{instance, vk::Format::eR8G8B8A8Unorm, Size, Size};
    // Pending barriers go out before rendering begins, as they do not belong inside the pass.
    if (binding.barrier_needed) {
        runtime.FlushBarriers();
    }
    const vk::CommandBuffer cmd = draw.scheduler.CommandBuffer();
    target.BeginRendering(cmd, {0.0f, 0.0f, 0.0f, 0.0f});
    PipelineTest::SetDrawState(cmd, Size, Size);
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.Handle());
    pipeline.BindResources(binding.set_writes, binding.push_data);
    binding.EmitVertexBuffers();
    if (inside) {
        inside(cmd);
    }
    if (indexed) {
        binding.EmitIndexBuffer();
        cmd.drawIndexed(count, 1, 0, 0, 0);
    } else {
        cmd.draw(count, 1, 0, 0);
    }
    target.EndRendering(cmd);
    // The reset waits until the draw is recorded, because the descriptor writes and buffer
    // bindings are used up to that point.
    binding.ResetBindings(false);
    draw.scheduler.Finish();
    return target.Read();
}

std::array<u8, 4> DrawSetup::Texel(const std::vector<u8>& texels, u32 x, u32 y) {
    // Rows are tightly packed at 4 bytes a texel: (40, 24) starts at byte (24 * 64 + 40) * 4 =
    // 6304. Both coordinates must be below Size.
    const u8* at = texels.data() + (y * Size + x) * 4;
    return {at[0], at[1], at[2], at[3]};
}

} // namespace BindTest
