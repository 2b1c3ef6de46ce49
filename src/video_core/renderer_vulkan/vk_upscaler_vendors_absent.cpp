// The vendor upscalers as they answer on a device without their libraries
// and assets: no DLSS object, every FSR 4 frame a fatal failure.
#include "video_core/renderer_vulkan/vk_dlss.h"
#include "video_core/renderer_vulkan/vk_fsr4.h"

namespace Vulkan {

struct Dlss::Impl {};

Dlss::Dlss() = default;
Dlss::~Dlss() = default;

Dlss* Dlss::Get() {
    return nullptr;
}

s32 Dlss::QualityForScale(float scale) {
    if (scale >= 2.9f) return 4;
    if (scale >= 1.95f) return 3;
    if (scale >= 1.65f) return 2;
    if (scale > 1.01f) return 1;
    return 0;
}

void Dlss::AppendInstanceExtensions(std::vector<const char*>&) {}
void Dlss::AppendDeviceExtensions(vk::Instance, vk::PhysicalDevice, std::vector<const char*>&) {}
void Dlss::Initialize(vk::Instance, vk::PhysicalDevice, vk::Device) {}
bool Dlss::Available() const {
    return false;
}
std::string Dlss::Problem() const {
    return "zarn_dlss.dll and nvngx_dlss.dll are not installed";
}
bool Dlss::HasFeature(const FeatureDesc&) const {
    return false;
}
bool Dlss::CreateFeature(vk::CommandBuffer, const FeatureDesc&) {
    return false;
}
bool Dlss::Evaluate(vk::CommandBuffer, const Frame&) {
    return false;
}
void Dlss::ReleaseFeature() {}
void Dlss::Shutdown() {}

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
