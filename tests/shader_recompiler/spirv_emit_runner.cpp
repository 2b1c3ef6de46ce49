/*
 * Runs a set of SPIR-V stages on a Vulkan device and returns what they wrote, along with any
 * complaint from SPIR-V validation or the validation layer. Execute checks the modules, builds
 * resources and one descriptor set from the shaders' own resource lists, makes the pipeline and
 * records upload, draw or dispatch, and readback into a single command buffer. It submits only if
 * the layer has stayed silent, then copies the mapped readback buffers into the result. Messenger
 * gathers the layer's output during that time, and an empty message text means success.
 * AddressableBuffer gives tests memory that shaders reach by device address and that lasts across
 * several runs.
 */
#include "spirv_emit_runner.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/assert.h"
#include "spirv_test_support.h"
#include "vk_test_device.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/memory.h"
#include "video_core/vulkan/options.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/shader_util.h"

namespace SpirvEmitTest {

namespace {

// Descriptor bindings, the push constant range and the pushConstants call share this one mask,
// whichever graphics stages a run has. Vulkan wants the flags of the push to cover those of the
// range, so they must change together.
constexpr vk::ShaderStageFlags GraphicsStages = vk::ShaderStageFlagBits::eAllGraphics;

// What the validation layer said since the run began.
struct LayerMessages {
    // Vulkan may call back from whichever thread made the offending call, so both strings are
    // touched only under this lock.
    std::mutex mutex;
    std::string text;
    std::string printed; // the shaders' debug prints
};

// Shader prints arrive through the same callback as errors and are told apart by message id. The
// id may be null, and matching a part of it tolerates prefixes around the name.
bool IsDebugPrint(const VkDebugUtilsMessengerCallbackDataEXT* data) {
    return data && data->pMessageIdName &&
           std::string_view{data->pMessageIdName}.find("DEBUG-PRINTF") != std::string_view::npos;
}

// Sorts each message into prints, complaints or nothing. It returns VK_FALSE on every path,
// because VK_TRUE would make the Vulkan call that caused the message fail.
VKAPI_ATTR VkBool32 VKAPI_CALL Collect(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                       VkDebugUtilsMessageTypeFlagsEXT type,
                                       const VkDebugUtilsMessengerCallbackDataEXT* data,
                                       void* user) {
    auto* messages = static_cast<LayerMessages*>(user);
    // Prints come at info severity, so they must be taken out before the severity filter below
    // would drop them.
    if (IsDebugPrint(data)) {
        std::scoped_lock lock{messages->mutex};
        messages->printed += data->pMessage ? data->pMessage : "";
        messages->printed += "\n";
        return VK_FALSE;
    }
    // The severity bits grow with importance, so a plain comparison keeps warnings and errors and
    // drops verbose and info.
    if ((type & VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT) != 0 ||
        severity < VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
        return VK_FALSE;
    }
    std::scoped_lock lock{messages->mutex};
    // The placeholder keeps the text from staying blank, since Execute reads an empty text as
    // success.
    messages->text += data && data->pMessage ? data->pMessage : "<no message>";
    messages->text += "\n";
    return VK_FALSE;
}

// The layer holds a raw pointer to messages for as long as the handle lives, so a Messenger must
// stay at one address. The mutex inside already rules out copying and moving.
class Messenger {
  public:
    explicit Messenger(Vulkan::Instance& instance) {
        // Without validation no messenger is made. Both Take methods then return empty strings,
        // and a run can fail only on the checks made in Execute itself.
        if (!Vulkan::ReadPresenterOptions().validation) {
            return;
        }
        // Info severity is asked for only because of the shader prints; Collect discards other
        // info messages.
        const vk::DebugUtilsMessengerCreateInfoEXT info{
            {},
            vk::DebugUtilsMessageSeverityFlagBitsEXT::eInfo |
                vk::DebugUtilsMessageSeverityFlagBitsEXT::eWarning |
                vk::DebugUtilsMessageSeverityFlagBitsEXT::eError,
            vk::DebugUtilsMessageTypeFlagBitsEXT::eGeneral |
                vk::DebugUtilsMessageTypeFlagBitsEXT::eValidation,
            &Collect,
            &messages};
        handle = Vulkan::Check(instance.GetInstance().createDebugUtilsMessengerEXTUnique(info));
    }
    // Emptying the text lets Execute ask twice, once after recording and once after submission,
    // and get only what is new each time.
    std::string Take() {
        std::scoped_lock lock{messages.mutex};
        return std::exchange(messages.text, {});
    }
    std::string TakePrinted() {
        std::scoped_lock lock{messages.mutex};
        return std::exchange(messages.printed, {});
    }

  private:
    // Declared before the handle so that it is destroyed after it: no callback can arrive once the
    // strings are gone.
    LayerMessages messages;
    vk::UniqueDebugUtilsMessengerEXT handle;
};

// One kind of buffer serves as storage, vertex, staging and addressable memory, hence the wide
// usage mask. Vulkan forbids buffers of size zero, so sizes are raised to at least 16, and callers
// have to remember the size they asked for when reading back.
VideoCore::UniqueBuffer MakeBuffer(Vulkan::Instance& instance, u64 size) {
    VideoCore::UniqueBuffer buffer{instance.GetDevice(), instance.GetAllocator()};
    buffer.Create(
        {{},
         std::max<u64>(size, 16),
         vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eShaderDeviceAddress |
             vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst |
             vk::BufferUsageFlagBits::eVertexBuffer,
         vk::SharingMode::eExclusive},
        VideoCore::MemoryType::HostCached);
    return buffer;
}

// Either owns its Vulkan image or borrows the handle of an earlier entry that must outlive it. The
// views come after owned in the struct and so are destroyed before the image they look at.
struct Image {
    std::optional<VideoCore::UniqueImage> owned; // empty when the image is another's
    vk::Image handle;
    std::vector<vk::UniqueImageView> views; // one, or one per level bound
    vk::ImageAspectFlags aspect;
    ImageData data;
    // Stays 0 for a borrowed or multisampled image, which makes its readback empty.
    u64 bytes = 0; // every level and layer
};

// Decides the aspect and the allowed usage. Another depth format has to be added here as well as
// in TexelBytes, or it would be treated as colour.
bool IsDepth(vk::Format format) {
    return format == vk::Format::eD32Sfloat;
}

// Copy offsets and readback sizes are computed from these numbers, so a format must be listed here
// before a plan can use it.
u32 TexelBytes(vk::Format format) {
    switch (format) {
    case vk::Format::eR32Uint:
    case vk::Format::eR32Sint:
    case vk::Format::eR32Sfloat:
    case vk::Format::eD32Sfloat:
    case vk::Format::eR8G8B8A8Unorm:
        return 4;
    case vk::Format::eR32G32B32A32Uint:
    case vk::Format::eR32G32B32A32Sfloat:
        return 16;
    default:
        ASSERT_MSG(false, "the runner knows no texel size of format {}", vk::to_string(format));
        return 0;
    }
}

// Each level halves the size, rounding down but never below 1: a width of 10 gives 10, 5, 2, 1, 1.
u32 Extent(u32 size, u32 level) {
    return std::max(size >> level, 1u);
}

// Buffer regions of every level, each holding all layers.
std::vector<vk::BufferImageCopy> Regions(const Image& image) {
    // Levels follow each other without padding, and upload and readback share this layout, so a
    // test can compare the bytes directly. A 4 by 4 image with 2 layers, 3 levels and 4-byte
    // texels puts the levels at offsets 0, 128 and 160 and takes 168 bytes.
    std::vector<vk::BufferImageCopy> regions;
    u64 offset = 0;
    const ImageData& data = image.data;
    for (u32 level = 0; level < data.levels; ++level) {
        const u32 width = Extent(data.width, level);
        const u32 height = Extent(data.height, level);
        regions.push_back(
            {offset, 0, 0, {image.aspect, level, 0, data.layers}, {0, 0, 0}, {width, height, 1}});
        offset += u64{width} * height * data.layers * TexelBytes(data.format);
    }
    return regions;
}

vk::ImageSubresourceRange Whole(const Image& image) {
    return {image.aspect, 0, image.data.levels, 0, image.data.layers};
}

// Every image can be copied from and to on top of the usage asked for. Views are left to the
// caller, because how many there are and which levels they cover depends on the binding.
Image MakeImage(Vulkan::Instance& instance, const ImageData& data, vk::ImageUsageFlags usage) {
    Image image;
    image.aspect =
        IsDepth(data.format) ? vk::ImageAspectFlagBits::eDepth : vk::ImageAspectFlagBits::eColor;
    image.data = data;
    image.owned.emplace(instance.GetDevice(), instance.GetAllocator());
    image.owned->Create(
        {{},
         vk::ImageType::e2D,
         data.format,
         {data.width, data.height, 1},
         data.levels,
         data.layers,
         static_cast<vk::SampleCountFlagBits>(data.samples),
         vk::ImageTiling::eOptimal,
         usage | vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst,
         vk::SharingMode::eExclusive});
    image.handle = image.owned->Handle();
    // Vulkan copies between buffers and images only for single-sampled images. Others keep a byte
    // count of 0, and Execute neither fills them nor reads them back.
    if (data.samples == 1) {
        for (const vk::BufferImageCopy& region : Regions(image)) {
            image.bytes += u64{region.imageExtent.width} * region.imageExtent.height * data.layers *
                           TexelBytes(data.format);
        }
    }
    return image;
}

// The view takes all layers of the image but only the given levels, and the handle in the image
// must already be set.
vk::UniqueImageView MakeView(vk::Device device, const Image& image, vk::ImageViewType type,
                             u32 base_level, u32 levels) {
    return Vulkan::Check(
        device.createImageViewUnique({{},
                                      image.handle,
                                      type,
                                      image.data.format,
                                      {},
                                      {image.aspect, base_level, levels, 0, image.data.layers}}));
}

// The default range is the first level and layer of a colour image, which suits the render
// targets. Depth images and images with more levels or layers must pass their own range, or part
// of them would stay in the old layout.
void Transition(vk::CommandBuffer cmd, vk::Image image, vk::ImageLayout from, vk::ImageLayout to,
                vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access,
                vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access,
                vk::ImageSubresourceRange range = {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}) {
    const vk::ImageMemoryBarrier2 barrier{src_stage,
                                          src_access,
                                          dst_stage,
                                          dst_access,
                                          from,
                                          to,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          image,
                                          range};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
}

// Copies only level 0 of layer 0, tightly packed, and expects the image to be in the transfer
// source layout already.
void CopyOut(vk::CommandBuffer cmd, vk::Image image, vk::Buffer buffer, u32 width, u32 height,
             vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor) {
    const vk::BufferImageCopy region{0, 0, 0, {aspect, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
    cmd.copyImageToBuffer(image, vk::ImageLayout::eTransferSrcOptimal, buffer, region);
}

} // namespace

// A nonempty messages string means the run failed. After a failure before submission the other
// results are empty, so callers check messages first. The plan is only read, and the data bytes
// are copied into fresh device objects on each call, so a plan or its shader code can be used
// again.
RunResult Execute(const RunPlan& run) {
    RunResult result;
    // Done before the device is touched, so that a malformed module never reaches the driver.
    for (const Stage& stage : run.stages) {
        const std::string problems = SpirvTest::Validate(stage.code);
        if (!problems.empty()) {
            result.messages = "SPIRV-Tools: " + problems;
            return result;
        }
    }
    Vulkan::Instance& instance = VkTest::Device();
    const vk::Device device = instance.GetDevice();
    // Made before all other device objects of the run, so that complaints about creating layouts,
    // pipelines and images are collected too.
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
    std::vector<vk::UniqueSampler> samplers;
    std::vector<vk::DescriptorBufferInfo> buffer_infos;
    std::vector<vk::DescriptorImageInfo> image_infos;
    // A copy, since offsets for the bound buffers are added below and the plan itself stays
    // unchanged.
    Shader::PushData push = run.push;
    u32 binding = 0;
    // This index numbers buffers for the offsets in the push data and may start above zero. The
    // place in run.buffers is counted apart from it, from zero.
    u32 buffer_index = run.first_buffer_index;
    // The descriptor writes keep pointers into these two vectors, so they must never reallocate.
    // That limits a run to 64 buffers and to 128 image levels and samplers together.
    buffer_infos.reserve(64);
    image_infos.reserve(128);
    images.reserve(run.images.size() + 8);
    std::vector<vk::WriteDescriptorSet> writes;
    for (const Stage& stage : run.stages) {
        // A stage without info has no resources to bind and uses up no binding numbers.
        if (stage.info == nullptr) {
            continue;
        }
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
            // The descriptor covers the whole buffer from offset 0, and the shader learns the
            // offset from the push data instead.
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
            // With mip_storage set, the binding is an array with one descriptor per level from the
            // base to the last: base 1 and last 3 give 3 descriptors.
            const u32 bound_levels =
                resource.mip_storage == 1 ? sharp.LastLevel() - sharp.BaseLevel() + 1 : 1;
            const std::size_t index = images.size();
            const ImageData data = index < run.images.size() ? run.images[index] : ImageData{};
            const vk::DescriptorType type = resource.is_written ? vk::DescriptorType::eStorageImage
                                                                : vk::DescriptorType::eSampledImage;
            Image image;
            // A negative same_as asks for an image of its own. Otherwise the index must point to
            // an entry already built, because its handle is copied right here.
            if (data.same_as >= 0) {
                if (static_cast<std::size_t>(data.same_as) >= index) {
                    result.messages = "an image can only be the same as an earlier one";
                    return result;
                }
                // owned and bytes keep their empty defaults, so the upload, the transitions and
                // the readback pass this entry by and handle the image once, through its owner.
                const Image& first = images[data.same_as];
                image.handle = first.handle;
                image.aspect = first.aspect;
                image.data = first.data;
            } else {
                vk::ImageUsageFlags usage = vk::ImageUsageFlagBits::eSampled;
                // Depth images are left without storage usage, which devices commonly do not
                // support for depth formats.
                if (!IsDepth(data.format)) {
                    usage |= vk::ImageUsageFlagBits::eStorage;
                }
                image = MakeImage(instance, data, usage);
            }
            // Checked after the branch above, so that a borrowed image is judged by the levels of
            // the image it really uses.
            if (image.data.levels < bound_levels) {
                result.messages = "the image has fewer levels than its binding takes";
                return result;
            }
            const AmdGpu::ImageType kind = sharp.GetType();
            // A cube is viewed as a 2D array with its faces as layers. The two array kinds become
            // arrays only if the shader declares them so; everything else, 1D included, gets a
            // plain 2D view.
            const bool arrayed =
                kind == AmdGpu::ImageType::Cube || ((kind == AmdGpu::ImageType::Color1DArray ||
                                                     kind == AmdGpu::ImageType::Color2DArray) &&
                                                    resource.is_array);
            const vk::ImageViewType view_type =
                arrayed ? vk::ImageViewType::e2DArray : vk::ImageViewType::e2D;
            if (resource.mip_storage == 1) {
                // Levels count from 0 of the test's image, so its level 0 stands for the base
                // level of the resource.
                for (u32 level = 0; level < bound_levels; ++level) {
                    image.views.push_back(MakeView(device, image, view_type, level, 1));
                }
            } else {
                // A storage access names no level, so a written image gets just one, while a
                // sampled one can reach them all.
                const u32 levels = resource.is_written ? 1 : image.data.levels;
                image.views.push_back(MakeView(device, image, view_type, 0, levels));
            }
            layout_bindings.push_back({binding, type, bound_levels, stage_flags});
            const std::size_t first = image_infos.size();
            for (const vk::UniqueImageView& view : image.views) {
                // One layout has to suit sampled and storage use alike, also when two bindings
                // share an image. It must match the layout the images are brought into before the
                // draw or dispatch.
                image_infos.push_back({{}, *view, vk::ImageLayout::eGeneral});
            }
            writes.push_back({{}, binding, 0, bound_levels, type, &image_infos[first]});
            // An array of levels uses as many binding numbers as it has descriptors, although the
            // layout entry sits at the first: 3 levels at binding 2 put the next resource at 5.
            // The emitted shaders count the same way.
            binding += bound_levels;
            // Moving the struct leaves the Vulkan handles as they are, so the views already
            // written to image_infos remain valid.
            images.push_back(std::move(image));
        }
        for (std::size_t i = 0; i < stage.info->samplers.size(); ++i) {
            // Samplers beyond those in the plan get the defaults, as images do; only buffers must
            // all be given.
            const SamplerData data = samplers.size() < run.samplers.size()
                                         ? run.samplers[samplers.size()]
                                         : SamplerData{};
            vk::SamplerCreateInfo info{{},
                                       data.filter,
                                       data.filter,
                                       vk::SamplerMipmapMode::eNearest,
                                       vk::SamplerAddressMode::eClampToEdge,
                                       vk::SamplerAddressMode::eClampToEdge,
                                       vk::SamplerAddressMode::eClampToEdge};
            // The field starts at 0, which would hold every sample to level 0.
            info.maxLod = VK_LOD_CLAMP_NONE;
            if (data.compare) {
                info.compareEnable = true;
                info.compareOp = *data.compare;
            }
            samplers.push_back(Vulkan::Check(device.createSamplerUnique(info)));
            layout_bindings.push_back({binding, vk::DescriptorType::eSampler, 1, stage_flags});
            image_infos.push_back({*samplers.back(), {}, {}});
            writes.push_back(
                {{}, binding, 0, 1, vk::DescriptorType::eSampler, &image_infos.back()});
            ++binding;
        }
    }

    const vk::UniqueDescriptorSetLayout set_layout =
        Vulkan::Check(device.createDescriptorSetLayoutUnique({{}, layout_bindings}));
    const vk::PushConstantRange push_range{stage_flags, 0, sizeof(Shader::PushData)};
    const vk::DescriptorSetLayout set_layout_handle = *set_layout;
    const vk::UniquePipelineLayout layout =
        Vulkan::Check(device.createPipelineLayoutUnique({{}, set_layout_handle, push_range}));
    // These counts cap the descriptors of one run, and each level of a level array counts as one.
    const std::array pool_sizes{vk::DescriptorPoolSize{vk::DescriptorType::eStorageBuffer, 64},
                                vk::DescriptorPoolSize{vk::DescriptorType::eStorageImage, 64},
                                vk::DescriptorPoolSize{vk::DescriptorType::eSampledImage, 64},
                                vk::DescriptorPoolSize{vk::DescriptorType::eSampler, 16}};
    const vk::UniqueDescriptorPool pool = Vulkan::Check(device.createDescriptorPoolUnique(
        {vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet, 1, pool_sizes}));
    vk::DescriptorSet set;
    const vk::DescriptorSetAllocateInfo set_info{*pool, set_layout_handle};
    Vulkan::Check(device.allocateDescriptorSets(&set_info, &set));
    // The writes were gathered before the set could exist, as its layout depends on them, so the
    // set is filled in now.
    for (vk::WriteDescriptorSet& write : writes) {
        write.dstSet = set;
    }
    device.updateDescriptorSets(writes, {});

    std::vector<vk::ShaderModule> modules;
    std::vector<vk::PipelineShaderStageCreateInfo> stage_infos;
    for (const Stage& stage : run.stages) {
        // The modules are raw handles. They must live until the pipeline is created and are
        // destroyed by hand right after.
        modules.push_back(Vulkan::CompileSPV(stage.code, device));
        stage_infos.push_back({{}, stage.stage, modules.back(), "main"});
    }
    vk::UniquePipeline pipeline;
    std::vector<Image> targets;
    std::vector<vk::Format> target_formats;
    std::optional<Image> depth;
    std::vector<vk::VertexInputBindingDescription> vertex_bindings;
    std::vector<vk::VertexInputAttributeDescription> vertex_attributes;
    std::vector<VideoCore::UniqueBuffer> vertex_buffers;
    if (compute) {
        pipeline =
            Vulkan::Check(device.createComputePipelineUnique({}, {{}, stage_infos[0], *layout}));
    } else {
        // Formats are indexed by location, so the list runs to the highest one in use. Targets at
        // 0 and 7 give 8 entries, with 1 to 6 left undefined.
        u32 count = 0;
        for (const ColorTarget& target : run.targets) {
            count = std::max(count, target.location + 1);
        }
        target_formats.assign(count, vk::Format::eUndefined);
        for (const ColorTarget& target : run.targets) {
            target_formats[target.location] = target.format;
        }
        for (const ColorTarget& target : run.targets) {
            Image& image =
                targets.emplace_back(MakeImage(instance, {target.format, TargetSize, TargetSize},
                                               vk::ImageUsageFlagBits::eColorAttachment));
            image.views.push_back(MakeView(device, image, vk::ImageViewType::e2D, 0, 1));
        }
        if (run.depth) {
            depth = MakeImage(instance, {vk::Format::eD32Sfloat, TargetSize, TargetSize},
                              vk::ImageUsageFlagBits::eDepthStencilAttachment);
            depth->views.push_back(MakeView(device, *depth, vk::ImageViewType::e2D, 0, 1));
        }
        for (std::size_t i = 0; i < run.vertex_inputs.size(); ++i) {
            const VertexInput& input = run.vertex_inputs[i];
            const u32 slot = static_cast<u32>(i);
            // Each input has a buffer and a binding slot of its own, numbered by its place in the
            // plan, so the attribute offset is always 0.
            vertex_bindings.push_back({slot, input.stride,
                                       input.per_instance ? vk::VertexInputRate::eInstance
                                                          : vk::VertexInputRate::eVertex});
            vertex_attributes.push_back({input.location, slot, input.format, 0});
            VideoCore::UniqueBuffer& buffer =
                vertex_buffers.emplace_back(MakeBuffer(instance, input.bytes.size()));
            std::memcpy(buffer.Mapped(), input.bytes.data(), input.bytes.size());
        }
        const vk::PipelineVertexInputStateCreateInfo vertex_input{
            {}, vertex_bindings, vertex_attributes};
        const vk::PipelineInputAssemblyStateCreateInfo assembly{{}, run.topology};
        const vk::PipelineTessellationStateCreateInfo tessellation{{}, run.patch_control_points};
        // The scissor stays at the target size whatever the viewport is, so a test may use a
        // viewport far larger than the image.
        const vk::Rect2D scissor{{0, 0}, {TargetSize, TargetSize}};
        const vk::PipelineViewportStateCreateInfo viewport{{}, run.viewport, scissor};
        vk::PipelineRasterizationStateCreateInfo raster{};
        // The width starts at 0, which is not valid. The other defaults are wanted: filled
        // polygons and no culling, so the winding of a test's triangles does not matter.
        raster.lineWidth = 1.0f;
        const vk::PipelineMultisampleStateCreateInfo multisample{};
        vk::PipelineDepthStencilStateCreateInfo depth_state{};
        depth_state.depthTestEnable = true;
        depth_state.depthWriteEnable = true;
        // Every fragment passes and writes its depth, so the depth readback shows the last one
        // drawn rather than the nearest.
        depth_state.depthCompareOp = vk::CompareOp::eAlways;
        // Locations without a target write nothing.
        std::vector<vk::PipelineColorBlendAttachmentState> blends(count);
        for (const ColorTarget& target : run.targets) {
            blends[target.location].colorWriteMask =
                vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA;
        }
        const vk::PipelineColorBlendStateCreateInfo blend{{}, false, {}, blends};
        const vk::PipelineRenderingCreateInfo rendering{
            0, target_formats, run.depth ? vk::Format::eD32Sfloat : vk::Format::eUndefined};
        // Tessellation state goes in only when control points are given, and depth state only when
        // the run has a depth image.
        vk::GraphicsPipelineCreateInfo info{{},
                                            stage_infos,
                                            &vertex_input,
                                            &assembly,
                                            run.patch_control_points ? &tessellation : nullptr,
                                            &viewport,
                                            &raster,
                                            &multisample,
                                            run.depth ? &depth_state : nullptr,
                                            &blend,
                                            nullptr,
                                            *layout};
        // There is no render pass object; the attachment formats reach the pipeline through this
        // chain and must match what beginRendering is given.
        info.pNext = &rendering;
        pipeline = Vulkan::Check(device.createGraphicsPipelineUnique({}, info));
    }
    // A pipeline no longer needs its modules once it has been created.
    for (const vk::ShaderModule module : modules) {
        device.destroyShaderModule(module);
    }

    std::vector<VideoCore::UniqueBuffer> image_readbacks;
    // Each buffer works both ways: it carries the initial texels in and later takes the image's
    // contents out. Borrowed and multisampled images still get a small one, so that the indices
    // stay in step with images.
    for (std::size_t i = 0; i < images.size(); ++i) {
        VideoCore::UniqueBuffer& staging =
            image_readbacks.emplace_back(MakeBuffer(instance, images[i].bytes));
        if (i < run.images.size() && images[i].owned) {
            // Taking the smaller size lets a plan give fewer texels than the image holds, or more,
            // without running past either end.
            std::memcpy(staging.Mapped(), run.images[i].texels.data(),
                        std::min<u64>(run.images[i].texels.size(), images[i].bytes));
        }
    }
    std::vector<VideoCore::UniqueBuffer> target_readbacks;
    for (const Image& target : targets) {
        target_readbacks.push_back(MakeBuffer(instance, target.bytes));
    }
    std::optional<VideoCore::UniqueBuffer> depth_readback;
    if (depth) {
        depth_readback = MakeBuffer(instance, depth->bytes);
    }

    vk::CommandPool command_pool;
    const vk::CommandBuffer cmd = VkTest::BeginOneShot(instance, command_pool);
    const vk::AccessFlags2 shader_access = vk::AccessFlagBits2::eShaderStorageRead |
                                           vk::AccessFlagBits2::eShaderStorageWrite |
                                           vk::AccessFlagBits2::eShaderSampledRead;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const Image& image = images[i];
        if (!image.owned) {
            continue;
        }
        // Cannot be filled from a buffer, so it goes straight to the general layout with undefined
        // contents.
        if (image.data.samples > 1) {
            Transition(cmd, image.handle, vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral,
                       vk::PipelineStageFlagBits2::eNone, {},
                       vk::PipelineStageFlagBits2::eAllCommands, shader_access, Whole(image));
            continue;
        }
        // Coming from the undefined layout discards the old contents, which is fine because the
        // copy fills every level and layer.
        Transition(cmd, image.handle, vk::ImageLayout::eUndefined,
                   vk::ImageLayout::eTransferDstOptimal, vk::PipelineStageFlagBits2::eNone, {},
                   vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite,
                   Whole(image));
        cmd.copyBufferToImage(image_readbacks[i].Handle(), image.handle,
                              vk::ImageLayout::eTransferDstOptimal, Regions(image));
        Transition(cmd, image.handle, vk::ImageLayout::eTransferDstOptimal,
                   vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eCopy,
                   vk::AccessFlagBits2::eTransferWrite, vk::PipelineStageFlagBits2::eAllCommands,
                   shader_access, Whole(image));
    }
    const vk::PipelineBindPoint bind_point =
        compute ? vk::PipelineBindPoint::eCompute : vk::PipelineBindPoint::eGraphics;
    cmd.bindPipeline(bind_point, *pipeline);
    cmd.bindDescriptorSets(bind_point, *layout, 0, set, {});
    // Pushed after the resource loop, when the copy holds the offsets of all buffers.
    cmd.pushConstants(*layout, stage_flags, 0, sizeof(push), &push);
    if (compute) {
        cmd.dispatch(run.groups, 1, 1);
    } else {
        // One entry per location, as in the pipeline. Entries without a target keep a null view,
        // which dynamic rendering takes as unused.
        std::vector<vk::RenderingAttachmentInfo> attachments(target_formats.size());
        // targets follows the order of the plan while attachments is indexed by location, so the
        // two indices differ when there are gaps.
        for (std::size_t i = 0; i < run.targets.size(); ++i) {
            Transition(cmd, targets[i].handle, vk::ImageLayout::eUndefined,
                       vk::ImageLayout::eColorAttachmentOptimal, vk::PipelineStageFlagBits2::eNone,
                       {}, vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                       vk::AccessFlagBits2::eColorAttachmentWrite);
            vk::RenderingAttachmentInfo& attachment = attachments[run.targets[i].location];
            attachment.imageView = *targets[i].views[0];
            attachment.imageLayout = vk::ImageLayout::eColorAttachmentOptimal;
            // The clear value is left at zero, so pixels the draw misses read back as 0 in every
            // component.
            attachment.loadOp = vk::AttachmentLoadOp::eClear;
            attachment.storeOp = vk::AttachmentStoreOp::eStore;
        }
        vk::RenderingAttachmentInfo depth_attachment{};
        vk::RenderingInfo rendering{{}, {{0, 0}, {TargetSize, TargetSize}}, 1, 0, attachments};
        const vk::ImageSubresourceRange depth_range{vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1};
        if (depth) {
            Transition(cmd, depth->handle, vk::ImageLayout::eUndefined,
                       vk::ImageLayout::eDepthAttachmentOptimal, vk::PipelineStageFlagBits2::eNone,
                       {}, vk::PipelineStageFlagBits2::eEarlyFragmentTests,
                       vk::AccessFlagBits2::eDepthStencilAttachmentWrite, depth_range);
            depth_attachment.imageView = *depth->views[0];
            depth_attachment.imageLayout = vk::ImageLayout::eDepthAttachmentOptimal;
            depth_attachment.loadOp = vk::AttachmentLoadOp::eClear;
            depth_attachment.storeOp = vk::AttachmentStoreOp::eStore;
            depth_attachment.clearValue.depthStencil.depth = 1.0f;
            rendering.pDepthAttachment = &depth_attachment;
        }
        cmd.beginRendering(rendering);
        for (u32 i = 0; i < vertex_buffers.size(); ++i) {
            cmd.bindVertexBuffers(i, vertex_buffers[i].Handle(), vk::DeviceSize{0});
        }
        cmd.draw(run.vertex_count, run.instance_count, 0, 0);
        cmd.endRendering();
        for (std::size_t i = 0; i < targets.size(); ++i) {
            Transition(cmd, targets[i].handle, vk::ImageLayout::eColorAttachmentOptimal,
                       vk::ImageLayout::eTransferSrcOptimal,
                       vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                       vk::AccessFlagBits2::eColorAttachmentWrite,
                       vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead);
            CopyOut(cmd, targets[i].handle, target_readbacks[i].Handle(), TargetSize, TargetSize);
        }
        if (depth) {
            // Depth writes may happen as late as the late fragment tests, where the store of the
            // attachment also takes place, so the copy has to wait for that stage.
            Transition(cmd, depth->handle, vk::ImageLayout::eDepthAttachmentOptimal,
                       vk::ImageLayout::eTransferSrcOptimal,
                       vk::PipelineStageFlagBits2::eLateFragmentTests,
                       vk::AccessFlagBits2::eDepthStencilAttachmentWrite,
                       vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead,
                       depth_range);
            CopyOut(cmd, depth->handle, depth_readback->Handle(), TargetSize, TargetSize,
                    vk::ImageAspectFlagBits::eDepth);
        }
    }
    // The staging buffers that filled the images take their contents back.
    const vk::MemoryBarrier2 reuse{
        vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead,
        vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite};
    // Without this barrier the copies out could overwrite staging memory that the copies in are
    // still reading.
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, reuse, {}, {}});
    for (std::size_t i = 0; i < images.size(); ++i) {
        const Image& image = images[i];
        if (!image.owned || image.data.samples > 1) {
            continue;
        }
        // Waits for all stages, as the images may have been written by a dispatch or by any shader
        // stage of a draw.
        Transition(cmd, image.handle, vk::ImageLayout::eGeneral,
                   vk::ImageLayout::eTransferSrcOptimal, vk::PipelineStageFlagBits2::eAllCommands,
                   vk::AccessFlagBits2::eShaderStorageWrite, vk::PipelineStageFlagBits2::eCopy,
                   vk::AccessFlagBits2::eTransferRead, Whole(image));
        cmd.copyImageToBuffer(image.handle, vk::ImageLayout::eTransferSrcOptimal,
                              image_readbacks[i].Handle(), Regions(image));
    }
    // Waiting for the device to finish does not by itself make its writes visible to the CPU. This
    // barrier does so for the readback copies and for the storage buffers the shaders wrote
    // directly.
    const vk::MemoryBarrier2 to_host{
        vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
        vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, to_host, {}, {}});

    // Nothing reaches the device once the layer has objected.
    result.messages = messenger.Take();
    // The recorded commands are dropped, so the pool is destroyed here by hand. Only the messages
    // are returned.
    if (!result.messages.empty()) {
        (void)cmd.end();
        device.destroyCommandPool(command_pool);
        return result;
    }
    VkTest::SubmitAndWait(instance, command_pool, cmd);
    // Collects what was said during submission and execution. Unlike the earlier check, this one
    // does not stop the results from being filled in.
    result.messages = messenger.Take();
    result.printed = messenger.TakePrinted();
    for (const VideoCore::UniqueBuffer& buffer : buffers) {
        const u8* bytes = static_cast<const u8*>(buffer.Mapped());
        // The size of result.buffers is read before the new element is added, so it is the index
        // of the current buffer. Cutting to the planned size drops the padding MakeBuffer adds to
        // small buffers.
        result.buffers.emplace_back(bytes, bytes + run.buffers[result.buffers.size()].bytes.size());
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        const u8* bytes = static_cast<const u8*>(image_readbacks[i].Mapped());
        // A borrowed or multisampled image adds an empty entry, which keeps the indices equal to
        // those of the bindings. The contents of a shared image are found at its owner's index.
        result.images.emplace_back(bytes, bytes + images[i].bytes);
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const u8* bytes = static_cast<const u8*>(target_readbacks[i].Mapped());
        result.targets.emplace_back(bytes, bytes + targets[i].bytes);
    }
    if (depth) {
        const u8* bytes = static_cast<const u8*>(depth_readback->Mapped());
        result.depth.assign(bytes, bytes + depth->bytes);
    }
    return result;
}

struct AddressableBuffer::Impl {
    VideoCore::UniqueBuffer buffer;
};

// The memory starts as zeros, which tests rely on to spot stray writes. Asking for the address
// requires the device address usage that MakeBuffer sets, and the address stays the same for the
// life of the object.
AddressableBuffer::AddressableBuffer(u64 size)
    : impl{new Impl{MakeBuffer(VkTest::Device(), size)}} {
    std::memset(impl->buffer.Mapped(), 0, size);
    address = VkTest::Device().GetDevice().getBufferAddress({impl->buffer.Handle()});
}

// After this both the address and the mapped pointer are dead, so the object must outlive every
// run of a shader that holds the address.
AddressableBuffer::~AddressableBuffer() {
    delete impl;
}

// Write through this pointer before Execute and read after it returns. Execute waits for the
// device and makes shader writes visible to the host, so no further step is needed between runs.
u8* AddressableBuffer::Mapped() const {
    return static_cast<u8*>(impl->buffer.Mapped());
}

} // namespace SpirvEmitTest
