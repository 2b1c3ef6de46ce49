// The FSR 3.1 upscaler and frame generation behind a small C interface: plain
// records that begin with their size, result codes, issue masks with names,
// contexts that own what the SDK expects their caller to own, recording into
// the caller's command buffer, which the caller submits. No SDK type crosses
// it. A build without the SDK validates and queries for real and answers
// every create with FFX_VK_PORTABLE_UNSUPPORTED.
#pragma once

#include <cstdint>

#include "video_core/vulkan/common.h"

extern "C" {

enum : int32_t {
    FFX_VK_PORTABLE_OK = 0,
    FFX_VK_PORTABLE_NULL = -1,
    FFX_VK_PORTABLE_STRUCT_SIZE = -2,
    FFX_VK_PORTABLE_VULKAN = -3,
    FFX_VK_PORTABLE_INVALID = -4,
    FFX_VK_PORTABLE_OUT_OF_MEMORY = -5,
    FFX_VK_PORTABLE_UNSUPPORTED = -6,
    FFX_VK_PORTABLE_SDK = -7,
};

// Validation issue bits.
enum : uint64_t {
    FFX_VK_PORTABLE_ISSUE_NONE = 0,
    FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE = 1,
    FFX_VK_PORTABLE_ISSUE_NULL_HANDLE = 2,
    FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT = 4,
    FFX_VK_PORTABLE_ISSUE_RENDER_SIZE = 8,
    FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE = 16,
    FFX_VK_PORTABLE_ISSUE_RESOURCE_SIZE = 32,
    FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT = 64,
    FFX_VK_PORTABLE_ISSUE_RESOURCE_USAGE = 128,
    FFX_VK_PORTABLE_ISSUE_NON_FINITE = 256,
    FFX_VK_PORTABLE_ISSUE_FRAME_TIME = 512,
    FFX_VK_PORTABLE_ISSUE_PRE_EXPOSURE = 1024,
    FFX_VK_PORTABLE_ISSUE_SHARPNESS = 2048,
    FFX_VK_PORTABLE_ISSUE_CAMERA = 4096,
    FFX_VK_PORTABLE_ISSUE_INTERPOLATION_RECT = 8192,
    FFX_VK_PORTABLE_ISSUE_LUMINANCE_RANGE = 16384,
};

struct FfxVkPortableDeviceInfo {
    uint32_t size;
    VkInstance instance;
    VkPhysicalDevice physical_device;
    VkDevice device;
    PFN_vkGetDeviceProcAddr get_device_proc_addr;
    const VkAllocationCallbacks* allocation_callbacks;
    VkQueue graphics_queue;
    uint32_t graphics_queue_family;
    uint32_t device_options[9];
    // Must be 1 for an upscale context.
    uint32_t upscale_required;
};

struct FfxVkPortableUpscaleCreateInfo {
    uint32_t size;
    // Bits 0 to 6 the SDK's creation flags; bit 7 debug checking.
    uint32_t flags;
    uint32_t max_render_width;
    uint32_t max_render_height;
    uint32_t max_output_width;
    uint32_t max_output_height;
};

// A caller-owned image; a null handle stands for no image.
struct FfxVkPortableImage {
    uint32_t size;
    VkImage image;
    uint32_t format;
    uint32_t width;
    uint32_t height;
    uint32_t mip_count;
    uint32_t layer_count;
    uint32_t usage;
    uint32_t aspect;
    // How the caller left the image and the SDK must leave it (0 to 8).
    uint32_t state;
};

struct FfxVkPortableUpscaleDispatchInfo {
    uint32_t size;
    VkCommandBuffer command_buffer;
    FfxVkPortableImage color;
    FfxVkPortableImage depth;
    FfxVkPortableImage motion_vectors;
    FfxVkPortableImage exposure;
    FfxVkPortableImage reactive;
    FfxVkPortableImage transparency_and_composition;
    FfxVkPortableImage output;
    float jitter_x;
    float jitter_y;
    float motion_vector_scale_x;
    float motion_vector_scale_y;
    uint32_t render_width;
    uint32_t render_height;
    uint32_t output_width;
    uint32_t output_height;
    float frame_time_delta;
    float pre_exposure;
    float camera_near;
    float camera_far;
    float camera_fov_y;
    float view_space_to_meters;
    float sharpness;
    uint32_t enable_sharpening;
    uint32_t reset;
    uint64_t frame_index;
};

struct FfxVkPortableDeviceCapabilities {
    uint32_t size;
    uint32_t api_version;
    uint32_t driver_version;
    uint32_t vendor_id;
    uint32_t device_id;
    uint32_t subgroup_size;
    uint32_t min_subgroup_size;
    uint32_t max_subgroup_size;
    uint32_t compute_queue;
    uint32_t subgroup_operations;
    uint32_t subgroup_size_control;
    uint32_t compute_full_subgroups;
    uint32_t shader_float16;
    uint32_t shader_int8;
    uint32_t storage_buffer_8bit;
    uint32_t uniform_and_storage_buffer_8bit;
    uint32_t integer_dot_product;
    uint32_t signed_8bit_dot_product_accelerated;
    uint32_t timeline_semaphore;
    uint32_t synchronization2;
    uint32_t required_formats;
    uint32_t upscaler_supported;
    uint32_t frame_generation_supported;
    uint32_t int8_dot_product_path;
};

struct FfxVkPortableMemoryUsage {
    uint32_t size;
    uint64_t total_bytes;
    uint64_t aliasable_bytes;
};

// Flags below 256: bits 0 to 2 and 3 to 4 of the SDK's interpolation flags
// swapped in position, bit 7 kept.
struct FfxVkPortableFrameGenerationCreateInfo {
    uint32_t size;
    uint32_t flags;
    uint32_t max_render_width;
    uint32_t max_render_height;
    uint32_t display_width;
    uint32_t display_height;
    // Of the images handed to prepare and of the present colour.
    uint32_t source_format;
    uint32_t output_format;
};

struct FfxVkPortableFrameGenerationPrepareInfo {
    uint32_t size;
    VkCommandBuffer command_buffer;
    FfxVkPortableImage depth;
    FfxVkPortableImage motion_vectors;
    uint32_t render_width;
    uint32_t render_height;
    float jitter_x;
    float jitter_y;
    float motion_vector_scale_x;
    float motion_vector_scale_y;
    float frame_time_delta;
    float camera_near;
    float camera_far;
    float camera_fov_y;
    float view_space_to_meters;
    float min_luminance;
    float max_luminance;
    // 0, 1 or 2.
    uint32_t transfer_function;
    float camera_vectors[12];
    uint32_t reset;
    uint64_t frame_id;
};

struct FfxVkPortableFrameGenerationDispatchInfo {
    uint32_t size;
    VkCommandBuffer command_buffer;
    FfxVkPortableImage present_color;
    // May be absent: the present colour stands in.
    FfxVkPortableImage hudless_color;
    // May be absent.
    FfxVkPortableImage distortion_field;
    FfxVkPortableImage output;
    uint32_t display_width;
    uint32_t display_height;
    int32_t rect_left;
    int32_t rect_top;
    uint32_t rect_width;
    uint32_t rect_height;
    float frame_time_delta;
    float camera_near;
    float camera_far;
    float camera_fov_y;
    float view_space_to_meters;
    float min_luminance;
    float max_luminance;
    uint32_t transfer_function;
    uint32_t reset;
    uint64_t frame_id;
};

static_assert(sizeof(FfxVkPortableDeviceInfo) == 104);
static_assert(sizeof(FfxVkPortableUpscaleCreateInfo) == 24);
static_assert(sizeof(FfxVkPortableImage) == 48);
static_assert(sizeof(FfxVkPortableUpscaleDispatchInfo) == 432);
static_assert(sizeof(FfxVkPortableDeviceCapabilities) == 96);
static_assert(sizeof(FfxVkPortableMemoryUsage) == 24);
static_assert(sizeof(FfxVkPortableFrameGenerationCreateInfo) == 32);
static_assert(sizeof(FfxVkPortableFrameGenerationPrepareInfo) == 232);
static_assert(sizeof(FfxVkPortableFrameGenerationDispatchInfo) == 280);

struct FfxVkPortableUpscaleContext;

int32_t ffxVkPortableUpscaleContextCreate(const FfxVkPortableDeviceInfo* device,
                                          const FfxVkPortableUpscaleCreateInfo* create,
                                          FfxVkPortableUpscaleContext** out);
int32_t ffxVkPortableUpscaleContextRecordDispatch(FfxVkPortableUpscaleContext* context,
                                                  const FfxVkPortableUpscaleDispatchInfo* dispatch);
int32_t ffxVkPortableUpscaleContextGetMemoryUsage(FfxVkPortableUpscaleContext* context,
                                                  FfxVkPortableMemoryUsage* usage);
// A null context is a success.
int32_t ffxVkPortableUpscaleContextDestroy(FfxVkPortableUpscaleContext* context);
// 1 when an SDK stands behind the contexts (built in, or a test's), else 0:
// without one no context can be created.
int32_t ffxVkPortableSdkPresent(void);
int32_t ffxVkPortableQueryDeviceCapabilities(VkPhysicalDevice physical_device,
                                             FfxVkPortableDeviceCapabilities* capabilities);
uint64_t ffxVkPortableValidateUpscaleCreateInfo(const FfxVkPortableUpscaleCreateInfo* create);
uint64_t ffxVkPortableValidateUpscaleDispatchInfo(const FfxVkPortableUpscaleCreateInfo* create,
                                                  const FfxVkPortableUpscaleDispatchInfo* dispatch);
// One issue bit's name; "unknown" for anything else.
const char* ffxVkPortableValidationIssueName(uint64_t issue);

// Frame generation: create once, prepare each rendered frame, then dispatch
// one interpolated frame of the prepared frame id. A dispatch without a
// prepare, a second dispatch or another frame id is refused.
struct FfxVkPortableFrameGenerationContext;

int32_t
ffxVkPortableFrameGenerationContextCreate(const FfxVkPortableDeviceInfo* device,
                                          const FfxVkPortableFrameGenerationCreateInfo* create,
                                          FfxVkPortableFrameGenerationContext** out);
int32_t
ffxVkPortableFrameGenerationContextPrepare(FfxVkPortableFrameGenerationContext* context,
                                           const FfxVkPortableFrameGenerationPrepareInfo* prepare,
                                           const FfxVkPortableImage* source);
int32_t ffxVkPortableFrameGenerationContextRecordDispatch(
    FfxVkPortableFrameGenerationContext* context,
    const FfxVkPortableFrameGenerationDispatchInfo* dispatch);
// A null context is a success.
int32_t ffxVkPortableFrameGenerationContextDestroy(FfxVkPortableFrameGenerationContext* context);
uint64_t ffxVkPortableValidateFrameGenerationCreateInfo(
    const FfxVkPortableFrameGenerationCreateInfo* create);
uint64_t ffxVkPortableValidateFrameGenerationPrepareInfo(
    const FfxVkPortableFrameGenerationCreateInfo* create,
    const FfxVkPortableFrameGenerationPrepareInfo* prepare);
uint64_t ffxVkPortableValidateFrameGenerationDispatchInfo(
    const FfxVkPortableFrameGenerationCreateInfo* create,
    const FfxVkPortableFrameGenerationDispatchInfo* dispatch);

} // extern "C"
