#include "video_core/texture_cache/blit_helper.h"

#include "common/assert.h"

namespace VideoCore {

BlitHelper::BlitHelper(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_} {}

BlitHelper::~BlitHelper() = default;

// The draws need the blit pipelines and their shaders, which come with the
// pipeline cache; until then reaching them is a hard stop rather than a
// silently stale image.
void BlitHelper::CopyBetweenMsImages(u32 width, u32 height, u32 dst_samples, vk::Format format,
                                     bool src_msaa, vk::Image, vk::Image) {
    UNREACHABLE_MSG("Sample-count copy {}x{} {} to {} samples (source multisampled: {}) is not "
                    "available yet",
                    width, height, vk::to_string(format), dst_samples, src_msaa);
}

void BlitHelper::ReinterpretColorAsMsDepth(u32 width, u32 height, u32 num_samples,
                                           vk::Format src_format, vk::Format dst_format, vk::Image,
                                           vk::Image) {
    UNREACHABLE_MSG("Colour to {}-sample depth draw {}x{} {} to {} is not available yet",
                    num_samples, width, height, vk::to_string(src_format),
                    vk::to_string(dst_format));
}

} // namespace VideoCore
