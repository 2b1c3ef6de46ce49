// Camera motion vectors: the game's camera constants are recognised in a
// buffer bound during its G-buffer pass, kept for this frame and the one
// before, and a compute pass reprojects every pixel of the scene depth into
// the previous frame. Owned by the rasterizer; every call comes from the
// thread that records draws, so nothing here is locked.
#pragma once

#include <array>
#include <memory>
#include <span>

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace VideoCore {
class Buffer;
class GuestTextureCache;
} // namespace VideoCore

namespace Vulkan {

class Instance;
class ObjectMotion;
class Runtime;
class Scheduler;

struct CameraMotionOptions {
    // ZARN_DEBUG_MOTION beginning with '1': the motion overlay is wanted.
    bool debug = false;
    // ZARN_UPSCALER unset or anything but exactly "none".
    bool active = false;
};
[[nodiscard]] CameraMotionOptions ReadCameraMotionOptions();

class CameraMotion {
  public:
    // The game's camera block: 864 bytes of little-endian floats.
    static constexpr u32 BlockBytes = 864;
    static constexpr u32 BlockFloats = BlockBytes / 4;
    // The motion pass's push block.
    struct Constants {
        std::array<std::array<float, 4>, 3> reproject;
        std::array<float, 4> proj;
        std::array<float, 4> prev_proj;
        std::array<float, 2> size;
        std::array<float, 2> jitter;
        std::array<float, 2> previous_jitter;
        u32 mode;
    };
    static_assert(sizeof(Constants) == 108);

    CameraMotion(const Instance& instance, Scheduler& scheduler,
                 VideoCore::GuestTextureCache& texture_cache, Runtime& runtime,
                 const CameraMotionOptions& options = ReadCameraMotionOptions());
    ~CameraMotion();

    CameraMotion(const CameraMotion&) = delete;
    CameraMotion& operator=(const CameraMotion&) = delete;

    // Set by the rasterizer right after construction.
    void SetObjectMotion(ObjectMotion* builder) { object_motion = builder; }
    // The rasterizer calls the hooks only then.
    bool InUse() const { return debug || active; }

    // Offered every candidate block (a copy of its 864 bytes); the first of
    // a frame that passes the recognition rule becomes the current camera.
    void OnConstants(const float* block);
    void OnGBufferPass(u32 depth) { gbuffer_depth = depth; }
    // The frame boundary, with the display pass's colour target.
    void OnDisplayPass(u32 display);
    // Records the motion pass over a width by height render area. Both
    // images are in the general layout; the caller owns the sequence.
    void RecordMotion(vk::CommandBuffer cmd, vk::ImageView depth, vk::ImageView motion, u32 width,
                      u32 height);

    float Near() const;
    float VerticalFov() const;
    // The current and previous projections and the reprojection's third row.
    std::array<std::array<float, 4>, 3> TaaDepthParameters() const;
    // The object-motion image's view while that builder is on, else null.
    vk::ImageView ObjectMotionView() const;
    // The object-motion image when it is width by height and was written in
    // this frame, else null.
    vk::Image ObjectMotionImage(u32 width, u32 height) const;

    // The push block RecordMotion sends for a render area.
    Constants MotionConstants(u32 width, u32 height, bool object_mode) const;
    bool Built() const { return static_cast<bool>(pipeline); }
    bool OverlayBuilt() const { return static_cast<bool>(overlay_pipeline); }
    // The overlay's view mode, from bits 20 to 23 of the toggle file.
    static u32 OverlayMode();
    // Overlays drawn so far; the camera report comes with every 200th.
    u32 overlays_drawn = 0;

    const bool debug;
    const bool active;
    std::array<std::array<float, 4>, 3> view{};
    std::array<std::array<float, 4>, 3> inverse_view{};
    std::array<float, 4> proj{};
    bool valid = false;
    std::array<std::array<float, 4>, 3> prev_view{};
    std::array<float, 4> prev_proj{};
    bool prev_valid = false;
    bool seen_this_frame = false;
    std::array<float, 2> jitter{};
    std::array<float, 2> previous_jitter{};
    std::array<u32, 2> scene_size{};
    // Texture-cache slot of this frame's G-buffer depth target; all ones
    // when none.
    u32 gbuffer_depth = 0xFFFFFFFF;

  private:
    std::array<std::array<float, 4>, 3> Reprojection() const;
    // A compute pass over pushed descriptors and the 108-byte push block.
    void BuildPass(std::span<const vk::DescriptorSetLayoutBinding> bindings,
                   std::span<const u32> code, vk::UniqueDescriptorSetLayout& set,
                   vk::UniquePipelineLayout& layout, vk::UniquePipeline& pass) const;
    void BuildOverlay();
    void Overlay(u32 display);

    const Instance& instance;
    Scheduler& scheduler;
    VideoCore::GuestTextureCache& texture_cache;
    Runtime& runtime;
    ObjectMotion* object_motion = nullptr;
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniquePipeline pipeline;
    vk::UniqueDescriptorSetLayout overlay_set_layout;
    vk::UniquePipelineLayout overlay_layout;
    vk::UniquePipeline overlay_pipeline;
    // The colours each overlay found, for the next one's reprojection.
    std::array<std::unique_ptr<VideoCore::Buffer>, 2> frame_buffers;
    u32 frame_index = 0;
    bool overlay_warned = false;
};

} // namespace Vulkan
