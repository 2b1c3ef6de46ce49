/*
 * Builds and records a full-screen triangle draw that stretches a sampled image over a target and
 * applies the output curve. Create must run first: it makes two or three pipelines over one shared
 * pipeline layout, so Render can choose among them late and still push the same descriptor and
 * constants. Render picks the pipeline and the matching target view from the settings and the
 * input's kind, then leaves the target in the general layout that the presenter expects.
 */
#include "video_core/present/pp_pass.h"

#include <array>

#include "common/assert.h"
#include "host_shaders/fs_tri_vert.h"
#include "host_shaders/pass_through_frag.h"
#include "host_shaders/post_process_frag.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/shader_util.h"

namespace Vulkan::HostPasses {

PostProcessingPass::~PostProcessingPass() = default;

void PostProcessingPass::Create(vk::Device device, vk::Format surface_format) {
    // One combined image and sampler at binding 0. With a push descriptor layout there is no pool
    // and no set to keep alive: Render writes the descriptor straight into the command buffer.
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eCombinedImageSampler, 1,
                                                 vk::ShaderStageFlagBits::eFragment};
    const vk::DescriptorSetLayoutCreateInfo layout_ci{
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding};
    desc_set_layout =
        Check<"create pp descriptor set layout">(device.createDescriptorSetLayoutUnique(layout_ci));

    const vk::ShaderModule vs_module = CompileSPV(HostShaders::FS_TRI_VERT, device);
    ASSERT(vs_module);
    SetObjectName(device, vs_module, std::string_view{"fs_tri.vert"});
    const vk::ShaderModule fs_module = CompileSPV(HostShaders::POST_PROCESS_FRAG, device);
    ASSERT(fs_module);
    SetObjectName(device, fs_module, std::string_view{"post_process.frag"});

    // The range covers the whole Settings struct from offset 0. Render pushes the same size for
    // the same stage, so the struct, this range and the shader's block have to change together.
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eFragment, 0, sizeof(Settings)};
    const vk::DescriptorSetLayout set_layout = *desc_set_layout;
    const vk::PipelineLayoutCreateInfo pipeline_layout_ci{{}, set_layout, push_range};
    pipeline_layout =
        Check<"create pp pipeline layout">(device.createPipelineLayoutUnique(pipeline_layout_ci));

    const std::array stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, vs_module, "main"},
        vk::PipelineShaderStageCreateInfo{
            {}, vk::ShaderStageFlagBits::eFragment, fs_module, "main"},
    };
    // No vertex buffers are described: the vertex shader has to make the three corners by itself,
    // and Render just draws three vertices.
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, vk::PrimitiveTopology::eTriangleList, VK_FALSE};
    // Placeholders: viewport and scissor are dynamic.
    const vk::Viewport viewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {1, 1}};
    const vk::PipelineViewportStateCreateInfo viewport_state{{}, viewport, scissor};
    // Back faces are culled and clockwise is the front, so the triangle from the vertex shader has
    // to wind clockwise on screen. With the other winding nothing would be drawn.
    const vk::PipelineRasterizationStateCreateInfo rasterization{{},
                                                                 VK_FALSE,
                                                                 VK_FALSE,
                                                                 vk::PolygonMode::eFill,
                                                                 vk::CullModeFlagBits::eBack,
                                                                 vk::FrontFace::eClockwise,
                                                                 VK_FALSE,
                                                                 0.0f,
                                                                 0.0f,
                                                                 0.0f,
                                                                 1.0f};
    const vk::PipelineMultisampleStateCreateInfo multisample{{}, vk::SampleCountFlagBits::e1};
    // Blending is off, so the blend factors are ignored and the shader's colour replaces the
    // target's. The write mask still has to name all four channels, or the missing ones would keep
    // undefined contents after the don't-care load.
    const vk::PipelineColorBlendAttachmentState blend_attachment{
        VK_FALSE,
        vk::BlendFactor::eZero,
        vk::BlendFactor::eZero,
        vk::BlendOp::eAdd,
        vk::BlendFactor::eZero,
        vk::BlendFactor::eZero,
        vk::BlendOp::eAdd,
        vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
            vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA};
    const vk::PipelineColorBlendStateCreateInfo color_blend{
        {}, VK_FALSE, vk::LogicOp::eCopy, blend_attachment, {1.0f, 1.0f, 1.0f, 1.0f}};
    const std::array dynamic_states{vk::DynamicState::eViewport, vk::DynamicState::eScissor};
    const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamic_states};
    // Rendering is dynamic, without a render pass object, so the attachment format is fixed here.
    // It has to equal the format of the view that Render attaches, which is why drawing into an
    // sRGB view needs a pipeline of its own.
    const vk::PipelineRenderingCreateInfo rendering{0, surface_format};

    const vk::GraphicsPipelineCreateInfo pipeline_ci{{},
                                                     stages,
                                                     &vertex_input,
                                                     &input_assembly,
                                                     nullptr,
                                                     &viewport_state,
                                                     &rasterization,
                                                     &multisample,
                                                     nullptr,
                                                     &color_blend,
                                                     &dynamic,
                                                     *pipeline_layout,
                                                     {},
                                                     0,
                                                     {},
                                                     0,
                                                     &rendering};
    pipeline =
        Check<"create post process pipeline">(device.createGraphicsPipelineUnique({}, pipeline_ci));

    // The unchanged colour without the curve's branches: a CPU device
    // compiles the lone fetch and store into its fast path.
    const vk::ShaderModule pass_module = CompileSPV(HostShaders::PASS_THROUGH_FRAG, device);
    ASSERT(pass_module);
    SetObjectName(device, pass_module, std::string_view{"pass_through.frag"});
    const std::array pass_stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, vs_module, "main"},
        vk::PipelineShaderStageCreateInfo{
            {}, vk::ShaderStageFlagBits::eFragment, pass_module, "main"},
    };
    // The copy still points at the local state structures above, so these have to outlive each
    // pipeline creation in this method. Just the stages are exchanged here.
    vk::GraphicsPipelineCreateInfo pass_ci = pipeline_ci;
    pass_ci.setStages(pass_stages);
    pass_pipeline =
        Check<"create pass-through pipeline">(device.createGraphicsPipelineUnique({}, pass_ci));
    // Only the unchanged colour is drawn into the twin: the device does the
    // encoding, and the lone fetch and store spare the curve's branches per
    // pixel, which cost a scaled picture more than the blit of it.
    if (const vk::Format twin = SrgbTwin(surface_format); twin != vk::Format::eUndefined) {
        // Replaces the chained rendering info alone, so this pipeline differs from the
        // pass-through one in its attachment format and nothing else. For a format without a twin,
        // srgb_pipeline stays null and Render tests for that.
        const vk::PipelineRenderingCreateInfo srgb_rendering{0, twin};
        vk::GraphicsPipelineCreateInfo srgb_ci = pass_ci;
        srgb_ci.pNext = &srgb_rendering;
        srgb_pipeline =
            Check<"create pass-through pipeline">(device.createGraphicsPipelineUnique({}, srgb_ci));
    }

    // Pipelines don't need their shader modules once they are created. The vertex module is shared
    // by all the pipelines above, so it can't go before the last of them is made.
    device.destroyShaderModule(vs_module);
    device.destroyShaderModule(fs_module);
    device.destroyShaderModule(pass_module);

    // Clamping both picture axes keeps the linear filter from mixing in the opposite edge at the
    // border. The third axis has no effect on a 2D view.
    const vk::SamplerCreateInfo sampler_ci{{},
                                           vk::Filter::eLinear,
                                           vk::Filter::eLinear,
                                           vk::SamplerMipmapMode::eNearest,
                                           vk::SamplerAddressMode::eClampToEdge,
                                           vk::SamplerAddressMode::eClampToEdge,
                                           vk::SamplerAddressMode::eRepeat,
                                           0.0f,
                                           VK_FALSE,
                                           1.0f,
                                           VK_FALSE,
                                           vk::CompareOp::eNever,
                                           0.0f,
                                           0.0f,
                                           vk::BorderColor::eFloatTransparentBlack,
                                           VK_FALSE};
    sampler = Check<"create pp sampler">(device.createSamplerUnique(sampler_ci));
    vk::SamplerCreateInfo nearest_ci = sampler_ci;
    nearest_ci.magFilter = vk::Filter::eNearest;
    nearest_ci.minFilter = vk::Filter::eNearest;
    nearest_sampler = Check<"create pp sampler">(device.createSamplerUnique(nearest_ci));
}

// Maps the two 8-bit UNORM formats to the formats with the same bytes and sRGB encoding. Others,
// the 10-bit ones included, give undefined: then Create makes no sRGB pipeline and the presenter
// gives its frames no sRGB view.
vk::Format PostProcessingPass::SrgbTwin(vk::Format format) {
    switch (format) {
    case vk::Format::eB8G8R8A8Unorm:
        return vk::Format::eB8G8R8A8Srgb;
    case vk::Format::eR8G8B8A8Unorm:
        return vk::Format::eR8G8B8A8Srgb;
    default:
        return vk::Format::eUndefined;
    }
}

// The reverse of SrgbTwin. The presenter uses it to read a picture's stored bytes without the
// sampler's sRGB decode.
vk::Format PostProcessingPass::UnormTwin(vk::Format format) {
    switch (format) {
    case vk::Format::eB8G8R8A8Srgb:
        return vk::Format::eB8G8R8A8Unorm;
    case vk::Format::eR8G8B8A8Srgb:
        return vk::Format::eR8G8B8A8Unorm;
    default:
        return vk::Format::eUndefined;
    }
}

// Records the whole draw into cmd without submitting it. The settings come by value, so the
// changes made below stay in this call.
bool PostProcessingPass::Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D input_size,
                                const Target& target, Settings settings, bool input_srgb) {
    if (markers) {
        cmd.beginDebugUtilsLabelEXT(vk::DebugUtilsLabelEXT{"Host/Post processing", {}});
    }

    // The encoding with gamma 1 undoes the sRGB decoding: the sampled colour
    // goes out as it came, through the shader's unchanged branch, into the
    // sRGB view when the sampler decoded it.
    const bool identity = IsIdentity(settings);
    vk::ImageView view = target.image_view;
    vk::Pipeline bound = *pipeline;
    bool passed = false;
    // The sampled values are still sRGB encoded here. Decoding and then encoding them would give
    // the same values, so they are written directly through the plain view.
    if (identity && settings.srgb_input != 0) {
        bound = *pass_pipeline;
        passed = true;
    } else if (identity && input_srgb && srgb_pipeline && target.srgb_view) {
        // The sampler has already decoded the colour to linear, so the sRGB view has to encode it
        // again on the write. A stored 188 is read as about 0.5 linear and is stored as 188 once
        // more. View and pipeline have to change together because their formats must agree.
        view = target.srgb_view;
        bound = *srgb_pipeline;
        passed = true;
    }
    if (passed) {
        // Makes the pushed block say the same as the chosen pipeline: colour unchanged, no decode.
        settings.hdr = 1;
        settings.srgb_input = 0;
    }

    // The full-screen triangle covers the area: nothing to load.
    const vk::RenderingAttachmentInfo attachment{view,
                                                 vk::ImageLayout::eColorAttachmentOptimal,
                                                 {},
                                                 {},
                                                 {},
                                                 vk::AttachmentLoadOp::eDontCare,
                                                 vk::AttachmentStoreOp::eStore,
                                                 vk::ClearColorValue{0.0f, 0.0f, 0.0f, 0.0f}};
    const vk::Rect2D area{{0, 0}, {target.width, target.height}};
    const vk::RenderingInfo rendering_info{{}, area, 1, 0, attachment};

    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, bound);
    // Viewport and scissor are dynamic in every pipeline made by Create, so both have to be set
    // before the draw. They cover the full target, which the don't-care load relies on.
    cmd.setViewport(0, vk::Viewport{0.0f, 0.0f, static_cast<float>(target.width),
                                    static_cast<float>(target.height), 0.0f, 1.0f});
    cmd.setScissor(0, area);
    // Filtering at texel centres gives back the texel: reading it alone is
    // the same colour for a fraction of the sampling work.
    const bool same_size = input_size.width == target.width && input_size.height == target.height;
    // A 1920x1080 input for a 1920x1080 target takes the nearest sampler, while 1280x720 for the
    // same target takes the linear one.
    const vk::DescriptorImageInfo image_info{same_size ? *nearest_sampler : *sampler, input,
                                             vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::WriteDescriptorSet write{
        {}, 0, 0, vk::DescriptorType::eCombinedImageSampler, image_info};
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, *pipeline_layout, 0, write);
    cmd.pushConstants(*pipeline_layout, vk::ShaderStageFlagBits::eFragment, 0, sizeof(Settings),
                      &settings);

    cmd.beginRendering(rendering_info);
    cmd.draw(3, 1, 0, 0);
    cmd.endRendering();

    // Makes the colour write visible to later fragment shader reads and moves the image to the
    // general layout. Presenter::Present names that layout as the old one in its own barrier, so
    // the two have to match. Reads by other stages, such as a copy for a dump, need a further
    // barrier.
    const vk::ImageMemoryBarrier2 barrier =
        ColorBarrier(target.image, vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                     vk::AccessFlagBits2::eColorAttachmentWrite,
                     vk::PipelineStageFlagBits2::eFragmentShader, vk::AccessFlagBits2::eShaderRead,
                     vk::ImageLayout::eColorAttachmentOptimal, vk::ImageLayout::eGeneral);
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});

    if (markers) {
        cmd.endDebugUtilsLabelEXT();
    }
    return passed;
}

} // namespace Vulkan::HostPasses
