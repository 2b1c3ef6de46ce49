// The feature records of device creation: what the device is asked to
// report, and the chain of features handed to device creation.
#pragma once

#include "video_core/vulkan/common.h"
#include "video_core/vulkan/device_rules.h"

namespace Vulkan {

using FeatureQuery = vk::StructureChain<
    vk::PhysicalDeviceFeatures2, vk::PhysicalDeviceVulkan11Features,
    vk::PhysicalDeviceVulkan12Features, vk::PhysicalDeviceVulkan13Features,
    vk::PhysicalDeviceRobustness2FeaturesEXT, vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT,
    vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT,
    vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT,
    vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR,
    vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT, vk::PhysicalDeviceShaderClockFeaturesKHR>;

using DeviceCreateChain = vk::StructureChain<
    vk::DeviceCreateInfo, vk::PhysicalDeviceFeatures2, vk::PhysicalDeviceVulkan11Features,
    vk::PhysicalDeviceVulkan12Features, vk::PhysicalDeviceVulkan13Features,
    vk::PhysicalDeviceCustomBorderColorFeaturesEXT,
    vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT,
    vk::PhysicalDeviceDepthClipControlFeaturesEXT, vk::PhysicalDeviceDepthClipEnableFeaturesEXT,
    vk::PhysicalDeviceRobustness2FeaturesEXT, vk::PhysicalDeviceVertexInputDynamicStateFeaturesEXT,
    vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT,
    vk::PhysicalDeviceFragmentShaderBarycentricFeaturesKHR,
    vk::PhysicalDeviceProvokingVertexFeaturesEXT,
    vk::PhysicalDeviceVertexAttributeDivisorFeaturesEXT,
    vk::PhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT,
    vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT,
    vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR,
    vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT, vk::PhysicalDeviceImageViewMinLodFeaturesEXT,
    vk::PhysicalDeviceShaderClockFeaturesKHR>;

FeatureQuery QueryFeatures(vk::PhysicalDevice physical_device);

// The records of the optional extensions in a query whose members are
// enabled as reported.
struct ReportedExtensionFeatures {
    const vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT& dynamic_state3;
    const vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT& list_restart;
    const vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT& atomic_float2;
    const vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR& workgroup;
    const vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT& view_2d_of_3d;
    const vk::PhysicalDeviceShaderClockFeaturesKHR& shader_clock;
};
ReportedExtensionFeatures ExtensionFeatures(const FeatureQuery& reported);

// The features to enable, each either fixed on or taken from what the device
// reported; the record of every extension that was not enabled is out of the
// chain (robustness 2 and the vertex-attribute divisor always stay). The
// caller fills the create record's queues and extension names.
DeviceCreateChain BuildDeviceCreateChain(const FeatureQuery& reported,
                                         const DeviceCapabilities& caps);

} // namespace Vulkan
