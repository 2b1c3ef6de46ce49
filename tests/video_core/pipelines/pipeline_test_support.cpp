/*
 * Turns guest shader binaries into Vulkan shader modules, and gives the tests an image to draw
 * into and memory the CPU can read. A shader goes from words on disk through translation and
 * SPIR-V emission to a module, while the caller's binding counters pass through the emission. A
 * target is used in a fixed order: BeginRendering, the draws, EndRendering, then submission and a
 * wait for the GPU, and only then Read. The objects own their Vulkan handles but only refer to the
 * device, which must outlive them, and their destructors do not wait for the GPU.
 */
#include "pipeline_test_support.h"

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/recompiler.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace PipelineTest {

namespace {

// Returns the first memory type that the resource allows and that has all the wanted flags; extra
// flags do no harm. With bits 0b1010, type 0 and type 2 are passed over, and type 3 is taken if
// type 1 lacks a flag.
u32 MemoryType(const Vulkan::Instance& instance, u32 bits, vk::MemoryPropertyFlags flags) {
    const vk::PhysicalDeviceMemoryProperties& props = instance.GetMemoryProperties();
    for (u32 i = 0; i < props.memoryTypeCount; ++i) {
        if ((bits & (1u << i)) != 0 && (props.memoryTypes[i].propertyFlags & flags) == flags) {
            return i;
        }
    }
    throw std::runtime_error{"no memory type"};
}

// Takes the size from the requirements, which may be larger than the size the resource was created
// with. Each resource gets an allocation of its own and is bound at offset 0, so no alignment has
// to be worked out.
vk::DeviceMemory Allocate(const Vulkan::Instance& instance, vk::MemoryRequirements req,
                          vk::MemoryPropertyFlags flags) {
    return instance.GetDevice()
        .allocateMemory({req.size, MemoryType(instance, req.memoryTypeBits, flags)})
        .value;
}

// The result sizes the readback buffer, so a target format whose texels are neither 16 nor 4 bytes
// needs a case of its own here.
u32 TexelBytes(vk::Format format) {
    switch (format) {
    case vk::Format::eR32G32B32A32Sfloat:
        return 16;
    default:
        return 4;
    }
}

} // namespace

// A file that is missing or empty fails the test without stopping it, and an empty vector is
// returned. Trailing bytes short of a whole word are dropped: 10 bytes give 2 words.
std::vector<u32> Gcn(const std::string& name) {
    std::ifstream file{std::string{PIPELINE_GCN_DIR} + "/" + name + ".bin", std::ios::binary};
    std::vector<char> bytes{std::istreambuf_iterator<char>{file}, {}};
    EXPECT_FALSE(bytes.empty()) << name;
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

Shader::Profile DeviceProfile(const Vulkan::Instance& instance) {
    Shader::Profile profile;
    const vk::PhysicalDeviceLimits& limits = instance.GetProperties().limits;
    profile.max_viewport_width = limits.maxViewportDimensions[0];
    profile.max_viewport_height = limits.maxViewportDimensions[1];
    profile.subgroup_size = instance.GetSubgroupSize();
    profile.max_shared_memory_size = limits.maxComputeSharedMemorySize;
    profile.support_float64 = instance.GetFeatures().shaderFloat64;
    // Offsets are needed when the device cannot bind a storage buffer at every 4-byte address: an
    // alignment of 16 sets this, an alignment of 4 does not.
    profile.needs_buffer_offsets = limits.minStorageBufferOffsetAlignment > 4;
    return profile;
}

CompiledShader::CompiledShader(const Vulkan::Instance& instance, const std::string& name,
                               Shader::HwStage hw, Shader::SwStage sw,
                               Shader::Backend::Bindings& bindings)
    : code{Gcn(name)}, device{instance.GetDevice()} {
    // The hash comes from the file name, not from the code, so two shaders loaded under one name
    // share it.
    info.pgm_hash = std::hash<std::string>{}(name);
    info.stage = hw;
    info.l_stage = sw;
    // Points into this object, so the info is valid only while the CompiledShader lives in place;
    // copying is deleted for the type. The 16 dwords start as zero.
    info.user_data = user_data.data();
    info.user_data_dwords = 16;
    runtime.stage = hw;
    runtime.l_stage = sw;
    runtime.packed = (8u << 8) | (4u << 17);
    if (hw == Shader::HwStage::Cs) {
        runtime.hw.cs.workgroup_size = {64, 1, 1};
    }
    const Shader::Profile profile = DeviceProfile(instance);
    // Declared before the program that is translated with it, so it is destroyed after the
    // program.
    Shader::Pools pools;
    // Translation gets the info by reference and must come before emission, which works on the
    // translated program. The bindings also go in by reference, so stages that share one set are
    // compiled in turn with the same object, each going on from the numbers the last one left.
    Shader::IR::Program program = Shader::TranslateProgram(code, pools, info, runtime, profile);
    spirv = Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    module = Vulkan::CompileSPV(spirv, device);
}

CompiledShader::~CompiledShader() {
    // Vulkan lets a module go once the pipelines made from it have been created, so a pipeline may
    // outlive this object.
    device.destroyShaderModule(module);
}

// Builds the image and a host-visible buffer of the same texel size. The image needs
// transfer-destination usage for the clear, attachment usage for the draws and transfer-source
// usage for the copy.
Target::Target(const Vulkan::Instance& instance_, vk::Format format_, u32 width_, u32 height_)
    : width{width_}, height{height_}, instance{instance_}, format{format_} {
    const vk::Device device = instance.GetDevice();
    image = device
                .createImage({{},
                              vk::ImageType::e2D,
                              format,
                              {width, height, 1},
                              1,
                              1,
                              vk::SampleCountFlagBits::e1,
                              vk::ImageTiling::eOptimal,
                              vk::ImageUsageFlagBits::eColorAttachment |
                                  vk::ImageUsageFlagBits::eTransferSrc |
                                  vk::ImageUsageFlagBits::eTransferDst})
                .value;
    image_memory = Allocate(instance, device.getImageMemoryRequirements(image),
                            vk::MemoryPropertyFlagBits::eDeviceLocal);
    (void)device.bindImageMemory(image, image_memory, 0);
    view = device
               .createImageView({{},
                                 image,
                                 vk::ImageViewType::e2D,
                                 format,
                                 {},
                                 {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}})
               .value;
    // The width is widened first, so the product is formed in 64 bits. A 4x4 target takes 64 bytes
    // at 4 bytes per texel and 256 at 16.
    size = vk::DeviceSize{width} * height * TexelBytes(format);
    readback = device.createBuffer({{}, size, vk::BufferUsageFlagBits::eTransferDst}).value;
    // Coherent memory spares Read an explicit invalidation of the mapped range.
    readback_memory = Allocate(instance, device.getBufferMemoryRequirements(readback),
                               vk::MemoryPropertyFlagBits::eHostVisible |
                                   vk::MemoryPropertyFlagBits::eHostCoherent);
    (void)device.bindBufferMemory(readback, readback_memory, 0);
}

// The GPU must have finished with the target by now. The view goes before its image, and each
// memory block is freed after the resource bound to it.
Target::~Target() {
    const vk::Device device = instance.GetDevice();
    device.destroyBuffer(readback);
    device.freeMemory(readback_memory);
    device.destroyImageView(view);
    device.destroyImage(image);
    device.freeMemory(image_memory);
}

// Starting from the undefined layout discards the old contents, so the same target can be begun
// again whatever layout it was left in. The first barrier waits for no earlier work on the image.
void Target::BeginRendering(vk::CommandBuffer cmd, const std::array<float, 4>& clear) {
    const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    const vk::ImageMemoryBarrier to_clear{{},
                                          vk::AccessFlagBits::eTransferWrite,
                                          vk::ImageLayout::eUndefined,
                                          vk::ImageLayout::eTransferDstOptimal,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          image,
                                          range};
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe, vk::PipelineStageFlagBits::eTransfer,
                        {}, {}, {}, to_clear);
    // The clear is a transfer command, which is not allowed inside rendering, so it comes before
    // beginRendering.
    cmd.clearColorImage(image, vk::ImageLayout::eTransferDstOptimal, vk::ClearColorValue{clear},
                        range);
    // Read access is included because loading the attachment and blending both read the cleared
    // texels.
    const vk::ImageMemoryBarrier to_draw{vk::AccessFlagBits::eTransferWrite,
                                         vk::AccessFlagBits::eColorAttachmentWrite |
                                             vk::AccessFlagBits::eColorAttachmentRead,
                                         vk::ImageLayout::eTransferDstOptimal,
                                         vk::ImageLayout::eColorAttachmentOptimal,
                                         VK_QUEUE_FAMILY_IGNORED,
                                         VK_QUEUE_FAMILY_IGNORED,
                                         image,
                                         range};
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                        vk::PipelineStageFlagBits::eColorAttachmentOutput, {}, {}, {}, to_draw);
    // The load operation keeps what the transfer clear wrote; the clear colour is not given again
    // here.
    const vk::RenderingAttachmentInfo attachment{view,
                                                 vk::ImageLayout::eColorAttachmentOptimal,
                                                 {},
                                                 {},
                                                 {},
                                                 vk::AttachmentLoadOp::eLoad,
                                                 vk::AttachmentStoreOp::eStore};
    cmd.beginRendering({{}, {{0, 0}, {width, height}}, 1, 0, attachment});
}

void Target::EndRendering(vk::CommandBuffer cmd) {
    // Rendering has to end first: the layout change and the copy that follow are not allowed
    // inside it.
    cmd.endRendering();
    const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    const vk::ImageMemoryBarrier to_copy{vk::AccessFlagBits::eColorAttachmentWrite,
                                         vk::AccessFlagBits::eTransferRead,
                                         vk::ImageLayout::eColorAttachmentOptimal,
                                         vk::ImageLayout::eTransferSrcOptimal,
                                         VK_QUEUE_FAMILY_IGNORED,
                                         VK_QUEUE_FAMILY_IGNORED,
                                         image,
                                         range};
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eColorAttachmentOutput,
                        vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, to_copy);
    // Zero row length and image height mean tightly packed rows. With a width of 4 and 4-byte
    // texels, texel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36.
    const vk::BufferImageCopy copy{
        0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
    cmd.copyImageToBuffer(image, vk::ImageLayout::eTransferSrcOptimal, readback, copy);
    // Makes the copied bytes visible to the CPU. Waiting for the submission alone orders the work
    // but does not make its writes available to host reads.
    const vk::BufferMemoryBarrier to_host{vk::AccessFlagBits::eTransferWrite,
                                          vk::AccessFlagBits::eHostRead,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          readback,
                                          0,
                                          size};
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eHost, {},
                        {}, to_host, {});
}

// The caller must have waited for the commands of EndRendering. The bytes are copied out and the
// memory unmapped again, so the result does not depend on the target's lifetime and Read can be
// called more than once.
std::vector<u8> Target::Read() const {
    const vk::Device device = instance.GetDevice();
    void* mapped = device.mapMemory(readback_memory, 0, size).value;
    std::vector<u8> bytes(size);
    std::memcpy(bytes.data(), mapped, size);
    device.unmapMemory(readback_memory);
    return bytes;
}

// State that a pipeline declares dynamic has to be set in the command buffer before the draw, so
// this is recorded for each command buffer that draws.
void SetDrawState(vk::CommandBuffer cmd, u32 width, u32 height) {
    const vk::Viewport viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height),
                                0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {width, height}};
    cmd.setViewportWithCount(viewport);
    cmd.setScissorWithCount(scissor);
    // Constants of one leave a colour unchanged where a blend factor uses them.
    const float constants[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    cmd.setBlendConstants(constants);
    cmd.setDepthTestEnable(false);
    cmd.setDepthWriteEnable(false);
    cmd.setDepthCompareOp(vk::CompareOp::eAlways);
    cmd.setDepthBiasEnable(false);
    cmd.setDepthBias(0.0f, 0.0f, 0.0f);
    cmd.setStencilTestEnable(false);
    cmd.setStencilReference(vk::StencilFaceFlagBits::eFrontAndBack, 0);
    cmd.setStencilCompareMask(vk::StencilFaceFlagBits::eFrontAndBack, 0xFF);
    cmd.setStencilWriteMask(vk::StencilFaceFlagBits::eFrontAndBack, 0xFF);
    cmd.setStencilOp(vk::StencilFaceFlagBits::eFrontAndBack, vk::StencilOp::eKeep,
                     vk::StencilOp::eKeep, vk::StencilOp::eKeep, vk::CompareOp::eAlways);
    cmd.setCullMode(vk::CullModeFlagBits::eNone);
    cmd.setFrontFace(vk::FrontFace::eCounterClockwise);
    cmd.setRasterizerDiscardEnable(false);
    cmd.setLineWidth(1.0f);
    cmd.setPrimitiveRestartEnable(false);
}

// The memory stays mapped from here to the destructor, and being coherent it needs no flushes. The
// CPU should still read it only after the GPU work that writes it has finished and been made
// visible to the host.
HostBuffer::HostBuffer(const Vulkan::Instance& instance_, vk::DeviceSize size,
                       vk::BufferUsageFlags usage)
    : instance{instance_} {
    const vk::Device device = instance.GetDevice();
    buffer = device.createBuffer({{}, size, usage}).value;
    memory = Allocate(instance, device.getBufferMemoryRequirements(buffer),
                      vk::MemoryPropertyFlagBits::eHostVisible |
                          vk::MemoryPropertyFlagBits::eHostCoherent);
    (void)device.bindBufferMemory(buffer, memory, 0);
    mapped = device.mapMemory(memory, 0, size).value;
}

HostBuffer::~HostBuffer() {
    const vk::Device device = instance.GetDevice();
    device.unmapMemory(memory);
    device.destroyBuffer(buffer);
    device.freeMemory(memory);
}

} // namespace PipelineTest
