// The last step of frame preparation: the displayed image stretched over the
// presentation frame with the output transfer curve applied.
#pragma once

#include <concepts>

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {

struct Frame; // one presentation frame, defined with the presenter

namespace HostPasses {

class PostProcessingPass {
  public:
    // Pushed unchanged as the fragment shader's push block.
    struct Settings {
        float gamma = 1.0f;
        u32 hdr = 0;        // non-zero: the sampled colour is written unchanged
        u32 srgb_input = 0; // non-zero: decode sRGB before the encoding curve
    };
    static_assert(sizeof(Settings) == 12);

    // What is drawn into: of a frame, its image, view, sRGB view (null when
    // the format has no sRGB twin) and size.
    struct Target {
        vk::Image image;
        vk::ImageView image_view;
        vk::ImageView srgb_view;
        u32 width = 0;
        u32 height = 0;
    };

    // The sRGB twin of a frame format, or undefined.
    static vk::Format SrgbTwin(vk::Format format);
    // The UNORM twin of an 8-bit sRGB format, or undefined.
    static vk::Format UnormTwin(vk::Format format);
    // The curve gives back the stored values.
    static bool IsIdentity(const Settings& settings) {
        return settings.gamma == 1.0f && settings.hdr == 0;
    }

    PostProcessingPass() = default;
    ~PostProcessingPass();

    PostProcessingPass(const PostProcessingPass&) = delete;
    PostProcessingPass& operator=(const PostProcessingPass&) = delete;

    void Create(vk::Device device, vk::Format surface_format);

    // The input view is shader-read-only and sampled over its whole extent;
    // the target's image is in the colour-attachment layout and is left in
    // the general layout. No rendering scope may be open. input_srgb: the
    // input view decodes sRGB. Where the curve gives back the stored values
    // (gamma 1, no HDR, sRGB input either way) the colour is passed through
    // and the device does any encoding: the curve's arithmetic is most of
    // the pass's cost on a CPU device. Returns whether it did so.
    bool Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D input_size,
                const Target& target, Settings settings, bool input_srgb = false);

    // The frame type is complete only where the presenter is; the template
    // defers the field access to there.
    template <std::same_as<Frame> FrameType>
    bool Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D input_size,
                FrameType& frame, Settings settings, bool input_srgb = false) {
        return Render(
            cmd, input, input_size,
            Target{frame.image, frame.image_view, frame.srgb_view, frame.width, frame.height},
            settings, input_srgb);
    }

    // The pass's commands go inside a debug label (the presenter's
    // host_markers option).
    void SetMarkers(bool on) { markers = on; }

  private:
    bool markers = false;
    vk::UniquePipeline pipeline;
    // The pass-through drawing into the sRGB twin of the surface format.
    vk::UniquePipeline srgb_pipeline;
    // The sampled colour unchanged, for the pass-through into the surface
    // format.
    vk::UniquePipeline pass_pipeline;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniqueDescriptorSetLayout desc_set_layout;
    vk::UniqueSampler sampler;
    // For an input of the target's size: each pixel reads its own texel.
    vk::UniqueSampler nearest_sampler;
};

} // namespace HostPasses
} // namespace Vulkan
