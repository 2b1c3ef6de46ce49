// The SDK entry points the portable wrapper calls, as one table of plain
// functions over the wrapper's own records of what passes through them. A
// build with the SDK fills the table from the SDK and translates these
// records and result kinds into the SDK's own; a build without it has no
// table, and every create answers FFX_VK_PORTABLE_UNSUPPORTED.
#pragma once

#include <cstddef>
#include <cstdint>

#include "video_core/vulkan/common.h"

extern "C" {

// SDK results by kind.
typedef int32_t FfxVkSdkResult;
// These numbers are the wrapper's own, counting from 0 to FFX_VK_SDK_OTHER at 10, so a binding has
// to translate the SDK's codes into them and not cast. MapSdk folds them further: both memory
// kinds give one out-of-memory answer, and an incomplete interface is not told apart from
// FFX_VK_SDK_OTHER. A new kind without a case there also falls to that general answer.
enum : int32_t {
    FFX_VK_SDK_OK = 0,
    FFX_VK_SDK_INVALID_POINTER,
    FFX_VK_SDK_NULL_DEVICE,
    FFX_VK_SDK_INVALID_SIZE,
    FFX_VK_SDK_INVALID_ENUM,
    FFX_VK_SDK_INVALID_ARGUMENT,
    FFX_VK_SDK_OUT_OF_RANGE,
    FFX_VK_SDK_OUT_OF_MEMORY,
    FFX_VK_SDK_INSUFFICIENT_MEMORY,
    FFX_VK_SDK_INCOMPLETE_INTERFACE,
    FFX_VK_SDK_OTHER,
};

// SDK surface formats the wrapper's own images may have; 0 is none.
enum : uint32_t {
    // A zeroed description has this format, and CreateOwnedImage refuses it as unsupported. A
    // format added to this list also needs its case in OwnedFormat, or images of it are refused in
    // the same way.
    FFX_VK_SDK_FORMAT_UNKNOWN = 0,
    FFX_VK_SDK_FORMAT_R32_UINT = 8,
    FFX_VK_SDK_FORMAT_R16G16_FLOAT = 18,
    FFX_VK_SDK_FORMAT_R16G16_SINT = 20,
    FFX_VK_SDK_FORMAT_R32_FLOAT = 28,
};

// Bits of a mask, apart from READ_ONLY, which is the absence of both others and so cannot be
// tested with an and. The value 3 means render target and unordered access together.
enum : uint32_t {
    FFX_VK_SDK_USAGE_READ_ONLY = 0,
    FFX_VK_SDK_USAGE_RENDER_TARGET = 1,
    FFX_VK_SDK_USAGE_UAV = 2,
};

// Resource flag: the contents are undefined (the SDK may discard them).
enum : uint32_t { FFX_VK_SDK_RESOURCE_FLAG_UNDEFINED = 1 };

// SdkState lists these in the same order, so a caller's state 3 becomes UNORDERED_ACCESS and 8
// becomes PRESENT. A state added here needs an entry in that table and a higher limit in both
// SdkState and CheckImage, which now stop at 9.
enum : uint32_t {
    FFX_VK_SDK_STATE_COMMON = 0,
    FFX_VK_SDK_STATE_GENERIC_READ,
    FFX_VK_SDK_STATE_COMPUTE_READ,
    FFX_VK_SDK_STATE_UNORDERED_ACCESS,
    FFX_VK_SDK_STATE_COPY_SRC,
    FFX_VK_SDK_STATE_COPY_DEST,
    FFX_VK_SDK_STATE_RENDER_TARGET,
    FFX_VK_SDK_STATE_DEPTH_ATTACHMENT,
    FFX_VK_SDK_STATE_PRESENT,
};

enum : uint32_t { FFX_VK_SDK_MESSAGE_ERROR = 0, FFX_VK_SDK_MESSAGE_WARNING = 1 };

// The handler gets no user pointer, so it cannot tell which context a message came from.
// PrintMessage has this signature and accepts a null message.
typedef void (*FfxVkSdkMessageFn)(uint32_t type, const wchar_t* message);

// For the wrapper's own images, CreateOwnedImage takes `depth` as the number of array layers and
// makes a 2D image of extent depth 1. `usage` holds FFX_VK_SDK_USAGE bits and `flags` holds
// resource flags, so the two must not be mixed up.
struct FfxVkSdkResourceDescription {
    uint32_t type;
    uint32_t format;
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    uint32_t mip_count;
    uint32_t flags;
    uint32_t usage;
};

struct FfxVkSdkCreateResourceDescription {
    FfxVkSdkResourceDescription resource;
    uint32_t initial_state;
    const wchar_t* name;
};

// A null handle is an empty resource.
struct FfxVkSdkResource {
    void* handle;
    FfxVkSdkResourceDescription description;
    uint32_t state;
    const wchar_t* name;
};

// Declared ahead because the function type takes a pointer to the very struct that holds it.
struct FfxVkSdkInterface;
typedef FfxVkSdkResult (*FfxVkSdkCreateBackendContextFn)(FfxVkSdkInterface* self, void* effect,
                                                         uint32_t* out_context_id);

// The SDK calls `create_backend_context` while it creates an effect context;
// `backend` is the rest of the SDK's interface.
struct FfxVkSdkInterface {
    // TrackerScope swaps this entry and does not put the old one back. A second scope over the
    // same record would take Tracker as its original and call itself without end, so each effect
    // description needs its own copy of an untouched interface.
    FfxVkSdkCreateBackendContextFn create_backend_context;
    void* backend;
};

// Opaque to the wrapper: MakeBackend gets it from ffxGetDeviceVK and hands it straight to
// ffxGetInterfaceVK.
typedef void* FfxVkSdkDevice;

struct FfxVkSdkDeviceDescription {
    VkDevice device;
    VkPhysicalDevice physical_device;
    PFN_vkGetDeviceProcAddr get_device_proc_addr;
    // MakeBackend fills all nine with one copy of 36 bytes from the caller's `device_options`, so
    // the two arrays must keep the same order and element size.
    uint32_t options[9];
};

// The interface is held by value, and CreateEffect finds it by the member name `backend`, wherever
// it stands in the struct. The tracker entry therefore lands in this copy, not in the interface it
// was copied from.
struct FfxVkSdkUpscalerDescription {
    uint32_t flags;
    uint32_t max_render_width;
    uint32_t max_render_height;
    uint32_t max_upscale_width;
    uint32_t max_upscale_height;
    FfxVkSdkMessageFn message;
    FfxVkSdkInterface backend;
};

// Each entry is in the form CreateOwnedImage takes, so the answer of the SDK can be turned into
// images without conversion. The images return to the SDK through the dispatch fields of the same
// names.
struct FfxVkSdkUpscalerSharedResources {
    FfxVkSdkCreateResourceDescription dilated_depth;
    FfxVkSdkCreateResourceDescription dilated_motion_vectors;
    FfxVkSdkCreateResourceDescription reconstructed_previous_depth;
};

struct FfxVkSdkUpscalerDispatch {
    void* command_list;
    FfxVkSdkResource color;
    FfxVkSdkResource depth;
    FfxVkSdkResource motion_vectors;
    FfxVkSdkResource exposure;
    FfxVkSdkResource reactive;
    FfxVkSdkResource transparency_and_composition;
    FfxVkSdkResource dilated_depth;
    FfxVkSdkResource dilated_motion_vectors;
    FfxVkSdkResource reconstructed_previous_depth;
    FfxVkSdkResource output;
    float jitter_x;
    float jitter_y;
    float motion_vector_scale_x;
    float motion_vector_scale_y;
    uint32_t render_width;
    uint32_t render_height;
    uint32_t upscale_width;
    uint32_t upscale_height;
    uint32_t enable_sharpening;
    float sharpness;
    float frame_time_delta;
    float pre_exposure;
    uint32_t reset;
    float camera_near;
    float camera_far;
    float camera_fov_y;
    float view_space_to_meters;
    uint32_t flags;
};

struct FfxVkSdkOpticalFlowDescription {
    FfxVkSdkInterface backend;
    uint32_t flags;
    uint32_t width;
    uint32_t height;
};

struct FfxVkSdkOpticalFlowSharedResources {
    FfxVkSdkCreateResourceDescription vector;
    FfxVkSdkCreateResourceDescription scene_change;
};

struct FfxVkSdkOpticalFlowDispatch {
    void* command_list;
    FfxVkSdkResource color;
    FfxVkSdkResource vector;
    FfxVkSdkResource scene_change;
    uint32_t reset;
    uint32_t transfer_function;
    float min_luminance;
    float max_luminance;
};

// The two formats are not limited to the short list above, which serves only images the wrapper
// makes itself. ffxGetSurfaceFormatVK turns a VkFormat into such a value.
struct FfxVkSdkInterpolationDescription {
    FfxVkSdkInterface backend;
    uint32_t flags;
    uint32_t max_render_width;
    uint32_t max_render_height;
    uint32_t display_width;
    uint32_t display_height;
    // SDK surface formats.
    uint32_t output_format;
    uint32_t source_format;
};

struct FfxVkSdkInterpolationSharedResources {
    FfxVkSdkCreateResourceDescription dilated_depth;
    FfxVkSdkCreateResourceDescription dilated_motion_vectors;
    FfxVkSdkCreateResourceDescription reconstructed_previous_depth;
};

struct FfxVkSdkInterpolationPrepare {
    void* command_list;
    uint32_t render_width;
    uint32_t render_height;
    FfxVkSdkResource depth;
    FfxVkSdkResource motion_vectors;
    float jitter_x;
    float jitter_y;
    float motion_vector_scale_x;
    float motion_vector_scale_y;
    float frame_time_delta;
    float camera_near;
    float camera_far;
    float view_space_to_meters;
    float camera_fov_y;
    uint64_t frame_id;
    FfxVkSdkResource dilated_depth;
    FfxVkSdkResource dilated_motion_vectors;
    FfxVkSdkResource reconstructed_previous_depth;
    float camera_vectors[12];
};

struct FfxVkSdkInterpolationDispatch {
    void* command_list;
    FfxVkSdkResource present_color;
    FfxVkSdkResource hudless_color;
    FfxVkSdkResource output;
    uint32_t display_width;
    uint32_t display_height;
    // The origin is signed while the size and the display extent are not. Comparing the two
    // directly converts the origin, so that -8 turns into 4294967288; check for negative values
    // first.
    int32_t rect_left;
    int32_t rect_top;
    uint32_t rect_width;
    uint32_t rect_height;
    FfxVkSdkResource optical_flow_vector;
    FfxVkSdkResource optical_flow_scene_change;
    float optical_flow_scale_x;
    float optical_flow_scale_y;
    int32_t optical_flow_block_size;
    float frame_time_delta;
    uint32_t reset;
    float camera_near;
    float camera_far;
    float camera_fov_y;
    float view_space_to_meters;
    uint32_t transfer_function;
    float min_luminance;
    float max_luminance;
    uint64_t frame_id;
    FfxVkSdkResource dilated_depth;
    FfxVkSdkResource dilated_motion_vectors;
    FfxVkSdkResource reconstructed_previous_depth;
    FfxVkSdkResource distortion_field;
};

// Effect contexts live in storage the wrapper allocates (zeroed, 16-byte
// aligned) of the sizes the table names; the SDK fills it on create.
struct FfxVkPortableSdk {
    // Sizes in bytes. The wrapper sees the contexts only as untyped storage, so a size smaller
    // than the SDK's own type would let a create write past the allocation.
    size_t upscaler_context_size;
    size_t optical_flow_context_size;
    size_t interpolation_context_size;

    // Answers in bytes. The context count must be the one later given to ffxGetInterfaceVK, as the
    // scratch memory is sized for it; MakeBackend passes 1 to both.
    size_t (*ffxGetScratchMemorySizeVK)(VkPhysicalDevice physical_device, size_t max_contexts);
    // MakeBackend passes a local record, so whatever is needed later has to be copied out of it
    // before the call returns.
    FfxVkSdkDevice (*ffxGetDeviceVK)(const FfxVkSdkDeviceDescription* description);
    // The interface works over `scratch` without owning it. That memory has to stay until the
    // effect context using the interface is destroyed, and only then may FreeBackend release it.
    FfxVkSdkResult (*ffxGetInterfaceVK)(FfxVkSdkInterface* out, FfxVkSdkDevice device,
                                        void* scratch, size_t scratch_size, size_t max_contexts);
    void* (*ffxGetCommandListVK)(VkCommandBuffer command_buffer);
    // `create` points to a record local to CallerResource and is valid for the call only.
    // `additional_usage` takes FFX_VK_SDK_USAGE bits, not Vulkan usage flags.
    FfxVkSdkResourceDescription (*ffxGetImageResourceDescriptionVK)(VkImage image,
                                                                    const VkImageCreateInfo* create,
                                                                    uint32_t additional_usage);
    // `state` is an FFX_VK_SDK_STATE value; a caller's image state goes through SdkState first.
    FfxVkSdkResource (*ffxGetResourceVK)(VkImage image, FfxVkSdkResourceDescription description,
                                         const wchar_t* name, uint32_t state);
    // FFX_VK_SDK_FORMAT_UNKNOWN when the SDK has no surface format for it.
    uint32_t (*ffxGetSurfaceFormatVK)(VkFormat format);

    // The three creates and destroys share one shape, differing only in the description type, so
    // that CreateEffect can take any of the pairs. After a failed create it calls the destroy only
    // if the back-end context had been made.
    FfxVkSdkResult (*ffxFsr3UpscalerContextCreate)(void* context,
                                                   const FfxVkSdkUpscalerDescription* description);
    FfxVkSdkResult (*ffxFsr3UpscalerGetSharedResourceDescriptions)(
        void* context, FfxVkSdkUpscalerSharedResources* out);
    FfxVkSdkResult (*ffxFsr3UpscalerContextDispatch)(void* context,
                                                     const FfxVkSdkUpscalerDispatch* dispatch);
    FfxVkSdkResult (*ffxFsr3UpscalerContextGetGpuMemoryUsage)(void* context, uint64_t* total_bytes,
                                                              uint64_t* aliasable_bytes);
    FfxVkSdkResult (*ffxFsr3UpscalerContextDestroy)(void* context);

    FfxVkSdkResult (*ffxOpticalflowContextCreate)(
        void* context, const FfxVkSdkOpticalFlowDescription* description);
    FfxVkSdkResult (*ffxOpticalflowGetSharedResourceDescriptions)(
        void* context, FfxVkSdkOpticalFlowSharedResources* out);
    FfxVkSdkResult (*ffxOpticalflowContextDispatch)(void* context,
                                                    const FfxVkSdkOpticalFlowDispatch* dispatch);
    FfxVkSdkResult (*ffxOpticalflowContextDestroy)(void* context);

    FfxVkSdkResult (*ffxFrameInterpolationContextCreate)(
        void* context, const FfxVkSdkInterpolationDescription* description);
    FfxVkSdkResult (*ffxFrameInterpolationGetSharedResourceDescriptions)(
        void* context, FfxVkSdkInterpolationSharedResources* out);
    FfxVkSdkResult (*ffxFrameInterpolationPrepare)(void* context,
                                                   const FfxVkSdkInterpolationPrepare* prepare);
    FfxVkSdkResult (*ffxFrameInterpolationDispatch)(void* context,
                                                    const FfxVkSdkInterpolationDispatch* dispatch);
    FfxVkSdkResult (*ffxFrameInterpolationContextDestroy)(void* context);
};

// Tests only: puts a fake of the SDK in place of the built table (null puts
// the built table back). Contexts must be created and destroyed under the
// same table.
void ffxVkPortableSetSdkForTesting(const FfxVkPortableSdk* sdk);

} // extern "C"
