// FSR 1 for the presenter: EASU enlarges the displayed image to the frame,
// RCAS sharpens it, or both; the result is what post-processing samples.
#pragma once

#include <array>
#include <vector>

#include "common/types.h"
#include "video_core/vulkan/common.h"
#include "video_core/vulkan/memory.h"

namespace Vulkan::HostPasses {

class FsrPass {
  public:
    struct Settings {
        bool enable = true;
        bool use_rcas = true;
        float rcas_attenuation = 0.25f;
    };

    // The push block of both stages: Const0..Const3 and Sample, 80 bytes.
    struct Constants {
        std::array<u32, 4> const0{};
        std::array<u32, 4> const1{};
        std::array<u32, 4> const2{};
        std::array<u32, 4> const3{};
        std::array<u32, 4> sample{};
    };
    static_assert(sizeof(Constants) == 80);

    // Whether Render records anything for these sizes and settings.
    static bool WillRun(vk::Extent2D input, vk::Extent2D output, const Settings& settings);
    // Workgroups of every dispatch: each covers a 16x16 tile of the output.
    static std::array<u32, 3> DispatchSize(vk::Extent2D output);
    // EASU over the whole input; Sample x squares the result when EASU is
    // the last stage of an HDR frame.
    static Constants EasuConstants(vk::Extent2D input, vk::Extent2D output, bool hdr,
                                   bool use_rcas);
    static Constants RcasConstants(float attenuation, bool hdr);
    // 32-bit to 16-bit float by mantissa truncation, saturating at the
    // largest finite value.
    static u16 HalfFromFloat(float value);

    FsrPass() = default;
    ~FsrPass();

    FsrPass(const FsrPass&) = delete;
    FsrPass& operator=(const FsrPass&) = delete;

    // The 16-bit shaders need 16-bit float and integer arithmetic
    // (shaderFloat16 and shaderInt16) enabled on the device.
    static bool HalfPrecisionSupported(const vk::PhysicalDeviceFeatures& features,
                                       const vk::PhysicalDeviceVulkan12Features& vk12_features);

    // half_precision: from HalfPrecisionSupported; without it the same
    // filters run in 32-bit floats.
    void Create(vk::Device device, Vulkan::MemoryAllocator* allocator, u32 num_images,
                bool half_precision);

    // The input view is shader-read-only and readable by compute shaders; the
    // returned view is shader-read-only: the input itself when nothing ran.
    vk::ImageView Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D input_size,
                         vk::Extent2D output_size, Settings settings, bool hdr);

    void ResizeAndInvalidate(u32 width, u32 height);

    // The pass's commands go inside a debug label (the presenter's
    // host_markers option).
    void SetMarkers(bool on) { markers = on; }

  private:
    bool markers = false;
    struct Img {
        Img(u8 index_, vk::Device device, Vulkan::MemoryAllocator* allocator)
            : index{index_}, intermediary_image{device, allocator}, output_image{device,
                                                                                 allocator} {}

        u8 index;
        bool dirty = true;
        VideoCore::UniqueImage intermediary_image;
        vk::UniqueImageView intermediary_image_view;
        VideoCore::UniqueImage output_image;
        vk::UniqueImageView output_image_view;
    };

    void CreateImages(Img& img) const;

    vk::Device device;
    u32 num_image_sets = 0;

    vk::UniqueDescriptorSetLayout descriptor_set_layout;
    vk::UniqueSampler sampler;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniquePipeline easu_pipeline;
    vk::UniquePipeline rcas_pipeline;

    vk::Extent2D cur_size{};
    u32 cur_image = 0;
    std::vector<Img> available_imgs;
};

} // namespace Vulkan::HostPasses
