/*
 * Composes the user interface at output size over a scene rendered at a lower one. OnColorTarget
 * remembers which target holds the scene; the first draw that OnDraw takes for the interface then
 * triggers RunScaled, which reconstructs the scene into ui_color_image, or RunUiOnly, which merely
 * stretches it there. Both set ui_active, ui_color and ui_depth, and from then on RedirectColor
 * and RedirectDepth send the game's draws to the private images, until RedirectSampled hands the
 * result to the display pass. EnsureUiResources may submit and wait, so it has to run before
 * RunCommands takes the command buffer.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "common/assert.h"
#include "gpu/zarn/zarn_threads.h"
#include "settings/zarn_settings.h"
#include "video_core/vulkan/liverpool_to_vk.h"
#include "video_core/upscale/camera_motion.h"
#include "video_core/diagnostics/display_registry.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/texture_cache/guest_texture_cache.h"

namespace Vulkan {

namespace {

using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;

// Vertex shader hashes that OnDraw accepts as the start of the interface, in addition to
// ui_trigger_hash.
constexpr std::array<u64, 5> UiVertexShaders{0x09957251, 0x24042a9b, 0x34e8a281, 0x81d336ce,
                                             0xa400228b};
// A fixed key for RunUiOnly's timestamp label; RunScaled derives its keys from the label text with
// LabelKey.
constexpr u64 UiOnlyKey = 0xf5a10000;

bool Masked(u32 bit) {
    return ZarnRuntime::OptimizationDisabled(bit);
}

// Covers mip 0 and layer 0 alone, which is the whole of the single-level, single-layer images made
// here.
vk::ImageSubresourceRange Whole(vk::ImageAspectFlags aspect) {
    return {aspect, 0, 1, 0, 1};
}

// Takes the aspect explicitly because depth images pass through here too, and puts the layouts
// last, after the stages and accesses. No queue ownership moves.
vk::ImageMemoryBarrier2 ImageBarrier(vk::Image image, vk::ImageAspectFlags aspect,
                                     vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access,
                                     vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access,
                                     Layout old_layout, Layout new_layout) {
    return {src_stage,
            src_access,
            dst_stage,
            dst_access,
            old_layout,
            new_layout,
            VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED,
            image,
            Whole(aspect)};
}

void Barriers(vk::CommandBuffer cmd, std::span<const vk::ImageMemoryBarrier2> barriers) {
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barriers});
}

// Maps the full source onto the full target, so different sizes mean scaling: 1280x720 to
// 1920x1080 stretches by 1.5 both ways. The aspect applies to both sides.
vk::ImageBlit WholeBlit(vk::ImageAspectFlags aspect, u32 src_width, u32 src_height, u32 dst_width,
                        u32 dst_height) {
    const vk::ImageSubresourceLayers layers{aspect, 0, 0, 1};
    return {layers,
            {vk::Offset3D{0, 0, 0},
             vk::Offset3D{static_cast<s32>(src_width), static_cast<s32>(src_height), 1}},
            layers,
            {vk::Offset3D{0, 0, 0},
             vk::Offset3D{static_cast<s32>(dst_width), static_cast<s32>(dst_height), 1}}};
}

// A barrier or clear on a combined format has to name the stencil as well as the depth. D32S8 is
// the one format treated as combined; others count as depth alone.
vk::ImageAspectFlags DepthViewAspect(vk::Format format) {
    return format == vk::Format::eD32SfloatS8Uint
               ? vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil
               : vk::ImageAspectFlags{vk::ImageAspectFlagBits::eDepth};
}

VideoCore::ImageViewInfo ViewOf(vk::Format format) {
    VideoCore::ImageViewInfo info;
    info.format = format;
    return info;
}

} // namespace

// Notes the latest colour target that could hold the finished scene: RGBA8 UNORM and the same size
// as the G-buffer depth. A later match replaces an earlier one, and the choice is frozen once the
// interface is active. An SRGB target is not accepted, so OnDraw can send such a target to
// RunUiOnly but not to RunScaled.
void TemporalUpscaler::OnColorTarget(u32 color) {
    // A stand-in of the draw path's tests has no camera.
    if (ui_active || camera_motion == nullptr || camera_motion->gbuffer_depth == NoImage) return;
    const VideoCore::Image& image = texture_cache->GetImage(color);
    const VideoCore::Image& depth = texture_cache->GetImage(camera_motion->gbuffer_depth);
    if (image.info.pixel_format == vk::Format::eR8G8B8A8Unorm &&
        image.info.size.width == depth.info.size.width &&
        image.info.size.height == depth.info.size.height) {
        ui_candidate = color;
    }
}

void TemporalUpscaler::OnSceneColor(u32 color) {
    scene_color = color;
}

// Looks at each draw's shader and targets to find the first interface draw of a scaled frame.
// Until then a draw has to pass the shader, format and size tests below; afterwards only a change
// of depth buffer matters.
void TemporalUpscaler::OnDraw(u64 vs_hash, u32 color, u32 depth, bool full_viewport) {
    if (!Scaled()) {
        // At native output the user interface draws over the scene in place;
        // its first draw ends the frame's chance to reconstruct.
        if (vs_hash == ui_trigger_hash) upscale_done = true;
        return;
    }
    if (color == NoImage) return;
    if (ui_active) {
        // The game has switched depth buffers while still drawing the interface. The private depth
        // is refilled from the new one, so that depth tests and RedirectDepth follow it.
        if (color == ui_color && depth != NoImage && depth != ui_depth) {
            // Size and colour format are passed back unchanged, so the composed colour survives
            // and at most the depth image is remade.
            EnsureUiResources(ui_width, ui_height, ui_color_format,
                              texture_cache->GetImage(depth).info.pixel_format);
            PrepareUiDepth(depth);
            ui_depth = depth;
        }
        return;
    }
    const VideoCore::Image& image = texture_cache->GetImage(color);
    // With fixed_render a draw over the full viewport counts as well, whatever its shader.
    const bool ui_shader = vs_hash == ui_trigger_hash ||
                           std::find(UiVertexShaders.begin(), UiVertexShaders.end(), vs_hash) !=
                               UiVertexShaders.end() ||
                           (full_viewport && fixed_render);
    const vk::Format format = image.info.pixel_format;
    const bool ui_format =
        format == vk::Format::eR8G8B8A8Srgb || format == vk::Format::eR8G8B8A8Unorm;
    const u32 width = image.info.size.width;
    const u32 height = image.info.size.height;
    // With fixed_render the target may exceed the render size by up to 7 pixels each way: for
    // 1280x720, a target of 1287x727 passes and 1288x720 does not. Otherwise exactly 1920x1080 is
    // expected.
    const bool ui_size = fixed_render ? width >= render_width && width < render_width + 8 &&
                                            height >= render_height && height < render_height + 8
                                      : width == 1920 && height == 1080;
    if (!ui_shader || !ui_format || !ui_size ||
        FrameCapture::IsDisplayBuffer(image.info.guest_address)) {
        return;
    }
    // The camera must be this frame's: without a block since the frame
    // start, valid still describes the frame before.
    if (Active() && camera_motion->valid && camera_motion->prev_valid &&
        camera_motion->seen_this_frame && camera_motion->gbuffer_depth != NoImage &&
        color == ui_candidate) {
        RunScaled();
        // RunScaled leaves ui_active false when the sizes do not fit, resources cannot be made or
        // the reconstruction fails. The frame then still gets its native interface, over a plainly
        // stretched scene.
        if (!ui_active) RunUiOnly(color, depth);
    } else {
        RunUiOnly(color, depth);
    }
}

// While the interface is active, draws to ui_color get a view of the native image in the format
// they ask for. Another target, or a format for which Mirror gives no view, falls through to
// RedirectDisplay. The component mapping is the identity, as Vulkan requires for attachments.
bool TemporalUpscaler::RedirectColor(u32 color, const VideoCore::ImageViewInfo& info, Target& out) {
    if (ui_active && color == ui_color) {
        const vk::ImageView view =
            Mirror(ui_color_image.Handle(), mirror_views, info.format, vk::ComponentMapping{});
        if (view) {
            out = {view, Layout::eGeneral, {ui_width, ui_height}, true};
            return true;
        }
    }
    return RedirectDisplay(color, info, out);
}

// Answers for the one depth buffer the private copy was last prepared from; OnDraw moves ui_depth
// along when the game changes buffers. The extent equals that of the redirected colour, so the two
// attachments fit together.
bool TemporalUpscaler::RedirectDepth(u32 depth, Target& out) {
    if (!ui_active || depth != ui_depth || !ui_depth_view) return false;
    out = {*ui_depth_view, Layout::eGeneral, {ui_width, ui_height}, true};
    return true;
}

// Gives the display pass the composed image in place of the guest image it samples. Unlike the
// attachment view, this one carries the guest's component mapping. False leaves the caller with
// its own view and layout untouched.
bool TemporalUpscaler::RedirectSampled(u32 image, const VideoCore::ImageViewInfo& info,
                                       vk::ImageView& view, vk::ImageLayout& layout) {
    // Only the display pass after the frame start reads the composed image.
    if (image != ui_color || !display_armed || !ui_color_image.Handle()) return false;
    const vk::ImageView mirror = Mirror(ui_color_image.Handle(), mirror_views, info.format,
                                        LiverpoolToVK::ComponentMapping(info.mapping));
    if (!mirror) return false;
    // The first sampling ends the interface's rendering and makes its colour writes visible to
    // shaders. Later samplings reuse that barrier.
    if (!ui_sampled) {
        ui_sampled = true;
        scheduler->EndRendering();
        const vk::ImageMemoryBarrier2 barrier = ImageBarrier(
            ui_color_image.Handle(), vk::ImageAspectFlagBits::eColor, Stage::eColorAttachmentOutput,
            Access::eColorAttachmentWrite, Stage::eAllCommands, Access::eShaderRead,
            Layout::eGeneral, Layout::eGeneral);
        // The barrier is captured by value, so the recorded closure does not depend on this stack
        // frame.
        scheduler->Record([barrier](vk::CommandBuffer cmd) { Barriers(cmd, {&barrier, 1}); });
    }
    view = mirror;
    layout = Layout::eGeneral;
    return true;
}

// Hands out the raw command buffer for direct recording. While run_commands_held is set, nothing
// may submit that buffer, which EnsureUiResources asserts; RunScaled calls EndRunCommands on each
// way out after this point.
vk::CommandBuffer TemporalUpscaler::RunCommands() {
    scheduler->EndRendering();
    run_commands_held = true;
    return scheduler->CommandBuffer();
}

// Reconstructs the scene from ui_candidate and the G-buffer depth into ui_color_image. Preparation
// that can wait, submit or record through the scheduler comes first; the command buffer is taken
// after that. ui_active is set at the very end, so an early return tells OnDraw to fall back to
// RunUiOnly.
void TemporalUpscaler::RunScaled() {
    // Method 4 is TAA. For other values FSR 4 is tried first, then DLSS, and FSR 3 is what
    // remains.
    const int method = ZarnSettings::Get().upscaler.load();
    ProfileTimestamp(
        method == 4 ? "upscaler RunScaled (TAA)" : "upscaler RunScaled (FSR)",
        LabelKey(method == 4 ? "upscaler RunScaled (TAA)" : "upscaler RunScaled (FSR)"));
    VideoCore::Image& color = texture_cache->GetImage(ui_candidate);
    VideoCore::Image& depth = texture_cache->GetImage(camera_motion->gbuffer_depth);
    texture_cache->TouchImage(color);
    texture_cache->TouchImage(depth);

    Extent input{render_width, render_height};
    // The scene may fill just part of its target, so the camera's scene size is used, clamped to
    // the target. If either side is 0 the size is unknown and the render size stands in: scene
    // 0x0, render 1280x720 and target 1280x724 give 1280x720.
    if (fixed_render) {
        const std::array<u32, 2> scene = camera_motion->scene_size;
        const bool known = scene[0] != 0 && scene[1] != 0;
        input = {std::min(color.info.size.width, known ? scene[0] : render_width),
                 std::min(color.info.size.height, known ? scene[1] : render_height)};
    }
    // Colour and depth have to cover the same pixels, and the output may not be smaller than the
    // input in either direction, as reconstruction only enlarges.
    if (color.info.size.width != depth.info.size.width ||
        color.info.size.height != depth.info.size.height || output_width < input.width ||
        output_height < input.height) {
        return;
    }
    if (!EnsureResources(input.width, input.height, output_width, output_height, false)) {
        failed = true;
        return;
    }
    const vk::Format color_format = color.info.pixel_format;
    const vk::Format depth_format = depth.info.pixel_format;
    // Has to come before RunCommands: remaking the images finishes the scheduler's work, which
    // submits the current command buffer.
    EnsureUiResources(output_width, output_height, color_format, depth_format);
    PrepareUiDepth(camera_motion->gbuffer_depth);

    // Starts with the guest images; the scaled branch below replaces the handles, views and usages
    // together, so that they keep describing the same image.
    vk::Image color_input = color.GetImage();
    vk::Image depth_input = depth.GetImage();
    vk::ImageView color_view;
    vk::ImageView depth_view;
    vk::ImageUsageFlags color_usage = color.usage_flags;
    vk::ImageUsageFlags depth_usage = depth.usage_flags;
    // The image size the records below describe.
    Extent color_extent{color.info.size.width, color.info.size.height};
    // With fixed_render the guest images themselves hold the scene. They are moved to the general
    // layout for compute reads, and the barriers are flushed before commands are recorded
    // directly.
    if (fixed_render) {
        color_view = CachedView(color, color_format, vk::ImageAspectFlagBits::eColor);
        depth_view = CachedView(depth, depth_format, vk::ImageAspectFlagBits::eDepth);
        scheduler->EndRendering();
        runtime->Transit(&color, Layout::eGeneral, Stage::eComputeShader, Access::eShaderRead);
        runtime->Transit(&depth, Layout::eGeneral, Stage::eComputeShader, Access::eShaderRead);
        runtime->FlushBarriers();
    } else {
        // Otherwise the scene was drawn into reduced proxies, and reading the guest images would
        // miss it. The colour extent then becomes the input size.
        const SceneTargets::ProxyAttachment color_proxy =
            scene_targets->Read(Common::SlotId{ui_candidate}, ViewOf(color_format),
                                Stage::eComputeShader, Access::eShaderRead);
        const SceneTargets::ProxyAttachment depth_proxy =
            scene_targets->Read(Common::SlotId{camera_motion->gbuffer_depth}, ViewOf(depth_format),
                                Stage::eComputeShader, Access::eShaderRead);
        color_input = color_proxy.proxy_image;
        depth_input = depth_proxy.proxy_image;
        color_view = color_proxy.proxy_view;
        depth_view = depth_proxy.proxy_view;
        color_usage = color_proxy.usage;
        depth_usage = depth_proxy.usage;
        color_extent = input;
    }

    const vk::CommandBuffer cmd = RunCommands();
    {
        // Both images come from the undefined layout, because their old contents are not needed:
        // the interface image receives the reconstruction and the motion image is written next.
        const std::array barriers{
            ImageBarrier(ui_color_image.Handle(), vk::ImageAspectFlagBits::eColor,
                         Stage::eAllCommands, {}, Stage::eAllCommands,
                         Access::eMemoryRead | Access::eMemoryWrite, Layout::eUndefined,
                         Layout::eGeneral),
            ImageBarrier(motion_image.Handle(), vk::ImageAspectFlagBits::eColor,
                         Stage::eAllCommands, {}, Stage::eComputeShader, Access::eShaderWrite,
                         Layout::eUndefined, Layout::eGeneral),
        };
        Barriers(cmd, barriers);
    }
    // Derives motion vectors from depth at input size. It has to precede the reconstruction, which
    // takes motion_image as an input in the TAA and FSR 3 paths.
    camera_motion->RecordMotion(cmd, depth_view, *motion_view, input.width, input.height);
    {
        const vk::MemoryBarrier2 written{Stage::eComputeShader, Access::eShaderWrite,
                                         Stage::eAllCommands, Access::eShaderRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, written, {}, {}});
    }
    const float frame_ms = FrameTime();

    const bool taa = method == 4;
    // The short-circuit order makes the choices exclusive: UseFsr4 is not asked under TAA, nor
    // UseDlss once FSR 4 is taken.
    const bool use_fsr4 = !taa && UseFsr4();
    const bool use_dlss = !taa && !use_fsr4 && UseDlss();
    if (taa || use_fsr4 || use_dlss) {
        {
            // These three methods write output_image first and the result is blitted afterwards,
            // whereas FSR 3 writes the interface image directly.
            const vk::ImageMemoryBarrier2 barrier = ImageBarrier(
                output_image.Handle(), vk::ImageAspectFlagBits::eColor, Stage::eAllCommands, {},
                Stage::eComputeShader, Access::eShaderRead | Access::eShaderWrite,
                Layout::eUndefined, Layout::eGeneral);
            Barriers(cmd, {&barrier, 1});
        }
        bool recorded = true;
        if (taa) {
            RecordTaa(cmd, color_view, depth_view);
        } else if (use_fsr4) {
            recorded = RecordFsr4(cmd, {color_input, color_view, input.width, input.height},
                                  {depth_input, depth_view, input.width, input.height}, input.width,
                                  input.height, output_width, output_height, frame_ms);
        } else {
            recorded =
                RecordDlss(cmd,
                           {color_input, color_view, color_format, vk::ImageAspectFlagBits::eColor,
                            input.width, input.height},
                           {depth_input, depth_view, depth_format, vk::ImageAspectFlagBits::eDepth,
                            input.width, input.height},
                           input.width, input.height, output_width, output_height, frame_ms, false);
        }
        // Reached by FSR 4 or DLSS, since TAA leaves recorded true. upscale_done is set but
        // ui_active is not, so this frame goes on to RunUiOnly, which also requests a history
        // reset.
        if (!recorded) {
            EndRunCommands();
            upscale_done = true;
            return;
        }
        // RecordTaa does its own sharpening, so TAA is left out here to avoid sharpening twice.
        if (!taa) ExtraSharpen(cmd, output_image.Handle(), false, output_width, output_height);
        {
            const std::array barriers{
                ImageBarrier(output_image.Handle(), vk::ImageAspectFlagBits::eColor,
                             Stage::eAllCommands, Access::eMemoryWrite, Stage::eBlit,
                             Access::eTransferRead, Layout::eGeneral, Layout::eGeneral),
                ImageBarrier(ui_color_image.Handle(), vk::ImageAspectFlagBits::eColor,
                             Stage::eAllCommands, Access::eMemoryRead | Access::eMemoryWrite,
                             Stage::eBlit, Access::eTransferWrite, Layout::eGeneral,
                             Layout::eGeneral),
            };
            Barriers(cmd, barriers);
        }
        // Sizes are equal, so this is a format conversion from the output image to the interface
        // image's 8-bit format, with no scaling.
        cmd.blitImage(output_image.Handle(), Layout::eGeneral, ui_color_image.Handle(),
                      Layout::eGeneral,
                      WholeBlit(vk::ImageAspectFlagBits::eColor, output_width, output_height,
                                output_width, output_height),
                      vk::Filter::eNearest);
        {
            // The interface is blended over the scene, so the attachment stage needs to read the
            // blitted pixels as well as write them.
            const vk::ImageMemoryBarrier2 barrier =
                ImageBarrier(ui_color_image.Handle(), vk::ImageAspectFlagBits::eColor, Stage::eBlit,
                             Access::eTransferWrite, Stage::eColorAttachmentOutput,
                             Access::eColorAttachmentRead | Access::eColorAttachmentWrite,
                             Layout::eGeneral, Layout::eGeneral);
            Barriers(cmd, {&barrier, 1});
        }
        // The histories now hold a valid frame, so the next run may build on them.
        reset_history = false;
        ran = true;
        // A negative frame number means no dump is wanted.
        if (const int frame = DumpFrame(); frame >= 0) {
            DumpScaledFrame(cmd, frame, color_input, color_extent, depth_input, input);
        }
    } else {
        // Resets history state, sharpens and sets ran by itself when it succeeds, so none of that
        // is repeated here.
        const bool ok = RecordScaledFsr3(cmd, color_input, color_usage, depth_input, depth_usage,
                                         input, frame_ms);
        {
            const vk::ImageMemoryBarrier2 barrier = ImageBarrier(
                ui_color_image.Handle(), vk::ImageAspectFlagBits::eColor, Stage::eAllCommands,
                Access::eMemoryWrite, Stage::eColorAttachmentOutput,
                Access::eColorAttachmentRead | Access::eColorAttachmentWrite, Layout::eGeneral,
                Layout::eGeneral);
            Barriers(cmd, {&barrier, 1});
        }
        if (!ok) {
            // Unlike a failed FSR 4 or DLSS recording, this also sets failed.
            failed = true;
            EndRunCommands();
            upscale_done = true;
            return;
        }
    }
    EndRunCommands();
    upscale_done = true;
    // From here the redirects take effect. ui_depth names the G-buffer depth because
    // PrepareUiDepth filled the private depth from it; a draw with another depth buffer makes
    // OnDraw refill it.
    ui_active = true;
    ui_color = ui_candidate;
    ui_depth = camera_motion->gbuffer_depth;
}

// Describes the frame to the FSR 3 context, validates it and records the upscale with
// ui_color_image as output. The images are described at input size, though a guest image may be
// larger. On false the history flags stay as they were, and the caller handles the fallback.
bool TemporalUpscaler::RecordScaledFsr3(vk::CommandBuffer cmd, vk::Image color,
                                        vk::ImageUsageFlags color_usage, vk::Image depth,
                                        vk::ImageUsageFlags depth_usage, Extent input,
                                        float frame_ms) {
    ZarnSettings::Values& settings = ZarnSettings::Get();
    const VideoCore::Image& guest_color = texture_cache->GetImage(ui_candidate);
    const VideoCore::Image& guest_depth = texture_cache->GetImage(camera_motion->gbuffer_depth);
    // Packs a Vulkan image into the plain-integer description the portable interface takes. It
    // borrows the handle and creates nothing.
    const auto image = [](vk::Image handle, vk::Format format, Extent size,
                          vk::ImageUsageFlags usage, vk::ImageAspectFlags aspect, u32 state) {
        return FfxVkPortableImage{
            48, static_cast<VkImage>(handle), static_cast<u32>(format), size.width, size.height, 1,
            1,  static_cast<u32>(usage),      static_cast<u32>(aspect), state};
    };
    const FfxVkPortableImage none{48, VK_NULL_HANDLE, 0, 0, 0, 0, 0, 0, 0, 0};
    // The mask bit flips both jitter axes for comparison: (0.25, -0.125) is passed as (-0.25,
    // 0.125) when it is set.
    const float sign = Masked(UpscalerJitterSignBit) ? -1.0f : 1.0f;
    FfxVkPortableUpscaleDispatchInfo dispatch{};
    dispatch.size = sizeof(dispatch);
    dispatch.command_buffer = static_cast<VkCommandBuffer>(cmd);
    dispatch.color = image(color, guest_color.info.pixel_format, input, color_usage,
                           vk::ImageAspectFlagBits::eColor, 0);
    dispatch.depth = image(depth, guest_depth.info.pixel_format, input, depth_usage,
                           vk::ImageAspectFlagBits::eDepth, 0);
    dispatch.motion_vectors =
        image(motion_image.Handle(), vk::Format::eR16G16Sfloat, input,
              motion_image.CreateInfo().usage, vk::ImageAspectFlagBits::eColor, 0);
    dispatch.exposure = none;
    // The mask is passed if it is valid and switched on; otherwise the null image stands for its
    // absence.
    dispatch.reactive =
        reactive_valid && ReactiveOn()
            ? image(reactive_image.Handle(), vk::Format::eR8Unorm, input,
                    reactive_image.CreateInfo().usage, vk::ImageAspectFlagBits::eColor, 0)
            : none;
    dispatch.transparency_and_composition = none;
    // Declared as UNORM, which agrees with the real image: OnColorTarget accepts UNORM candidates
    // alone, and RunScaled made the image in the candidate's format.
    dispatch.output =
        image(ui_color_image.Handle(), vk::Format::eR8G8B8A8Unorm, {output_width, output_height},
              ui_color_image.CreateInfo().usage, vk::ImageAspectFlagBits::eColor, 0);
    dispatch.jitter_x = jitter[0] * sign;
    dispatch.jitter_y = jitter[1] * sign;
    // Scales of 1 pass on the vectors as RecordMotion wrote them. A change to their unit there
    // would need a matching change here.
    dispatch.motion_vector_scale_x = 1.0f;
    dispatch.motion_vector_scale_y = 1.0f;
    dispatch.render_width = input.width;
    dispatch.render_height = input.height;
    dispatch.output_width = output_width;
    dispatch.output_height = output_height;
    dispatch.frame_time_delta = frame_ms;
    dispatch.pre_exposure = 1.0f;
    dispatch.camera_near = camera_motion->Near();
    dispatch.camera_far = 3000.0f;
    dispatch.camera_fov_y = camera_motion->VerticalFov();
    dispatch.view_space_to_meters = 1.0f;
    // Capped at 1 for FSR's own sharpening: a setting of 1.5 arrives as 1.0. ExtraSharpen below
    // reads the uncapped setting and works out its own strength.
    dispatch.sharpness = std::min(settings.sharpness.load(), 1.0f);
    dispatch.enable_sharpening = settings.sharpen.load() ? 1 : 0;
    dispatch.reset = reset_history ? 1 : 0;
    // Advances even if validation then rejects the dispatch, so an index is not used twice.
    dispatch.frame_index = dispatch_index++;
    // Repeats the sizes held for the context, so that the validation can hold this dispatch
    // against them.
    const FfxVkPortableUpscaleCreateInfo create{sizeof(FfxVkPortableUpscaleCreateInfo),
                                                0,
                                                context_render_width,
                                                context_render_height,
                                                context_output_width,
                                                context_output_height};
    // Returns a set of issue bits, with 0 for none. A rejected dispatch returns before FSR has
    // recorded anything.
    if (const u64 issues = ffxVkPortableValidateUpscaleDispatchInfo(&create, &dispatch);
        issues != 0) {
        PrintIssues("scaled dispatch", issues);
        return false;
    }
    if (ffxVkPortableUpscaleContextRecordDispatch(fsr3_context, &dispatch) != FFX_VK_PORTABLE_OK) {
        std::printf("Upscaler: FSR 3 scaled dispatch failed\n");
        std::fflush(stdout);
        return false;
    }
    // Cleared only after a successful recording; after a failure a pending reset stays pending.
    reset_history = false;
    ran = true;
    // The output is the 8-bit interface image, hence ldr true.
    ExtraSharpen(cmd, ui_color_image.Handle(), true, output_width, output_height);
    return true;
}

// Writes out the images of one frame after a TAA, FSR 4 or DLSS run; the FSR 3 path does not come
// here. The number after each size is the bytes per texel: 4 for rgba8 or rg16f, 8 for rgba16f, 16
// for rgba32f.
void TemporalUpscaler::DumpScaledFrame(vk::CommandBuffer cmd, int frame, vk::Image color,
                                       Extent color_extent, vk::Image depth, Extent input) {
    DumpImages(cmd, frame,
               {{color, color_extent.width, color_extent.height, 4, "input", "rgba",
                 vk::ImageAspectFlagBits::eColor},
                {motion_image.Handle(), input.width, input.height, 4, "motion", "rg16f",
                 vk::ImageAspectFlagBits::eColor},
                {output_image.Handle(), output_width, output_height, 8, "output", "rgba16f",
                 vk::ImageAspectFlagBits::eColor}});
    // Depth takes the colour extent, since RunScaled has checked that both guest images are the
    // same size.
    DumpImages(cmd, frame,
               {{depth, color_extent.width, color_extent.height, 4, "depth", "f32",
                 vk::ImageAspectFlagBits::eDepth}});
    // These images carry diagnostic data just in a TAA diagnostic mode. opaque_image is bound to
    // the TAA pass as a storage image.
    if (ZarnSettings::Get().upscaler.load() == 4 && taa_diagnostics != 0) {
        DumpImages(cmd, frame,
                   {{taa_history[1 - history_index].Handle(), output_width, output_height, 16,
                     "previous_history", "rgba32f", vk::ImageAspectFlagBits::eColor},
                    {opaque_image.Handle(), output_width, output_height, 8, "history_sample",
                     "rgba16f", vk::ImageAspectFlagBits::eColor}});
    }
    // A null handle means there is no object motion image for this input size, and the dump goes
    // without it.
    if (const vk::Image objects = camera_motion->ObjectMotionImage(input.width, input.height)) {
        DumpImages(cmd, frame,
                   {{objects, input.width, input.height, 16, "objects", "rgba32f",
                     vk::ImageAspectFlagBits::eColor}});
    }
}

// The path for frames without a reconstruction: it stretches the current scene to output size so
// the interface can still be drawn at native resolution. It leaves the same state behind as
// RunScaled, apart from the history, which it marks for a reset.
void TemporalUpscaler::RunUiOnly(u32 color, u32 depth) {
    ProfileTimestamp("upscaler RunUiOnly", UiOnlyKey);
    VideoCore::Image& image = texture_cache->GetImage(color);
    texture_cache->TouchImage(image);
    // Without a depth buffer a default format is used, so that the private depth image still
    // exists, cleared to the far value.
    const vk::Format depth_format = depth != NoImage
                                        ? texture_cache->GetImage(depth).info.pixel_format
                                        : vk::Format::eD32SfloatS8Uint;
    EnsureUiResources(output_width, output_height, image.info.pixel_format, depth_format);
    PrepareUiDepth(depth);

    vk::Image source = image.GetImage();
    Layout source_layout = Layout::eTransferSrcOptimal;
    Extent source_extent{image.info.size.width, image.info.size.height};
    // True when the scene lies in a reduced proxy, in which case the guest image does not hold it.
    // A raster size of 1920x1080 means rendering was not reduced.
    const bool reduced =
        !fixed_render && camera_motion->gbuffer_depth != NoImage &&
        !(scene_targets->raster_width == 1920 && scene_targets->raster_height == 1080) &&
        scene_targets->EligibleScene(image);
    // Blits are not allowed inside a rendering scope, so it is closed first.
    scheduler->EndRendering();
    if (reduced) {
        const SceneTargets::ProxyAttachment proxy =
            scene_targets->Read(Common::SlotId{color}, ViewOf(image.info.pixel_format),
                                Stage::eBlit, Access::eTransferRead);
        const vk::Extent2D size = scene_targets->ProxySize(image, 0);
        source = proxy.proxy_image;
        // The layout has to match what the blit will find: the proxy is read in the general
        // layout, the guest image below in the transfer source layout.
        source_layout = Layout::eGeneral;
        source_extent = {size.width, size.height};
    } else {
        runtime->Transit(&image, Layout::eTransferSrcOptimal, Stage::eBlit, Access::eTransferRead);
        runtime->FlushBarriers();
    }
    const vk::Image target = ui_color_image.Handle();
    const vk::ImageBlit blit = WholeBlit(vk::ImageAspectFlagBits::eColor, source_extent.width,
                                         source_extent.height, ui_width, ui_height);
    // Captures by value, so the closure keeps its own handles, layout and blit region after this
    // method returns.
    scheduler->Record([=](vk::CommandBuffer cmd) {
        const vk::ImageMemoryBarrier2 to_transfer = ImageBarrier(
            target, vk::ImageAspectFlagBits::eColor, Stage::eAllCommands, {}, Stage::eBlit,
            Access::eTransferWrite, Layout::eUndefined, Layout::eTransferDstOptimal);
        Barriers(cmd, {&to_transfer, 1});
        // Linear, because this blit normally enlarges: going from 1280x720 to 3840x2160, nearest
        // would repeat each pixel in blocks of 3x3.
        cmd.blitImage(source, source_layout, target, Layout::eTransferDstOptimal, blit,
                      vk::Filter::eLinear);
        const vk::ImageMemoryBarrier2 to_attachment =
            ImageBarrier(target, vk::ImageAspectFlagBits::eColor, Stage::eBlit,
                         Access::eTransferWrite, Stage::eColorAttachmentOutput,
                         Access::eColorAttachmentRead | Access::eColorAttachmentWrite,
                         Layout::eTransferDstOptimal, Layout::eGeneral);
        Barriers(cmd, {&to_attachment, 1});
    });
    // The frame had no reconstruction.
    reset_history = true;
    ui_active = true;
    upscale_done = true;
    ui_color = color;
    // May be NoImage; the first later draw to this target with a depth buffer then makes OnDraw
    // prepare one.
    ui_depth = depth;
}

// Makes or remakes the private colour and depth images when size or format differ, and returns at
// once otherwise, so calling it every frame is cheap. A new image has undefined contents: callers
// fill the colour, and PrepareUiDepth fills the depth.
void TemporalUpscaler::EnsureUiResources(u32 width, u32 height, vk::Format color,
                                         vk::Format depth) {
    // A new size remakes both images, while a new format remakes just the one concerned.
    const bool size_changed = width != ui_width || height != ui_height;
    const bool color_needed = !ui_color_image.Handle() || size_changed || color != ui_color_format;
    const bool depth_needed = !ui_depth_image.Handle() || size_changed || depth != ui_depth_format;
    if (!color_needed && !depth_needed) return;
    // The wait submits the command buffer: one a run had already taken would
    // be recorded into after its submission.
    ASSERT_MSG(!run_commands_held,
               "user-interface images remade while a run holds the command buffer");
    // Waits for the GPU, which is why the old images can be destroyed directly below instead of
    // through a deferred operation.
    scheduler->Finish();
    ui_width = width;
    ui_height = height;
    const vk::Device device = instance->GetDevice();
    if (color_needed) {
        // The views go before the image they were made from. Keeping them would leave Mirror and
        // ExtraSharpen with cached views of a destroyed image.
        mirror_views.clear();
        sharpen_ldr_view.reset();
        ui_color_image.Destroy();
        // Storage use is for the views of compatible formats: SRGB formats
        // lack it themselves.
        ui_color_image.Create(
            {vk::ImageCreateFlagBits::eMutableFormat | vk::ImageCreateFlagBits::eExtendedUsage,
             vk::ImageType::e2D,
             color,
             {width, height, 1},
             1,
             1,
             vk::SampleCountFlagBits::e1,
             vk::ImageTiling::eOptimal,
             vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
                 vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage |
                 vk::ImageUsageFlagBits::eColorAttachment,
             vk::SharingMode::eExclusive});
        ui_color_format = color;
    }
    if (depth_needed) {
        ui_depth_view.reset();
        ui_depth_image.Destroy();
        ui_depth_image.Create(
            {{},
             vk::ImageType::e2D,
             depth,
             {width, height, 1},
             1,
             1,
             vk::SampleCountFlagBits::e1,
             vk::ImageTiling::eOptimal,
             vk::ImageUsageFlagBits::eTransferDst | vk::ImageUsageFlagBits::eDepthStencilAttachment,
             vk::SharingMode::eExclusive});
        // Includes the stencil for the combined format, so interface draws that test stencil work
        // on the private image too.
        ui_depth_view = Check(device.createImageViewUnique({{},
                                                            ui_depth_image.Handle(),
                                                            vk::ImageViewType::e2D,
                                                            depth,
                                                            {},
                                                            Whole(DepthViewAspect(depth))}));
        ui_depth_format = depth;
    }
    std::printf("UI: native composition %ux%u (scene %ux%u), independent of FSR history\n",
                ui_width, ui_height, render_width, render_height);
    std::fflush(stdout);
}

// Fills the private depth: clear it to the far value, then blit the guest depth over it if that is
// possible. Interface elements placed in the scene can thus still be hidden by it, and without a
// usable source they are drawn unobstructed under an ordinary less-than test.
void TemporalUpscaler::PrepareUiDepth(u32 depth) {
    scheduler->EndRendering();
    vk::Image source{};
    Extent source_extent{};
    if (depth != NoImage && depth_blit) {
        VideoCore::Image& image = texture_cache->GetImage(depth);
        // Vulkan converts no formats in a depth blit, so source and target have to be of the same
        // format. On a mismatch source stays null and the clear value remains.
        if (image.info.pixel_format == ui_depth_format && image.GetImage()) {
            runtime->Transit(&image, Layout::eTransferSrcOptimal, Stage::eBlit,
                             Access::eTransferRead);
            runtime->FlushBarriers();
            source = image.GetImage();
            source_extent = {image.info.size.width, image.info.size.height};
        }
    }
    const vk::Image target = ui_depth_image.Handle();
    const vk::ImageAspectFlags aspect = DepthViewAspect(ui_depth_format);
    const Extent size{ui_width, ui_height};
    // Captures handles and sizes by value; the members may change before a deferred closure runs.
    scheduler->Record([=](vk::CommandBuffer cmd) {
        const vk::ImageMemoryBarrier2 to_transfer =
            ImageBarrier(target, aspect, Stage::eAllCommands, {}, Stage::eAllTransfer,
                         Access::eTransferWrite, Layout::eUndefined, Layout::eTransferDstOptimal);
        Barriers(cmd, {&to_transfer, 1});
        // Needed even if a blit follows: the old contents were discarded, and the blit does not
        // touch the stencil.
        cmd.clearDepthStencilImage(target, Layout::eTransferDstOptimal,
                                   vk::ClearDepthStencilValue{1.0f, 0}, Whole(aspect));
        if (source) {
            // The clear and the blit both write this image, so the barrier orders them; without it
            // the clear could land on top of the copied depth.
            const vk::ImageMemoryBarrier2 cleared = ImageBarrier(
                target, aspect, Stage::eAllTransfer, Access::eTransferWrite, Stage::eBlit,
                Access::eTransferWrite, Layout::eTransferDstOptimal, Layout::eTransferDstOptimal);
            Barriers(cmd, {&cleared, 1});
            // The depth alone: the stencil stays 0.
            cmd.blitImage(source, Layout::eTransferSrcOptimal, target, Layout::eTransferDstOptimal,
                          WholeBlit(vk::ImageAspectFlagBits::eDepth, source_extent.width,
                                    source_extent.height, size.width, size.height),
                          vk::Filter::eNearest);
        }
        // Ends in the general layout, the one RedirectDepth reports, and makes the depth visible
        // to both fragment test stages.
        const vk::ImageMemoryBarrier2 to_attachment =
            ImageBarrier(target, aspect, Stage::eAllTransfer, Access::eTransferWrite,
                         Stage::eEarlyFragmentTests | Stage::eLateFragmentTests,
                         Access::eDepthStencilAttachmentRead | Access::eDepthStencilAttachmentWrite,
                         Layout::eTransferDstOptimal, Layout::eGeneral);
        Barriers(cmd, {&to_attachment, 1});
    });
}

} // namespace Vulkan
