// The vendor upscalers as they answer on a device without their libraries
// and assets: every FSR 4 frame a fatal failure.
#include "video_core/renderer_vulkan/vk_fsr4.h"

namespace Vulkan {

struct Fsr4Upscaler::Impl {
    const char* problem = nullptr;
};

Fsr4Upscaler::Fsr4Upscaler(const Instance&, Scheduler&) : impl{std::make_unique<Impl>()} {}
Fsr4Upscaler::~Fsr4Upscaler() = default;

bool Fsr4Upscaler::Record(const Frame&) {
    impl->problem = "the GPU lacks INT8 dot product / compute derivative support";
    return false;
}

const char* Fsr4Upscaler::Problem() const {
    return impl->problem;
}

bool Fsr4Upscaler::Fatal() const {
    return true;
}

} // namespace Vulkan
