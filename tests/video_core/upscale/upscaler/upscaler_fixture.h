// The temporal upscaler over the caches, real scene targets and camera
// motion on the test device, with 64 MiB of guest memory for 1920x1080
// targets, and a probe into its per-frame state.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../../texture_cache/texture_cache_fixture.h"
#include "gpu/zarn/zarn_threads.h"
#include "settings/zarn_settings.h"
#include "video_core/upscale/camera_motion.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/upscale/temporal_upscaler.h"

namespace Vulkan {

// Reads and sets what the hooks leave behind.
class TemporalUpscalerProbe {
  public:
    explicit TemporalUpscalerProbe(TemporalUpscaler& u_) : u{u_} {}

    TemporalUpscaler::Extent Output() const { return {u.output_width, u.output_height}; }
    TemporalUpscaler::Extent Render() const { return {u.render_width, u.render_height}; }
    u32 JitterPhase() const { return u.jitter_phase; }
    bool& ResetHistory() { return u.reset_history; }
    bool& Ran() { return u.ran; }
    bool& Failed() { return u.failed; }
    bool FixedRender() const { return u.fixed_render; }
    u64 BeforeHash() const { return u.upscale_before_hash; }
    const Fsr4Upscaler* Fsr4() const { return u.fsr4.get(); }
    vk::Image UiImage() const { return u.ui_color_image.Handle(); }
    TemporalUpscaler::Extent UiSize() const { return {u.ui_width, u.ui_height}; }
    vk::Format UiDepthFormat() const { return u.ui_depth_format; }
    u32 UiCandidate() const { return u.ui_candidate; }
    bool& RunCommandsHeld() { return u.run_commands_held; }
    void EnsureUiResources(u32 width, u32 height, vk::Format color, vk::Format depth) {
        u.EnsureUiResources(width, height, color, depth);
    }
    // The merge pass over views the test swaps in for the context's own.
    void CreatePipelines() { u.CreatePipelines(); }
    vk::UniqueImageView& OutputView() { return u.output_view; }
    vk::UniqueImageView& ReactiveView() { return u.reactive_view; }
    vk::UniqueImageView& MotionView() { return u.motion_view; }
    void RecordMerge(vk::CommandBuffer cmd, vk::ImageView scene, bool mask, u32 width, u32 height) {
        u.RecordMerge(cmd, scene, mask, width, height);
    }

  private:
    TemporalUpscaler& u;
};

} // namespace Vulkan

namespace UpscalerTest {

using TextureTest::Base;
using TextureTest::ColorInfo;
using TextureTest::Desc;
using TextureTest::MiB;
using VideoCore::ImageId;

// 1920x1080 targets do not fit the base fixture's 4 MiB.
constexpr u64 BigBase = Base + 8 * MiB;
constexpr u64 BigSize = 80 * MiB;

// The settings record as a fresh process loads it, method and output named.
void ResetSettings(int method, int output_index = 1);

struct UpscalerFixture : TextureTest::TextureCacheTest {
    UpscalerFixture();
    ~UpscalerFixture() override;

    std::unique_ptr<Vulkan::TemporalUpscaler>
    Make(const Vulkan::TemporalUpscalerOptions& options = {});

    // A linear RGBA8 colour target of the guest at the address, holding
    // `texels` (row-major words).
    ImageId ColorTarget(u64 address, u32 width, u32 height, const std::vector<u32>& texels,
                        vk::Format format = vk::Format::eR8G8B8A8Unorm);
    ImageId DepthTarget(u64 address, u32 width, u32 height);
    // Level 0 of a host image in the general layout, 4 bytes a texel.
    std::vector<u32> ReadImage(vk::Image image, u32 width, u32 height);

    TextureTest::GuestMemory big{BigBase, BigSize};
    Vulkan::SceneTargets scene{instance, scheduler, runtime, Cache()};
    Vulkan::CameraMotion camera{instance, scheduler, Cache(), runtime, {false, true}};
};

// Texels that differ from their neighbours in every channel.
std::vector<u32> Pattern(u32 width, u32 height);
// A linear blit's texel at (x, y) of a width x height target, in each channel.
std::array<float, 4> LinearAt(const std::vector<u32>& source, u32 source_width, u32 source_height,
                              u32 width, u32 height, u32 x, u32 y);

} // namespace UpscalerTest
