// The Vulkan instance, the chosen physical device, the logical device with
// its queues, the memory allocator and everything learned about the device.
// Built once, read-only afterwards: every accessor may be called from any
// thread without a lock.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/types.h"
#include "video_core/vulkan/device_features.h"
#include "video_core/vulkan/device_forms.h"
#include "video_core/vulkan/device_rules.h"
#include "video_core/vulkan/memory.h"
#include "video_core/vulkan/options.h"
#include "video_core/vulkan/platform.h"

// Declared at global scope, where SDL defines it, so that users of this header need not include
// SDL.
struct SDL_Window;

namespace Vulkan {

// Only pointers to it appear below, so a declaration is enough.
class Dlss;

// Owns the Vulkan objects and hands out plain handles, pointers and references to them. Whatever
// an accessor returns is borrowed and must not be used after this object is gone. The members are
// declared in an order the constructors depend on, so moving one can change what an initialiser
// reads.
class Instance {
  public:
    // The options left out stand for an environment without switches.
    Instance(const WindowSystemInfo& window_info, s32 physical_device_index, bool enable_validation,
             bool enable_crash_diagnostic, const InstanceOptions& options = {});
    // Takes the window details from SDL, then runs the same construction as the constructor above.
    Instance(SDL_Window* window, s32 physical_device_index, bool enable_validation,
             bool enable_crash_diagnostic, const InstanceOptions& options = {});
    // Runs the full construction without a window, with crash diagnostics off.
    Instance(s32 physical_device_index, bool enable_validation,
             const InstanceOptions& options = {});
    // Creates the instance and lists the devices, nothing else.
    Instance(bool enable_validation, bool enable_crash_diagnostic,
             const InstanceOptions& options = {});
    // Resets the handles explicitly, so code that adds a member holding a device object should
    // release it there before the device.
    ~Instance();

    // The object owns unique handles that others borrow. With copying deleted and no move
    // declared, it stays at one address for its whole life.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // The switches the device was made with.
    const InstanceOptions& Options() const { return options; }
    // The process's DLSS front end (Dlss::Get); null when this device's
    // options turn DLSS off.
    Dlss* GetDlss() const;
    vk::Instance GetInstance() const { return *instance; }
    // Null after the constructor that only lists devices; the full constructors always choose one.
    vk::PhysicalDevice GetPhysicalDevice() const { return physical_device; }
    const std::vector<vk::PhysicalDevice>& GetPhysicalDevices() const { return physical_devices; }
    const WindowSystemInfo& GetWindowInfo() const { return window_info; }
    const vk::PhysicalDeviceProperties& GetProperties() const { return properties; }
    u32 GetVendorId() const { return properties.vendorID; }
    u32 GetDeviceId() const { return properties.deviceID; }
    u32 GetApiVersion() const { return properties.apiVersion; }
    // The view points into properties, so it lives as long as this object.
    std::string_view GetDeviceName() const { return properties.deviceName.data(); }
    const vk::PhysicalDeviceMemoryProperties& GetMemoryProperties() const {
        return memory_properties;
    }
    // Everything the device offers, copied as strings; empty if the extension query failed. The
    // enabled list below is a separate list of plain pointers.
    const std::vector<std::string>& GetAvailableExtensions() const { return available_extensions; }
    std::span<const char* const> GetEnabledExtensions() const { return enabled_extensions; }

    vk::Device GetDevice() const { return *device; }
    vk::DriverId GetDriverId() const { return driver_id; }
    std::string_view GetVendorName() const { return vendor_name; }
    // Drivers pack driverVersion in their own ways, hence the driver id as the first argument.
    // Gives a meaningful text only after CollectDeviceParameters has stored that id.
    std::string GetDriverVersionName() const {
        return DriverVersionName(static_cast<u32>(driver_id), properties.driverVersion);
    }
    // Lavapipe reports subgroups as wide as its vector width, yet runs no
    // more than 16 lanes of one together.
    u32 GetSubgroupSize() const {
        // Lavapipe reporting 32 yields 16 and reporting 8 yields 8, while another driver reporting
        // 32 keeps 32.
        const u32 reported = vk11_props.subgroupSize;
        return driver_id == vk::DriverId::eMesaLlvmpipe && reported > 16 ? 16 : reported;
    }
    u32 GetQueueFamilyIndex() const { return queue_family_index; }
    vk::Queue GetGraphicsQueue() const { return graphics_queue; }
    vk::Queue GetPresentQueue() const { return present_queue; }
    vk::Queue GetSideQueue() const { return side_queue; }
    // Signed so that it can hold -1, its starting value, which is no queue family. Check for it
    // before using the number as an index.
    s32 GetSideQueueFamilyIndex() const { return side_queue_family_index; }
    const vk::PhysicalDeviceFeatures& GetFeatures() const { return features; }
    const vk::PhysicalDeviceVulkan12Features& GetVulkan12Features() const { return vk12_features; }
    const vk::PhysicalDeviceVulkan13Features& GetVulkan13Features() const { return vk13_features; }
    const vk::PhysicalDeviceVulkan11Properties& GetVulkan11Properties() const { return vk11_props; }
    const vk::PhysicalDeviceVulkan12Properties& GetVulkan12Properties() const { return vk12_props; }
    const vk::PhysicalDeviceVulkan13Properties& GetVulkan13Properties() const { return vk13_props; }
    const vk::PhysicalDevicePushDescriptorPropertiesKHR& GetPushDescriptorProperties() const {
        return push_descriptor_props;
    }
    const DeviceCapabilities& GetCapabilities() const { return caps; }
    // The optional command forms: the device's own or counting stubs.
    const DeviceForms& GetForms() const { return forms; }
    // The pipeline-binary key is empty (size 0): these headers have no
    // pipeline-binary extension.
    u32 GetPipelineBinaryKeySize() const { return 0; }

    // Each of these returns one field of caps, so asking here or through GetCapabilities gives the
    // same answer.
    bool SupportsMaintenance5() const { return caps.maintenance5; }
    bool SupportsPipelineBinary() const { return caps.pipeline_binary; }
    bool SupportsMaintenance6() const { return caps.maintenance6; }
    bool SupportsMaintenance8() const { return caps.maintenance8; }
    bool SupportsAttachmentFeedbackLoop() const { return caps.attachment_feedback_loop; }
    bool SupportsDepthRangeUnrestricted() const { return caps.depth_range_unrestricted; }
    bool SupportsDynamicState3() const { return caps.dynamic_state3; }
    bool SupportsCustomBorderColor() const { return caps.custom_border_color; }
    bool SupportsDepthClipControl() const { return caps.depth_clip_control; }
    bool SupportsDepthClipEnable() const { return caps.depth_clip_enable; }
    bool SupportsVertexInputDynamicState() const { return caps.vertex_input_dynamic_state; }
    bool SupportsListRestart() const { return caps.list_restart; }
    bool SupportsAmdExplicitVertexParameter() const { return caps.amd_explicit_vertex_parameter; }
    bool SupportsFragmentShaderBarycentric() const { return caps.fragment_shader_barycentric; }
    bool SupportsProvokingVertex() const { return caps.provoking_vertex; }
    bool SupportsShaderStencilExport() const { return caps.shader_stencil_export; }
    bool SupportsImageLoadStoreLod() const { return caps.image_load_store_lod; }
    bool SupportsAmdGcnShader() const { return caps.amd_gcn_shader; }
    bool SupportsTrinaryMinMax() const { return caps.trinary_min_max; }
    bool SupportsNvMixedSamples() const { return caps.nv_mixed_samples; }
    bool SupportsAmdMixedAttachmentSamples() const { return caps.amd_mixed_attachment_samples; }
    bool SupportsShaderAtomicFloat() const { return caps.shader_atomic_float; }
    bool SupportsShaderAtomicFloat2() const { return caps.shader_atomic_float2; }
    bool SupportsWorkgroupMemoryExplicitLayout() const {
        return caps.workgroup_memory_explicit_layout;
    }
    bool SupportsImage2DViewOf3D() const { return caps.image_2d_view_of_3d; }
    bool SupportsImageViewMinLod() const { return caps.image_view_min_lod; }
    // CreateAllocator and CollectPhysicalMemoryInfo branch on this same flag; without it neither
    // asks the driver for budgets.
    bool SupportsMemoryBudget() const { return caps.memory_budget; }
    bool SupportsComputeShaderDerivatives() const { return caps.compute_shader_derivatives; }
    bool SupportsMixedFloatDotProduct() const { return caps.mixed_float_dot_product; }
    bool SupportsShaderClock() const { return caps.shader_clock; }

    // Borrowed: the allocator stays owned here and is the first thing the destructor releases.
    // Null until CreateAllocator has run.
    MemoryAllocator* GetAllocator() const { return allocator.get(); }
    // Computed once during construction. For the figure as it stands now, use
    // GetDeviceMemoryBudgetNow.
    u64 GetTotalMemoryBudget() const { return total_memory_budget; }
    // Indices into the device's memory heaps, not sizes.
    const std::vector<u64>& GetCountedHeaps() const { return counted_heaps; }
    // Only meaningful with the memory-budget extension.
    u64 GetDeviceMemoryUsage() const;
    // Queries the driver at each call, so it costs more than the plain accessors.
    u64 GetDeviceMemoryBudgetNow() const;

    // Optimal-tiling features OR buffer features; ends the process for a
    // format that was never queried.
    vk::FormatFeatureFlags2 GetFormatFeatureFlags(vk::Format format) const;
    // Requires every flag in the mask, not just one, and accepts eUndefined whatever the flags.
    bool IsFormatSupported(vk::Format format, vk::FormatFeatureFlags2 flags) const;
    // The format to create in place of the requested one.
    vk::Format GetSupportedFormat(vk::Format format, vk::FormatFeatureFlags2 flags) const;
    // Found by trying one BC1 image at construction.
    bool HasBlockTexelViewSupport() const { return block_texel_view_support; }

  private:
    // Needs properties and the extension names to be filled in already.
    void CollectDeviceParameters();
    // Creation in its steps: what the device reports, what it must have,
    // which optional extensions to enable, the queues, then the device.
    bool CreateDevice();
    FeatureQuery QueryDevice();
    // Const, unlike the steps around it: what it finds can leave only through the return value and
    // the list.
    bool CheckRequirements(const FeatureQuery& reported, ExtensionList& list) const;
    void EnableOptionalExtensions(const FeatureQuery& reported, ExtensionList& list);
    bool ChooseQueues(std::vector<vk::DeviceQueueCreateInfo>& queue_infos);
    bool CreateLogicalDevice(const vk::DeviceCreateInfo& create_info);
    // Reads the capabilities, the Vulkan 1.2 features, the memory properties and the device, so it
    // has to come after all of them are set.
    void CreateAllocator();
    void CollectPhysicalMemoryInfo();
    // Looks up each format of the two guest tables and therefore needs format_properties to be
    // filled first.
    void CollectImageFormatInfo();
    void CollectToolingInfo() const;

    WindowSystemInfo window_info{};
    // Has to stay above instance: members are initialised in declaration order, and creating the
    // instance reads the switches from here.
    InstanceOptions options;
    // Declared ahead of the messenger, the device and the allocator, since all of them depend on
    // it and members are destroyed in reverse order.
    vk::UniqueInstance instance;
    vk::UniqueDebugUtilsMessengerEXT debug_messenger;
    std::vector<vk::PhysicalDevice> physical_devices;
    // A plain handle that belongs to the instance, so nothing has to destroy it.
    vk::PhysicalDevice physical_device;
    vk::PhysicalDeviceProperties properties{};
    vk::PhysicalDeviceMemoryProperties memory_properties{};
    std::vector<std::string> available_extensions;
    // Plain pointers without ownership: the characters they point to have to outlive this list.
    std::vector<const char*> enabled_extensions;
    // Filled once before the device is created and not added to later, which is what lets threads
    // read it without a lock.
    std::unordered_map<vk::Format, vk::FormatProperties3> format_properties;

    // Zero until CollectDeviceParameters runs, and zero matches no driver.
    vk::DriverId driver_id{};
    std::string vendor_name;
    vk::PhysicalDeviceVulkan11Properties vk11_props{};
    vk::PhysicalDeviceVulkan12Properties vk12_props{};
    vk::PhysicalDeviceVulkan13Properties vk13_props{};
    vk::PhysicalDevicePushDescriptorPropertiesKHR push_descriptor_props{};
    vk::PhysicalDeviceFeatures features{};
    // CreateAllocator takes bufferDeviceAddress from here to tell the allocator whether device
    // addresses may be used.
    vk::PhysicalDeviceVulkan12Features vk12_features{};
    vk::PhysicalDeviceVulkan13Features vk13_features{};
    // The source for all the Supports accessors and for the choice between driver budgets and
    // computed ones.
    DeviceCapabilities caps{};
    DeviceForms forms{};

    // The queues below are fetched from this device and become invalid with it; they need no
    // release of their own.
    vk::UniqueDevice device;
    u32 queue_family_index = 0;
    vk::Queue graphics_queue;
    vk::Queue present_queue;
    s32 side_queue_family_index = -1;
    vk::Queue side_queue;

    // Holds memory of the device and so must be released before it. Being declared later gives the
    // same order as the explicit resets in the destructor.
    std::unique_ptr<MemoryAllocator> allocator;
    // Set together with total_memory_budget from a single result, so the two always describe the
    // same heaps.
    std::vector<u64> counted_heaps;
    u64 total_memory_budget = 0;
    bool block_texel_view_support = false;
};

} // namespace Vulkan
