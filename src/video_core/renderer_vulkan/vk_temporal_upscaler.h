// Inert until the temporal upscaler lands: no mode is ever active, nothing is
// redirected, the jitter and the scene LOD bias stay zero.
//
// The temporal upscaler as the presenter and the draw path see it. The
// presenter asks for host images that stand in for guest display buffers;
// the draw path reports colour targets, scene passes, draws and dispatches
// to it and lets it replace targets and sampled views. All of it runs on
// the recording thread, DisplayOverride on the thread that prepares frames.
#pragma once

#include <array>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/image_view.h"

namespace VideoCore {
class GuestTextureCache;
} // namespace VideoCore

namespace Vulkan {

class CameraMotion;
class Instance;
class Runtime;
class Scheduler;
class SceneTargets;

class TemporalUpscaler {
  public:
    struct Display {
        vk::Image image;
        u32 format = 0; // a VkFormat value
        u32 width = 0;
        u32 height = 0;
    };

    // A replacement attachment or view.
    struct Target {
        vk::ImageView view{};
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
        u32 width = 0;
        u32 height = 0;
        // The upscaled output rather than a host display image.
        bool output = false;
    };

    TemporalUpscaler() = default;
    TemporalUpscaler(const Instance&, Scheduler&, VideoCore::GuestTextureCache&, Runtime&,
                     CameraMotion&, SceneTargets&) {}
    virtual ~TemporalUpscaler() = default;

    // True, with the record filled, when a live host image stands in for the
    // display buffer at that guest address. The image is left in the general
    // layout, last written as a colour attachment; the presenter samples it
    // in the frame it prepares.
    virtual bool DisplayOverride(u64, Display&) { return false; }

    // An upscaling mode is active.
    bool IsActive() const { return active; }
    // The jitter of this frame's scene draws, in pixels.
    std::array<float, 2> Jitter() const { return jitter; }

    void OnColorTarget(u32) {}
    void OnSceneColor(u32) {}
    void OnBlendedSceneDraw(u32) {}
    void OnSceneComposite() {}
    // The configured compute shader at native output size upscales the scene.
    void OnDispatch(u64) {}
    // The user-interface shaders' draws run the upscale and the composition.
    void OnDraw(u64, u32, u32, bool) {}
    // Starts a frame; true when the history must be reset.
    bool OnFrameStart() { return false; }
    // This frame's scene is drawn below 1920x1080 and not yet upscaled.
    virtual bool RasterScaling() const { return false; }
    // True when the target was replaced and `target` filled.
    virtual bool RedirectColor(u32, const VideoCore::ImageViewInfo&, Target&) { return false; }
    virtual bool RedirectDepth(u32, Target&) { return false; }
    // Replaces view and layout when the image is the redirected target.
    void RedirectSampled(u32, const VideoCore::ImageViewInfo&, vk::ImageView&, vk::ImageLayout&) {}
    // 0 or negative: the LOD bias of scene textures rendered below output
    // size.
    float SceneMipBias() const { return 0.0f; }

    // Per-frame redirection state, read for pass signatures.
    bool active = false;
    std::array<float, 2> jitter{};
    bool sampling_redirect = false;
    u32 redirected_image = 0xFFFFFFFF;
    bool ui_targets_noted = false;
    bool color_redirect_frame = false;
    bool upscaled_this_frame = false;
    std::array<u32, 2> ui_images{0xFFFFFFFF, 0xFFFFFFFF};
};

} // namespace Vulkan
