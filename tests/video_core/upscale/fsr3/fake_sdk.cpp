/*
 * Replaces the SDK's entry points with a table of stubs that copy their arguments into the global
 * `fake` and return results a test has planted there. An effect create goes through Create, which
 * calls back into Backend by way of the interface GetInterface filled, so a failure can be placed
 * before or after the back end exists. Separately, CountingGetDeviceProcAddr hands out wrappers of
 * four Vulkan functions that keep `live_images` and `live_memory`. It has to be called before
 * those wrappers, because it also fetches the real functions they forward to. FakeScope resets all
 * this state, so failures must be planted after it is constructed.
 */
#include "fake_sdk.h"

#include <cstring>

#include "common/string_util.h"

namespace Fsr3Test {

Fake fake;
int live_images = 0;
int live_memory = 0;

namespace {

constexpr uint32_t Texture2D = 2;

// Null until the first call of CountingGetDeviceProcAddr, and shared by whatever devices use it:
// the latest lookup wins.
PFN_vkCreateImage real_create_image;
PFN_vkDestroyImage real_destroy_image;
PFN_vkAllocateMemory real_allocate;
PFN_vkFreeMemory real_free;

VKAPI_ATTR VkResult VKAPI_CALL CountCreateImage(VkDevice device, const VkImageCreateInfo* info,
                                                const VkAllocationCallbacks* callbacks,
                                                VkImage* image) {
    // Counted after the real call and on success alone, since a failed create leaves no image that
    // a later destroy could take off the count.
    const VkResult result = real_create_image(device, info, callbacks, image);
    if (result == VK_SUCCESS) ++live_images;
    return result;
}

VKAPI_ATTR void VKAPI_CALL CountDestroyImage(VkDevice device, VkImage image,
                                             const VkAllocationCallbacks* callbacks) {
    // Vulkan allows destroying a null handle as a no-op; counting it would push the total below
    // the number of images alive.
    if (image != VK_NULL_HANDLE) --live_images;
    real_destroy_image(device, image, callbacks);
}

VKAPI_ATTR VkResult VKAPI_CALL CountAllocate(VkDevice device, const VkMemoryAllocateInfo* info,
                                             const VkAllocationCallbacks* callbacks,
                                             VkDeviceMemory* memory) {
    const VkResult result = real_allocate(device, info, callbacks, memory);
    // Same rule as for images: a failed allocation has nothing to free.
    if (result == VK_SUCCESS) ++live_memory;
    return result;
}

VKAPI_ATTR void VKAPI_CALL CountFree(VkDevice device, VkDeviceMemory memory,
                                     const VkAllocationCallbacks* callbacks) {
    // Freeing null memory is also a valid no-op and must leave the count alone.
    if (memory != VK_NULL_HANDLE) --live_memory;
    real_free(device, memory, callbacks);
}

FfxVkSdkResult Backend(FfxVkSdkInterface*, void*, uint32_t* id) {
    // An injected failure returns before the count and leaves `id` unwritten, so `backends` holds
    // the back ends that were really made. Ids follow that count: the first success gives 1, the
    // second 2.
    if (fake.backend_result != FFX_VK_SDK_OK) return fake.backend_result;
    ++fake.backends;
    *id = static_cast<uint32_t>(fake.backends);
    return FFX_VK_SDK_OK;
}

size_t ScratchSize(VkPhysicalDevice, size_t) {
    return fake.scratch_asked;
}

FfxVkSdkDevice GetDevice(const FfxVkSdkDeviceDescription* description) {
    fake.device = *description;
    // The address serves as a non-null token; GetInterface ignores the device it is given.
    return &fake;
}

FfxVkSdkResult GetInterface(FfxVkSdkInterface* out, FfxVkSdkDevice, void* scratch, size_t size,
                            size_t) {
    // Recorded ahead of the failure check, so a test can see the scratch memory even of an
    // interface that failed.
    fake.scratch.push_back(scratch);
    fake.scratch_size.push_back(size);
    if (fake.interface_result != FFX_VK_SDK_OK) return fake.interface_result;
    // Create calls this pointer later, from the description that carries the interface.
    out->create_backend_context = &Backend;
    out->backend = scratch;
    return FFX_VK_SDK_OK;
}

void* CommandList(VkCommandBuffer cmd) {
    return cmd;
}

FfxVkSdkResourceDescription ImageDescription(VkImage, const VkImageCreateInfo* info,
                                             uint32_t usage) {
    return {Texture2D,
            static_cast<uint32_t>(info->format),
            info->extent.width,
            info->extent.height,
            info->arrayLayers,
            info->mipLevels,
            0,
            usage};
}

FfxVkSdkResource Resource(VkImage image, FfxVkSdkResourceDescription description,
                          const wchar_t* name, uint32_t state) {
    return {image, description, state, name};
}

// Knows two formats, with a different number for each, so a test can tell which one landed in
// which field. Other formats come back as unknown, which is how a test provokes a refused format.
uint32_t SurfaceFormat(VkFormat format) {
    switch (format) {
    case VK_FORMAT_R8G8B8A8_UNORM:
        return 10;
    case VK_FORMAT_R16G16B16A16_SFLOAT:
        return 11;
    default:
        return FFX_VK_SDK_FORMAT_UNKNOWN;
    }
}

// The SDK's create: the back end first, then whatever the test asks.
template <typename Description> FfxVkSdkResult Create(const Description* description) {
    // Counts creates across all effects, starting at 1. With `fail_at` 2 the first create compares
    // 1 with 2 and succeeds, and the second fails. `create_result` starts as OK, so the default
    // `fail_at` of 1 does no harm until a test sets a result.
    const bool fail = ++fake.creates == fake.fail_at;
    if (fail && fake.fail_before_backend) return fake.create_result;
    // A copy, because the description is const and the callback takes a mutable interface.
    FfxVkSdkInterface iface = description->backend;
    uint32_t id = 0;
    const FfxVkSdkResult backend = iface.create_backend_context(&iface, nullptr, &id);
    if (backend != FFX_VK_SDK_OK) return backend;
    // Counted before the injected failure is returned: a create that fails at this point still
    // leaves a context with a back end, which the caller has to destroy.
    ++fake.live_contexts;
    return fail ? fake.create_result : FFX_VK_SDK_OK;
}

FfxVkSdkResult Destroy(void*) {
    ++fake.destroys;
    // Goes down whatever `destroy_result` says, so an injected destroy error does not look like a
    // leaked context.
    --fake.live_contexts;
    return fake.destroy_result;
}

// The size is fixed at 64 by 32 with one layer and one mip level, whatever size the context was
// created with.
FfxVkSdkCreateResourceDescription Shared(uint32_t format, const wchar_t* name) {
    return {{Texture2D, format, 64, 32, 1, 1, 0, FFX_VK_SDK_USAGE_UAV},
            FFX_VK_SDK_STATE_UNORDERED_ACCESS,
            name};
}

FfxVkSdkResult UpscalerCreate(void*, const FfxVkSdkUpscalerDescription* description) {
    fake.upscaler = *description;
    // Sent before Create runs, so the message arrives even when the create then fails. Both a
    // printer in the description and `send_message` are needed.
    if (description->message != nullptr && fake.send_message) {
        description->message(fake.message_type, fake.message);
    }
    return Create(description);
}

FfxVkSdkResult UpscalerShared(void*, FfxVkSdkUpscalerSharedResources* out) {
    out->dilated_depth = Shared(FFX_VK_SDK_FORMAT_R32_FLOAT, L"sdk dilated depth");
    out->dilated_motion_vectors = Shared(FFX_VK_SDK_FORMAT_R16G16_FLOAT, L"sdk dilated mvs");
    // A test can plant another format here to make the caller meet an owned image it cannot
    // create.
    out->reconstructed_previous_depth = Shared(fake.third_format, L"sdk previous depth");
    // The descriptions are filled in even when the planted result is a failure.
    return fake.shared_result;
}

FfxVkSdkResult UpscalerDispatch(void*, const FfxVkSdkUpscalerDispatch* dispatch) {
    fake.dispatches.push_back(*dispatch);
    return fake.dispatch_result;
}

// Two different values, so that a caller mixing up the total and the aliasable size would show.
FfxVkSdkResult UpscalerMemory(void*, uint64_t* total, uint64_t* aliasable) {
    *total = 12'345'678;
    *aliasable = 4242;
    return FFX_VK_SDK_OK;
}

FfxVkSdkResult FlowCreate(void*, const FfxVkSdkOpticalFlowDescription* description) {
    fake.flow = *description;
    return Create(description);
}

FfxVkSdkResult FlowShared(void*, FfxVkSdkOpticalFlowSharedResources* out) {
    out->vector = Shared(FFX_VK_SDK_FORMAT_R16G16_SINT, L"sdk flow vector");
    out->scene_change = Shared(FFX_VK_SDK_FORMAT_R32_UINT, L"sdk scene change");
    return FFX_VK_SDK_OK;
}

FfxVkSdkResult FlowDispatch(void*, const FfxVkSdkOpticalFlowDispatch* dispatch) {
    fake.flows.push_back(*dispatch);
    // Shares `dispatch_result` with the upscaler and interpolation dispatches, so planting one
    // failure affects all three.
    return fake.dispatch_result;
}

FfxVkSdkResult InterpolationCreate(void*, const FfxVkSdkInterpolationDescription* description) {
    fake.interpolation = *description;
    return Create(description);
}

FfxVkSdkResult InterpolationShared(void*, FfxVkSdkInterpolationSharedResources* out) {
    out->dilated_depth = Shared(FFX_VK_SDK_FORMAT_R32_FLOAT, L"sdk fi depth");
    out->dilated_motion_vectors = Shared(FFX_VK_SDK_FORMAT_R16G16_FLOAT, L"sdk fi mvs");
    out->reconstructed_previous_depth = Shared(fake.third_format, L"sdk fi previous depth");
    return fake.shared_result;
}

// Has no failure of its own; a test that wants a failing prepare plants it through the optical
// flow dispatch.
FfxVkSdkResult InterpolationPrepare(void*, const FfxVkSdkInterpolationPrepare* prepare) {
    fake.prepares.push_back(*prepare);
    return FFX_VK_SDK_OK;
}

FfxVkSdkResult InterpolationDispatch(void*, const FfxVkSdkInterpolationDispatch* dispatch) {
    fake.interpolations.push_back(*dispatch);
    return fake.dispatch_result;
}

// Filled by position, so the entries must follow the member order of FfxVkPortableSdk. The three
// effects share one Destroy, which makes `fake.destroys` a sum over all of them.
const FfxVkPortableSdk table{
    64,
    64,
    64,
    &ScratchSize,
    &GetDevice,
    &GetInterface,
    &CommandList,
    &ImageDescription,
    &Resource,
    &SurfaceFormat,
    &UpscalerCreate,
    &UpscalerShared,
    &UpscalerDispatch,
    &UpscalerMemory,
    &Destroy,
    &FlowCreate,
    &FlowShared,
    &FlowDispatch,
    &Destroy,
    &InterpolationCreate,
    &InterpolationShared,
    &InterpolationPrepare,
    &InterpolationDispatch,
    &Destroy,
};

} // namespace

FakeScope::FakeScope() {
    fake = Fake{};
    live_images = 0;
    live_memory = 0;
    ffxVkPortableSetSdkForTesting(&table);
}

FakeScope::~FakeScope() {
    // Only the table goes; the records in `fake` and the live counts keep their last values until
    // the next scope.
    ffxVkPortableSetSdkForTesting(nullptr);
}

PFN_vkVoidFunction CountingGetDeviceProcAddr(VkDevice device, const char* name) {
    const auto real = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr;
    // Fetched on every lookup, whatever name is asked for, so a counting wrapper has its target
    // before it can be handed out.
    real_create_image = reinterpret_cast<PFN_vkCreateImage>(real(device, "vkCreateImage"));
    real_destroy_image = reinterpret_cast<PFN_vkDestroyImage>(real(device, "vkDestroyImage"));
    real_allocate = reinterpret_cast<PFN_vkAllocateMemory>(real(device, "vkAllocateMemory"));
    real_free = reinterpret_cast<PFN_vkFreeMemory>(real(device, "vkFreeMemory"));
    if (std::strcmp(name, "vkCreateImage") == 0) {
        return reinterpret_cast<PFN_vkVoidFunction>(&CountCreateImage);
    }
    if (std::strcmp(name, "vkDestroyImage") == 0) {
        return reinterpret_cast<PFN_vkVoidFunction>(&CountDestroyImage);
    }
    if (std::strcmp(name, "vkAllocateMemory") == 0) {
        return reinterpret_cast<PFN_vkVoidFunction>(&CountAllocate);
    }
    if (std::strcmp(name, "vkFreeMemory") == 0) {
        return reinterpret_cast<PFN_vkVoidFunction>(&CountFree);
    }
    // Names that are not counted get the device's own function.
    return real(device, name);
}

FfxVkPortableDeviceInfo DeviceInfo(const Vulkan::Instance& instance) {
    // Zeroed first, so members not set below are 0.
    FfxVkPortableDeviceInfo device{};
    device.size = sizeof(device);
    device.instance = instance.GetInstance();
    device.physical_device = instance.GetPhysicalDevice();
    device.device = instance.GetDevice();
    device.get_device_proc_addr = &CountingGetDeviceProcAddr;
    device.graphics_queue = instance.GetGraphicsQueue();
    device.graphics_queue_family = instance.GetQueueFamilyIndex();
    device.device_options[1] = 1;
    device.device_options[4] = 1;
    device.device_options[8] = 9;
    device.upscale_required = 1;
    return device;
}

std::string Narrow(const wchar_t* text) {
    return text == nullptr ? std::string{} : Common::WideToUTF8(text);
}

} // namespace Fsr3Test
