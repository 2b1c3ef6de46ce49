// Draws that move image contents between sample counts and from colour into
// multisampled depth, where no transfer command can. Each records one
// full-screen triangle into the render scheduler; pipelines are built per
// (sample count, format, source multisampled) on first use and kept. The
// caller brings the images into the expected layouts first; the helper
// records no barriers. Afterwards every dynamic state of the scheduler is
// dirty.
#pragma once

#include <utility>
#include <vector>

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

class BlitHelper {
  public:
    struct MsPipelineKey {
        u32 num_samples;
        vk::Format attachment_format;
        bool src_msaa;

        bool operator==(const MsPipelineKey&) const = default;
    };

    BlitHelper(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler);
    virtual ~BlitHelper();

    BlitHelper(const BlitHelper&) = delete;
    BlitHelper& operator=(const BlitHelper&) = delete;

    // Source in SHADER_READ_ONLY_OPTIMAL; the destination is written as a
    // colour attachment in COLOR_ATTACHMENT_OPTIMAL and stays there. The
    // sample count is the destination image's own (Vulkan) count.
    virtual void CopyBetweenMsImages(u32 width, u32 height, u32 dst_samples, vk::Format format,
                                     bool src_msaa, vk::Image src, vk::Image dst);
    // Source single-sampled colour in SHADER_READ_ONLY_OPTIMAL; destination a
    // multisampled depth image in DEPTH_STENCIL_ATTACHMENT_OPTIMAL. Sample i
    // takes component i of the source texel.
    virtual void ReinterpretColorAsMsDepth(u32 width, u32 height, u32 num_samples,
                                           vk::Format src_format, vk::Format dst_format,
                                           vk::Image src, vk::Image dst);

    std::size_t DepthPipelineCount() const { return color_to_ms_depth_pipelines.size(); }
    std::size_t CopyPipelineCount() const { return ms_copy_pipelines.size(); }

  protected:
    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;

  private:
    using PipelineList = std::vector<std::pair<MsPipelineKey, vk::UniquePipeline>>;

    void CreateShaders();
    void CreatePipelineLayouts();
    vk::Pipeline CreateColorToMSDepthPipeline(const MsPipelineKey& key);
    vk::Pipeline CreateMsCopyPipeline(const MsPipelineKey& key);
    vk::Pipeline CreatePipeline(const MsPipelineKey& key, vk::ShaderModule fragment, bool depth);
    // Two views of the call, freed once the GPU has passed the current tick.
    vk::ImageView MakeView(vk::Image image, vk::Format format, vk::ImageAspectFlags aspect,
                           vk::ImageUsageFlags usage);
    void Draw(vk::Pipeline pipeline, vk::ImageView source, u32 width, u32 height);

    vk::UniqueDescriptorSetLayout single_texture_descriptor_set_layout;
    vk::UniquePipelineLayout single_texture_pipeline_layout;
    vk::ShaderModule fs_tri_vertex;
    vk::ShaderModule color_to_ms_depth_frag;
    vk::ShaderModule ms_image_copy_frag;
    vk::ShaderModule src_msaa_copy_frag;
    PipelineList color_to_ms_depth_pipelines;
    PipelineList ms_copy_pipelines;
};

} // namespace VideoCore
