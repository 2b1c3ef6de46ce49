// The device half of Instance: what the driver reports, what must be there,
// which extensions are enabled, and the logical device with its queues.
#include <array>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/vulkan/device_features.h"
#include "video_core/vulkan/dlss.h"
#include "video_core/vulkan/instance.h"

namespace Vulkan {

namespace {

// The queue create infos keep a pointer to this value and leave ChooseQueues before the driver
// reads them, so it needs static storage. A local there would be gone by the time the device is
// created.
constexpr float QueuePriority = 1.0f;

constexpr std::array RequiredExtensions{"VK_KHR_swapchain", "VK_KHR_push_descriptor",
                                        "VK_EXT_vertex_attribute_divisor", "VK_EXT_robustness2"};

// Logs each named feature bit of an extension that was enabled.
void LogFeatures(bool enabled, std::initializer_list<std::pair<const char*, vk::Bool32>> fields) {
    // The driver may report bits of an extension that stayed disabled; logging them would suggest
    // they are in use.
    if (!enabled) {
        return;
    }
    for (const auto& [name, value] : fields) {
        LOG_INFO(Render_Vulkan, "- {}: {}", name, static_cast<bool>(value));
    }
}

} // namespace

// Order matters: the extension list, caps and queue infos must be complete before the create chain
// is built from them. Returns false when the device reports no extensions, when no usable queue
// family is found, or when the driver refuses to create the device.
bool Instance::CreateDevice() {
    const FeatureQuery reported = QueryDevice();
    ExtensionList list{available_extensions};
    if (!CheckRequirements(reported, list)) {
        return false;
    }
    EnableOptionalExtensions(reported, list);
    std::vector<vk::DeviceQueueCreateInfo> queue_infos;
    if (!ChooseQueues(queue_infos)) {
        return false;
    }

    // These members outlive the local feature chain their pNext pointers lead into, so both links
    // are cut here.
    vk12_features = reported.get<vk::PhysicalDeviceVulkan12Features>();
    vk13_features = reported.get<vk::PhysicalDeviceVulkan13Features>();
    vk12_features.pNext = vk13_features.pNext = nullptr;

    // The create info takes its pointer to these names further down, after DLSS has had its chance
    // to append, because an append could reallocate the vector.
    enabled_extensions.assign(list.Names().begin(), list.Names().end());
    if (Dlss* const dlss = GetDlss()) {
        dlss->AppendDeviceExtensions(*instance, physical_device, enabled_extensions);
    }
    DeviceCreateChain chain = BuildDeviceCreateChain(reported, caps);
    // The setters store pointers and counts, not copies, so queue_infos and enabled_extensions
    // must stay alive and unchanged until the device has been created.
    chain.get<vk::DeviceCreateInfo>()
        .setQueueCreateInfos(queue_infos)
        .setPEnabledExtensionNames(enabled_extensions);
    return CreateLogicalDevice(chain.get<vk::DeviceCreateInfo>());
}

// Fills features and the property members, then hands the whole feature chain back to
// CreateDevice. It has to run before the other steps: CreateLogicalDevice, for example, reads
// features.depthBounds.
FeatureQuery Instance::QueryDevice() {
    const FeatureQuery reported = QueryFeatures(physical_device);
    features = reported.get<vk::PhysicalDeviceFeatures2>().features;

    const auto property_chain = physical_device.getProperties2<
        vk::PhysicalDeviceProperties2, vk::PhysicalDeviceVulkan11Properties,
        vk::PhysicalDeviceVulkan12Properties, vk::PhysicalDeviceVulkan13Properties,
        vk::PhysicalDevicePushDescriptorPropertiesKHR>();
    vk11_props = property_chain.get<vk::PhysicalDeviceVulkan11Properties>();
    vk12_props = property_chain.get<vk::PhysicalDeviceVulkan12Properties>();
    vk13_props = property_chain.get<vk::PhysicalDeviceVulkan13Properties>();
    push_descriptor_props = property_chain.get<vk::PhysicalDevicePushDescriptorPropertiesKHR>();
    // The copied structs still point at their neighbours in the local chain, which ends with this
    // function.
    vk11_props.pNext = vk12_props.pNext = vk13_props.pNext = push_descriptor_props.pNext = nullptr;
    LOG_INFO(Render_Vulkan, "Physical device subgroup size {}", vk11_props.subgroupSize);
    return reported;
}

bool Instance::CheckRequirements(const FeatureQuery& reported, ExtensionList& list) const {
    // An empty set is an ordinary failure that makes CreateDevice return false, while a missing
    // extension or feature below goes through ASSERT_MSG.
    if (available_extensions.empty()) {
        LOG_CRITICAL(Render_Vulkan, "No extensions supported by device.");
        return false;
    }
    for (const char* required : RequiredExtensions) {
        ASSERT_MSG(list.Add(required), "Required Vulkan extension unavailable: {}", required);
    }
    // A driver can offer the extension and still report some of its features as off, so each bit
    // is tested separately from the name.
    const auto& robustness2 = reported.get<vk::PhysicalDeviceRobustness2FeaturesEXT>();
    ASSERT_MSG(robustness2.robustBufferAccess2,
               "Required Vulkan feature unavailable: robustBufferAccess2");
    ASSERT_MSG(robustness2.robustImageAccess2,
               "Required Vulkan feature unavailable: robustImageAccess2");
    ASSERT_MSG(robustness2.nullDescriptor, "Required Vulkan feature unavailable: nullDescriptor");
    return true;
}

void Instance::EnableOptionalExtensions(const FeatureQuery& reported, ExtensionList& list) {
    const ExtensionPlanInput plan_input{
        .available = available_extensions,
        .vendor_id = properties.vendorID,
        .driver_id = static_cast<u32>(driver_id),
        .pipeline_binaries = options.pipeline_binaries,
        .vertex_input_dynamic = options.vertex_input_dynamic,
        // No feature records for these in the headers: never reported.
        .pipeline_binary_features = false,
        .mixed_float_dot_product_feature = false,
    };
    // BuildDeviceCreateChain and CreateLogicalDevice both read caps, so the plan must be stored
    // before either runs.
    caps = PlanOptionalExtensions(plan_input, list);
    // Optional ones: the system works around each; the list is for who asks.
    if (list.Unavailable() != 0) {
        std::printf("GPU: %u optional extensions unavailable (ZARN_GPU_LOG=debug lists them)\n",
                    list.Unavailable());
    }

    // The names bind by position, so their order has to match the order in which ExtensionFeatures
    // returns its structs.
    const auto [dynamic_state3, list_restart, atomic_float2, workgroup, view_2d_of_3d,
                shader_clock] = ExtensionFeatures(reported);
    LogFeatures(caps.dynamic_state3, {{"extendedDynamicState3ColorWriteMask",
                                       dynamic_state3.extendedDynamicState3ColorWriteMask}});
    LogFeatures(
        caps.list_restart,
        {{"primitiveTopologyListRestart", list_restart.primitiveTopologyListRestart},
         {"primitiveTopologyPatchListRestart", list_restart.primitiveTopologyPatchListRestart}});
    LogFeatures(caps.shader_atomic_float2,
                {{"shaderBufferFloat32AtomicMinMax", atomic_float2.shaderBufferFloat32AtomicMinMax},
                 {"shaderImageFloat32AtomicMinMax", atomic_float2.shaderImageFloat32AtomicMinMax}});
    LogFeatures(caps.workgroup_memory_explicit_layout,
                {{"workgroupMemoryExplicitLayout", workgroup.workgroupMemoryExplicitLayout},
                 {"workgroupMemoryExplicitLayoutScalarBlockLayout",
                  workgroup.workgroupMemoryExplicitLayoutScalarBlockLayout},
                 {"workgroupMemoryExplicitLayout16BitAccess",
                  workgroup.workgroupMemoryExplicitLayout16BitAccess}});
    LogFeatures(caps.image_2d_view_of_3d, {{"image2DViewOf3D", view_2d_of_3d.image2DViewOf3D},
                                           {"sampler2DViewOf3D", view_2d_of_3d.sampler2DViewOf3D}});
    LogFeatures(caps.shader_clock, {{"shaderSubgroupClock", shader_clock.shaderSubgroupClock}});
}

// Stores the chosen families in members and appends one create info per family.
// CreateLogicalDevice fetches its queues through the same members. With graphics family 0 and side
// family 2 there are two entries; with side family -1 there is just the first.
bool Instance::ChooseQueues(std::vector<vk::DeviceQueueCreateInfo>& queue_infos) {
    const std::vector<vk::QueueFamilyProperties> families =
        physical_device.getQueueFamilyProperties();
    if (families.empty()) {
        LOG_CRITICAL(Render_Vulkan, "Physical device reported no queues.");
        return false;
    }
    const QueueChoice queues = ChooseQueueFamilies(families, options.readback_side_queue,
                                                   options.side_queue_prefers_compute);
    if (!queues.graphics_family) {
        LOG_CRITICAL(Render_Vulkan, "Unable to find graphics and/or present queues.");
        return false;
    }
    queue_family_index = *queues.graphics_family;
    side_queue_family_index = queues.side_family;
    if (options.readback_side_queue) {
        std::printf("Readback side queue: family %d\n", side_queue_family_index);
    }
    // Vulkan does not accept two such entries for the same family, so a side family has to differ
    // from the graphics one. Each entry asks for a single queue, which makes 0 the sole valid
    // queue index later.
    queue_infos.push_back({{}, queue_family_index, 1, &QueuePriority});
    if (side_queue_family_index >= 0) {
        queue_infos.push_back({{}, static_cast<u32>(side_queue_family_index), 1, &QueuePriority});
    }
    return true;
}

bool Instance::CreateLogicalDevice(const vk::DeviceCreateInfo& create_info) {
    auto [result, new_device] = physical_device.createDeviceUnique(create_info);
    if (result != vk::Result::eSuccess) {
        LOG_CRITICAL(Render_Vulkan, "Failed to create device: {}", ResultName(result));
        return false;
    }
    device = std::move(new_device);
    // Loads the device-level entry points for this device, so it comes before DeviceForms::Load,
    // the getQueue calls and the allocator.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(*device);
    forms = DeviceForms::Load(*device, {caps.maintenance5, caps.attachment_feedback_loop,
                                        features.depthBounds == VK_TRUE, true});

    // The extension has no records in these headers, so it was never
    // enabled and the key stays empty.
    if (!options.pipeline_binaries) {
        LOG_INFO(Render_Vulkan,
                 "Pipeline binary cache disabled by settings; using normal compilation");
    } else {
        LOG_INFO(Render_Vulkan, "Pipeline binary cache unsupported; using normal compilation");
    }
    caps.pipeline_binary = false;

    // Both members name the same VkQueue. Vulkan leaves queue synchronization to the caller, so
    // submitting through one and presenting through the other must not overlap.
    graphics_queue = device->getQueue(queue_family_index, 0);
    present_queue = device->getQueue(queue_family_index, 0);
    // With -1 no queue was requested for a side family, so there is none to fetch and side_queue
    // keeps the value it had.
    if (side_queue_family_index != -1) {
        side_queue = device->getQueue(static_cast<u32>(side_queue_family_index), 0);
    }
    CreateAllocator();
    return true;
}

} // namespace Vulkan
