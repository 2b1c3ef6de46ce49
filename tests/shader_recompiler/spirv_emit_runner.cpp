#include "spirv_emit_runner.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "spirv_test_support.h"
#include "vk_test_device.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory.h"
#include "video_core/renderer_vulkan/vk_options.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace SpirvEmitTest {

namespace {

constexpr vk::ShaderStageFlags GraphicsStages = vk::ShaderStageFlagBits::eAllGraphics;

// What the validation layer said since the run began.
struct LayerMessages {
    std::mutex mutex;
    std::string text;
};

VKAPI_ATTR VkBool32 VKAPI_CALL Collect(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                       VkDebugUtilsMessageTypeFlagsEXT type,
                                       const VkDebugUtilsMessengerCallbackDataEXT* data,
                                       void* user) {
    if ((type & VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT) != 0 ||
        severity < VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
        return VK_FALSE;
    }
    auto* messages = static_cast<LayerMessages*>(user);
    std::scoped_lock lock{messages->mutex};
    messages->text += data && data->pMessage ? data->pMessage : "<no message>";
    messages->text += "\n";
    return VK_FALSE;
}

class Messenger {
  public:
    explicit Messenger(Vulkan::Instance& instance) {
        if (!Vulkan::ReadPresenterOptions().validation) {
            return;
        }
        const vk::DebugUtilsMessengerCreateInfoEXT info{
            {},
            vk::DebugUtilsMessageSeverityFlagBitsEXT::eWarning |
                vk::DebugUtilsMessageSeverityFlagBitsEXT::eError,
            vk::DebugUtilsMessageTypeFlagBitsEXT::eGeneral |
                vk::DebugUtilsMessageTypeFlagBitsEXT::eValidation,
            &Collect,
            &messages};
        handle = Vulkan::Check(instance.GetInstance().createDebugUtilsMessengerEXTUnique(info));
    }
    std::string Take() {
        std::scoped_lock lock{messages.mutex};
        return std::exchange(messages.text, {});
    }

  private:
    LayerMessages messages;
    vk::UniqueDebugUtilsMessengerEXT handle;
};

VideoCore::UniqueBuffer MakeBuffer(Vulkan::Instance& instance, u64 size) {
    VideoCore::UniqueBuffer buffer{instance.GetDevice(), instance.GetAllocator()};
    buffer.Create(
        {{},
         std::max<u64>(size, 16),
         vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eShaderDeviceAddress |
             vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst,
         vk::SharingMode::eExclusive},
        VideoCore::MemoryType::HostCached);
    return buffer;
}

struct Image {
    VideoCore::UniqueImage image;
    vk::UniqueImageView view;
    u64 bytes = 0;
};

u32 TexelBytes(vk::Format format) {
    switch (format) {
    case vk::Format::eR32Uint:
    case vk::Format::eR32Sint:
    case vk::Format::eR32Sfloat:
    case vk::Format::eR8G8B8A8Unorm:
        return 4;
    default:
        return 16;
    }
}

Image MakeImage(Vulkan::Instance& instance, vk::Format format, u32 width, u32 height,
                vk::ImageUsageFlags usage) {
    Image image{VideoCore::UniqueImage{instance.GetDevice(), instance.GetAllocator()}, {}, 0};
    image.image.Create(
        {{},
         vk::ImageType::e2D,
         format,
         {width, height, 1},
         1,
         1,
         vk::SampleCountFlagBits::e1,
         vk::ImageTiling::eOptimal,
         usage | vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst,
         vk::SharingMode::eExclusive});
    image.view = Vulkan::Check(instance.GetDevice().createImageViewUnique(
        {{},
         image.image.Handle(),
         vk::ImageViewType::e2D,
         format,
         {},
         {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}}));
    image.bytes = u64{width} * height * TexelBytes(format);
    return image;
}

void Transition(vk::CommandBuffer cmd, vk::Image image, vk::ImageLayout from, vk::ImageLayout to,
                vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access,
                vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access) {
    const vk::ImageMemoryBarrier2 barrier{src_stage,
                                          src_access,
                                          dst_stage,
                                          dst_access,
                                          from,
                                          to,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          image,
                                          {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
}

void CopyOut(vk::CommandBuffer cmd, vk::Image image, vk::Buffer buffer, u32 width, u32 height) {
    const vk::BufferImageCopy region{
        0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
    cmd.copyImageToBuffer(image, vk::ImageLayout::eTransferSrcOptimal, buffer, region);
}

} // namespace

RunResult Execute(const RunPlan& run) {
    RunResult result;
    for (const Stage& stage : run.stages) {
        const std::string problems = SpirvTest::Validate(stage.code);
        if (!problems.empty()) {
            result.messages = "SPIRV-Tools: " + problems;
            return result;
        }
    }
    Vulkan::Instance& instance = VkTest::Device();
    const vk::Device device = instance.GetDevice();
    Messenger messenger{instance};
    const bool compute =
        run.stages.size() == 1 && run.stages[0].stage == vk::ShaderStageFlagBits::eCompute;
    const vk::ShaderStageFlags stage_flags =
        compute ? vk::ShaderStageFlags{vk::ShaderStageFlagBits::eCompute} : GraphicsStages;

    // Set 0 as the pipelines lay it out: per stage its buffers, images and
    // samplers, one binding counter across the stages.
    std::vector<vk::DescriptorSetLayoutBinding> layout_bindings;
    std::vector<VideoCore::UniqueBuffer> buffers;
    std::vector<Image> images;
    std::vector<vk::DescriptorBufferInfo> buffer_infos;
    std::vector<vk::DescriptorImageInfo> image_infos;
    Shader::PushData push = run.push;
    u32 binding = 0;
    u32 buffer_index = run.first_buffer_index;
    std::size_t image_index = 0;
    buffer_infos.reserve(64);
    image_infos.reserve(64);
    std::vector<vk::WriteDescriptorSet> writes;
    for (const Stage& stage : run.stages) {
        for (std::size_t i = 0; i < stage.info->buffers.size(); ++i, ++buffer_index) {
            const std::size_t index = buffers.size();
            if (index >= run.buffers.size()) {
                result.messages = "the run gives fewer buffers than the shaders declare";
                return result;
            }
            const BufferData& data = run.buffers[index];
            VideoCore::UniqueBuffer& buffer =
                buffers.emplace_back(MakeBuffer(instance, data.bytes.size()));
            std::memcpy(buffer.Mapped(), data.bytes.data(), data.bytes.size());
            if (data.bind_offset != 0) {
                push.AddOffset(buffer_index, data.bind_offset);
            }
            layout_bindings.push_back(
                {binding, vk::DescriptorType::eStorageBuffer, 1, stage_flags});
            buffer_infos.push_back({buffer.Handle(), 0, VK_WHOLE_SIZE});
            writes.push_back({{},
                              binding,
                              0,
                              1,
                              vk::DescriptorType::eStorageBuffer,
                              nullptr,
                              &buffer_infos.back()});
            ++binding;
        }
        for (const Shader::ImageResource& resource : stage.info->images) {
            const AmdGpu::Image sharp = resource.GetSharp(*stage.info);
            const u32 levels =
                resource.mip_storage == 1 ? sharp.LastLevel() - sharp.BaseLevel() + 1 : 1;
            const ImageData fallback{};
            const ImageData& data =
                image_index < run.images.size() ? run.images[image_index] : fallback;
            ++image_index;
            const vk::DescriptorType type = resource.is_written ? vk::DescriptorType::eStorageImage
                                                                : vk::DescriptorType::eSampledImage;
            Image& image = images.emplace_back(
                MakeImage(instance, data.format, data.width, data.height,
                          resource.is_written ? vk::ImageUsageFlagBits::eStorage
                                              : vk::ImageUsageFlagBits::eSampled));
            layout_bindings.push_back({binding, type, levels, stage_flags});
            const std::size_t first = image_infos.size();
            for (u32 level = 0; level < levels; ++level) {
                image_infos.push_back({{}, *image.view, vk::ImageLayout::eGeneral});
            }
            writes.push_back({{}, binding, 0, levels, type, &image_infos[first]});
            binding += levels;
        }
        if (!stage.info->samplers.empty()) {
            result.messages = "the runner binds no samplers";
            return result;
        }
    }

    const vk::UniqueDescriptorSetLayout set_layout =
        Vulkan::Check(device.createDescriptorSetLayoutUnique({{}, layout_bindings}));
    const vk::PushConstantRange push_range{stage_flags, 0, sizeof(Shader::PushData)};
    const vk::DescriptorSetLayout set_layout_handle = *set_layout;
    const vk::UniquePipelineLayout layout =
        Vulkan::Check(device.createPipelineLayoutUnique({{}, set_layout_handle, push_range}));
    const std::array pool_sizes{vk::DescriptorPoolSize{vk::DescriptorType::eStorageBuffer, 64},
                                vk::DescriptorPoolSize{vk::DescriptorType::eStorageImage, 64},
                                vk::DescriptorPoolSize{vk::DescriptorType::eSampledImage, 64}};
    const vk::UniqueDescriptorPool pool = Vulkan::Check(device.createDescriptorPoolUnique(
        {vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet, 1, pool_sizes}));
    vk::DescriptorSet set;
    const vk::DescriptorSetAllocateInfo set_info{*pool, set_layout_handle};
    Vulkan::Check(device.allocateDescriptorSets(&set_info, &set));
    for (vk::WriteDescriptorSet& write : writes) {
        write.dstSet = set;
    }
    device.updateDescriptorSets(writes, {});

    std::vector<vk::ShaderModule> modules;
    std::vector<vk::PipelineShaderStageCreateInfo> stage_infos;
    for (const Stage& stage : run.stages) {
        modules.push_back(Vulkan::CompileSPV(stage.code, device));
        stage_infos.push_back({{}, stage.stage, modules.back(), "main"});
    }
    vk::UniquePipeline pipeline;
    std::vector<Image> targets;
    std::vector<vk::Format> target_formats;
    if (compute) {
        pipeline =
            Vulkan::Check(device.createComputePipelineUnique({}, {{}, stage_infos[0], *layout}));
    } else {
        u32 count = 0;
        for (const ColorTarget& target : run.targets) {
            count = std::max(count, target.location + 1);
        }
        target_formats.assign(count, vk::Format::eUndefined);
        for (const ColorTarget& target : run.targets) {
            target_formats[target.location] = target.format;
        }
        for (const ColorTarget& target : run.targets) {
            targets.push_back(MakeImage(instance, target.format, TargetSize, TargetSize,
                                        vk::ImageUsageFlagBits::eColorAttachment));
        }
        const vk::PipelineVertexInputStateCreateInfo vertex_input{};
        const vk::PipelineInputAssemblyStateCreateInfo assembly{
            {}, vk::PrimitiveTopology::eTriangleList};
        const vk::Rect2D scissor{{0, 0}, {TargetSize, TargetSize}};
        const vk::PipelineViewportStateCreateInfo viewport{{}, run.viewport, scissor};
        vk::PipelineRasterizationStateCreateInfo raster{};
        raster.lineWidth = 1.0f;
        const vk::PipelineMultisampleStateCreateInfo multisample{};
        // Locations without a target write nothing.
        std::vector<vk::PipelineColorBlendAttachmentState> blends(count);
        for (const ColorTarget& target : run.targets) {
            blends[target.location].colorWriteMask =
                vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA;
        }
        const vk::PipelineColorBlendStateCreateInfo blend{{}, false, {}, blends};
        const vk::PipelineRenderingCreateInfo rendering{0, target_formats};
        vk::GraphicsPipelineCreateInfo info{{},      stage_infos, &vertex_input, &assembly,
                                            nullptr, &viewport,   &raster,       &multisample,
                                            nullptr, &blend,      nullptr,       *layout};
        info.pNext = &rendering;
        pipeline = Vulkan::Check(device.createGraphicsPipelineUnique({}, info));
    }
    for (const vk::ShaderModule module : modules) {
        device.destroyShaderModule(module);
    }

    std::vector<VideoCore::UniqueBuffer> image_readbacks;
    for (std::size_t i = 0; i < images.size(); ++i) {
        VideoCore::UniqueBuffer& staging =
            image_readbacks.emplace_back(MakeBuffer(instance, images[i].bytes));
        if (i < run.images.size()) {
            std::memcpy(staging.Mapped(), run.images[i].texels.data(),
                        std::min<u64>(run.images[i].texels.size(), images[i].bytes));
        }
    }
    std::vector<VideoCore::UniqueBuffer> target_readbacks;
    for (const Image& target : targets) {
        target_readbacks.push_back(MakeBuffer(instance, target.bytes));
    }

    vk::CommandPool command_pool;
    const vk::CommandBuffer cmd = VkTest::BeginOneShot(instance, command_pool);
    for (std::size_t i = 0; i < images.size(); ++i) {
        const vk::Image handle = images[i].image.Handle();
        const auto& extent = images[i].image.CreateInfo().extent;
        Transition(cmd, handle, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal,
                   vk::PipelineStageFlagBits2::eNone, {}, vk::PipelineStageFlagBits2::eCopy,
                   vk::AccessFlagBits2::eTransferWrite);
        const vk::BufferImageCopy region{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, extent};
        cmd.copyBufferToImage(image_readbacks[i].Handle(), handle,
                              vk::ImageLayout::eTransferDstOptimal, region);
        Transition(cmd, handle, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eGeneral,
                   vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite,
                   vk::PipelineStageFlagBits2::eAllCommands,
                   vk::AccessFlagBits2::eShaderStorageRead |
                       vk::AccessFlagBits2::eShaderStorageWrite |
                       vk::AccessFlagBits2::eShaderSampledRead);
    }
    const vk::PipelineBindPoint bind_point =
        compute ? vk::PipelineBindPoint::eCompute : vk::PipelineBindPoint::eGraphics;
    cmd.bindPipeline(bind_point, *pipeline);
    cmd.bindDescriptorSets(bind_point, *layout, 0, set, {});
    cmd.pushConstants(*layout, stage_flags, 0, sizeof(push), &push);
    if (compute) {
        cmd.dispatch(run.groups, 1, 1);
    } else {
        std::vector<vk::RenderingAttachmentInfo> attachments(target_formats.size());
        for (std::size_t i = 0; i < run.targets.size(); ++i) {
            Transition(cmd, targets[i].image.Handle(), vk::ImageLayout::eUndefined,
                       vk::ImageLayout::eColorAttachmentOptimal, vk::PipelineStageFlagBits2::eNone,
                       {}, vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                       vk::AccessFlagBits2::eColorAttachmentWrite);
            vk::RenderingAttachmentInfo& attachment = attachments[run.targets[i].location];
            attachment.imageView = *targets[i].view;
            attachment.imageLayout = vk::ImageLayout::eColorAttachmentOptimal;
            attachment.loadOp = vk::AttachmentLoadOp::eClear;
            attachment.storeOp = vk::AttachmentStoreOp::eStore;
        }
        cmd.beginRendering({{}, {{0, 0}, {TargetSize, TargetSize}}, 1, 0, attachments});
        cmd.draw(run.vertex_count, 1, 0, 0);
        cmd.endRendering();
        for (std::size_t i = 0; i < targets.size(); ++i) {
            Transition(cmd, targets[i].image.Handle(), vk::ImageLayout::eColorAttachmentOptimal,
                       vk::ImageLayout::eTransferSrcOptimal,
                       vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                       vk::AccessFlagBits2::eColorAttachmentWrite,
                       vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead);
            CopyOut(cmd, targets[i].image.Handle(), target_readbacks[i].Handle(), TargetSize,
                    TargetSize);
        }
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto& extent = images[i].image.CreateInfo().extent;
        Transition(cmd, images[i].image.Handle(), vk::ImageLayout::eGeneral,
                   vk::ImageLayout::eTransferSrcOptimal, vk::PipelineStageFlagBits2::eAllCommands,
                   vk::AccessFlagBits2::eShaderStorageWrite, vk::PipelineStageFlagBits2::eCopy,
                   vk::AccessFlagBits2::eTransferRead);
        CopyOut(cmd, images[i].image.Handle(), image_readbacks[i].Handle(), extent.width,
                extent.height);
    }
    const vk::MemoryBarrier2 to_host{
        vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
        vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, to_host, {}, {}});

    // Nothing reaches the device once the layer has objected.
    result.messages = messenger.Take();
    if (!result.messages.empty()) {
        (void)cmd.end();
        device.destroyCommandPool(command_pool);
        return result;
    }
    VkTest::SubmitAndWait(instance, command_pool, cmd);
    result.messages = messenger.Take();
    for (const VideoCore::UniqueBuffer& buffer : buffers) {
        const u8* bytes = static_cast<const u8*>(buffer.Mapped());
        result.buffers.emplace_back(bytes, bytes + run.buffers[result.buffers.size()].bytes.size());
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        const u8* bytes = static_cast<const u8*>(image_readbacks[i].Mapped());
        result.images.emplace_back(bytes, bytes + images[i].bytes);
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const u8* bytes = static_cast<const u8*>(target_readbacks[i].Mapped());
        result.targets.emplace_back(bytes, bytes + targets[i].bytes);
    }
    return result;
}

struct AddressableBuffer::Impl {
    VideoCore::UniqueBuffer buffer;
};

AddressableBuffer::AddressableBuffer(u64 size)
    : impl{new Impl{MakeBuffer(VkTest::Device(), size)}} {
    std::memset(impl->buffer.Mapped(), 0, size);
    address = VkTest::Device().GetDevice().getBufferAddress({impl->buffer.Handle()});
}

AddressableBuffer::~AddressableBuffer() {
    delete impl;
}

u8* AddressableBuffer::Mapped() const {
    return static_cast<u8*>(impl->buffer.Mapped());
}

} // namespace SpirvEmitTest
