// The upscaler's validators, the issue names and the device-capability
// query: no SDK and no shared state.
#include <cstring>
#include <iterator>
#include <vector>

#include "video_core/upscale/ffx/ffx_vk_portable_internal.h"

namespace {

using namespace FfxVkPortable;

// Decides what a device can run and whether caller-filled records are usable, before anything is
// recorded. The capability query fills one record in stages: identity, queues and formats first,
// then chained Vulkan 1.2 records, and lastly verdicts derived from the raw fields. The upscale
// validators answer with a mask of issue bits instead of stopping at the first problem, and the
// dispatch validator builds on the create validator. Both return early only when a record is null
// or too short to read. The name lookup turns a single bit of such a mask into text.
struct RequiredFormat {
    VkFormat format;
    VkFormatFeatureFlags features;
};

constexpr VkFormatFeatureFlags Sampled = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
constexpr VkFormatFeatureFlags Storage = VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;
constexpr VkFormatFeatureFlags Color = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
// Both directions are needed together: a format that can only be copied from fails an entry that
// lists Transfer.
constexpr VkFormatFeatureFlags Transfer =
    VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
constexpr VkFormatFeatureFlags TransferDst = VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
constexpr VkFormatFeatureFlags Atomic = VK_FORMAT_FEATURE_STORAGE_IMAGE_ATOMIC_BIT;

// Every row must hold in full, and one missing bit in one row clears required_formats for the
// whole device. Only R32_UINT asks for storage atomics, while R16_SNORM and R32G32_SFLOAT are just
// sampled and copied into. Adding a bit here narrows the set of supported devices.
constexpr RequiredFormat required_formats[] = {
    {VK_FORMAT_R8_UNORM, Sampled | Storage | Color | Transfer},
    {VK_FORMAT_R8G8_UNORM, Sampled | Storage | Transfer},
    {VK_FORMAT_R8G8B8A8_UNORM, Sampled | Storage | Transfer},
    {VK_FORMAT_R16_SNORM, Sampled | TransferDst},
    {VK_FORMAT_R16_SFLOAT, Sampled | Storage | Color | Transfer},
    {VK_FORMAT_R16G16_SFLOAT, Sampled | Storage | Color | Transfer},
    {VK_FORMAT_R16G16B16A16_SFLOAT, Sampled | Storage | Color | Transfer},
    {VK_FORMAT_R16G16_SINT, Sampled | Storage | Transfer},
    {VK_FORMAT_R32_SFLOAT, Sampled | Storage | Color | Transfer},
    {VK_FORMAT_R32G32_SFLOAT, Sampled | TransferDst},
    {VK_FORMAT_R32G32B32A32_SFLOAT, Sampled | Storage | Transfer},
    {VK_FORMAT_R32_UINT, Sampled | Storage | Atomic | Transfer},
};

// Tested as one mask, so a device that lacks just one of these six groups, say quad operations,
// counts as having none of them.
constexpr VkSubgroupFeatureFlags subgroup_operations =
    VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_VOTE_BIT |
    VK_SUBGROUP_FEATURE_ARITHMETIC_BIT | VK_SUBGROUP_FEATURE_BALLOT_BIT |
    VK_SUBGROUP_FEATURE_SHUFFLE_BIT | VK_SUBGROUP_FEATURE_QUAD_BIT;

// Uses the usual two-call enumeration: the first call gets the count, the second fills an array of
// that size. Any result other than VK_SUCCESS, VK_INCOMPLETE included, reads as "not present", so
// the caller skips the matching records instead of chaining ones the device may not know.
bool HasExtension(VkPhysicalDevice physical, const char* name) {
    const auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    uint32_t count = 0;
    if (d.vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr) != VK_SUCCESS) {
        return false;
    }
    std::vector<VkExtensionProperties> extensions(count);
    if (d.vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, extensions.data()) !=
        VK_SUCCESS) {
        return false;
    }
    for (const VkExtensionProperties& e : extensions) {
        if (std::strcmp(e.extensionName, name) == 0) return true;
    }
    return false;
}

// Chains `next` into `head` (a properties or features record).
template <typename T> void Chain(void*& head, T& next) {
    // Links at the front, so the last record chained becomes the head: subgroup, then size
    // control, then dot product gives dot product, size control, subgroup, null. Only addresses
    // are stored, so the records must outlive the Vulkan call that walks the chain.
    next.pNext = head;
    head = &next;
}

} // namespace

extern "C" {

// Returns an error only for null arguments or a short record. A device that lacks features still
// gives OK, with zeros in the fields that say so, so callers must read the verdict fields and not
// just the return value.
int32_t ffxVkPortableQueryDeviceCapabilities(VkPhysicalDevice physical_device,
                                             FfxVkPortableDeviceCapabilities* capabilities) {
    if (physical_device == VK_NULL_HANDLE || capabilities == nullptr) return FFX_VK_PORTABLE_NULL;
    // The size must be checked before the first write, as the reset below writes the whole
    // structure. A larger record is accepted, but only the part known here is filled.
    if (capabilities->size < sizeof(FfxVkPortableDeviceCapabilities)) {
        return FFX_VK_PORTABLE_STRUCT_SIZE;
    }
    FfxVkPortableDeviceCapabilities& c = *capabilities;
    // Everything starts at zero, so each early return below leaves the fields it did not reach
    // reading as "not supported".
    c = {};
    // The reset wiped the caller's size as well, so it is written back.
    c.size = sizeof(FfxVkPortableDeviceCapabilities);
    const auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    VkPhysicalDeviceProperties properties{};
    d.vkGetPhysicalDeviceProperties(physical_device, &properties);
    c.api_version = properties.apiVersion;
    c.driver_version = properties.driverVersion;
    c.vendor_id = properties.vendorID;
    c.device_id = properties.deviceID;

    uint32_t family_count = 0;
    d.vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    d.vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &family_count, families.data());
    for (const VkQueueFamilyProperties& family : families) {
        // One family with at least one queue and the compute bit is enough; graphics support is
        // not asked for.
        if (family.queueCount > 0 && (family.queueFlags & VK_QUEUE_COMPUTE_BIT) != 0) {
            c.compute_queue = 1;
        }
    }

    // Starts as true and is cleared by the first format that falls short, after which the
    // remaining formats are not queried.
    c.required_formats = 1;
    for (const RequiredFormat& required : required_formats) {
        VkFormatProperties format{};
        d.vkGetPhysicalDeviceFormatProperties(physical_device, required.format, &format);
        // Compares the masked bits with the full requirement, since a plain non-zero test would
        // accept a format with just one of them. Only optimal tiling counts; linear tiling and
        // buffer features are ignored.
        if ((format.optimalTilingFeatures & required.features) != required.features) {
            c.required_formats = 0;
            break;
        }
    }

    // The Vulkan 1.2 feature record chained below needs a 1.2 device. On 1.1 the caller gets OK
    // with identity, queue and format fields filled, and upscaler_supported still 0.
    if (properties.apiVersion < VK_API_VERSION_1_2) return FFX_VK_PORTABLE_OK;

    // Records the device does not know may not be chained: the 1.3 ones only
    // with 1.3 or their extension.
    const bool v13 = properties.apiVersion >= VK_API_VERSION_1_3;
    const bool size_control =
        v13 || HasExtension(physical_device, VK_EXT_SUBGROUP_SIZE_CONTROL_EXTENSION_NAME);
    const bool dot_product =
        v13 || HasExtension(physical_device, VK_KHR_SHADER_INTEGER_DOT_PRODUCT_EXTENSION_NAME);
    const bool sync2 =
        v13 || HasExtension(physical_device, VK_KHR_SYNCHRONIZATION_2_EXTENSION_NAME);

    VkPhysicalDeviceSubgroupProperties subgroup{};
    subgroup.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES;
    // Declared and zeroed even when it will not be chained, so the copies further down read 0 for
    // an absent record and need no condition of their own.
    VkPhysicalDeviceSubgroupSizeControlProperties size_props{};
    size_props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES;
    VkPhysicalDeviceShaderIntegerDotProductProperties dot_props{};
    dot_props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_PROPERTIES;
    void* props_head = nullptr;
    Chain(props_head, subgroup);
    if (size_control) Chain(props_head, size_props);
    if (dot_product) Chain(props_head, dot_props);
    VkPhysicalDeviceProperties2 properties2{};
    properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    properties2.pNext = props_head;
    // One call fills every record on the chain, so all chaining has to be done before it.
    d.vkGetPhysicalDeviceProperties2(physical_device, &properties2);

    // Needs no extension test, because the version check above has already sent devices below 1.2
    // away.
    VkPhysicalDeviceVulkan12Features v12{};
    v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    VkPhysicalDeviceSubgroupSizeControlFeatures size_features{};
    size_features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_FEATURES;
    VkPhysicalDeviceShaderIntegerDotProductFeatures dot_features{};
    dot_features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_FEATURES;
    VkPhysicalDeviceSynchronization2Features sync2_features{};
    sync2_features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES;
    void* features_head = nullptr;
    Chain(features_head, v12);
    if (size_control) Chain(features_head, size_features);
    if (dot_product) Chain(features_head, dot_features);
    if (sync2) Chain(features_head, sync2_features);
    VkPhysicalDeviceFeatures2 features2{};
    features2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features2.pNext = features_head;
    d.vkGetPhysicalDeviceFeatures2(physical_device, &features2);

    c.subgroup_size = subgroup.subgroupSize;
    // Both limits stay 0 when size control is neither core nor an extension; 0 here means "not
    // known", not a real subgroup width.
    c.min_subgroup_size = size_props.minSubgroupSize;
    c.max_subgroup_size = size_props.maxSubgroupSize;
    // Supporting the operations is not enough: they must also be available in the compute stage.
    c.subgroup_operations =
        (subgroup.supportedStages & VK_SHADER_STAGE_COMPUTE_BIT) != 0 &&
        (subgroup.supportedOperations & subgroup_operations) == subgroup_operations;
    c.subgroup_size_control = size_features.subgroupSizeControl;
    c.compute_full_subgroups = size_features.computeFullSubgroups;
    c.shader_float16 = v12.shaderFloat16;
    c.shader_int8 = v12.shaderInt8;
    c.storage_buffer_8bit = v12.storageBuffer8BitAccess;
    c.uniform_and_storage_buffer_8bit = v12.uniformAndStorageBuffer8BitAccess;
    c.integer_dot_product = dot_features.shaderIntegerDotProduct;
    c.signed_8bit_dot_product_accelerated = dot_props.integerDotProduct8BitSignedAccelerated;
    c.timeline_semaphore = v12.timelineSemaphore;
    c.synchronization2 = sync2_features.synchronization2;

    // Without a compute queue the raw fields are still reported, but the three verdicts below stay
    // 0.
    if (c.compute_queue == 0) return FFX_VK_PORTABLE_OK;
    // Built from fields set earlier in this function, so it must come after them. The
    // storage-write feature is read straight from the core features and has no field of its own in
    // the record.
    c.upscaler_supported = c.subgroup_operations && c.required_formats &&
                           features2.features.shaderStorageImageWriteWithoutFormat;
    // Can never be 1 when upscaler_supported is 0.
    c.frame_generation_supported = c.upscaler_supported && c.timeline_semaphore;
    // Needs the acceleration property as well as the features: a device that offers integer dot
    // products without accelerating the signed 8-bit form gets 0. It does not affect the other two
    // verdicts.
    c.int8_dot_product_path = c.subgroup_operations && c.signed_8bit_dot_product_accelerated &&
                              c.integer_dot_product && c.uniform_and_storage_buffer_8bit &&
                              c.storage_buffer_8bit && c.shader_int8;
    return FFX_VK_PORTABLE_OK;
}

// A result of 0 means no issue was found. For a null or short record the size bit comes back
// alone, as the other fields cannot be read.
uint64_t ffxVkPortableValidateUpscaleCreateInfo(const FfxVkPortableUpscaleCreateInfo* create) {
    if (create == nullptr || create->size < sizeof(FfxVkPortableUpscaleCreateInfo)) {
        return FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    }
    uint64_t issues = 0;
    if (create->max_render_width == 0 || create->max_render_height == 0 ||
        create->max_output_width == 0 || create->max_output_height == 0) {
        issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    }
    // Each axis is judged by itself and equal sizes pass. Rendering at 1920x1080 for an output of
    // 2560x1000 is refused, because 1080 exceeds 1000 even though the width fits.
    if (create->max_render_width > create->max_output_width ||
        create->max_render_height > create->max_output_height) {
        issues |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE;
    }
    return issues;
}

uint64_t
ffxVkPortableValidateUpscaleDispatchInfo(const FfxVkPortableUpscaleCreateInfo* create,
                                         const FfxVkPortableUpscaleDispatchInfo* dispatch) {
    // Create-time issues are carried into the result, so a dispatch checked against a bad create
    // record never comes back as 0.
    uint64_t issues = ffxVkPortableValidateUpscaleCreateInfo(create);
    if (dispatch == nullptr || dispatch->size < sizeof(FfxVkPortableUpscaleDispatchInfo)) {
        return issues | FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    }
    // The maxima below are read from the create record, so an unreadable one ends the check here.
    // Its size bit is already in the mask.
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
    const uint32_t rw = d.render_width;
    const uint32_t rh = d.render_height;
    constexpr uint32_t sampled = VK_IMAGE_USAGE_SAMPLED_BIT;
    issues |= CheckImage(d.color, true, rw, rh, sampled);
    issues |= CheckImage(d.depth, true, rw, rh, sampled);
    issues |= CheckImage(d.motion_vectors, true, rw, rh, sampled);
    // Exposure is checked against a single texel, unlike its neighbours, which must cover the
    // render size.
    issues |= CheckImage(d.exposure, false, 1, 1, sampled);
    issues |= CheckImage(d.reactive, false, rw, rh, sampled);
    issues |= CheckImage(d.transparency_and_composition, false, rw, rh, sampled);
    issues |=
        CheckImage(d.output, true, d.output_width, d.output_height, VK_IMAGE_USAGE_STORAGE_BIT);
    // Gathers the eleven floats so that one call covers them; a new float field in the dispatch
    // record has to be added here by hand.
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
    issues |= CheckFinite(values, std::size(values));
    // Written as a negated comparison so that NaN, which compares false with everything, also sets
    // the bit; the pre-exposure test below does the same.
    if (!(d.frame_time_delta > 0.0f)) issues |= FFX_VK_PORTABLE_ISSUE_FRAME_TIME;
    if (!(d.pre_exposure > 0.0f)) issues |= FFX_VK_PORTABLE_ISSUE_PRE_EXPOSURE;
    // Both ends are allowed: 0 and 1 pass, 1.2 does not. NaN makes both comparisons false, so this
    // bit speaks only for ordinary numbers.
    if (d.sharpness < 0.0f || d.sharpness > 1.0f) issues |= FFX_VK_PORTABLE_ISSUE_SHARPNESS;
    // The last argument is true when bit 16 of the create flags is clear: flags of 8 give true,
    // flags of 24 give false.
    issues |= CheckCamera(d.camera_near, d.camera_far, d.camera_fov_y, d.view_space_to_meters,
                          (create->flags & 16) == 0);
    return issues;
}

// Takes one bit at a time. A mask with two bits, such as 3, matches no case and gives "unknown",
// so callers split the mask first. The cases are literal numbers, so they must be kept in step
// with the issue constants. The strings are literals and must not be freed.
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
