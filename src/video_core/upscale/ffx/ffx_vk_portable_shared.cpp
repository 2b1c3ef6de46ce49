/*
 * Holds the shared machinery under the portable contexts: picking the SDK table, turning SDK and
 * Vulkan results into the wrapper's own, and making the memory and images an effect needs. A
 * context's back end is built first over its scratch memory; effects are then created with a
 * TrackerScope in place, which notes through a thread-local pointer whether the SDK got as far as
 * a back-end context. Images are created and destroyed with functions fetched from the caller's
 * device, so both ends need the same device record. The set of live contexts is shared by all
 * threads and guarded by one mutex, while the test table is a single atomic pointer. The
 * validators at the end touch none of this state and only gather issue bits.
 */
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <unordered_set>

#include "common/string_util.h"
#include "video_core/upscale/ffx/ffx_vk_portable_internal.h"

#ifdef ZARN_FFX_SDK
// Filled from the SDK by the SDK build's binding unit.
extern "C" const FfxVkPortableSdk ffx_vk_portable_sdk_binding;
#endif

namespace FfxVkPortable {

namespace {

// The release store and the acquire load pair up, so a thread that sees the pointer also sees the
// filled table behind it. Only the pointer is kept, so the fake has to outlive its use.
std::atomic<const FfxVkPortableSdk*> test_sdk{nullptr};

// Held for one set operation at a time, so an answer from IsLive may be out of date once it is
// returned. The result of RetireLive decides who destroys a context.
std::mutex live_mutex;

// Never destroyed: a context may be destroyed from another static's
// destructor at exit.
std::unordered_set<const void*>& Live() {
    // The language makes this first initialization happen once even with several threads; the set
    // itself has no such protection, so callers hold `live_mutex`.
    static auto* const live = new std::unordered_set<const void*>;
    return *live;
}

// Per thread, so contexts may be created on several threads at once.
thread_local TrackerScope* tracker = nullptr;

} // namespace

// The SDK's signature has no room for extra data, so the scope is found through the thread-local
// pointer. This works only while the SDK calls back on the thread that runs the create.
FfxVkSdkResult Tracker(FfxVkSdkInterface* self, void* effect, uint32_t* out_context_id) {
    TrackerScope* record = tracker;
    if (record == nullptr || record->original == nullptr) return FFX_VK_SDK_INCOMPLETE_INTERFACE;
    const FfxVkSdkResult result = record->original(self, effect, out_context_id);
    // Left false when the SDK fails before or inside the original entry, and CreateEffect then
    // leaves the storage alone instead of destroying a context that has no back end.
    if (result == FFX_VK_SDK_OK) record->created = true;
    return result;
}

namespace {

struct DeviceFns {
    PFN_vkCreateImage create_image;
    PFN_vkDestroyImage destroy_image;
    PFN_vkGetImageMemoryRequirements requirements;
    PFN_vkAllocateMemory allocate;
    PFN_vkFreeMemory free;
    PFN_vkBindImageMemory bind;
};

// Through the caller's vkGetDeviceProcAddr: the device need not be the one
// the process-wide dispatcher was loaded for.
DeviceFns Fns(const FfxVkPortableDeviceInfo& info) {
    // Looked up anew on each call and not cached, because two contexts may use different devices
    // and a device-level pointer is valid only for its own device.
    const auto get = [&](const char* name) { return info.get_device_proc_addr(info.device, name); };
    return {reinterpret_cast<PFN_vkCreateImage>(get("vkCreateImage")),
            reinterpret_cast<PFN_vkDestroyImage>(get("vkDestroyImage")),
            reinterpret_cast<PFN_vkGetImageMemoryRequirements>(get("vkGetImageMemoryRequirements")),
            reinterpret_cast<PFN_vkAllocateMemory>(get("vkAllocateMemory")),
            reinterpret_cast<PFN_vkFreeMemory>(get("vkFreeMemory")),
            reinterpret_cast<PFN_vkBindImageMemory>(get("vkBindImageMemory"))};
}

// VK_FORMAT_UNDEFINED stands for a refusal here, which CreateOwnedImage reports before it makes
// any Vulkan call.
VkFormat OwnedFormat(uint32_t sdk_format) {
    switch (sdk_format) {
    case FFX_VK_SDK_FORMAT_R32_UINT:
        return VK_FORMAT_R32_UINT;
    case FFX_VK_SDK_FORMAT_R16G16_FLOAT:
        return VK_FORMAT_R16G16_SFLOAT;
    case FFX_VK_SDK_FORMAT_R16G16_SINT:
        return VK_FORMAT_R16G16_SINT;
    case FFX_VK_SDK_FORMAT_R32_FLOAT:
        return VK_FORMAT_R32_SFLOAT;
    default:
        return VK_FORMAT_UNDEFINED;
    }
}

constexpr uint32_t SdkState(uint32_t state) {
    constexpr uint32_t states[] = {
        FFX_VK_SDK_STATE_COMMON,        FFX_VK_SDK_STATE_GENERIC_READ,
        FFX_VK_SDK_STATE_COMPUTE_READ,  FFX_VK_SDK_STATE_UNORDERED_ACCESS,
        FFX_VK_SDK_STATE_COPY_SRC,      FFX_VK_SDK_STATE_COPY_DEST,
        FFX_VK_SDK_STATE_RENDER_TARGET, FFX_VK_SDK_STATE_DEPTH_ATTACHMENT,
        FFX_VK_SDK_STATE_PRESENT,
    };
    // The limit is the length of the table. A larger state reads as common here, though CheckImage
    // flags it as an issue.
    return state < 9 ? states[state] : FFX_VK_SDK_STATE_COMMON;
}

} // namespace

const FfxVkPortableSdk* Sdk() {
    // A fake wins even in a build that has the SDK; null falls through to the built table.
    if (const FfxVkPortableSdk* fake = test_sdk.load(std::memory_order_acquire)) return fake;
#ifdef ZARN_FFX_SDK
    return &ffx_vk_portable_sdk_binding;
#else
    return nullptr;
#endif
}

int32_t MapSdk(FfxVkSdkResult result) {
    switch (result) {
    case FFX_VK_SDK_OK:
        return FFX_VK_PORTABLE_OK;
    case FFX_VK_SDK_INVALID_POINTER:
    case FFX_VK_SDK_NULL_DEVICE:
        return FFX_VK_PORTABLE_NULL;
    case FFX_VK_SDK_INVALID_SIZE:
    case FFX_VK_SDK_INVALID_ENUM:
    case FFX_VK_SDK_INVALID_ARGUMENT:
    case FFX_VK_SDK_OUT_OF_RANGE:
        return FFX_VK_PORTABLE_INVALID;
    case FFX_VK_SDK_OUT_OF_MEMORY:
    case FFX_VK_SDK_INSUFFICIENT_MEMORY:
        return FFX_VK_PORTABLE_OUT_OF_MEMORY;
    // An incomplete interface ends here too, so a back-end creation outside any TrackerScope shows
    // up as a general SDK error.
    default:
        return FFX_VK_PORTABLE_SDK;
    }
}

int32_t MapVk(VkResult result) {
    switch (result) {
    case VK_SUCCESS:
        return FFX_VK_PORTABLE_OK;
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
        return FFX_VK_PORTABLE_OUT_OF_MEMORY;
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
    case VK_ERROR_FEATURE_NOT_PRESENT:
        return FFX_VK_PORTABLE_UNSUPPORTED;
    // Every code other than VK_SUCCESS is a failure here, including positive status codes such as
    // VK_TIMEOUT.
    default:
        return FFX_VK_PORTABLE_VULKAN;
    }
}

void RegisterLive(const void* context) {
    std::scoped_lock lock{live_mutex};
    Live().insert(context);
}

bool IsLive(const void* context) {
    std::scoped_lock lock{live_mutex};
    return Live().contains(context);
}

// Removal and answer happen under one lock, so of two calls for the same pointer exactly one gets
// true, unless it is registered again in between.
bool RetireLive(const void* context) {
    std::scoped_lock lock{live_mutex};
    return Live().erase(context) != 0;
}

// The initializer saves the old entry before the body overwrites it. A null entry is saved as
// well, and Tracker then answers with an error instead of calling it.
TrackerScope::TrackerScope(FfxVkSdkInterface& iface) : original{iface.create_backend_context} {
    tracker = this;
    iface.create_backend_context = &Tracker;
}

TrackerScope::~TrackerScope() {
    // Cleared, not set back to an earlier scope: a nested scope would leave the outer one without
    // its record.
    tracker = nullptr;
}

bool TrackerScope::Created() const {
    return created;
}

// Standard error is byte-oriented here (everything else writes bytes to it),
// and a wide print to a byte-oriented stream writes nothing: encode it
// ourselves, independent of the locale.
void PrintMessage(uint32_t type, const wchar_t* message) {
    std::string line =
        type == FFX_VK_SDK_MESSAGE_ERROR ? "portable FSR3 error: " : "portable FSR3 warning: ";
    line += message != nullptr ? Common::WideToUTF8(message) : "(no message)";
    line += '\n';
    // The text is written as data and not as a format, so a percent sign in an SDK message comes
    // out unchanged.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

int32_t QueryCapabilities(VkPhysicalDevice physical_device, FfxVkPortableDeviceCapabilities& out) {
    // The reset has to come before the size is set, or it would overwrite it. The old contents of
    // `out` are lost even if the query fails.
    out = {};
    out.size = sizeof(out);
    return ffxVkPortableQueryDeviceCapabilities(physical_device, &out);
}

// On every failure `out` ends up empty with nothing allocated, so a teardown may pass it to
// FreeBackend all the same. It must not hold a block on entry, as the first line drops the
// pointers without freeing.
int32_t MakeBackend(const FfxVkPortableSdk& sdk, const FfxVkPortableDeviceInfo& device,
                    Backend& out) {
    out = {};
    const size_t size = sdk.ffxGetScratchMemorySizeVK(device.physical_device, 1);
    // Without this, adding 31 could wrap around and allocate a tiny block for a huge request.
    if (size > SIZE_MAX - 31) return FFX_VK_PORTABLE_OUT_OF_MEMORY;
    out.block = std::calloc(1, size + 31);
    if (out.block == nullptr) return FFX_VK_PORTABLE_OUT_OF_MEMORY;
    out.size = size;
    const auto address = reinterpret_cast<uintptr_t>(out.block);
    // Rounds up to a multiple of 32: a block at 0x1010 gives 0x102F after the addition and 0x1020
    // after the mask. At most 31 bytes are skipped, so `size` bytes still fit.
    out.scratch = reinterpret_cast<void*>((address + 31) & ~uintptr_t{31});
    FfxVkSdkDeviceDescription description{
        device.device, device.physical_device, device.get_device_proc_addr, {}};
    std::memcpy(description.options, device.device_options, sizeof(description.options));
    const FfxVkSdkDevice sdk_device = sdk.ffxGetDeviceVK(&description);
    const int32_t result =
        MapSdk(sdk.ffxGetInterfaceVK(&out.iface, sdk_device, out.scratch, out.size, 1));
    if (result != FFX_VK_PORTABLE_OK) FreeBackend(out);
    return result;
}

void FreeBackend(Backend& backend) {
    // Frees the block and not `scratch`, which may lie some bytes inside it and is then no pointer
    // that calloc returned. After the reset a second call frees null, which does nothing.
    std::free(backend.block);
    backend = {};
}

void* AllocContextStorage(size_t size) {
    // Rounded because aligned_alloc may require a multiple of the alignment: 100 becomes 112. A
    // size of 0 still gets 16 bytes, so that null means only a failed allocation.
    const size_t rounded = (size + 15) & ~size_t{15};
    void* storage = std::aligned_alloc(16, rounded == 0 ? 16 : rounded);
    if (storage != nullptr) std::memset(storage, 0, rounded == 0 ? 16 : rounded);
    return storage;
}

void FreeContextStorage(void* storage) {
    std::free(storage);
}

// Either fills `out` completely or leaves it empty with its Vulkan objects released. `out` must
// own nothing on entry, since it is overwritten first.
int32_t CreateOwnedImage(const FfxVkPortableDeviceInfo& device,
                         const FfxVkSdkCreateResourceDescription& description, const wchar_t* name,
                         OwnedImage& out) {
    out = {};
    const FfxVkSdkResourceDescription& d = description.resource;
    const VkFormat format = OwnedFormat(d.format);
    if (format == VK_FORMAT_UNDEFINED) return FFX_VK_PORTABLE_UNSUPPORTED;
    const DeviceFns fns = Fns(device);
    VkImageUsageFlags usage =
        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    // The sampled, storage and transfer uses above are given to every owned image whatever the SDK
    // asks; only the attachment use depends on the description.
    if ((d.usage & FFX_VK_SDK_USAGE_RENDER_TARGET) != 0) {
        usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    }
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {d.width, d.height, 1};
    info.mipLevels = d.mip_count;
    info.arrayLayers = d.depth;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkResult result =
        fns.create_image(device.device, &info, device.allocation_callbacks, &out.image);
    if (result != VK_SUCCESS) {
        // The handle must be null after a failed create, or DestroyOwnedImage would try to destroy
        // it.
        out.image = VK_NULL_HANDLE;
        return MapVk(result);
    }
    VkMemoryRequirements requirements{};
    fns.requirements(device.device, out.image, &requirements);
    VkPhysicalDeviceMemoryProperties properties{};
    // This one goes through the process-wide dispatcher because vkGetDeviceProcAddr does not serve
    // functions that take a physical device.
    VULKAN_HPP_DEFAULT_DISPATCHER.vkGetPhysicalDeviceMemoryProperties(device.physical_device,
                                                                      &properties);
    // Vulkan allows allocations from AMD's device-coherent memory types only with the matching
    // device feature enabled, so they are skipped unless the caller's first option is 1.
    const bool coherent_ok = device.device_options[0] == 1;
    uint32_t chosen = UINT32_MAX;
    uint32_t first_allowed = UINT32_MAX;
    for (uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
        const VkMemoryPropertyFlags flags = properties.memoryTypes[i].propertyFlags;
        // Bit i of the mask stands for memory type i. With a mask of 0b1010 only types 1 and 3
        // qualify: type 3 is taken if it alone is device local, and type 1 as the first allowed if
        // neither is.
        if ((requirements.memoryTypeBits & (1u << i)) == 0) continue;
        if (!coherent_ok && (flags & VK_MEMORY_PROPERTY_DEVICE_COHERENT_BIT_AMD) != 0) continue;
        if (first_allowed == UINT32_MAX) first_allowed = i;
        if ((flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0) {
            chosen = i;
            break;
        }
    }
    if (chosen == UINT32_MAX) chosen = first_allowed;
    if (chosen == UINT32_MAX) {
        fns.destroy_image(device.device, out.image, device.allocation_callbacks);
        out = {};
        return FFX_VK_PORTABLE_UNSUPPORTED;
    }
    VkMemoryAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = chosen;
    result = fns.allocate(device.device, &allocate, device.allocation_callbacks, &out.memory);
    // The bind runs only after a successful allocation, and both results share the error path
    // below. A failed bind has memory and image to undo, a failed allocation only the image.
    if (result == VK_SUCCESS) result = fns.bind(device.device, out.image, out.memory, 0);
    if (result != VK_SUCCESS) {
        if (out.memory != VK_NULL_HANDLE) {
            fns.free(device.device, out.memory, device.allocation_callbacks);
        }
        fns.destroy_image(device.device, out.image, device.allocation_callbacks);
        out = {};
        return MapVk(result);
    }
    out.description = d;
    // Only the pointer is kept, and OwnedResource passes it on later, so the string has to live as
    // long as the image record is used.
    out.name = name;
    return FFX_VK_PORTABLE_OK;
}

// `device` must carry the device and allocation callbacks the image was created with. An empty
// record returns at once, and the reset at the end makes a repeated call do the same.
void DestroyOwnedImage(const FfxVkPortableDeviceInfo& device, OwnedImage& image) {
    if (image.image == VK_NULL_HANDLE && image.memory == VK_NULL_HANDLE) return;
    const DeviceFns fns = Fns(device);
    if (image.image != VK_NULL_HANDLE) {
        fns.destroy_image(device.device, image.image, device.allocation_callbacks);
    }
    if (image.memory != VK_NULL_HANDLE) {
        fns.free(device.device, image.memory, device.allocation_callbacks);
    }
    image = {};
}

int32_t CreateOwnedImages(const FfxVkPortableDeviceInfo& device,
                          std::span<const OwnedImageRequest> requests) {
    for (const OwnedImageRequest& r : requests) {
        // If the third of three requests fails, the first two images still exist and the third
        // record is empty, so the caller can run DestroyOwnedImage over all of them.
        if (const int32_t result = CreateOwnedImage(device, r.description, r.name, r.image);
            result != FFX_VK_PORTABLE_OK) {
            return result;
        }
    }
    return FFX_VK_PORTABLE_OK;
}

FfxVkSdkResource CallerResource(const FfxVkPortableSdk& sdk, const FfxVkPortableImage& image,
                                const wchar_t* name) {
    if (image.image == VK_NULL_HANDLE) return {};
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = static_cast<VkFormat>(image.format);
    info.extent = {image.width, image.height, 1};
    info.mipLevels = image.mip_count;
    info.arrayLayers = image.layer_count;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = image.usage;
    // An image in state 0 is described with unordered access added to whatever its own usage
    // gives; for any other state the zero value adds nothing.
    const uint32_t extra = image.state == 0 ? FFX_VK_SDK_USAGE_UAV : FFX_VK_SDK_USAGE_READ_ONLY;
    const FfxVkSdkResourceDescription description =
        sdk.ffxGetImageResourceDescriptionVK(image.image, &info, extra);
    return sdk.ffxGetResourceVK(image.image, description, name, SdkState(image.state));
}

FfxVkSdkResource OwnedResource(const FfxVkPortableSdk& sdk, const OwnedImage& image, bool defined) {
    // Works on a copy, so the undefined flag applies to this one resource and does not stick to
    // the image.
    FfxVkSdkResourceDescription description = image.description;
    if (!defined) description.flags |= FFX_VK_SDK_RESOURCE_FLAG_UNDEFINED;
    return sdk.ffxGetResourceVK(image.image, description, image.name,
                                FFX_VK_SDK_STATE_UNORDERED_ACCESS);
}

uint64_t CheckImage(const FfxVkPortableImage& image, bool required, uint32_t width, uint32_t height,
                    uint32_t usage) {
    uint64_t issues = 0;
    if (image.size < sizeof(FfxVkPortableImage)) issues |= FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    if (image.image == VK_NULL_HANDLE) {
        // Returns early because the remaining fields mean nothing without an image, but keeps a
        // size issue already found.
        return required ? issues | FFX_VK_PORTABLE_ISSUE_NULL_HANDLE : issues;
    }
    if (image.format == VK_FORMAT_UNDEFINED) issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT;
    // The zero tests are separate because the needed size may itself be 0. For a need of 1920x1080
    // an image of 1920x1088 passes and one of 1280x1080 does not.
    if (image.width == 0 || image.height == 0 || image.width < width || image.height < height) {
        issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_SIZE;
    }
    // Every bit of `usage` must be present: if 0b101 is needed, an image with 0b001 is refused.
    if ((image.usage & usage) != usage || image.mip_count == 0 || image.layer_count != 1 ||
        image.aspect == 0 || image.state >= 9) {
        issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_USAGE;
    }
    return issues;
}

uint64_t CheckFinite(const float* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) return FFX_VK_PORTABLE_ISSUE_NON_FINITE;
    }
    return 0;
}

uint64_t CheckCamera(float near_plane, float far_plane, float fov_y, float units_per_meter,
                     bool check_far) {
    // The negated comparisons also refuse NaN, for which any ordering test is false. The angle is
    // in radians and must lie below pi, so 60 degrees, about 1.047, passes. An infinite far plane
    // passes too when the near plane is finite.
    if (!(fov_y > 0.0f) || fov_y >= std::numbers::pi_v<float> || !(near_plane > 0.0f) ||
        !(units_per_meter > 0.0f) || (check_far && !(near_plane < far_plane))) {
        return FFX_VK_PORTABLE_ISSUE_CAMERA;
    }
    return 0;
}

} // namespace FfxVkPortable

// Affects later calls of Sdk() only; a context keeps the table pointer that AdoptContext stored in
// it.
extern "C" void ffxVkPortableSetSdkForTesting(const FfxVkPortableSdk* sdk) {
    FfxVkPortable::test_sdk.store(sdk, std::memory_order_release);
}
