// The vendor upscalers as they answer on a device without their libraries:
// no DLSS object, no FSR 3.1 context (unsupported). Validation and issue
// names are whole, so what the caller prints before creating a context is
// as it will be.
#include <cmath>
#include <numbers>

#include "video_core/renderer_vulkan/vk_dlss.h"
#include "video_core/renderer_vulkan/vk_fsr3_wrapper.h"

namespace Vulkan {

// Empty, because no member below keeps any state.
struct Dlss::Impl {};

Dlss::Dlss() = default;
Dlss::~Dlss() = default;

// Null at each call, so a caller has to test the pointer before using it.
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
// Agrees with CreateFeature and Evaluate below: no feature ever exists, and nothing is recorded
// into the command buffers they are given.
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

} // namespace Vulkan

extern "C" {

// Argument errors are reported before the final answer, so a caller learns of a malformed request
// even though no path creates a context.
int32_t ffxVkPortableUpscaleContextCreate(const FfxVkPortableDeviceInfo* device,
                                          const FfxVkPortableUpscaleCreateInfo* create,
                                          FfxVkPortableUpscaleContext** out) {
    // Tested on its own first, since the next statement writes through it. Clearing *out before
    // the other checks means that each later failure leaves null there and not a stale pointer.
    if (out == nullptr) return FFX_VK_PORTABLE_NULL;
    *out = nullptr;
    if (device == nullptr || create == nullptr) return FFX_VK_PORTABLE_NULL;
    // The caller fills in `size`, and it is compared before the later fields are read, so a struct
    // that is too short is refused without reading past its end.
    if (device->size < 104 || create->size < sizeof(FfxVkPortableUpscaleCreateInfo)) {
        return FFX_VK_PORTABLE_STRUCT_SIZE;
    }
    if (device->physical_device == VK_NULL_HANDLE || device->device == VK_NULL_HANDLE ||
        device->get_device_proc_addr == nullptr) {
        return FFX_VK_PORTABLE_NULL;
    }
    // Any issue bit becomes the one INVALID code; the bits themselves come from calling the
    // validator directly. The flag limit is tested only here, so a create info with flags = 256
    // can validate as 0 and still be refused.
    if (ffxVkPortableValidateUpscaleCreateInfo(create) != 0 || create->flags >= 256) {
        return FFX_VK_PORTABLE_INVALID;
    }
    // Reached only with well-formed arguments.
    return FFX_VK_PORTABLE_UNSUPPORTED;
}

int32_t ffxVkPortableUpscaleContextRecordDispatch(FfxVkPortableUpscaleContext* context,
                                                  const FfxVkPortableUpscaleDispatchInfo*) {
    // Creation never hands out a context, so a non-null pointer cannot have come from here; it is
    // refused without being dereferenced.
    return context == nullptr ? FFX_VK_PORTABLE_NULL : FFX_VK_PORTABLE_INVALID;
}

int32_t ffxVkPortableUpscaleContextGetMemoryUsage(FfxVkPortableUpscaleContext* context,
                                                  FfxVkPortableMemoryUsage* usage) {
    if (context == nullptr || usage == nullptr) return FFX_VK_PORTABLE_NULL;
    return FFX_VK_PORTABLE_INVALID;
}

int32_t ffxVkPortableUpscaleContextDestroy(FfxVkPortableUpscaleContext* context) {
    // Null succeeds, so cleanup code may pass on the null that a failed creation stored.
    return context == nullptr ? FFX_VK_PORTABLE_OK : FFX_VK_PORTABLE_INVALID;
}

int32_t ffxVkPortableQueryDeviceCapabilities(VkPhysicalDevice physical_device,
                                             FfxVkPortableDeviceCapabilities* capabilities) {
    if (physical_device == VK_NULL_HANDLE || capabilities == nullptr) return FFX_VK_PORTABLE_NULL;
    // The caller's size is read before the struct is reset below; a struct that is too small is
    // left untouched.
    if (capabilities->size < sizeof(FfxVkPortableDeviceCapabilities)) {
        return FFX_VK_PORTABLE_STRUCT_SIZE;
    }
    *capabilities = {};
    // The reset cleared the size too, so it is written again.
    capabilities->size = sizeof(FfxVkPortableDeviceCapabilities);
    return FFX_VK_PORTABLE_UNSUPPORTED;
}

// Returns a mask of issue bits, 0 when there are none. A null or short struct returns at once,
// because its other fields cannot be read.
uint64_t ffxVkPortableValidateUpscaleCreateInfo(const FfxVkPortableUpscaleCreateInfo* create) {
    if (create == nullptr || create->size < sizeof(FfxVkPortableUpscaleCreateInfo)) {
        return FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    }
    uint64_t issues = 0;
    if (create->max_render_width == 0 || create->max_render_height == 0 ||
        create->max_output_width == 0 || create->max_output_height == 0) {
        issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    }
    // Equal sizes pass, so rendering at output size is allowed. The tests are independent and
    // their bits add up: a 1280x720 render maximum with a 0x0 output maximum sets both ZERO_EXTENT
    // and OUTPUT_SIZE.
    if (create->max_render_width > create->max_output_width ||
        create->max_render_height > create->max_output_height) {
        issues |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE;
    }
    return issues;
}

uint64_t
ffxVkPortableValidateUpscaleDispatchInfo(const FfxVkPortableUpscaleCreateInfo* create,
                                         const FfxVkPortableUpscaleDispatchInfo* dispatch) {
    // Starts from the create info's issues and adds the dispatch's own, so one call reports the
    // problems of both.
    uint64_t issues = ffxVkPortableValidateUpscaleCreateInfo(create);
    if (dispatch == nullptr || dispatch->size < 432)
        return issues | FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    // The struct size bit is already set in this case by the call above. The return is needed
    // because the limits below are read from `create`.
    if (create == nullptr || create->size < sizeof(FfxVkPortableUpscaleCreateInfo)) return issues;
    const FfxVkPortableUpscaleDispatchInfo& d = *dispatch;
    if (d.command_buffer == VK_NULL_HANDLE) issues |= FFX_VK_PORTABLE_ISSUE_NULL_HANDLE;
    if (d.render_width == 0 || d.render_height == 0 || d.output_width == 0 ||
        d.output_height == 0) {
        issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    }
    if (d.render_width > create->max_render_width || d.render_height > create->max_render_height) {
        issues |= FFX_VK_PORTABLE_ISSUE_RENDER_SIZE;
    }
    if (d.output_width > create->max_output_width || d.output_height > create->max_output_height) {
        issues |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE;
    }
    // The smallest extent an image must have: the render size, the output size, or just 1x1.
    enum class Need { Render, Output, Any };
    // Adds the issues of one image to the shared mask. A short struct size is noted and the other
    // tests still run.
    const auto check = [&](const FfxVkPortableImage& image, bool required, bool output, Need need) {
        if (image.size < 48) issues |= FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
        // A null handle is an issue only for a required image. Either way nothing else about the
        // image is tested, so an absent optional input adds at most the struct size bit.
        if (image.image == VK_NULL_HANDLE) {
            if (required) issues |= FFX_VK_PORTABLE_ISSUE_NULL_HANDLE;
            return;
        }
        if (image.format == VK_FORMAT_UNDEFINED) issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT;
        const uint32_t width = need == Need::Render   ? d.render_width
                               : need == Need::Output ? d.output_width
                                                      : 1;
        const uint32_t height = need == Need::Render   ? d.render_height
                                : need == Need::Output ? d.output_height
                                                       : 1;
        // Larger images pass: 1920x1080 serves a 1280x720 render size, while 1280x719 does not.
        // Zero is tested separately, because with a render size of 0 the unsigned comparison with
        // it could never fail.
        if (image.width == 0 || image.height == 0 || image.width < width || image.height < height) {
            issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_SIZE;
        }
        // The output is written as a storage image, the inputs are sampled.
        const uint32_t usage = output ? VK_IMAGE_USAGE_STORAGE_BIT : VK_IMAGE_USAGE_SAMPLED_BIT;
        // Five conditions share this one bit, so it does not tell which of them failed.
        if ((image.usage & usage) == 0 || image.mip_count == 0 || image.layer_count != 1 ||
            image.aspect == 0 || image.state >= 9) {
            issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_USAGE;
        }
    };
    check(d.color, true, false, Need::Render);
    check(d.depth, true, false, Need::Render);
    check(d.motion_vectors, true, false, Need::Render);
    check(d.exposure, false, false, Need::Any);
    check(d.reactive, false, false, Need::Render);
    check(d.transparency_and_composition, false, false, Need::Render);
    check(d.output, true, true, Need::Output);
    const float values[] = {d.jitter_x,
                            d.jitter_y,
                            d.motion_vector_scale_x,
                            d.motion_vector_scale_y,
                            d.frame_time_delta,
                            d.pre_exposure,
                            d.sharpness,
                            d.camera_near,
                            d.camera_far,
                            d.camera_fov_y,
                            d.view_space_to_meters};
    for (const float value : values) {
        if (!std::isfinite(value)) issues |= FFX_VK_PORTABLE_ISSUE_NON_FINITE;
    }
    // Written as a negated comparison so that NaN is caught too: NaN > 0 is false, whereas a plain
    // `<= 0` test would let it through.
    if (!(d.frame_time_delta > 0.0f)) issues |= FFX_VK_PORTABLE_ISSUE_FRAME_TIME;
    if (!(d.pre_exposure > 0.0f)) issues |= FFX_VK_PORTABLE_ISSUE_PRE_EXPOSURE;
    // Both ends, 0 and 1, are allowed. NaN passes this test but was already marked by the loop
    // above.
    if (d.sharpness < 0.0f || d.sharpness > 1.0f) issues |= FFX_VK_PORTABLE_ISSUE_SHARPNESS;
    const bool infinite_far_ok = (create->flags & 16) != 0;
    // The field of view is in radians, strictly between 0 and pi. Near has to lie below far unless
    // the flag above waives that one comparison.
    if (!(d.camera_fov_y > 0.0f) || d.camera_fov_y >= std::numbers::pi_v<float> ||
        !(d.camera_near > 0.0f) || !(d.view_space_to_meters > 0.0f) ||
        (!infinite_far_ok && !(d.camera_near < d.camera_far))) {
        issues |= FFX_VK_PORTABLE_ISSUE_CAMERA;
    }
    return issues;
}

// Names a single bit, not a mask: 3, with two bits set, gives "unknown", so a caller has to split
// a mask first. The case numbers have to stay equal to the issue constants that the validators
// set.
const char* ffxVkPortableValidationIssueName(uint64_t issue) {
    switch (issue) {
    case 0:
        return "none";
    case 1:
        return "struct size";
    case 2:
        return "null handle";
    case 4:
        return "zero extent";
    case 8:
        return "render size exceeds maximum";
    case 16:
        return "output size exceeds maximum";
    case 32:
        return "resource too small";
    case 64:
        return "resource format undefined";
    case 128:
        return "resource usage";
    case 256:
        return "non-finite value";
    case 512:
        return "frame time";
    case 1024:
        return "pre-exposure";
    case 2048:
        return "sharpness";
    case 4096:
        return "camera";
    case 8192:
        return "interpolation rectangle";
    case 16384:
        return "luminance range";
    default:
        return "unknown";
    }
}

} // extern "C"
