/*
 * Fills one image from another by drawing a triangle that samples the source. The constructor
 * makes the shader modules and the one layout that the pipelines share. Each of the two public
 * operations then creates a pair of temporary views, queues their deletion, begins rendering on
 * the target, finds or builds a pipeline by key and finishes in Draw, which also ends the
 * rendering. The pipeline lists only grow until the destructor empties them. Nothing here takes a
 * lock, so calls must not overlap.
 */
#include "video_core/texture_cache/blit_helper.h"

#include <array>
#include <bit>

#include "common/assert.h"
#include "host_shaders/color_to_ms_depth_frag.h"
#include "host_shaders/fs_tri_vert.h"
#include "host_shaders/ms_image_blit_frag.h"
#include "host_shaders/ms_image_blit_msaa_frag.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/vulkan/shader_util.h"

namespace VideoCore {

namespace {

// Vulkan's sample count bits have the value of the count itself, so a cast is enough: 4 becomes
// e4. Zero, counts above 16 and values such as 6 that are no power of two are stopped first, since
// they name no single bit.
vk::SampleCountFlagBits ToSampleCount(u32 samples) {
    if (samples == 0 || samples > 16 || !std::has_single_bit(samples)) {
        UNREACHABLE_MSG("Unknown samples count = {}", samples);
    }
    return static_cast<vk::SampleCountFlagBits>(samples);
}

} // namespace

BlitHelper::BlitHelper(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_} {
    // Both steps have to be done before the first CreatePipeline, which uses the modules and the
    // layout. Pipelines wait for their first use, as their formats and sample counts are known
    // only then.
    CreateShaders();
    CreatePipelineLayouts();
}

// Destroys everything at once, without waiting, so the GPU must have finished the draws recorded
// through this helper.
BlitHelper::~BlitHelper() {
    const vk::Device device = instance.GetDevice();
    // The modules are plain handles and have to be freed by hand. Vulkan allows that while
    // pipelines built from them still exist.
    for (const vk::ShaderModule module :
         {fs_tri_vertex, color_to_ms_depth_frag, ms_image_copy_frag, src_msaa_copy_frag}) {
        device.destroyShaderModule(module);
    }
    // Emptied explicitly to fix the order: pipelines first, then the pipeline layout, then the set
    // layout it was made from.
    color_to_ms_depth_pipelines.clear();
    ms_copy_pipelines.clear();
    single_texture_pipeline_layout.reset();
    single_texture_descriptor_set_layout.reset();
}

void BlitHelper::CreateShaders() {
    const vk::Device device = instance.GetDevice();
    fs_tri_vertex = Vulkan::CompileSPV(HostShaders::FS_TRI_VERT, device);
    color_to_ms_depth_frag = Vulkan::CompileSPV(HostShaders::COLOR_TO_MS_DEPTH_FRAG, device);
    ms_image_copy_frag = Vulkan::CompileSPV(HostShaders::MS_IMAGE_BLIT_FRAG, device);
    src_msaa_copy_frag = Vulkan::CompileSPV(HostShaders::MS_IMAGE_BLIT_MSAA_FRAG, device);
}

void BlitHelper::CreatePipelineLayouts() {
    const vk::Device device = instance.GetDevice();
    // One sampled image and no sampler, so the fragment programs can only fetch texels, with no
    // filtering.
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eSampledImage, 1,
                                                 vk::ShaderStageFlagBits::eFragment};
    // With a push descriptor layout the image is written straight into the command buffer, and no
    // descriptor pool or set has to live until the GPU is done. The device needs the push
    // descriptor extension enabled.
    auto [layout_result, layout] = device.createDescriptorSetLayoutUnique(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding});
    ASSERT_MSG(layout_result == vk::Result::eSuccess, "Failed to create descriptor set layout: {}",
               Vulkan::ResultName(layout_result));
    single_texture_descriptor_set_layout = std::move(layout);
    const vk::DescriptorSetLayout set_layout = *single_texture_descriptor_set_layout;
    auto [pipeline_result, pipeline_layout] =
        device.createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{{}, set_layout});
    ASSERT_MSG(pipeline_result == vk::Result::eSuccess,
               "Failed to create graphics pipeline layout: {}",
               Vulkan::ResultName(pipeline_result));
    single_texture_pipeline_layout = std::move(pipeline_layout);
    Vulkan::SetObjectName(device, *single_texture_pipeline_layout,
                          "Single texture pipeline layout");
}

// Builds a pipeline and stores it in the list that `depth` selects. The returned handle is not
// owned by the caller and lasts as long as the helper. key.src_msaa is not read here: it acts only
// through the fragment module the caller picked.
vk::Pipeline BlitHelper::CreatePipeline(const MsPipelineKey& key, vk::ShaderModule fragment,
                                        bool depth) {
    const vk::SampleCountFlagBits samples = ToSampleCount(key.num_samples);
    const std::array<vk::PipelineShaderStageCreateInfo, 2> stages{{
        {{}, vk::ShaderStageFlagBits::eVertex, fs_tri_vertex, "main"},
        {{}, vk::ShaderStageFlagBits::eFragment, fragment, "main"},
    }};
    // No vertex buffers: the vertex program has to derive the triangle's corners from the vertex
    // index.
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, vk::PrimitiveTopology::eTriangleList, false};
    // The counts stay 0, as Vulkan demands when viewport and scissor are set together with their
    // counts at draw time.
    const vk::PipelineViewportStateCreateInfo viewport{};
    const vk::PipelineRasterizationStateCreateInfo rasterization{{},
                                                                 false,
                                                                 false,
                                                                 vk::PolygonMode::eFill,
                                                                 vk::CullModeFlagBits::eNone,
                                                                 vk::FrontFace::eCounterClockwise,
                                                                 false,
                                                                 0.0f,
                                                                 0.0f,
                                                                 0.0f,
                                                                 1.0f};
    // The fragment programs run per sample by themselves.
    const vk::PipelineMultisampleStateCreateInfo multisample{{}, samples, false};
    // The depth test has to be on although eAlways lets each fragment pass, because Vulkan writes
    // depth only while the test is enabled. For colour both are off.
    const vk::PipelineDepthStencilStateCreateInfo depth_stencil{
        {}, depth, depth, vk::CompareOp::eAlways, false, false};
    // Blending is off and all four channels are written, so the fragment's output replaces the old
    // value.
    const vk::PipelineColorBlendAttachmentState attachment{
        false,
        vk::BlendFactor::eOne,
        vk::BlendFactor::eZero,
        vk::BlendOp::eAdd,
        vk::BlendFactor::eOne,
        vk::BlendFactor::eZero,
        vk::BlendOp::eAdd,
        vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
            vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA};
    // The attachment count has to match the rendering info below: none for depth, one for colour.
    const vk::PipelineColorBlendStateCreateInfo color_blend{
        {}, false, vk::LogicOp::eCopy, depth ? 0u : 1u, depth ? nullptr : &attachment};
    // Set in Draw, so one pipeline serves any image size and the size need not be part of the key.
    const std::array<vk::DynamicState, 2> dynamic_states{vk::DynamicState::eViewportWithCount,
                                                         vk::DynamicState::eScissorWithCount};
    const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamic_states};
    // Pipelines are built for dynamic rendering, without a render pass. The format given here has
    // to match the view bound in BeginRendering, which is why it belongs to the key. No stencil
    // format is given, so only the depth of a combined format is written.
    const vk::PipelineRenderingCreateInfo rendering =
        depth ? vk::PipelineRenderingCreateInfo{0, {}, key.attachment_format}
              : vk::PipelineRenderingCreateInfo{0, key.attachment_format};
    const vk::GraphicsPipelineCreateInfo pipeline_ci{{},
                                                     stages,
                                                     &vertex_input,
                                                     &input_assembly,
                                                     nullptr,
                                                     &viewport,
                                                     &rasterization,
                                                     &multisample,
                                                     &depth_stencil,
                                                     &color_blend,
                                                     &dynamic,
                                                     *single_texture_pipeline_layout,
                                                     {},
                                                     0,
                                                     {},
                                                     0,
                                                     &rendering};
    auto [result, pipeline] = instance.GetDevice().createGraphicsPipelineUnique({}, pipeline_ci);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create graphics pipeline: {}",
               Vulkan::ResultName(result));
    if (depth) {
        Vulkan::SetObjectName(instance.GetDevice(), *pipeline, "Color to MS Depth {}",
                              key.num_samples);
    } else {
        Vulkan::SetObjectName(instance.GetDevice(), *pipeline, "Non MS Image to MS Image {}",
                              key.num_samples);
    }
    // Read before the move below, which leaves `pipeline` empty. The handle itself stays valid
    // when the vector grows, since only its owner is moved.
    const vk::Pipeline handle = *pipeline;
    (depth ? color_to_ms_depth_pipelines : ms_copy_pipelines)
        .emplace_back(key, std::move(pipeline));
    return handle;
}

vk::Pipeline BlitHelper::CreateColorToMSDepthPipeline(const MsPipelineKey& key) {
    return CreatePipeline(key, color_to_ms_depth_frag, true);
}

vk::Pipeline BlitHelper::CreateMsCopyPipeline(const MsPipelineKey& key) {
    // Shaders declare multisampled and single-sampled images as different types, so the source's
    // kind decides the program.
    return CreatePipeline(key, key.src_msaa ? src_msaa_copy_frag : ms_image_copy_frag, false);
}

// Covers the first mip and first layer only. The caller owns the plain handle returned and has to
// destroy it.
vk::ImageView BlitHelper::MakeView(vk::Image image, vk::Format format, vk::ImageAspectFlags aspect,
                                   vk::ImageUsageFlags usage) {
    // Limits the view to the one usage needed. Otherwise it would inherit every usage of the
    // image, and its format might not support them all.
    const vk::StructureChain<vk::ImageViewCreateInfo, vk::ImageViewUsageCreateInfo> chain{
        vk::ImageViewCreateInfo{{},
                                image,
                                vk::ImageViewType::e2D,
                                format,
                                {},
                                vk::ImageSubresourceRange{aspect, 0, 1, 0, 1}},
        vk::ImageViewUsageCreateInfo{usage}};
    // The first struct of the chain points to the usage struct, so the chain has to stay alive
    // until this call.
    auto [result, view] =
        instance.GetDevice().createImageView(chain.get<vk::ImageViewCreateInfo>());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create image view: {}",
               Vulkan::ResultName(result));
    return view;
}

// Expects rendering to have begun on the target and ends it itself, so each BeginRendering allows
// one Draw.
void BlitHelper::Draw(vk::Pipeline pipeline, vk::ImageView source, u32 width, u32 height) {
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    const vk::DescriptorImageInfo image_info{{}, source, vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::WriteDescriptorSet write{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &image_info};
    // May come before the pipeline is bound, because the push refers to the layout, which every
    // pipeline here shares.
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, *single_texture_pipeline_layout,
                                0, write);
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
    const vk::Viewport viewport{0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {width, height}};
    cmdbuf.setViewportWithCount(viewport);
    cmdbuf.setScissorWithCount(scissor);
    cmdbuf.draw(3, 1, 0, 0);
    // Closed here so that later draws do not go on rendering into a view that is already queued
    // for deletion.
    scheduler.EndRendering();
    // The draw path's cached viewport and scissor no longer hold.
    scheduler.GetDynamicState().SetAllDirty();
}

void BlitHelper::ReinterpretColorAsMsDepth(u32 width, u32 height, u32 num_samples,
                                           vk::Format src_format, vk::Format dst_format,
                                           vk::Image src, vk::Image dst) {
    const vk::ImageView source = MakeView(src, src_format, vk::ImageAspectFlagBits::eColor,
                                          vk::ImageUsageFlagBits::eSampled);
    const vk::ImageView target = MakeView(dst, dst_format, vk::ImageAspectFlagBits::eDepth,
                                          vk::ImageUsageFlagBits::eDepthStencilAttachment);
    // Runs after this function has returned, so the device and both handles are captured by value.
    // It is queued before the draw is recorded; the draw has to fall in the same scheduler tick,
    // or the views could go too early.
    scheduler.DeferOperation([device = instance.GetDevice(), source, target] {
        device.destroyImageView(source);
        device.destroyImageView(target);
    });

    Vulkan::RenderState state{};
    state.depth_view = target;
    // The layout the destination is in: the runtime brings it there.
    state.depth_layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    state.has_depth = 1;
    // Earlier depth inside the rendered area is not kept, as the triangle is there to replace it.
    state.depth_clear = 1;
    // The state holds 16-bit sizes, so width and height must not exceed 65535.
    state.width = static_cast<u16>(width);
    state.height = static_cast<u16>(height);
    state.layers = 1;
    scheduler.BeginRendering(state);

    // The source is single-sampled, so the last field is constant and entries differ only by count
    // and format: 4 and 8 samples of one depth format make two pipelines.
    const MsPipelineKey key{num_samples, dst_format, false};
    vk::Pipeline pipeline{};
    for (const auto& [entry, handle] : color_to_ms_depth_pipelines) {
        if (entry == key) {
            pipeline = *handle;
            break;
        }
    }
    // Still null when no entry had an equal key; building also adds the entry, so the next call
    // finds it.
    if (!pipeline) {
        pipeline = CreateColorToMSDepthPipeline(key);
    }
    Draw(pipeline, source, width, height);
}

void BlitHelper::CopyBetweenMsImages(u32 width, u32 height, u32 dst_samples, vk::Format format,
                                     bool src_msaa, vk::Image src, vk::Image dst) {
    // Source and target views share one format, so texels are copied without a change of format.
    const vk::ImageView source =
        MakeView(src, format, vk::ImageAspectFlagBits::eColor, vk::ImageUsageFlagBits::eSampled);
    const vk::ImageView target = MakeView(dst, format, vk::ImageAspectFlagBits::eColor,
                                          vk::ImageUsageFlagBits::eColorAttachment);
    scheduler.DeferOperation([device = instance.GetDevice(), source, target] {
        device.destroyImageView(source);
        device.destroyImageView(target);
    });

    Vulkan::RenderState state{};
    state.color_attachments[0].image_view = target;
    state.color_attachments[0].image_layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    state.color_attachments[0].clear = 1;
    state.num_color_attachments = 1;
    state.width = static_cast<u16>(width);
    state.height = static_cast<u16>(height);
    state.layers = 1;
    scheduler.BeginRendering(state);

    // The source's kind is part of the key: single-sampled to 4 samples and multisampled to 4
    // samples use different fragment programs and so need two entries, even in one format.
    const MsPipelineKey key{dst_samples, format, src_msaa};
    vk::Pipeline pipeline{};
    for (const auto& [entry, handle] : ms_copy_pipelines) {
        if (entry == key) {
            pipeline = *handle;
            break;
        }
    }
    if (!pipeline) {
        pipeline = CreateMsCopyPipeline(key);
    }
    Draw(pipeline, source, width, height);
}

} // namespace VideoCore
