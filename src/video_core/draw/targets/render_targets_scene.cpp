/*
 * Classifies a draw's bound targets for the camera tracker and the temporal upscaler, and sets the
 * render area and raster_scale for passes that run at another size than the guest's. A pass can be
 * reduced to the scene's raster size, in which case detection yields a proxy size that the area
 * step then takes, or it can move to an upscaler target, in which case a partly replaced pass is
 * refused. All of this reads the images already placed in `slots`, so they must be filled first.
 * Detection has memory: once a scene pass has been seen, later passes qualify as well.
 */
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "common/bit_count.h"
#include "common/stats.h"
#include "gpu/zarn/zarn_threads.h"
#include "shader_recompiler/info.h"
#include "amdgpu/regs.h"
#include "video_core/upscale/camera_motion.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/draw/pipelines/key.h"
#include "video_core/draw/targets/render_targets.h"
#include "video_core/draw/targets/render_targets_regs.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/texture_cache/guest_texture_cache.h"

// The hooks of the scaled and redirected passes: the scene and upscaler
// events of a draw's targets, scene-pass detection and the outcome of
// replacing targets with the upscaler's images.

namespace Vulkan {

using namespace TargetRegs;
using VideoCore::ImageId;
using VideoCore::NullImageId;

// Reports go from general to specific, and each early return leaves the later ones unsent.
// gbuffer_pass is cleared first, so it describes this draw alone, even when no camera tracker or
// upscaler is present.
void RenderTargets::SceneHooks(const GraphicsPipelineKey& key, const AmdGpu::Regs& regs) {
    const u32 outputs = Common::CountOnes(key.mrt_mask & 0xFF);
    const ImageId color = slots[0].image;
    const ImageId depth = slots[DepthSlot].image;
    gbuffer_pass = false;
    CameraMotion* camera = services.camera_motion;
    if (camera != nullptr && camera->InUse() && outputs >= 5) {
        gbuffer_pass = depth != NullImageId;
        if (gbuffer_pass) {
            camera->OnGBufferPass(depth);
        }
    }
    TemporalUpscaler* upscaler = services.upscaler;
    if (upscaler == nullptr || !upscaler->Enabled()) {
        return;
    }
    if (color != NullImageId) {
        upscaler->OnColorTarget(color);
    }
    // Scene colour is a target drawn over the depth image the camera tracker holds as its G-buffer
    // depth. The null test on `camera` must stay ahead of the read of gbuffer_depth. The limit of
    // two outputs also keeps G-buffer passes, which have five or more, from getting past here.
    if (depth == NullImageId || camera == nullptr || depth != camera->gbuffer_depth ||
        color == NullImageId || outputs > 2) {
        return;
    }
    VideoCore::Image& color_image = texture_cache.GetImage(color);
    VideoCore::Image& depth_image = texture_cache.GetImage(depth);
    texture_cache.TouchImage(color_image);
    texture_cache.TouchImage(depth_image);
    if (color_image.info.pixel_format != vk::Format::eR16G16B16A16Sfloat ||
        color_image.info.size.width != depth_image.info.size.width ||
        color_image.info.size.height != depth_image.info.size.height) {
        return;
    }
    upscaler->OnSceneColor(color);
    const bool blend = ((regs[CbBlend0Control] >> 30) & 1) != 0 &&
                       ((regs[CbColor0Base + 4] >> 16) & 1) == 0 &&
                       ((regs[DbDepthControl] >> 2) & 1) == 0;
    const u32 indices = regs[VgtNumIndices];
    const u32 instances = regs[VgtNumInstances];
    // Small draws are told from geometry by count: up to 6 indices and one instance is a
    // composite, blended or not. A blended draw of 300 indices, or of 6 indices in 2 instances, is
    // a blended scene draw. An unblended draw of 300 indices reports neither.
    if (blend && (indices > 6 || instances >= 2)) {
        upscaler->OnBlendedSceneDraw();
    } else if (indices <= 6 && instances <= 1) {
        upscaler->OnSceneComposite();
    }
}

namespace {

constexpr u32 AllSlotsBit = 47;
constexpr u32 VertexSlot = static_cast<u32>(Shader::SwStage::Vertex);
constexpr u32 FragmentSlot = static_cast<u32>(Shader::SwStage::Fragment);

} // namespace

// Returns whether the pass can be drawn at reduced size. `reduce` starts from the pass-wide
// conditions and the attachments can only veto it, so one unsuitable target keeps the whole pass
// at full size. It can be true only with scene targets present, which the packing of
// reduced_extent relies on.
bool RenderTargets::DetectScenePass(const GraphicsPipelineKey& key, vk::Extent2D& proxy_size) {
    SceneTargets* scene = services.scene_targets;
    const ImageId depth = slots[DepthSlot].image;
    if (Common::CountOnes(key.mrt_mask & 0x7F) >= 5 && depth != NullImageId && scene != nullptr) {
        VideoCore::Image& image = texture_cache.GetImage(depth);
        texture_cache.TouchImage(image);
        if (scene->EligibleScene(image)) {
            // Set here and not cleared here: passes with fewer outputs that follow a scene pass
            // can then be reduced too.
            scene_pass_seen = true;
        }
    }
    const bool raster_scaling = services.upscaler != nullptr && services.upscaler->RasterScaling();
    bool reduce = scene != nullptr && scene_pass_seen && raster_scaling && key.num_samples == 1;
    const bool trace = scene_trace && scene_pass_seen;
    std::string text;
    if (trace) {
        text = fmt::format("pass vs {:08x} ps {:08x} mrt {:#x} samples {} raster_scaling {}:",
                           key.stage_hashes[VertexSlot],
                           key.mrt_mask != 0 ? key.stage_hashes[FragmentSlot] : 0, key.mrt_mask,
                           key.num_samples, raster_scaling);
    }
    bool recorded = false;
    // The first attachment to get here sets proxy_size and matches itself; the later ones must
    // equal it. The callers test this last in their conditions, so an attachment already rejected
    // for another reason does not set the size.
    const auto same_size = [&](vk::Extent2D size) {
        if (!recorded) {
            proxy_size = size;
            recorded = true;
        }
        return proxy_size == size;
    };
    const u32 mrt_mask = key.mrt_mask & 0xFF;
    // The highest set bit bounds the search, not the number of set bits: a mask of 0x5 gives 3, so
    // slots 0 to 2 are looked at and slot 1 is skipped only if it holds no image. A mask of 0
    // examines no colour slot and leaves the decision to depth.
    const u32 examined = ZarnRuntime::OptimizationDisabled(AllSlotsBit)
                             ? NumColorSlots
                             : static_cast<u32>(std::bit_width(mrt_mask));
    for (u32 i = 0; i < examined && scene != nullptr; ++i) {
        if (slots[i].image == NullImageId) continue;
        VideoCore::Image& image = texture_cache.GetImage(slots[i].image);
        texture_cache.TouchImage(image);
        const VideoCore::SubresourceBase base = slots[i].desc.view_info.range.base;
        const bool eligible = scene->Eligible(image);
        const bool sampled = (image.binding & ImageBinding::Sampled) != 0;
        const bool rebind = (image.binding & ImageBinding::NeedsRebind) != 0;
        if (!eligible || sampled || rebind || base.layer != 0 ||
            !same_size(scene->ProxySize(image, base.level))) {
            reduce = false;
        }
        if (trace) {
            text += fmt::format(" [{} {}x{} eligible {} bound {} rebind {} level {} layer {}]",
                                vk::to_string(image.info.pixel_format), image.info.size.width,
                                image.info.size.height, eligible, sampled, rebind, base.level,
                                base.layer);
        }
    }
    if (depth != NullImageId && scene != nullptr) {
        VideoCore::Image& image = texture_cache.GetImage(depth);
        texture_cache.TouchImage(image);
        const bool eligible = scene->Eligible(image);
        if (!eligible || !same_size(scene->ProxySize(image, 0))) {
            reduce = false;
        }
        if (trace) {
            text +=
                fmt::format(" depth [{} {}x{} eligible {}]", vk::to_string(image.info.pixel_format),
                            image.info.size.width, image.info.size.height, eligible);
        }
    }
    if (trace) {
        std::printf("Scene pass: reduced %d %s\n", reduce ? 1 : 0, text.c_str());
    }
    // A zero extent tells ReducedArea that no attachment gave a size. This can go with a true
    // result, as for a pass with no attachments at all.
    if (!recorded) proxy_size = vk::Extent2D{};
    // Width in the low 16 bits, height in the high 16: 1280x720 becomes 0x02D00500. Zero means the
    // pass is not reduced.
    reduced_extent = reduce ? (scene->raster_width & 0xFFFF) | (scene->raster_height << 16) : 0;
    if (ZarnStats::enabled) {
        ZarnStats::reduced_draws.fetch_add(reduce ? 1 : 0, std::memory_order_relaxed);
        ZarnStats::scene_draws.fetch_add(scene_pass_seen ? 1 : 0, std::memory_order_relaxed);
    }
    return reduce;
}

// Needs services.scene_targets to be set, which a true result of DetectScenePass guarantees. One
// nonzero dimension is enough for proxy_size to count as recorded.
void RenderTargets::ReducedArea(RenderState& state, vk::Extent2D proxy_size) {
    const SceneTargets& scene = *services.scene_targets;
    const bool recorded = proxy_size.width != 0 || proxy_size.height != 0;
    state.width = static_cast<u16>(recorded ? proxy_size.width : scene.raster_width);
    state.height = static_cast<u16>(recorded ? proxy_size.height : scene.raster_height);
    // The scale follows the scene's raster size even when the area came from proxy_size. A raster
    // of 1280x720 gives about 0.667 on both axes.
    raster_scale = {static_cast<f32>(scene.raster_width) / 1920.0f,
                    static_cast<f32>(scene.raster_height) / 1080.0f};
}

// Settles a redirection as a whole. If every bound attachment was replaced, the area and scale
// change to the target's; otherwise the attachments are set again below, while the area and
// raster_scale stay as they were.
void RenderTargets::ApplyRedirection(const AmdGpu::Regs& regs, RenderState& state,
                                     const Redirection& redirection) {
    static std::atomic<u32> warnings{0};
    u32 bound = 0;
    for (u32 i = 0; i < state.num_color_attachments; ++i) {
        bound += state.color_attachments[i].image_view != VK_NULL_HANDLE ? 1 : 0;
    }
    const ImageId depth = slots[DepthSlot].image;
    // An absent attachment needs no replacement, but a present one does, and at most one colour
    // target may be bound. A pass with colour replaced and its depth not replaced is therefore
    // refused.
    const bool accepted = (bound == 0 || redirection.color) &&
                          (depth == NullImageId || redirection.depth) && bound < 2;
    if (accepted) {
        const TemporalUpscaler::Target& target = redirection.target;
        state.width = static_cast<u16>(target.extent.width);
        state.height = static_cast<u16>(target.extent.height);
        const f32 xscale = std::bit_cast<f32>(regs[PaClVportXscale]);
        const f32 yscale = std::bit_cast<f32>(regs[PaClVportXscale + 2]);
        // The scale registers hold half the viewport's size and may be negative: 960 and -540 give
        // 1920 and 1080. The half-pixel tolerance absorbs float rounding.
        const bool full_viewport = std::abs(std::abs(2.0f * xscale) - 1920.0f) < 0.5f &&
                                   std::abs(std::abs(2.0f * yscale) - 1080.0f) < 0.5f;
        const bool whole_target =
            (((regs[PaClClipCntl] >> 16) & 1) != 0 || regs[VgtPrimitiveType] == 17) &&
            (regs[PaClVteCntl] & 0x5) == 0;
        // A draw that fills a UI target is scaled from 1920x1080, so a target 2560 wide gives
        // 1.333. Other draws scale from the redirection's guest size, where 3840 over 1920 gives
        // 2. If a guest dimension is zero, raster_scale keeps its earlier value, which also avoids
        // dividing by zero.
        if (target.ui_target && (full_viewport || whole_target)) {
            raster_scale = {static_cast<f32>(target.extent.width) / 1920.0f,
                            static_cast<f32>(target.extent.height) / 1080.0f};
        } else if (redirection.guest_width != 0 && redirection.guest_height != 0) {
            raster_scale = {static_cast<f32>(target.extent.width) / redirection.guest_width,
                            static_cast<f32>(target.extent.height) / redirection.guest_height};
        }
        return;
    }
    // The counter is static, so the eight messages are shared by all RenderTargets objects, not
    // granted to each.
    if (warnings.fetch_add(1, std::memory_order_relaxed) < 8) {
        const auto describe = [this](ImageId id) {
            if (id == NullImageId) {
                return std::string{"-"};
            }
            const VideoCore::ImageInfo& info = texture_cache.GetImage(id).info;
            return fmt::format("{:#x} {}x{} {}", info.guest_address, info.size.width,
                               info.size.height, vk::to_string(info.pixel_format));
        };
        std::printf("Upscaler: pass not redirected (color %s: %s, depth %s: %s, %u targets)\n",
                    redirection.color ? "yes" : "no", describe(slots[0].image).c_str(),
                    redirection.depth ? "yes" : "no", describe(depth).c_str(),
                    static_cast<u32>(state.num_color_attachments));
    }
    // The redirection carries the colour view and layout to put in place, while the depth view is
    // looked up again from the slot's own image and description.
    if (redirection.color) {
        state.color_attachments[0].image_view = redirection.color_view;
        state.color_attachments[0].image_layout = redirection.color_layout;
    }
    if (redirection.depth) {
        const VideoCore::ImageView& view =
            texture_cache.FindDepthTarget(depth, slots[DepthSlot].desc);
        state.depth_view = view.Handle();
        state.depth_layout = redirection.depth_layout;
    }
}

} // namespace Vulkan
