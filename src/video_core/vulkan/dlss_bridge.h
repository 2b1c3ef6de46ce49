// The table the DLSS bridge library exports and the records passed through
// it: a fixed binary interface between two modules built apart, so every
// layout is packed and checked here. Little-endian, plain C functions.
//
// Below the interface, the pure parts of the front end's side: where the
// files lie, the UTF-16 paths, the extension lists and the records built
// from the front end's descriptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vulkan/vulkan_core.h>

extern "C" {

// level 0 is information, anything else a warning.
typedef void (*ZarnDlssLog)(int32_t level, const char* text);

// Every function answers nonzero for success.
struct ZarnDlssApi {
    uint32_t version; // 1
    uint32_t reserved;
    // NUL-terminated UTF-16 paths; log may be called at any time afterwards.
    int32_t (*configure)(const char16_t* executable_directory, const char16_t* data_directory,
                         ZarnDlssLog log);
    // The array stays the bridge's.
    int32_t (*get_instance_extensions)(uint32_t* count, VkExtensionProperties** extensions);
    // Zero: this device cannot run DLSS.
    int32_t (*get_device_extensions)(VkInstance instance, VkPhysicalDevice physical_device,
                                     uint32_t* count, VkExtensionProperties** extensions);
    int32_t (*initialize)(VkInstance instance, VkPhysicalDevice physical_device, VkDevice device,
                          PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                          PFN_vkGetDeviceProcAddr get_device_proc_addr);
    // Both record into the command buffer.
    int32_t (*create_feature)(VkCommandBuffer cmd, const struct ZarnDlssCreateRecord* record);
    int32_t (*evaluate)(VkCommandBuffer cmd, const struct ZarnDlssEvaluateRecord* record);
    void (*release_feature)(void);
    void (*shutdown)(void);
};

typedef const ZarnDlssApi* (*ZarnDlssGetApiFunction)(void);

#pragma pack(push, 1)

struct ZarnDlssCreateRecord {
    uint32_t render_width;
    uint32_t render_height;
    uint32_t output_width;
    uint32_t output_height;
    uint32_t quality; // 0 to 4
    uint8_t zero[8];
    uint32_t hdr; // 0 or 1
};

struct ZarnDlssResourceRecord {
    VkImage image;
    VkImageView view;
    // A subresource range: the aspect, mip 0, one level, layer 0, one layer.
    uint32_t aspect_mask;
    uint32_t base_mip_level;
    uint32_t level_count;
    uint32_t base_array_layer;
    uint32_t layer_count;
    uint32_t format; // VkFormat
    uint32_t width;
    uint32_t height;
};

struct ZarnDlssEvaluateRecord {
    ZarnDlssResourceRecord color; // render size
    ZarnDlssResourceRecord depth;
    ZarnDlssResourceRecord motion;
    ZarnDlssResourceRecord output; // output size
    float jitter_x;
    float jitter_y;
    uint32_t reset; // 0 or 1
    float frame_ms;
    float sharpness;
};

#pragma pack(pop)

} // extern "C"

static_assert(sizeof(ZarnDlssApi) == 72);
static_assert(offsetof(ZarnDlssApi, configure) == 8);
static_assert(offsetof(ZarnDlssApi, shutdown) == 64);
static_assert(sizeof(ZarnDlssCreateRecord) == 32);
static_assert(offsetof(ZarnDlssCreateRecord, zero) == 20);
static_assert(offsetof(ZarnDlssCreateRecord, hdr) == 28);
static_assert(sizeof(ZarnDlssResourceRecord) == 48);
static_assert(offsetof(ZarnDlssResourceRecord, aspect_mask) == 16);
static_assert(offsetof(ZarnDlssResourceRecord, format) == 36);
static_assert(sizeof(ZarnDlssEvaluateRecord) == 212);
static_assert(offsetof(ZarnDlssEvaluateRecord, output) == 144);
static_assert(offsetof(ZarnDlssEvaluateRecord, jitter_x) == 192);
static_assert(offsetof(ZarnDlssEvaluateRecord, sharpness) == 208);

namespace Vulkan::DlssBridge {

inline constexpr int BridgeVersion = 1;
inline constexpr const char* BridgeFile = "libzarn_dlss.so";
inline constexpr const char* RuntimeFile = "libnvngx_dlss.so";
inline constexpr const char* GetApiExport = "ZarnDlssGetApi";

// The directory of an absolute executable path ("/" for one at the root);
// empty for an empty or relative path, so nothing is ever looked for by a
// bare or relative name.
std::string ExecutableDirectory(std::string_view executable);

// UTF-8 to UTF-16; each byte of a malformed sequence becomes U+FFFD.
std::u16string ToUtf16(std::string_view utf8);

// Appends to `list` the bridge's required extensions found in `offered` at
// their version or later, each name once and none the list already holds;
// `names` keeps the texts the list points into. Prints the line for each
// one missing and answers false after the first.
bool CollectExtensions(std::span<const VkExtensionProperties> required,
                       std::span<const VkExtensionProperties> offered,
                       std::vector<std::string>& names, std::vector<const char*>& list);

} // namespace Vulkan::DlssBridge
