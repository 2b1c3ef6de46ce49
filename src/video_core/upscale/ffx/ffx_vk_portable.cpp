// The upscale context: the SDK's upscaler over one back end, with the three
// images the SDK expects its caller to own.
#include <mutex>

#include "video_core/upscale/ffx/ffx_vk_portable_internal.h"

using namespace FfxVkPortable;

namespace {

// Marks a context as an upscale one. Creation and destruction both pass it on, and Live compares
// it before a context is used.
constexpr uint64_t UpscaleTag = 0x46535233564B4354ull;
constexpr uint32_t DebugCheckingFlag = 1u << 7;
// The interface's debug bit is 7 and the SDK's is 8, so the bit is translated and not copied.
constexpr uint32_t SdkDebugCheckingFlag = 1u << 8;

} // namespace

// One upscaler with all it depends on: the back end, the storage the SDK builds its context in,
// and the three images that live as long as the context. CreateSdkContext fills it and Teardown
// empties it.
struct FfxVkPortableUpscaleContext {
    uint64_t tag = 0;
    const FfxVkPortableSdk* sdk = nullptr;
    FfxVkPortableDeviceInfo device{};
    // Kept after creation because every dispatch is validated against these limits.
    FfxVkPortableUpscaleCreateInfo create{};
    Backend backend;
    void* upscaler = nullptr;
    // True only while the SDK context exists in the upscaler storage. It decides whether Teardown
    // calls the SDK's destroy, and Live refuses a context without it.
    bool created = false;
    // Set by the first dispatch that succeeds; until then the three owned images hold nothing
    // defined.
    bool dispatched = false;
    OwnedImage dilated_depth;
    OwnedImage dilated_motion_vectors;
    OwnedImage reconstructed_previous_depth;
    std::mutex mutex;
};

namespace {

// Everything create made, in reverse; the first SDK error of the context's
// destruction is returned.
int32_t Teardown(FfxVkPortableUpscaleContext* context) {
    int32_t result = FFX_VK_PORTABLE_OK;
    if (context->created) {
        result = MapSdk(context->sdk->ffxFsr3UpscalerContextDestroy(context->upscaler));
        context->created = false;
    }
    DestroyOwnedImage(context->device, context->dilated_depth);
    DestroyOwnedImage(context->device, context->dilated_motion_vectors);
    DestroyOwnedImage(context->device, context->reconstructed_previous_depth);
    FreeContextStorage(context->upscaler);
    context->upscaler = nullptr;
    FreeBackend(context->backend);
    return result;
}

// Each step needs the one before: the back end goes into the description, the storage holds the
// SDK context, and that context reports which images it wants. A failure returns at once and
// undoes nothing here; what was made stays recorded in the context, where Teardown finds it.
int32_t CreateSdkContext(FfxVkPortableUpscaleContext* c) {
    const FfxVkPortableSdk& sdk = *c->sdk;
    if (const int32_t r = MakeBackend(sdk, c->device, c->backend); r != FFX_VK_PORTABLE_OK) {
        return r;
    }
    c->upscaler = AllocContextStorage(sdk.upscaler_context_size);
    if (c->upscaler == nullptr) return FFX_VK_PORTABLE_OUT_OF_MEMORY;
    FfxVkSdkUpscalerDescription description{};
    // Keeps bits 0 to 6 and moves bit 7 to bit 8: flags 0x81 become 0x01 here and 0x101 below. The
    // message callback is attached only with debug checking.
    description.flags = c->create.flags & 0x7F;
    if ((c->create.flags & DebugCheckingFlag) != 0) {
        description.flags |= SdkDebugCheckingFlag;
        description.message = &PrintMessage;
    }
    description.max_render_width = c->create.max_render_width;
    description.max_render_height = c->create.max_render_height;
    description.max_upscale_width = c->create.max_output_width;
    description.max_upscale_height = c->create.max_output_height;
    description.backend = c->backend.iface;
    if (const int32_t r = CreateEffect(c->upscaler, description, sdk.ffxFsr3UpscalerContextCreate,
                                       sdk.ffxFsr3UpscalerContextDestroy, c->created);
        r != FFX_VK_PORTABLE_OK) {
        return r;
    }
    // The descriptions come from the SDK context itself, so the images cannot be made before
    // CreateEffect has succeeded.
    FfxVkSdkUpscalerSharedResources shared{};
    if (const int32_t r =
            MapSdk(sdk.ffxFsr3UpscalerGetSharedResourceDescriptions(c->upscaler, &shared));
        r != FFX_VK_PORTABLE_OK) {
        return r;
    }
    const OwnedImageRequest owned[] = {
        {shared.dilated_depth, L"portable FSR3 dilated depth", c->dilated_depth},
        {shared.dilated_motion_vectors, L"portable FSR3 dilated motion vectors",
         c->dilated_motion_vectors},
        {shared.reconstructed_previous_depth, L"portable FSR3 reconstructed previous depth",
         c->reconstructed_previous_depth},
    };
    return CreateOwnedImages(c->device, owned);
}

// IsLive is asked first, and the context's fields are read only if it agrees. The tag then turns
// away another kind of context, and created one without an SDK context.
bool Live(const FfxVkPortableUpscaleContext* context) {
    return IsLive(context) && context->tag == UpscaleTag && context->created;
}

} // namespace

extern "C" {

int32_t ffxVkPortableSdkPresent(void) {
    return Sdk() != nullptr ? 1 : 0;
}

// Checks run from cheap to costly: pointers, record sizes, handles, values, then the device query.
// The caller's output is nulled as soon as it is known to exist, so every later refusal leaves a
// null there and not an old pointer.
int32_t ffxVkPortableUpscaleContextCreate(const FfxVkPortableDeviceInfo* device,
                                          const FfxVkPortableUpscaleCreateInfo* create,
                                          FfxVkPortableUpscaleContext** out) {
    if (out == nullptr) return FFX_VK_PORTABLE_NULL;
    *out = nullptr;
    if (device == nullptr || create == nullptr) return FFX_VK_PORTABLE_NULL;
    // Only smaller records are refused; a caller may pass a larger one. This has to precede any
    // read of the other fields, which a short record might not contain.
    if (device->size < sizeof(FfxVkPortableDeviceInfo) ||
        create->size < sizeof(FfxVkPortableUpscaleCreateInfo)) {
        return FFX_VK_PORTABLE_STRUCT_SIZE;
    }
    if (device->physical_device == VK_NULL_HANDLE || device->device == VK_NULL_HANDLE ||
        device->get_device_proc_addr == nullptr) {
        return FFX_VK_PORTABLE_NULL;
    }
    // Flags from 256 up are outside the seven SDK bits and the debug bit, and CreateSdkContext
    // would drop them without a word.
    if (ffxVkPortableValidateUpscaleCreateInfo(create) != 0 || create->flags >= 256) {
        return FFX_VK_PORTABLE_INVALID;
    }
    FfxVkPortableDeviceCapabilities capabilities;
    if (const int32_t r = QueryCapabilities(device->physical_device, capabilities);
        r != FFX_VK_PORTABLE_OK) {
        return r;
    }
    if (capabilities.upscaler_supported == 0 || device->upscale_required != 1) {
        return FFX_VK_PORTABLE_UNSUPPORTED;
    }
    // Asked last, so bad arguments get their own error code even where no SDK is present.
    const FfxVkPortableSdk* sdk = Sdk();
    if (sdk == nullptr) return FFX_VK_PORTABLE_UNSUPPORTED;

    return AdoptContext(UpscaleTag, sdk, *device, *create, &CreateSdkContext, &Teardown, out);
}

// Records one upscale into the caller's command buffer by copying the plain record into the SDK's
// dispatch structure and adding the three owned images. Nothing is submitted.
int32_t ffxVkPortableUpscaleContextRecordDispatch(FfxVkPortableUpscaleContext* context,
                                                  const FfxVkPortableUpscaleDispatchInfo* info) {
    if (context == nullptr || info == nullptr) return FFX_VK_PORTABLE_NULL;
    if (info->size < sizeof(FfxVkPortableUpscaleDispatchInfo)) return FFX_VK_PORTABLE_STRUCT_SIZE;
    if (!Live(context) || ffxVkPortableValidateUpscaleDispatchInfo(&context->create, info) != 0) {
        return FFX_VK_PORTABLE_INVALID;
    }
    // Serialises dispatches and memory queries on the same context, which share the SDK context
    // and the dispatched flag.
    std::scoped_lock lock{context->mutex};
    const FfxVkPortableSdk& sdk = *context->sdk;
    const FfxVkPortableUpscaleDispatchInfo& d = *info;
    // Read once before the SDK call so that all three owned images are described alike: false for
    // the first dispatch, true after one has succeeded.
    const bool defined = context->dispatched;
    FfxVkSdkUpscalerDispatch s{};
    s.command_list = sdk.ffxGetCommandListVK(d.command_buffer);
    s.color = CallerResource(sdk, d.color, L"portable FSR3 color");
    s.depth = CallerResource(sdk, d.depth, L"portable FSR3 depth");
    s.motion_vectors = CallerResource(sdk, d.motion_vectors, L"portable FSR3 motion vectors");
    s.exposure = CallerResource(sdk, d.exposure, L"portable FSR3 exposure");
    s.reactive = CallerResource(sdk, d.reactive, L"portable FSR3 reactive mask");
    s.transparency_and_composition = CallerResource(
        sdk, d.transparency_and_composition, L"portable FSR3 transparency and composition mask");
    s.dilated_depth = OwnedResource(sdk, context->dilated_depth, defined);
    s.dilated_motion_vectors = OwnedResource(sdk, context->dilated_motion_vectors, defined);
    s.reconstructed_previous_depth =
        OwnedResource(sdk, context->reconstructed_previous_depth, defined);
    s.output = CallerResource(sdk, d.output, L"portable FSR3 output");
    s.jitter_x = d.jitter_x;
    s.jitter_y = d.jitter_y;
    s.motion_vector_scale_x = d.motion_vector_scale_x;
    s.motion_vector_scale_y = d.motion_vector_scale_y;
    s.render_width = d.render_width;
    s.render_height = d.render_height;
    s.upscale_width = d.output_width;
    s.upscale_height = d.output_height;
    // The interface carries switches as 32-bit integers; any nonzero value counts as on.
    s.enable_sharpening = d.enable_sharpening != 0;
    s.sharpness = d.sharpness;
    s.frame_time_delta = d.frame_time_delta;
    s.pre_exposure = d.pre_exposure;
    s.reset = d.reset != 0;
    s.camera_near = d.camera_near;
    s.camera_far = d.camera_far;
    s.camera_fov_y = d.camera_fov_y;
    s.view_space_to_meters = d.view_space_to_meters;
    s.flags = 0;
    const int32_t result = MapSdk(sdk.ffxFsr3UpscalerContextDispatch(context->upscaler, &s));
    // A failed dispatch leaves the flag as it was, so if none has succeeded yet the next attempt
    // still treats the owned images as undefined.
    if (result == FFX_VK_PORTABLE_OK) context->dispatched = true;
    return result;
}

int32_t ffxVkPortableUpscaleContextGetMemoryUsage(FfxVkPortableUpscaleContext* context,
                                                  FfxVkPortableMemoryUsage* usage) {
    if (context == nullptr || usage == nullptr) return FFX_VK_PORTABLE_NULL;
    if (usage->size < sizeof(FfxVkPortableMemoryUsage)) return FFX_VK_PORTABLE_STRUCT_SIZE;
    if (!Live(context)) return FFX_VK_PORTABLE_INVALID;
    std::scoped_lock lock{context->mutex};
    // The SDK writes into locals, and the caller's record is filled only on success, so an error
    // leaves its numbers untouched.
    uint64_t total = 0;
    uint64_t aliasable = 0;
    const int32_t result = MapSdk(context->sdk->ffxFsr3UpscalerContextGetGpuMemoryUsage(
        context->upscaler, &total, &aliasable));
    if (result == FFX_VK_PORTABLE_OK) {
        usage->total_bytes = total;
        usage->aliasable_bytes = aliasable;
    }
    return result;
}

// Hands over the same tag and Teardown that creation used, so the two calls must change together.
int32_t ffxVkPortableUpscaleContextDestroy(FfxVkPortableUpscaleContext* context) {
    return DestroyContext(context, UpscaleTag, &Teardown);
}

} // extern "C"
