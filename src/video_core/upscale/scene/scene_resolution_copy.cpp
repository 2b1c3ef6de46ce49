/*
 * Moves contents between a guest image and its proxy in either direction, scaling to the
 * destination's size. Copy ends the open pass, brings both images into the layouts it needs and
 * then records blits or hands over to Resample, which gets its pipeline from ResamplePipeline.
 * Whether depth_stencil_module exists, settled in CreateResampleResources, picks stencil export or
 * one draw per bit; Resample and ResamplePipeline must test it alike, or draws and pipeline state
 * disagree. Commands go through scheduler.Record, while the entry's flags change at once, at
 * recording time.
 */
#include <array>
#include <cstdio>

#include "common/assert.h"
#include "host_shaders/depth_resample_frag.h"
#include "host_shaders/depth_stencil_bits_frag.h"
#include "host_shaders/depth_stencil_resample_frag.h"
#include "host_shaders/fs_tri_vert.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/vulkan/shader_util.h"
#include "video_core/texture_cache/image.h"

// Fill and resolve: blits per aspect, or for depth that cannot be blitted
// (or with ZARN_SCENE_STENCIL_BITS) a full-screen pass that writes depth,
// and stencil by export or one bit per draw. Recorded inline; nothing waits.

namespace Vulkan {

namespace {

using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;
using Aspect = vk::ImageAspectFlagBits;

// Depth and stencil may be accessed in either the early or the late tests, so a barrier has to
// name both stages.
constexpr vk::PipelineStageFlags2 FragmentTests =
    Stage::eEarlyFragmentTests | Stage::eLateFragmentTests;
constexpr vk::AccessFlags2 DepthAccess =
    Access::eDepthStencilAttachmentRead | Access::eDepthStencilAttachmentWrite;

// View of mip 0, layer 0 only. The usage is narrowed to the one the caller needs; without the
// chained struct the view would inherit every usage of the image. The caller owns the view and has
// to keep it alive until the GPU has finished with it.
vk::ImageView MakeView(vk::Device device, vk::Image image, vk::Format format,
                       vk::ImageAspectFlags aspect, vk::ImageUsageFlags usage) {
    const vk::StructureChain<vk::ImageViewCreateInfo, vk::ImageViewUsageCreateInfo> chain{
        vk::ImageViewCreateInfo{{},
                                image,
                                vk::ImageViewType::e2D,
                                format,
                                {},
                                vk::ImageSubresourceRange{aspect, 0, 1, 0, 1}},
        vk::ImageViewUsageCreateInfo{usage}};
    auto [result, view] = device.createImageView(chain.get<vk::ImageViewCreateInfo>());
    ASSERT_MSG(result == vk::Result::eSuccess, "vk::Result={}", ResultName(result));
    return view;
}

} // namespace

// Builds what the resample pipelines share; the pipelines themselves are made on demand in
// ResamplePipeline. The stencil_bits member must hold its final value before this runs, because it
// decides which stencil module is compiled.
void SceneTargets::CreateResampleResources() {
    const vk::Device device = instance.GetDevice();
    vertex_module = CompileSPV(HostShaders::FS_TRI_VERT, device);
    depth_module = CompileSPV(HostShaders::DEPTH_RESAMPLE_FRAG, device);
    // Exactly one of the two stencil modules is created. The other handle stays null, and a null
    // depth_stencil_module is what the rest of the code reads as bit mode.
    if (instance.SupportsShaderStencilExport() && !stencil_bits) {
        depth_stencil_module = CompileSPV(HostShaders::DEPTH_STENCIL_RESAMPLE_FRAG, device);
    } else {
        stencil_bits_module = CompileSPV(HostShaders::DEPTH_STENCIL_BITS_FRAG, device);
    }
    // Binding 0 is the source's depth, binding 1 its stencil. As a push descriptor layout it needs
    // no pool, and no set has to be kept alive per copy.
    const std::array<vk::DescriptorSetLayoutBinding, 2> bindings{{
        {0, vk::DescriptorType::eSampledImage, 1, vk::ShaderStageFlagBits::eFragment},
        {1, vk::DescriptorType::eSampledImage, 1, vk::ShaderStageFlagBits::eFragment},
    }};
    auto [set_result, set] = device.createDescriptorSetLayout(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings});
    ASSERT_MSG(set_result == vk::Result::eSuccess, "vk::Result={}", ResultName(set_result));
    set_layout = set;
    // Four bytes hold the stencil bit of the current draw. Only bit mode pushes them, but one
    // layout serves all pipeline variants.
    const vk::PushConstantRange push{vk::ShaderStageFlagBits::eFragment, 0, 4};
    auto [layout_result, layout] =
        device.createPipelineLayout(vk::PipelineLayoutCreateInfo{{}, set_layout, push});
    ASSERT_MSG(layout_result == vk::Result::eSuccess, "vk::Result={}", ResultName(layout_result));
    pipeline_layout = layout;
}

// The GPU must be past every resample pass by now. One of the stencil modules is null here, which
// Vulkan's destroy calls ignore. The pipelines are not released here: their unique handles in the
// pipelines vector do that.
void SceneTargets::DestroyResampleResources() {
    const vk::Device device = instance.GetDevice();
    device.destroyPipelineLayout(pipeline_layout);
    device.destroyDescriptorSetLayout(set_layout);
    for (const vk::ShaderModule module :
         {vertex_module, depth_module, depth_stencil_module, stencil_bits_module}) {
        device.destroyShaderModule(module);
    }
}

// Records one copy between the entry's proxy and its guest level. A fill overwrites the whole
// proxy, so filling a dirty entry would lose what was drawn into it; a resolve overwrites the
// whole guest level.
void SceneTargets::Copy(Entry& entry, VideoCore::Image& image, bool resolve) {
    // Before anything of the copy is recorded, ending a pass included.
    if (debug) {
        std::printf("Scene %s: %s %ux%u level %u\n", resolve ? "resolve" : "fill",
                    vk::to_string(image.info.pixel_format).c_str(), image.info.size.width,
                    image.info.size.height, entry.level);
        std::fflush(stdout);
    }
    // Raised before the first scheduler or runtime call and lowered after the last command is
    // recorded. An early return added in between would have to lower it too.
    busy = true;
    // Blits are not allowed inside a rendering scope, and Resample begins its own, so an open one
    // has to end first.
    scheduler.EndRendering();
    const Runtime::TransferMark mark{runtime, resolve ? "scene proxy resolve" : "scene proxy fill",
                                     image};
    const vk::Image guest = image.GetImage();
    const vk::Image proxy = entry.proxy.Handle();
    const vk::Image source = resolve ? proxy : guest;
    const vk::Image destination = resolve ? guest : proxy;
    const vk::Extent3D proxy_extent = entry.proxy.CreateInfo().extent;
    // The guest becomes the attachment on a resolve and the sampled source on a fill; the proxy
    // takes the opposite role in the Transition below.
    if (ShaderResampled(image)) {
        if (resolve) {
            runtime.Transit(&image, Layout::eDepthStencilAttachmentOptimal, FragmentTests,
                            DepthAccess);
        } else {
            runtime.Transit(&image, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader,
                            Access::eShaderSampledRead);
        }
        // Puts the guest's pending barrier into the command stream before the pass that depends on
        // it.
        runtime.FlushBarriers();
        if (resolve) {
            Transition(entry, image.aspect_mask, Layout::eShaderReadOnlyOptimal,
                       Stage::eFragmentShader, Access::eShaderSampledRead);
        } else {
            Transition(entry, image.aspect_mask, Layout::eDepthStencilAttachmentOptimal,
                       FragmentTests, DepthAccess);
        }
        // The pass covers the destination: the guest's full size on a resolve, the proxy's on a
        // fill. With a 1280x720 proxy of a 1920x1080 image, that is 1920x1080 and 1280x720
        // respectively.
        const vk::Extent2D extent =
            resolve ? vk::Extent2D{image.info.size.width, image.info.size.height}
                    : vk::Extent2D{proxy_extent.width, proxy_extent.height};
        Resample(source, destination, image, extent);
    } else {
        // Limits the guest's transition to this one mip and layer, since the other levels are not
        // part of the copy.
        const VideoCore::SubresourceRange range{{static_cast<u16>(entry.level), 0}, {1, 1}};
        runtime.Transit(&image, resolve ? Layout::eTransferDstOptimal : Layout::eTransferSrcOptimal,
                        Stage::eTransfer, resolve ? Access::eTransferWrite : Access::eTransferRead,
                        &range);
        runtime.FlushBarriers();
        Transition(entry, image.aspect_mask,
                   resolve ? Layout::eTransferSrcOptimal : Layout::eTransferDstOptimal,
                   Stage::eTransfer, resolve ? Access::eTransferRead : Access::eTransferWrite);
        // Mip extents halve per level and stop at 1. A width of 1920 gives 960 at level 1, while
        // at level 11 the shift yields 0 and the maximum makes it 1; a zero-sized box would copy
        // nothing.
        const s32 guest_width =
            static_cast<s32>(std::max(image.info.size.width >> entry.level, 1u));
        const s32 guest_height =
            static_cast<s32>(std::max(image.info.size.height >> entry.level, 1u));
        const std::array<vk::Offset3D, 2> guest_box{vk::Offset3D{0, 0, 0},
                                                    vk::Offset3D{guest_width, guest_height, 1}};
        const std::array<vk::Offset3D, 2> proxy_box{
            vk::Offset3D{0, 0, 0}, vk::Offset3D{static_cast<s32>(proxy_extent.width),
                                                static_cast<s32>(proxy_extent.height), 1}};
        // One blit for each aspect the image has: a colour image records one, a combined
        // depth-stencil image two.
        for (const Aspect aspect : {Aspect::eColor, Aspect::eDepth, Aspect::eStencil}) {
            if (!(image.aspect_mask & aspect)) continue;
            const vk::ImageSubresourceLayers guest_side{aspect, entry.level, 0, 1};
            // A proxy stands for a single guest level, so its own side is mip 0 whatever
            // entry.level is.
            const vk::ImageSubresourceLayers proxy_side{aspect, 0, 0, 1};
            const vk::ImageBlit blit =
                resolve ? vk::ImageBlit{proxy_side, proxy_box, guest_side, guest_box}
                        : vk::ImageBlit{guest_side, guest_box, proxy_side, proxy_box};
            // The lambda captures handles and the region by value because it may execute after
            // Copy has returned. Nearest is the only filter Vulkan permits for depth and stencil
            // blits; for colour it keeps source texels unblended.
            scheduler.Record([source, destination, blit](vk::CommandBuffer cmdbuf) {
                cmdbuf.blitImage(source, Layout::eTransferSrcOptimal, destination,
                                 Layout::eTransferDstOptimal, blit, vk::Filter::eNearest);
            });
        }
    }
    // A resolve needs no change to current: a dirty entry is already current, and writing its
    // contents back leaves both sides describing the same picture.
    if (!resolve) {
        entry.current = true;
    }
    // Cleared in both directions, since after either copy the proxy holds nothing that the guest
    // lacks.
    entry.dirty = false;
    busy = false;
}

// Writes back the entries with unresolved rendering and leaves the others alone. It only records;
// a caller that needs the results finished must wait for the GPU itself.
void SceneTargets::ResolveAll() {
    for (auto& [key, entry] : entries) {
        if (!entry->dirty) continue;
        // The serial keeps a reused slot from receiving the old image's picture. When the image is
        // gone there is nowhere to resolve to, so the entry is skipped and stays dirty.
        if (VideoCore::Image* image = lookup(entry->slot, entry->serial)) {
            Copy(*entry, *image, true);
        }
    }
}

// Draws a full-screen triangle that samples the source and writes the destination's depth and, if
// present, stencil. Both images must already be in their layouts, and no rendering scope may be
// open, because the recorded commands begin and end their own.
void SceneTargets::Resample(vk::Image source, vk::Image destination, const VideoCore::Image& image,
                            vk::Extent2D extent) {
    const vk::Device device = instance.GetDevice();
    const vk::Format format = image.backing->CreateInfo().format;
    const bool has_stencil = (image.aspect_mask & Aspect::eStencil) == Aspect::eStencil;
    const bool bits_mode = has_stencil && !depth_stencil_module;
    // A sampled view of a depth-stencil format may select only one aspect, so depth and stencil
    // are read through two views. The attachment view below takes both aspects together.
    const vk::ImageView depth_view =
        MakeView(device, source, format, Aspect::eDepth, vk::ImageUsageFlagBits::eSampled);
    const vk::ImageView stencil_view =
        has_stencil
            ? MakeView(device, source, format, Aspect::eStencil, vk::ImageUsageFlagBits::eSampled)
            : vk::ImageView{};
    const vk::ImageView target = MakeView(device, destination, format, image.aspect_mask,
                                          vk::ImageUsageFlagBits::eDepthStencilAttachment);
    // The views are used by commands not yet executed, so destroying them here directly would pull
    // them from under the GPU. A null stencil_view is ignored by the destroy call.
    scheduler.DeferOperation([device, depth_view, stencil_view, target] {
        device.destroyImageView(depth_view);
        device.destroyImageView(stencil_view);
        device.destroyImageView(target);
    });
    const vk::Pipeline pipeline = ResamplePipeline(format, has_stencil);
    const vk::PipelineLayout layout = pipeline_layout;
    scheduler.Record([=](vk::CommandBuffer cmdbuf) {
        // The old depth need not be loaded: the triangle covers the whole extent and its depth
        // test always passes.
        const vk::RenderingAttachmentInfo depth{target,
                                                Layout::eDepthStencilAttachmentOptimal,
                                                {},
                                                {},
                                                {},
                                                vk::AttachmentLoadOp::eDontCare,
                                                vk::AttachmentStoreOp::eStore};
        vk::RenderingAttachmentInfo stencil = depth;
        // In bit mode the draws can only set bits, never clear them, so stencil has to start at 0
        // or bits of the previous contents would survive.
        if (bits_mode) {
            stencil.loadOp = vk::AttachmentLoadOp::eClear;
            stencil.clearValue.depthStencil = vk::ClearDepthStencilValue{0.0f, 0};
        }
        const vk::RenderingInfo rendering{{},     vk::Rect2D{{0, 0}, extent},      1, 0, {},
                                          &depth, has_stencil ? &stencil : nullptr};
        cmdbuf.beginRendering(rendering);
        const std::array<vk::DescriptorImageInfo, 2> images{{
            {{}, depth_view, Layout::eShaderReadOnlyOptimal},
            {{}, stencil_view, Layout::eShaderReadOnlyOptimal},
        }};
        const std::array<vk::WriteDescriptorSet, 2> writes{{
            {{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &images[0]},
            {{}, 1, 0, 1, vk::DescriptorType::eSampledImage, &images[1]},
        }};
        // Without stencil only the first write is pushed, as stencil_view is null then and the
        // depth-only shader is the one bound.
        cmdbuf.pushDescriptorSetKHR(
            vk::PipelineBindPoint::eGraphics, layout, 0,
            vk::ArrayProxy<const vk::WriteDescriptorSet>(has_stencil ? 2u : 1u, writes.data()));
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
        const vk::Viewport viewport{
            0.0f, 0.0f, static_cast<f32>(extent.width), static_cast<f32>(extent.height),
            0.0f, 1.0f};
        cmdbuf.setViewportWithCount(viewport);
        cmdbuf.setScissorWithCount(vk::Rect2D{{0, 0}, extent});
        if (!bits_mode) {
            cmdbuf.draw(3, 1, 0, 0);
        } else {
            // The replace operation stores the reference under the write mask, so each draw can
            // touch only its own bit. The first draw has mask 0 and leaves stencil unchanged while
            // still writing depth. A stencil value of 0x05 is thus put together by the draws for 1
            // and 4 on top of the cleared 0.
            for (const u32 bit : {0u, 1u, 2u, 4u, 8u, 16u, 32u, 64u, 128u}) {
                cmdbuf.pushConstants(layout, vk::ShaderStageFlagBits::eFragment, 0, 4, &bit);
                cmdbuf.setStencilWriteMask(vk::StencilFaceFlagBits::eFrontAndBack, bit);
                cmdbuf.setStencilReference(vk::StencilFaceFlagBits::eFrontAndBack, bit);
                cmdbuf.draw(3, 1, 0, 0);
            }
        }
        cmdbuf.endRendering();
    });
    // The guest's next draw sets its viewports, scissors and stencil again.
    scheduler.GetDynamicState().SetAllDirty();
}

// Finds or creates the pipeline for a format and stencil combination. The search is linear over
// the pairs used so far, and the first use of a pair compiles its pipeline while commands are
// being recorded.
vk::Pipeline SceneTargets::ResamplePipeline(vk::Format format, bool has_stencil) {
    for (const auto& [key, pipeline] : pipelines) {
        if (key.first == format && key.second == has_stencil) {
            return *pipeline;
        }
    }
    const bool bits_mode = has_stencil && !depth_stencil_module;
    const vk::ShaderModule fragment =
        !has_stencil ? depth_module : (bits_mode ? stencil_bits_module : depth_stencil_module);
    const std::array<vk::PipelineShaderStageCreateInfo, 2> stages{{
        {{}, vk::ShaderStageFlagBits::eVertex, vertex_module, "main"},
        {{}, vk::ShaderStageFlagBits::eFragment, fragment, "main"},
    }};
    // No vertex buffers are bound; the vertex shader has to produce the three corners by itself.
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, vk::PrimitiveTopology::eTriangleList, false};
    // Left empty because both counts are dynamic: with the WithCount states Vulkan requires the
    // static counts to be 0.
    const vk::PipelineViewportStateCreateInfo viewport{};
    vk::PipelineRasterizationStateCreateInfo rasterization{};
    rasterization.polygonMode = vk::PolygonMode::eFill;
    rasterization.cullMode = vk::CullModeFlagBits::eNone;
    rasterization.frontFace = vk::FrontFace::eCounterClockwise;
    rasterization.lineWidth = 1.0f;
    const vk::PipelineMultisampleStateCreateInfo multisample{{}, vk::SampleCountFlagBits::e1};
    // All three outcomes replace, so a fragment that reaches the test writes its reference value.
    // In export mode the shader supplies that reference and the static mask 0xFF lets all eight
    // bits through; in bit mode mask and reference are set per draw.
    const vk::StencilOpState stencil_op{vk::StencilOp::eReplace,
                                        vk::StencilOp::eReplace,
                                        vk::StencilOp::eReplace,
                                        vk::CompareOp::eAlways,
                                        0xFF,
                                        0xFF,
                                        0};
    // Depth testing stays enabled although the comparison always passes, because Vulkan performs
    // no depth writes with the test off.
    const vk::PipelineDepthStencilStateCreateInfo depth_stencil{
        {}, true, true, vk::CompareOp::eAlways, false, has_stencil, stencil_op, stencil_op};
    const vk::PipelineColorBlendStateCreateInfo color_blend{};
    std::array<vk::DynamicState, 4> dynamic_states{
        vk::DynamicState::eViewportWithCount, vk::DynamicState::eScissorWithCount,
        vk::DynamicState::eStencilWriteMask, vk::DynamicState::eStencilReference};
    // Takes the first two or all four entries of the array, so the two stencil states must stay
    // last.
    const vk::PipelineDynamicStateCreateInfo dynamic{
        {}, bits_mode ? 4u : 2u, dynamic_states.data()};
    // The stencil format has to match the pass: undefined here goes with the null stencil
    // attachment that Resample passes for depth-only images.
    const vk::PipelineRenderingCreateInfo rendering{
        0, {}, format, has_stencil ? format : vk::Format::eUndefined};
    const vk::GraphicsPipelineCreateInfo create{{},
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
                                                pipeline_layout,
                                                {},
                                                0,
                                                {},
                                                0,
                                                &rendering};
    auto [result, pipeline] = instance.GetDevice().createGraphicsPipelineUnique({}, create);
    ASSERT_MSG(result == vk::Result::eSuccess, "vk::Result={}", ResultName(result));
    // The raw handle is taken before ownership moves into the vector. It remains valid when the
    // vector grows, since only the owning wrappers are moved.
    const vk::Pipeline handle = *pipeline;
    pipelines.emplace_back(std::pair{format, has_stencil}, std::move(pipeline));
    return handle;
}

} // namespace Vulkan
