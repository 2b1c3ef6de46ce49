// A temporal upscaler over a real texture cache, scene targets and camera
// motion on the test device, with a probe for the per-frame state the draw
// path's hooks leave behind.
#pragma once

#include <memory>

#include "../../texture_cache/texture_cache_fixture.h"
#include "settings/zarn_settings.h"
#include "video_core/upscale/camera_motion.h"
#include "video_core/diagnostics/display_registry.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/upscale/temporal_upscaler.h"

namespace Vulkan {

// Sets up a temporal upscaler with the cache, scene targets and camera it works on, so a test can
// drive it without a presenter. A test builds the upscaler with Make, creates render targets in
// the cache, and uses the probe to set or inspect the upscaler's internal state directly. The
// upscaler is handed the fixture's scene and camera, so these have to exist before it and outlast
// it.
class TemporalUpscalerProbe {
  public:
    static void Arm(TemporalUpscaler& u, bool armed) { u.display_armed = armed; }
    static void UiSize(TemporalUpscaler& u, u32 width, u32 height) {
        u.ui_width = width;
        u.ui_height = height;
    }
    static void SceneColor(TemporalUpscaler& u, u32 image) { u.scene_color = image; }
    static bool OpaqueValid(const TemporalUpscaler& u) { return u.opaque_valid; }
    static bool ReactiveValid(const TemporalUpscaler& u) { return u.reactive_valid; }
    static bool BlendSeen(const TemporalUpscaler& u) { return u.blend_seen; }
    static bool Failed(const TemporalUpscaler& u) { return u.failed; }
    static void RecordPresentDumps(TemporalUpscaler& u) { u.RecordPresentDumps(); }
};

} // namespace Vulkan

namespace DisplayTest {

using Probe = Vulkan::TemporalUpscalerProbe;
using TextureTest::Base;
using TextureTest::MiB;

struct UpscalerFixture : TextureTest::TextureCacheTest {
    UpscalerFixture()
        : scene{instance, scheduler, runtime, Cache()}, camera{instance, scheduler, Cache(),
                                                               runtime,
                                                               Vulkan::CameraMotionOptions{false,
                                                                                           true}} {}

    // As the presenter does: the GPU is done before the upscaler goes.
    ~UpscalerFixture() override {
        // Recorded work may still use the upscaler's resources, so the GPU has to finish before
        // they are released. This runs before the base fixture is torn down, while the scheduler
        // still exists.
        scheduler.Finish();
        upscaler.reset();
    }

    Vulkan::TemporalUpscaler& Make(const Vulkan::TemporalUpscalerOptions& options = {}) {
        // A second call replaces the upscaler and ends the life of the one returned before, so
        // references to it must not be kept.
        upscaler = std::make_unique<Vulkan::TemporalUpscaler>(instance, scheduler, Cache(), runtime,
                                                              camera, scene, options);
        return *upscaler;
    }

    // A render target of the cache at the address.
    u32 Target(u64 address, u32 width, u32 height, vk::Format format = vk::Format::eR8G8B8A8Unorm) {
        VideoCore::ImageInfo info = TextureTest::ColorInfo(address, width, height);
        info.pixel_format = format;
        // Only the 16-bit RGBA float format counts as 64 bits per texel; any other format passed
        // in has to be a 32-bit one.
        info.num_bits = format == vk::Format::eR16G16B16A16Sfloat ? 64 : 32;
        // Comes after the format and bit count are changed, so that the size is worked out from
        // the new values and not from those ColorInfo set.
        info.UpdateSize();
        const VideoCore::TextureCache::ImageDesc desc =
            TextureTest::Desc(info, TextureTest::BindingType::RenderTarget);
        const VideoCore::ImageId id = Cache().FindImage(desc, false);
        Cache().FindRenderTarget(id, desc);
        return id;
    }

    VideoCore::ImageViewInfo ViewOf(u32 image) {
        VideoCore::ImageViewInfo info;
        // The view takes the image's own format; the other fields keep their defaults.
        info.format = Cache().GetImage(VideoCore::ImageId{image}).info.pixel_format;
        return info;
    }

    Vulkan::SceneTargets scene;
    Vulkan::CameraMotion camera;
    // Declared after scene and camera, so it would be destroyed before them even without the
    // explicit reset.
    std::unique_ptr<Vulkan::TemporalUpscaler> upscaler;
};

} // namespace DisplayTest
