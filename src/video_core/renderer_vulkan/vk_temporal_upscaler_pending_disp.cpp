// Inert bodies until the reactive mask, the host display images and the
// dumps land; remove each one as its real body is written.
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"

namespace Vulkan {

void TemporalUpscaler::OnBlendedSceneDraw() {}

void TemporalUpscaler::OnSceneComposite() {}

bool TemporalUpscaler::RecordReactive(vk::ImageView) {
    return false;
}

bool TemporalUpscaler::DisplayOverride(u64, Display&) {
    return false;
}

bool TemporalUpscaler::RedirectDisplay(u32, const VideoCore::ImageViewInfo&, Target&) {
    return false;
}

vk::ImageView TemporalUpscaler::Mirror(vk::Image, std::vector<MirrorView>&, vk::Format,
                                       vk::ComponentMapping) {
    return {};
}

int TemporalUpscaler::DumpFrame() {
    return -1;
}

void TemporalUpscaler::DumpImages(const Instance&, Scheduler&, vk::CommandBuffer, int,
                                  std::initializer_list<DumpImage>) {}

} // namespace Vulkan
