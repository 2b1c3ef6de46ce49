// What the upscale and frame-generation contexts share: the SDK table, the
// mapping of results, the back-end-context tracker and effect creation
// through it, the start and end of a context's life, the SDK back end over
// its scratch memory, the images the wrapper owns and the caller's images as
// SDK resources, and the image checks of the validators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <span>
#include <string>

#include "video_core/upscale/ffx/ffx_vk_portable.h"
#include "video_core/upscale/ffx/ffx_vk_portable_sdk.h"

namespace FfxVkPortable {

// The test fake when one is set, else the SDK of this build, else null.
const FfxVkPortableSdk* Sdk();

int32_t MapSdk(FfxVkSdkResult result);
// For image creation, memory allocation and binding.
int32_t MapVk(VkResult result);

class TrackerScope;
FfxVkSdkResult Tracker(FfxVkSdkInterface* self, void* effect, uint32_t* out_context_id);

// While alive, the interface's create-back-end-context entry is the tracker,
// which calls the entry the interface came with and notes its success; with
// no scope on the thread it answers the SDK's incomplete-interface error.
// One scope per thread at a time.
class TrackerScope {
  public:
    explicit TrackerScope(FfxVkSdkInterface& iface);
    ~TrackerScope();
    TrackerScope(const TrackerScope&) = delete;
    TrackerScope& operator=(const TrackerScope&) = delete;
    bool Created() const;

  private:
    friend FfxVkSdkResult Tracker(FfxVkSdkInterface*, void*, uint32_t*);
    FfxVkSdkCreateBackendContextFn original;
    bool created = false;
};

// Creates one SDK effect context through the tracker and sets `created`; on
// failure an SDK context whose back end exists is destroyed again.
template <typename Description>
int32_t CreateEffect(void* storage, Description& description,
                     FfxVkSdkResult (*create)(void*, const Description*),
                     FfxVkSdkResult (*destroy)(void*), bool& created) {
    FfxVkSdkResult result;
    bool backend_created;
    {
        TrackerScope tracker{description.backend};
        result = create(storage, &description);
        backend_created = tracker.Created();
    }
    if (result != FFX_VK_SDK_OK) {
        if (backend_created) destroy(storage);
        return MapSdk(result);
    }
    created = true;
    return FFX_VK_PORTABLE_OK;
}

// Writes the SDK's message to standard error as one UTF-8 line.
void PrintMessage(uint32_t type, const wchar_t* message);

// The contexts created and not yet destroyed, of both kinds. A pointer not
// among them is foreign or destroyed: it is refused without being read, so a
// second destroy is an error, not a use of freed memory.
void RegisterLive(const void* context);
bool IsLive(const void* context);
// False when the context was not live.
bool RetireLive(const void* context);

// The capability query of a create: its result, else its answer in `out`.
int32_t QueryCapabilities(VkPhysicalDevice physical_device, FfxVkPortableDeviceCapabilities& out);

// The common end of a create, for a context type with `tag`, `sdk`, `device`
// and `create`: `make` builds its SDK side; on failure `teardown` undoes what
// was made and the context is freed unseen, else it goes live into `out`.
template <typename Context, typename Create>
int32_t AdoptContext(uint64_t tag, const FfxVkPortableSdk* sdk,
                     const FfxVkPortableDeviceInfo& device, const Create& create,
                     int32_t (*make)(Context*), int32_t (*teardown)(Context*), Context** out) {
    auto* context = new (std::nothrow) Context;
    if (context == nullptr) return FFX_VK_PORTABLE_OUT_OF_MEMORY;
    context->tag = tag;
    context->sdk = sdk;
    context->device = device;
    context->create = create;
    if (const int32_t r = make(context); r != FFX_VK_PORTABLE_OK) {
        teardown(context);
        context->tag = 0;
        delete context;
        return r;
    }
    RegisterLive(context);
    *out = context;
    return FFX_VK_PORTABLE_OK;
}

// Destroys a live context of `tag` under its `mutex`; a null context is fine,
// anything else not live of that tag is refused unread.
template <typename Context>
int32_t DestroyContext(Context* context, uint64_t tag, int32_t (*teardown)(Context*)) {
    if (context == nullptr) return FFX_VK_PORTABLE_OK;
    if (!IsLive(context) || context->tag != tag || !RetireLive(context)) {
        return FFX_VK_PORTABLE_INVALID;
    }
    int32_t result;
    {
        std::scoped_lock lock{context->mutex};
        context->tag = 0;
        result = teardown(context);
    }
    delete context;
    return result;
}

// Zeroed memory from the first 32-byte-aligned address of a block 31 bytes
// larger than asked; the SDK's interface for one context over it.
struct Backend {
    void* block = nullptr;
    void* scratch = nullptr;
    size_t size = 0;
    FfxVkSdkInterface iface{};
};
int32_t MakeBackend(const FfxVkPortableSdk& sdk, const FfxVkPortableDeviceInfo& device,
                    Backend& out);
void FreeBackend(Backend& backend);

// Zeroed, 16-byte-aligned storage of an SDK effect context; null when it
// cannot be had.
void* AllocContextStorage(size_t size);
void FreeContextStorage(void* storage);

struct OwnedImage {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    FfxVkSdkResourceDescription description{};
    const wchar_t* name = nullptr;
};
int32_t CreateOwnedImage(const FfxVkPortableDeviceInfo& device,
                         const FfxVkSdkCreateResourceDescription& description, const wchar_t* name,
                         OwnedImage& out);
void DestroyOwnedImage(const FfxVkPortableDeviceInfo& device, OwnedImage& image);
// One image the SDK asks its caller to own, as the SDK describes it.
struct OwnedImageRequest {
    const FfxVkSdkCreateResourceDescription& description;
    const wchar_t* name;
    OwnedImage& image;
};
// In order, stopping at the first error; what was made stays for teardown.
int32_t CreateOwnedImages(const FfxVkPortableDeviceInfo& device,
                          std::span<const OwnedImageRequest> requests);

// An empty resource for a null image.
FfxVkSdkResource CallerResource(const FfxVkPortableSdk& sdk, const FfxVkPortableImage& image,
                                const wchar_t* name);
// In the unordered-access state, undefined until `defined`.
FfxVkSdkResource OwnedResource(const FfxVkPortableSdk& sdk, const OwnedImage& image, bool defined);

// Issues of one caller image: 1 for a short record; for a null image 2 when
// required, else nothing; 64, 32 against the needed size and 128 against
// `usage`, the mip and layer counts, the aspect and the state.
uint64_t CheckImage(const FfxVkPortableImage& image, bool required, uint32_t width, uint32_t height,
                    uint32_t usage);
// 256 for a non-finite value among them.
uint64_t CheckFinite(const float* values, size_t count);
// 4096 by the camera rules; near below far only when `check_far`.
uint64_t CheckCamera(float near_plane, float far_plane, float fov_y, float units_per_meter,
                     bool check_far);

} // namespace FfxVkPortable
