// The decisions of device choice and creation as pure functions of what the
// driver reported, so each rule can be checked against tables of devices.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {

struct DeviceRankRecord {
    u64 index;
    vk::PhysicalDeviceProperties properties;
    vk::PhysicalDeviceMemoryProperties memory;
};

// The enumeration index of the best device; records must not be empty.
u64 ChooseDeviceAutomatically(std::vector<DeviceRankRecord> records);

// The physical-device index for a ZARN_GPU_ID value. Values past the signed
// 32-bit range saturate, so a huge index names no device instead of
// wrapping onto one.
s32 GpuIndexFromSetting(s64 value);

std::string DriverVersionName(u32 driver_id, u32 driver_version);

struct MemoryBudget {
    std::vector<u64> counted_heaps;
    u64 total_budget = 0;
};

// budget: the driver's memory-budget record, or null without that extension.
MemoryBudget ComputeMemoryBudget(vk::PhysicalDeviceType device_type,
                                 const vk::PhysicalDeviceMemoryProperties& memory,
                                 const vk::PhysicalDeviceMemoryBudgetPropertiesEXT* budget);

struct QueueChoice {
    std::optional<u32> graphics_family;
    s32 side_family = -1;
};

QueueChoice ChooseQueueFamilies(std::span<const vk::QueueFamilyProperties> families,
                                bool want_side_queue, bool side_prefers_compute);

// Extensions these headers have no records for: the device cannot be asked
// for their features, so they count as unavailable.
bool IsExtensionKnownToHeaders(std::string_view name);

class ExtensionList {
  public:
    static constexpr std::size_t Capacity = 64;

    explicit ExtensionList(std::span<const std::string> available_) : available{available_} {}

    // Logs the outcome at debug; false when the device does not offer the
    // name.
    bool Add(const char* name);
    void Remove(const char* name);
    bool Contains(std::string_view name) const;
    std::span<const char* const> Names() const { return names; }
    // How many names Add refused.
    u32 Unavailable() const { return unavailable; }

  private:
    std::span<const std::string> available;
    std::vector<const char*> names;
    u32 unavailable = 0;
};

struct ExtensionPlanInput {
    std::span<const std::string> available;
    u32 vendor_id = 0;
    u32 driver_id = 0;
    // Not switched off in the instance's options.
    bool pipeline_binaries = true;
    // Unset: every vendor but Intel; otherwise as given.
    std::optional<bool> vertex_input_dynamic;
    bool pipeline_binary_features = false; // pipelineBinaries and maintenance5 reported
    bool mixed_float_dot_product_feature = false;
};

struct DeviceCapabilities {
    bool maintenance5 = false;
    bool pipeline_binary = false;
    bool maintenance6 = false;
    bool maintenance8 = false;
    bool attachment_feedback_loop = false;
    bool depth_range_unrestricted = false;
    bool dynamic_state3 = false;
    bool custom_border_color = false;
    bool depth_clip_control = false;
    bool depth_clip_enable = false;
    bool vertex_input_dynamic_state = false;
    bool list_restart = false;
    bool amd_explicit_vertex_parameter = false;
    bool fragment_shader_barycentric = false;
    bool provoking_vertex = false;
    bool shader_stencil_export = false;
    bool image_load_store_lod = false;
    bool amd_gcn_shader = false;
    bool trinary_min_max = false;
    bool nv_mixed_samples = false;
    bool amd_mixed_attachment_samples = false;
    bool shader_atomic_float = false;
    bool shader_atomic_float2 = false;
    bool workgroup_memory_explicit_layout = false;
    bool image_2d_view_of_3d = false;
    bool image_view_min_lod = false;
    bool memory_budget = false;
    bool compute_shader_derivatives = false;
    bool mixed_float_dot_product = false;
    bool shader_clock = false;
    // Buffers over imported host memory: the buffer cache's arenas without
    // sparse binding.
    bool external_memory_host = false;
};

// Requests the optional extensions in their fixed order; the list already
// holds the required ones.
DeviceCapabilities PlanOptionalExtensions(const ExtensionPlanInput& input, ExtensionList& list);

} // namespace Vulkan
