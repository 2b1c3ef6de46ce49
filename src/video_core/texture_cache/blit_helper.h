// Draws that move image contents between sample counts and from colour into
// multisampled depth, where no transfer command can. Each records a draw into
// the render scheduler; the caller brings the images into the expected
// layouts first.
#pragma once

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

class BlitHelper {
  public:
    BlitHelper(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler);
    virtual ~BlitHelper();

    BlitHelper(const BlitHelper&) = delete;
    BlitHelper& operator=(const BlitHelper&) = delete;

    // Source in SHADER_READ_ONLY_OPTIMAL; the destination is written as a
    // colour attachment in COLOR_ATTACHMENT_OPTIMAL and stays there.
    virtual void CopyBetweenMsImages(u32 width, u32 height, u32 dst_samples, vk::Format format,
                                     bool src_msaa, vk::Image src, vk::Image dst);
    // Source single-sampled colour in SHADER_READ_ONLY_OPTIMAL; destination a
    // multisampled depth image in DEPTH_STENCIL_ATTACHMENT_OPTIMAL.
    virtual void ReinterpretColorAsMsDepth(u32 width, u32 height, u32 num_samples,
                                           vk::Format src_format, vk::Format dst_format,
                                           vk::Image src, vk::Image dst);

  protected:
    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
};

} // namespace VideoCore
