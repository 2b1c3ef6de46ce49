/*
 * Turns the records a driver reports into decisions: which GPU to use, how much memory to plan
 * for, which queue families to take and which optional extensions to request. The free functions
 * keep no state of their own. Extension planning works through the caller's ExtensionList, which
 * gathers the accepted names and counts the refused ones. Each capability flag is the answer Add
 * gave for its name, so a flag left false means the name was refused or never asked for.
 */
#include "video_core/vulkan/device_rules.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/log.h"

namespace Vulkan {

namespace {

constexpr u32 RequiredApiVersion = VK_MAKE_API_VERSION(0, 1, 3, 0);

// Takes the largest single device-local heap, not their sum. Without such a heap the answer is 0,
// which ranks the device last in the final tie-break.
u64 LargestLocalHeap(const vk::PhysicalDeviceMemoryProperties& memory) {
    u64 largest = 0;
    for (u32 i = 0; i < memory.memoryHeapCount; ++i) {
        if (memory.memoryHeaps[i].flags & vk::MemoryHeapFlagBits::eDeviceLocal) {
            largest = std::max<u64>(largest, memory.memoryHeaps[i].size);
        }
    }
    return largest;
}

// Add refuses these names even when the device offers them. While maintenance5 stands here, the
// pipeline-binary request below is never reached, and the feedback-loop layout extension is taken
// back out after being added.
constexpr std::array HeaderlessExtensions{
    std::string_view{"VK_KHR_maintenance5"},
    std::string_view{"VK_KHR_pipeline_binary"},
    std::string_view{"VK_KHR_maintenance6"},
    std::string_view{"VK_KHR_maintenance8"},
    std::string_view{"VK_EXT_attachment_feedback_loop_dynamic_state"},
    std::string_view{"VK_KHR_compute_shader_derivatives"},
    std::string_view{"VK_VALVE_shader_mixed_float_dot_product"},
};

} // namespace

// Sorts its own copy, best first. Each record carries its enumeration index, so the answer
// survives the reordering, and the stable sort leaves equal devices in the order they were given.
u64 ChooseDeviceAutomatically(std::vector<DeviceRankRecord> records) {
    ASSERT(!records.empty());
    std::ranges::stable_sort(records, [](const DeviceRankRecord& a, const DeviceRankRecord& b) {
        const bool a_13 = a.properties.apiVersion >= RequiredApiVersion;
        const bool b_13 = b.properties.apiVersion >= RequiredApiVersion;
        // A criterion decides only where the two devices differ, otherwise the next one is asked.
        // The API version comes first, so a 1.3 software device beats a discrete GPU that reports
        // 1.2.
        if (a_13 != b_13) {
            return a_13;
        }
        const bool a_discrete = a.properties.deviceType == vk::PhysicalDeviceType::eDiscreteGpu;
        const bool b_discrete = b.properties.deviceType == vk::PhysicalDeviceType::eDiscreteGpu;
        if (a_discrete != b_discrete) {
            return a_discrete;
        }
        // Reached only when both or neither are discrete, so in effect it puts integrated, virtual
        // and other devices ahead of software ones.
        const bool a_gpu = a.properties.deviceType != vk::PhysicalDeviceType::eCpu;
        const bool b_gpu = b.properties.deviceType != vk::PhysicalDeviceType::eCpu;
        if (a_gpu != b_gpu) {
            return a_gpu;
        }
        // The comparison must stay strict: with >= two equal heaps would each sort before the
        // other, which the sort does not allow.
        return LargestLocalHeap(a.memory) > LargestLocalHeap(b.memory);
    });
    return records.front().index;
}

s32 GpuIndexFromSetting(s64 value) {
    // A plain cast would turn 4294967296 into 0, the first device; clamped, it becomes 2147483647.
    return static_cast<s32>(
        std::clamp<s64>(value, std::numeric_limits<s32>::min(), std::numeric_limits<s32>::max()));
}

std::string DriverVersionName(u32 driver_id, u32 version) {
    switch (driver_id) {
    case 4: // NVIDIA proprietary
        return fmt::format("{}.{}.{}.{}", version >> 22, (version >> 14) & 0xFF,
                           (version >> 6) & 0xFF, version & 0x3F);
    case 5: // Intel proprietary for Windows
        return fmt::format("{}.{}", version >> 14, version & 0x3FFF);
    default:
        return fmt::format("{}.{}.{}", version >> 22, (version >> 12) & 0x3FF, version & 0xFFF);
    }
}

MemoryBudget ComputeMemoryBudget(vk::PhysicalDeviceType device_type,
                                 const vk::PhysicalDeviceMemoryProperties& memory,
                                 const vk::PhysicalDeviceMemoryBudgetPropertiesEXT* budget) {
    constexpr u64 GiB = 1ULL << 30;
    const bool integrated = device_type == vk::PhysicalDeviceType::eIntegratedGpu;
    MemoryBudget result;
    u64 total = 0;
    u64 usage = 0;
    for (u32 i = 0; i < memory.memoryHeapCount; ++i) {
        const vk::MemoryHeap& heap = memory.memoryHeaps[i];
        // An integrated GPU counts every heap, since it shares system memory; other types count
        // only the device-local ones.
        if (!integrated && !(heap.flags & vk::MemoryHeapFlagBits::eDeviceLocal)) {
            continue;
        }
        result.counted_heaps.push_back(i);
        // Without the driver's record the full heap size stands in for the budget and usage stays
        // 0.
        total += budget ? budget->heapBudget[i] : heap.size;
        if (budget) {
            usage += budget->heapUsage[i];
        }
    }
    // Signed arithmetic lets the difference fall below zero before the floor applies. With 16 GiB
    // in total and 3 GiB used, 5 GiB remain; with 8 GiB in total the result is the 2 GiB floor.
    if (integrated) {
        const s64 left =
            static_cast<s64>(total) - static_cast<s64>(usage) - static_cast<s64>(8 * GiB);
        result.total_budget = static_cast<u64>(std::max<s64>(left, static_cast<s64>(2 * GiB)));
    } else {
        // Holds back an eighth, at most 1 GiB: 4 GiB gives 3.5 GiB, 16 GiB gives 15 GiB. An eighth
        // never exceeds the total, so this cannot wrap.
        result.total_budget = total - std::min<u64>(total / 8, GiB);
    }
    return result;
}

QueueChoice ChooseQueueFamilies(std::span<const vk::QueueFamilyProperties> families,
                                bool want_side_queue, bool side_prefers_compute) {
    using Q = vk::QueueFlagBits;
    QueueChoice choice;
    // There is no early exit, so the last graphics family wins; without one the optional stays
    // empty.
    for (u32 i = 0; i < families.size(); ++i) {
        if (families[i].queueFlags & Q::eGraphics) {
            choice.graphics_family = i;
        }
    }
    if (!want_side_queue) {
        return choice;
    }
    auto find = [&](auto&& accept) -> s32 {
        for (u32 i = 0; i < families.size(); ++i) {
            const vk::QueueFlags flags = families[i].queueFlags;
            if (!(flags & Q::eGraphics) && accept(flags)) {
                return static_cast<s32>(i);
            }
        }
        return -1;
    };
    // With families graphics, transfer-only and compute in that order, the side queue is 1 by
    // default and 2 when compute is preferred. The compute search is also the fallback, and -1
    // remains if it finds nothing.
    if (!side_prefers_compute) {
        choice.side_family = find(
            [](vk::QueueFlags flags) { return (flags & Q::eTransfer) && !(flags & Q::eCompute); });
    }
    if (choice.side_family < 0) {
        choice.side_family =
            find([](vk::QueueFlags flags) { return static_cast<bool>(flags & Q::eCompute); });
    }
    return choice;
}

bool IsExtensionKnownToHeaders(std::string_view name) {
    return std::ranges::find(HeaderlessExtensions, name) == HeaderlessExtensions.end();
}

// Stores the pointer, not the text, so the name must outlive the list, as a literal does. Repeated
// names are not filtered: adding one twice lists it twice.
bool ExtensionList::Add(const char* name) {
    const bool offered = std::ranges::find(available, std::string_view{name}) != available.end();
    if (!offered || !IsExtensionKnownToHeaders(name) || names.size() >= Capacity) {
        LOG_DEBUG(Render_Vulkan, "Extension {} unavailable.", name);
        ++unavailable;
        return false;
    }
    LOG_INFO(Render_Vulkan, "Enabling extension: {}", name);
    names.push_back(name);
    return true;
}

// Compares text rather than pointers and leaves the count of refused names alone.
void ExtensionList::Remove(const char* name) {
    std::erase_if(names, [name](const char* n) { return std::string_view{n} == name; });
}

bool ExtensionList::Contains(std::string_view name) const {
    return std::ranges::find(names, name) != names.end();
}

DeviceCapabilities PlanOptionalExtensions(const ExtensionPlanInput& input, ExtensionList& list) {
    DeviceCapabilities caps;
    caps.maintenance5 = list.Add("VK_KHR_maintenance5");
    // The conditions come before Add, so a plan that does not want the extension does not raise
    // the refused count.
    if (input.pipeline_binaries && caps.maintenance5 && input.pipeline_binary_features) {
        caps.pipeline_binary = list.Add("VK_KHR_pipeline_binary");
    }
    caps.maintenance6 = list.Add("VK_KHR_maintenance6");
    caps.maintenance8 = list.Add("VK_KHR_maintenance8");
    // The two extensions are kept as a pair: the layout one is withdrawn when the dynamic state is
    // refused.
    if (list.Add("VK_EXT_attachment_feedback_loop_layout")) {
        caps.attachment_feedback_loop = list.Add("VK_EXT_attachment_feedback_loop_dynamic_state");
        if (!caps.attachment_feedback_loop) {
            list.Remove("VK_EXT_attachment_feedback_loop_layout");
        }
    }
    caps.depth_range_unrestricted = list.Add("VK_EXT_depth_range_unrestricted");
    caps.dynamic_state3 = list.Add("VK_EXT_extended_dynamic_state3");
    caps.custom_border_color = list.Add("VK_EXT_custom_border_color");
    caps.depth_clip_control = list.Add("VK_EXT_depth_clip_control");
    caps.depth_clip_enable = list.Add("VK_EXT_depth_clip_enable");
    const bool want_vertex_input = input.vertex_input_dynamic.value_or(input.vendor_id != 0x8086);
    if (want_vertex_input) {
        caps.vertex_input_dynamic_state = list.Add("VK_EXT_vertex_input_dynamic_state");
    }
    // For this driver id the extension is not requested even if offered, and the flag stays false.
    if (input.driver_id != 28) {
        caps.list_restart = list.Add("VK_EXT_primitive_topology_list_restart");
    }
    // Barycentrics are requested only when the AMD extension is refused, so at most one of the two
    // flags is true.
    caps.amd_explicit_vertex_parameter = list.Add("VK_AMD_shader_explicit_vertex_parameter");
    if (!caps.amd_explicit_vertex_parameter) {
        caps.fragment_shader_barycentric = list.Add("VK_KHR_fragment_shader_barycentric");
    }
    caps.provoking_vertex = list.Add("VK_EXT_provoking_vertex");
    caps.shader_stencil_export = list.Add("VK_EXT_shader_stencil_export");
    caps.image_load_store_lod = list.Add("VK_AMD_shader_image_load_store_lod");
    caps.amd_gcn_shader = list.Add("VK_AMD_gcn_shader");
    caps.trinary_min_max = list.Add("VK_AMD_shader_trinary_minmax");
    caps.nv_mixed_samples = list.Add("VK_NV_framebuffer_mixed_samples");
    caps.amd_mixed_attachment_samples = list.Add("VK_AMD_mixed_attachment_samples");
    caps.shader_atomic_float = list.Add("VK_EXT_shader_atomic_float");
    caps.shader_atomic_float2 = list.Add("VK_EXT_shader_atomic_float2");
    caps.workgroup_memory_explicit_layout = list.Add("VK_KHR_workgroup_memory_explicit_layout");
    caps.image_2d_view_of_3d = list.Add("VK_EXT_image_2d_view_of_3d");
    caps.image_view_min_lod = list.Add("VK_EXT_image_view_min_lod");
    caps.memory_budget = list.Add("VK_EXT_memory_budget");
    caps.compute_shader_derivatives = list.Add("VK_KHR_compute_shader_derivatives");
    if (input.mixed_float_dot_product_feature) {
        caps.mixed_float_dot_product = list.Add("VK_VALVE_shader_mixed_float_dot_product");
    }
    caps.shader_clock = list.Add("VK_KHR_shader_clock");
    caps.external_memory_host = list.Add("VK_EXT_external_memory_host");
    return caps;
}

} // namespace Vulkan
