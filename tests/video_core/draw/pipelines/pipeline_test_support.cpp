/*
 * Runs guest shaders and pipelines on a real Vulkan device for the tests. Binaries loaded by name
 * are either compiled straight to shader modules or written into fake guest memory, where a
 * pipeline cache finds them through register values. A render target is cleared and opened for
 * drawing, then closed and copied to a host-visible buffer; its bytes may be read once the
 * recorded commands have finished on the device. The device objects are released by their owners'
 * destructors, so that work must be complete before they go out of scope.
 */
#include "pipeline_test_support.h"

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/recompiler.h"
#include "video_core/vulkan/instance.h"
#include "vk_test_device.h"
#include "video_core/vulkan/shader_util.h"

namespace PipelineTest {

namespace {

// Returns the first memory type that the resource allows and that has all the requested
// properties. With bits 0b110, type 0 is passed over whatever its properties are. Throws when
// nothing fits, so callers never get an invalid index.
u32 MemoryType(const Vulkan::Instance& instance, u32 bits, vk::MemoryPropertyFlags flags) {
    const vk::PhysicalDeviceMemoryProperties& props = instance.GetMemoryProperties();
    for (u32 i = 0; i < props.memoryTypeCount; ++i) {
        // Compares with flags instead of testing for non-zero, because a request may combine
        // properties, such as host-visible and coherent, and a type with just one of them will not
        // do.
        if ((bits & (1u << i)) != 0 && (props.memoryTypes[i].propertyFlags & flags) == flags) {
            return i;
        }
    }
    throw std::runtime_error{"no memory type"};
}

// Makes a dedicated allocation for one resource, taking size and permitted types from its
// requirements. The caller binds it and has to free it.
vk::DeviceMemory Allocate(const Vulkan::Instance& instance, vk::MemoryRequirements req,
                          vk::MemoryPropertyFlags flags) {
    return instance.GetDevice()
        .allocateMemory({req.size, MemoryType(instance, req.memoryTypeBits, flags)})
        .value;
}

// D32 is the one depth format known here; any other format is treated as colour.
vk::ImageAspectFlags Aspect(vk::Format format) {
    return format == vk::Format::eD32Sfloat ? vk::ImageAspectFlagBits::eDepth
                                            : vk::ImageAspectFlagBits::eColor;
}

// The stages that touch the attachment, used on the drawing side of both barriers. Depth needs
// early and late tests, since either may read or write it.
vk::PipelineStageFlags DrawStages(vk::Format format) {
    return format == vk::Format::eD32Sfloat ? vk::PipelineStageFlagBits::eEarlyFragmentTests |
                                                  vk::PipelineStageFlagBits::eLateFragmentTests
                                            : vk::PipelineStageFlagBits::eColorAttachmentOutput;
}

// The readback buffer is sized from this, so a format that is neither 4 nor 16 bytes per texel
// needs its own case before a Target can use it.
u32 TexelBytes(vk::Format format) {
    switch (format) {
    case vk::Format::eR32G32B32A32Sfloat:
        return 16;
    default:
        return 4;
    }
}

} // namespace

// Hands the code to the real translator unchanged. CompiledShader calls it directly, and the
// pipeline cache receives it through its options.
Shader::IR::Program Recompiler::Translate(std::span<const u32> code, Shader::Pools& pools,
                                          Shader::Info& info, Shader::RuntimeInfo& runtime_info,
                                          const Shader::Profile& profile) {
    return Shader::TranslateProgram(code, pools, info, runtime_info, profile);
}

// Loads a shader binary as dwords. A missing or empty file marks the test as failed but does not
// stop it, and the result is then an empty vector.
std::vector<u32> Gcn(const std::string& name) {
    std::ifstream file{std::string{PIPELINE_GCN_DIR} + "/" + name + ".bin", std::ios::binary};
    std::vector<char> bytes{std::istreambuf_iterator<char>{file}, {}};
    EXPECT_FALSE(bytes.empty()) << name;
    // Bytes beyond the last whole dword are dropped: 10 bytes give 2 words.
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// Fills the profile from the device's limits and features, so the shaders are compiled for the
// hardware that runs them. Fields not set here keep the profile's defaults.
Shader::Profile DeviceProfile(const Vulkan::Instance& instance) {
    Shader::Profile profile;
    const vk::PhysicalDeviceLimits& limits = instance.GetProperties().limits;
    profile.max_viewport_width = limits.maxViewportDimensions[0];
    profile.max_viewport_height = limits.maxViewportDimensions[1];
    profile.subgroup_size = instance.GetSubgroupSize();
    profile.max_shared_memory_size = limits.maxComputeSharedMemorySize;
    profile.support_float64 = instance.GetFeatures().shaderFloat64;
    // Guest buffers can begin at any dword. When the device wants coarser binding offsets, say 16
    // bytes, the remainder has to be applied inside the shader.
    profile.needs_buffer_offsets = limits.minStorageBufferOffsetAlignment > 4;
    return profile;
}

// Translates a guest binary to SPIR-V and creates its module in one go. The bindings object
// belongs to the caller and is passed on by reference to the emitter.
CompiledShader::CompiledShader(const Vulkan::Instance& instance, const std::string& name,
                               Shader::HwStage hw, Shader::SwStage sw,
                               Shader::Backend::Bindings& bindings,
                               const std::array<u32, 16>& user_data_)
    : code{Gcn(name)}, user_data{user_data_}, device{instance.GetDevice()} {
    // The hash is taken from the file name, which is enough to tell the test's shaders apart.
    info.pgm_hash = std::hash<std::string>{}(name);
    info.stage = hw;
    info.l_stage = sw;
    // Points into this object's own copy of the user data, so the CompiledShader must not be moved
    // while info is in use.
    info.user_data = user_data.data();
    info.user_data_dwords = 16;
    runtime.stage = hw;
    runtime.l_stage = sw;
    runtime.packed = (8u << 8) | (4u << 17);
    if (hw == Shader::HwStage::Cs) {
        // Compute shaders get a fixed group of 64 x 1 x 1 threads; other stages must not set this,
        // as it belongs to the compute part of the runtime info.
        runtime.hw.cs.workgroup_size = {64, 1, 1};
    }
    const Shader::Profile profile = DeviceProfile(instance);
    // Declared before the program, so the pools are still alive while EmitSPIRV walks it and are
    // destroyed after it.
    Shader::Pools pools;
    Recompiler recompiler;
    Shader::IR::Program program = recompiler.Translate(code, pools, info, runtime, profile);
    spirv = Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    module = Vulkan::CompileSPV(spirv, device);
}

// Vulkan lets a module go once the pipelines using it have been created, so this object need not
// outlive them.
CompiledShader::~CompiledShader() {
    device.destroyShaderModule(module);
}

// Creates a single-sample image with one level and one layer, plus a buffer to read it back
// through. The transfer usages are needed because BeginRendering clears with a transfer command
// and EndRendering copies the image out.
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
                              (IsDepth() ? vk::ImageUsageFlagBits::eDepthStencilAttachment
                                         : vk::ImageUsageFlagBits::eColorAttachment) |
                                  vk::ImageUsageFlagBits::eTransferSrc |
                                  vk::ImageUsageFlagBits::eTransferDst})
                .value;
    // Memory has to be bound before the view is created; Vulkan does not allow a view of an
    // unbound image.
    image_memory = Allocate(instance, device.getImageMemoryRequirements(image),
                            vk::MemoryPropertyFlagBits::eDeviceLocal);
    (void)device.bindImageMemory(image, image_memory, 0);
    view = device
               .createImageView(
                   {{}, image, vk::ImageViewType::e2D, format, {}, {Aspect(format), 0, 1, 0, 1}})
               .value;
    // Rows are tightly packed, so 64 x 64 at 4 bytes is 16384. The copy in EndRendering relies on
    // the same packing.
    size = vk::DeviceSize{width} * height * TexelBytes(format);
    readback = device.createBuffer({{}, size, vk::BufferUsageFlagBits::eTransferDst}).value;
    // Coherent memory spares Read an explicit invalidate before it looks at the data.
    readback_memory = Allocate(instance, device.getBufferMemoryRequirements(readback),
                               vk::MemoryPropertyFlagBits::eHostVisible |
                                   vk::MemoryPropertyFlagBits::eHostCoherent);
    (void)device.bindBufferMemory(readback, readback_memory, 0);
}

// Objects go before the memory they are bound to, and the view before its image. The device must
// have finished with them by then.
Target::~Target() {
    const vk::Device device = instance.GetDevice();
    device.destroyBuffer(readback);
    device.freeMemory(readback_memory);
    device.destroyImageView(view);
    device.destroyImage(image);
    device.freeMemory(image_memory);
}

// Clears the image and opens a rendering scope on it, to be closed with EndRendering. For a depth
// target only clear[0] is used, as the depth value.
void Target::BeginRendering(vk::CommandBuffer cmd, const std::array<float, 4>& clear) {
    const vk::ImageSubresourceRange range{Aspect(format), 0, 1, 0, 1};
    // Starting from the undefined layout discards the old contents, which is fine before a full
    // clear and lets a Target be used again whatever layout it was left in.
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
    if (IsDepth()) {
        cmd.clearDepthStencilImage(image, vk::ImageLayout::eTransferDstOptimal,
                                   vk::ClearDepthStencilValue{clear[0], 0}, range);
    } else {
        cmd.clearColorImage(image, vk::ImageLayout::eTransferDstOptimal, vk::ClearColorValue{clear},
                            range);
    }
    const vk::ImageLayout layout = IsDepth() ? vk::ImageLayout::eDepthAttachmentOptimal
                                             : vk::ImageLayout::eColorAttachmentOptimal;
    // Makes the clear visible to reads as well as writes, because blending and depth tests read
    // the attachment.
    const vk::ImageMemoryBarrier to_draw{vk::AccessFlagBits::eTransferWrite,
                                         IsDepth()
                                             ? vk::AccessFlagBits::eDepthStencilAttachmentWrite |
                                                   vk::AccessFlagBits::eDepthStencilAttachmentRead
                                             : vk::AccessFlagBits::eColorAttachmentWrite |
                                                   vk::AccessFlagBits::eColorAttachmentRead,
                                         vk::ImageLayout::eTransferDstOptimal,
                                         layout,
                                         VK_QUEUE_FAMILY_IGNORED,
                                         VK_QUEUE_FAMILY_IGNORED,
                                         image,
                                         range};
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, DrawStages(format), {}, {}, {},
                        to_draw);
    // The load operation must be Load, since the clear has already been done and anything else
    // could lose it.
    const vk::RenderingAttachmentInfo attachment{
        view, layout, {}, {}, {}, vk::AttachmentLoadOp::eLoad, vk::AttachmentStoreOp::eStore};
    vk::RenderingInfo rendering{{}, {{0, 0}, {width, height}}, 1, 0};
    if (IsDepth()) {
        // Stores only a pointer, so the attachment has to stay alive until beginRendering has been
        // recorded.
        rendering.setPDepthAttachment(&attachment);
    } else {
        rendering.setColorAttachments(attachment);
    }
    cmd.beginRendering(rendering);
}

// Closes the scope first, because a layout change of the attachment cannot be recorded inside it,
// then copies the image into the readback buffer.
void Target::EndRendering(vk::CommandBuffer cmd) {
    cmd.endRendering();
    const vk::ImageSubresourceRange range{Aspect(format), 0, 1, 0, 1};
    // The old layout must match the one chosen in BeginRendering, or the image contents become
    // undefined.
    const vk::ImageMemoryBarrier to_copy{IsDepth()
                                             ? vk::AccessFlagBits::eDepthStencilAttachmentWrite
                                             : vk::AccessFlagBits::eColorAttachmentWrite,
                                         vk::AccessFlagBits::eTransferRead,
                                         IsDepth() ? vk::ImageLayout::eDepthAttachmentOptimal
                                                   : vk::ImageLayout::eColorAttachmentOptimal,
                                         vk::ImageLayout::eTransferSrcOptimal,
                                         VK_QUEUE_FAMILY_IGNORED,
                                         VK_QUEUE_FAMILY_IGNORED,
                                         image,
                                         range};
    cmd.pipelineBarrier(DrawStages(format), vk::PipelineStageFlagBits::eTransfer, {}, {}, {},
                        to_copy);
    // Zero row length and image height mean tightly packed rows, matching the buffer's size.
    const vk::BufferImageCopy copy{
        0, 0, 0, {Aspect(format), 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
    cmd.copyImageToBuffer(image, vk::ImageLayout::eTransferSrcOptimal, readback, copy);
    // Makes the copied bytes available to host reads. The host still has to wait for the
    // submission to complete before calling Read.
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

// Returns a copy, so the bytes stay valid after the memory is unmapped and after the Target is
// used again. Calling it before the commands have completed gives stale or partial data.
std::vector<u8> Target::Read() const {
    const vk::Device device = instance.GetDevice();
    void* mapped = device.mapMemory(readback_memory, 0, size).value;
    std::vector<u8> bytes(size);
    std::memcpy(bytes.data(), mapped, size);
    device.unmapMemory(readback_memory);
    return bytes;
}

// Sets the dynamic state for a plain draw covering the whole target. Vulkan requires each state a
// pipeline declares dynamic to be set before drawing; a test that needs another value sets it
// after this call.
void SetDrawState(vk::CommandBuffer cmd, u32 width, u32 height, u32 write_mask) {
    const vk::Viewport viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height),
                                0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {width, height}};
    cmd.setViewportWithCount(viewport);
    cmd.setScissorWithCount(scissor);
    const float constants[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    cmd.setBlendConstants(constants);
    // With the depth test off nothing is written to a depth attachment either, so a draw meant to
    // produce depth must turn on both the test and the writes afterwards.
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
    // No fixed-function vertex input is described; a shader that needs vertex data through it must
    // have this set again.
    cmd.setVertexInputEXT({}, {});
    const vk::ColorComponentFlags mask{write_mask};
    // Covers attachment 0 only, the single colour attachment that Target opens.
    cmd.setColorWriteMaskEXT(0, mask);
}

// Creates a buffer that stays mapped for its whole life. The memory is coherent, so host writes
// through the pointer need no flush, but they must not overlap with device use.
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

// Reverses the constructor: unmap, destroy the buffer, then free the memory behind it.
HostBuffer::~HostBuffer() {
    const vk::Device device = instance.GetDevice();
    device.unmapMemory(memory);
    device.destroyBuffer(buffer);
    device.freeMemory(memory);
}

// Writes a program into guest memory followed by the information block that the lookup reads. The
// code needs at least two dwords, because the second is overwritten with the distance to the
// block.
void WriteShader(KeyTest::GuestMemory& memory, u64 address, std::span<const u32> code, u64 hash) {
    // The code begins with s_mov_b32 vcc_hi, #imm (0xBEEB03FF, imm): the
    // block lies (imm * 2 + 2) dwords from the start.
    std::vector<u32> words{code.begin(), code.end()};
    // Rounds so that the block never overlaps the code: 9 dwords give imm 4 and a block at dword
    // 10, 10 dwords also give 10, and 11 give imm 5 and a block at 12.
    const u32 imm = static_cast<u32>(words.size() - 1) / 2;
    words[1] = imm;
    // Adds at most one zero dword, when the code has an odd length.
    words.resize(imm * 2 + 2, 0);
    std::memcpy(memory.Host(address), words.data(), words.size() * 4);
    u8* block = memory.Host(address) + words.size() * 4;
    const char signature[8] = {'O', 'r', 'b', 'S', 'h', 'd', 'r', 7};
    std::memcpy(block, signature, 8);
    // The length is in bytes and sits at bit 8, so dwords are shifted by 2 + 8: 9 dwords are 36
    // bytes, stored as 9216. It counts the code without the padding.
    const u32 length = static_cast<u32>(code.size()) << 10;
    std::memcpy(block + 8, &length, 4);
    std::memset(block + 12, 0, 4);
    // This hash is what identifies the shader to the cache, so different programs need different
    // values.
    std::memcpy(block + 16, &hash, 8);
}

// Sets up a complete draw and a dispatch in registers and guest memory before creating the cache,
// so that Lookup and Dispatch work at once. The shader names select the binaries, and configure
// may adjust the cache's options.
CacheDraw::CacheDraw(const std::function<void(Vulkan::PipelineCacheOptions&)>& configure,
                     const std::string& vs, const std::string& ps)
    : instance{VkTest::Device()}, scheduler{instance, false, VkTest::Road()} {
    WriteShader(memory, PsAddress, Gcn(ps), PsHash);
    WriteShader(memory, VsAddress, Gcn(vs), VsHash);
    WriteShader(memory, CsAddress, Gcn("cs_plain"), CsHash);
    KeyTest::SetProgram(regs, 0x2C08, PsAddress);
    KeyTest::SetProgram(regs, 0x2C48, VsAddress);
    regs[0xA202] = (1u << 4) | (0xCCu << 16); // CB_COLOR_CONTROL: normal, copy
    regs[0xA08E] = 0xF;                       // CB_TARGET_MASK
    regs[0xA08F] = 0xF;                       // CB_SHADER_MASK
    regs[0xA1C5] = 9;                         // SPI_SHADER_COL_FORMAT: target 0 as 32_ABGR
    regs[0xA318] = 0x100;                     // CB_COLOR0_BASE
    regs[0xA31C] = 10u << 2;                  // CB_COLOR0_INFO: 8_8_8_8, Unorm
    regs[0xC242] = 4;                         // triangle list
    SetTargetSize(64, 64);
    // The compute registers hold their own array, apart from the graphics ones, and the cache gets
    // at them through the callback below.
    compute_regs[0x07] = 64; // 64 x 1 x 1 threads
    compute_regs[0x08] = 1;
    compute_regs[0x09] = 1;
    compute_regs[0x0C] = static_cast<u32>(CsAddress >> 8);
    compute_regs[0x0D] = static_cast<u32>(CsAddress >> 40);

    // Static, so it outlives every cache that was given its address, including their worker
    // threads.
    static Recompiler recompiler;
    Vulkan::PipelineCacheOptions options;
    options.cpus = 4;
    options.translator = &recompiler;
    // Captures this and returns a view, so the cache sees later changes to the registers. The
    // CacheDraw must therefore stay in place while the cache exists.
    options.peers.compute_registers = [this] { return std::span<const u32>{compute_regs}; };
    // Runs after the defaults are set, so a test can override them, the translator and thread
    // sizing included.
    if (configure) {
        configure(options);
    }
    cache = std::make_unique<RecordingCache>(instance, scheduler, regs, 12, std::move(options));
}

// The cache goes first, while the registers, guest memory and scheduler it refers to still exist,
// whatever the order of the members.
CacheDraw::~CacheDraw() {
    cache.reset();
}

// Resolves the pipeline for the current register values, so changing registers between two calls
// can yield a different pipeline.
Vulkan::GraphicsPipeline* CacheDraw::Lookup() {
    return cache->GetGraphicsPipeline({}, nullptr);
}

// The compute counterpart of Lookup, driven by compute_regs instead of the graphics registers.
Vulkan::ComputePipeline* CacheDraw::Dispatch() {
    return cache->GetComputePipeline();
}

// Both fields are stored less one, in units of 8 and of 64 pixels: 64 x 64 gives 7 and 63. A width
// below 8 would wrap around, so use multiples of 8.
void CacheDraw::SetTargetSize(u32 width, u32 height) {
    regs[0xA319] = width / 8 - 1;           // CB_COLOR0_PITCH
    regs[0xA31A] = width * height / 64 - 1; // CB_COLOR0_SLICE
}

} // namespace PipelineTest
