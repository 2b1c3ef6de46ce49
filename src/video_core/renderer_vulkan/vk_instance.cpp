/*
 * Creates the Vulkan instance, picks a GPU, builds the logical device with its queues and
 * allocator, and later answers questions about formats and memory. The full constructor works in a
 * fixed order, because later steps read members that earlier ones fill: device creation needs the
 * extension list, driver id and memory properties, and the format report needs the table of format
 * features. Missing required extensions or features are caught by assertions. Optional ones are
 * recorded in caps, which decides the feature records that stay in the device creation chain.
 */
#include "video_core/renderer_vulkan/vk_instance.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/renderer_vulkan/liverpool_to_vk_formats.h"

namespace Vulkan {

namespace {

// Packed versions compare as plain integers, with the major number above the minor and the patch
// lowest, so any 1.3.x passes and any 1.2.x fails. The assertion that uses this prints 1 and 3 as
// literals, so a change here must be made there too.
constexpr u32 RequiredApiVersion = VK_MAKE_API_VERSION(0, 1, 3, 0);

// Formats to query beyond those in the surface and depth tables. GetFormatFeatureFlags asserts on
// a format that was not queried, so one that is looked up by name, as GetSupportedFormat does with
// D24UnormS8Uint, has to appear here or in a table.
constexpr std::array MiscFormats{
    vk::Format::eA2R10G10B10UnormPack32,
    vk::Format::eB8G8R8A8Unorm,
    vk::Format::eB8G8R8A8Srgb,
    vk::Format::eD24UnormS8Uint,
};

std::unordered_map<vk::Format, vk::FormatProperties3>
GetFormatProperties(vk::PhysicalDevice physical) {
    std::unordered_map<vk::Format, vk::FormatProperties3> table;
    auto query = [&](vk::Format format) {
        // Several guest formats can map to the same Vulkan format; it is queried once and the
        // later rows are skipped.
        if (table.contains(format)) {
            return;
        }
        const auto chain =
            physical.getFormatProperties2<vk::FormatProperties2, vk::FormatProperties3>(format);
        table.emplace(format, chain.get<vk::FormatProperties3>());
    };
    for (const auto& row : LiverpoolToVK::SurfaceFormats()) {
        query(row.vk_format);
    }
    for (const auto& row : LiverpoolToVK::DepthFormats()) {
        query(row.vk_format);
    }
    for (const vk::Format format : MiscFormats) {
        query(format);
    }
    return table;
}

// The separator goes in front of a name once there is text before it, so two names "a" and "b"
// give "a, b" and an empty list gives an empty string.
std::string JoinNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const auto& name : names) {
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += name;
    }
    return joined;
}

WindowSystemInfo HeadlessInfo() {
    return WindowSystemInfo{nullptr, nullptr, 1.0f, WindowSystemType::Headless};
}

} // namespace

// Makes an instance just to list the GPUs: no device is chosen, and the queues, allocator and
// format table stay unset. An empty list is accepted here, unlike in the full constructor.
Instance::Instance(bool enable_validation, bool enable_crash_diagnostic)
    : instance{
          CreateInstance(WindowSystemType::Headless, enable_validation, enable_crash_diagnostic)} {
    const vk::Result result =
        Enumerate(physical_devices, [this](u32* count, vk::PhysicalDevice* out) {
            return instance->enumeratePhysicalDevices(count, out);
        });
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to enumerate physical devices: {}",
               ResultName(result));
}

Instance::Instance(SDL_Window* window, s32 physical_device_index, bool enable_validation,
                   bool enable_crash_diagnostic)
    : Instance(GetWindowSystemInfo(window), physical_device_index, enable_validation,
               enable_crash_diagnostic) {}

// Runs without a window, and with crash diagnostics always off.
Instance::Instance(s32 physical_device_index, bool enable_validation)
    : Instance(HeadlessInfo(), physical_device_index, enable_validation, false) {}

// Does the real work for the window and headless forms. On return a device exists, since each
// failure on the way to one is asserted.
Instance::Instance(const WindowSystemInfo& window_info_, s32 physical_device_index,
                   bool enable_validation, bool enable_crash_diagnostic)
    : window_info{window_info_}, instance{CreateInstance(window_info_.type, enable_validation,
                                                         enable_crash_diagnostic)} {
    const vk::Result result =
        Enumerate(physical_devices, [this](u32* count, vk::PhysicalDevice* out) {
            return instance->enumeratePhysicalDevices(count, out);
        });
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to enumerate physical devices: {}",
               ResultName(result));
    // The messenger needs a live instance, so it can't be made in the initialiser list before the
    // instance is.
    if (enable_validation) {
        debug_messenger = CreateDebugCallback(*instance);
    }
    ASSERT_MSG(!physical_devices.empty(), "No physical devices found");
    LOG_INFO(Render_Vulkan, "Found {} physical devices", physical_devices.size());

    std::vector<DeviceRankRecord> records;
    for (std::size_t i = 0; i < physical_devices.size(); ++i) {
        const vk::PhysicalDeviceProperties2 props = physical_devices[i].getProperties2();
        std::printf("GPU %zu: %s (%s)\n", i, props.properties.deviceName.data(),
                    vk::to_string(props.properties.deviceType).c_str());
        // Each record keeps its position in physical_devices, because the automatic choice returns
        // an index into that list.
        records.push_back({i, props.properties, physical_devices[i].getMemoryProperties()});
    }

    // The count is made signed so that a negative index compares as negative. Against an unsigned
    // size, -1 would turn into a huge number.
    const auto count = static_cast<s64>(physical_devices.size());
    if (physical_device_index >= 0 && physical_device_index < count) {
        physical_device = physical_devices[physical_device_index];
    } else {
        // A negative index asks for the automatic choice and prints nothing. An index past the end
        // is reported first: with two GPUs, 0 and 1 are taken as given, 2 prints the message, and
        // -1 goes straight to the choice.
        if (physical_device_index >= count) {
            std::printf("GPU: selected GPU %d is not in the device list; choosing automatically\n",
                        physical_device_index);
        }
        physical_device = physical_devices[ChooseDeviceAutomatically(std::move(records))];
    }
    std::printf("GPU: using %s\n", physical_device.getProperties().deviceName.data());

    std::vector<vk::ExtensionProperties> extensions;
    const vk::Result ext_result =
        Enumerate(extensions, [this](u32* n, vk::ExtensionProperties* out) {
            return physical_device.enumerateDeviceExtensionProperties(nullptr, n, out);
        });
    if (ext_result != vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "Could not query supported extensions: {}",
                  ResultName(ext_result));
        // A failed query may leave a partial list. Dropping it makes CreateDevice see no
        // extensions and return false, so the failure surfaces there.
        extensions.clear();
    }
    for (const auto& extension : extensions) {
        available_extensions.emplace_back(extension.extensionName.data());
    }

    format_properties = GetFormatProperties(physical_device);
    // These two must be set before the calls that follow: CollectDeviceParameters formats the API
    // version from properties, and CreateDevice hands the memory properties to the allocator.
    properties = physical_device.getProperties();
    memory_properties = physical_device.getMemoryProperties();
    CollectDeviceParameters();

    ASSERT_MSG(properties.apiVersion >= RequiredApiVersion,
               "Vulkan {}.{} is required, but only {}.{} is supported by device!", 1, 3,
               VK_API_VERSION_MAJOR(properties.apiVersion),
               VK_API_VERSION_MINOR(properties.apiVersion));

    // Nothing can run without a device: a construction that cannot create
    // one must not go on as if it had.
    ASSERT_MSG(CreateDevice(), "Failed to create the Vulkan device");
    // The remaining steps rely on what CreateDevice settled: the memory report reads caps, which
    // is filled there.
    CollectPhysicalMemoryInfo();
    CollectImageFormatInfo();
    CollectToolingInfo();
}

// The order matters. The allocator was built on the device and goes before it, and the debug
// messenger and the device are children of the instance, so the instance goes last.
Instance::~Instance() {
    allocator.reset();
    counted_heaps.clear();
    format_properties.clear();
    available_extensions.clear();
    physical_devices.clear();
    vendor_name.clear();
    debug_messenger.reset();
    device.reset();
    instance.reset();
}

// Fills driver_id and vendor_name, then logs the device. Properties must already be set.
// CreateDevice later passes driver_id to the extension plan, and CollectToolingInfo tests it.
void Instance::CollectDeviceParameters() {
    const auto chain =
        physical_device
            .getProperties2<vk::PhysicalDeviceProperties2, vk::PhysicalDeviceDriverProperties>();
    const auto& driver = chain.get<vk::PhysicalDeviceDriverProperties>();
    driver_id = driver.driverID;
    // This is the name the driver reports for itself, not the maker of the GPU, although it is
    // logged as the vendor.
    vendor_name = driver.driverName.data();

    const std::string driver_text = fmt::format("{} {}", vendor_name, GetDriverVersionName());
    const std::string version_text = fmt::format(
        "{}.{}.{}", VK_API_VERSION_MAJOR(properties.apiVersion),
        VK_API_VERSION_MINOR(properties.apiVersion), VK_API_VERSION_PATCH(properties.apiVersion));
    std::printf("GPU: driver %s, Vulkan %s\n", driver_text.c_str(), version_text.c_str());

    LOG_INFO(Render_Vulkan, "GPU_Vendor: {}", vendor_name);
    LOG_INFO(Render_Vulkan, "GPU_Model: {}", GetDeviceName());
    LOG_INFO(Render_Vulkan, "GPU_Integrated: {}",
             properties.deviceType == vk::PhysicalDeviceType::eIntegratedGpu ? "Yes" : "No");
    LOG_INFO(Render_Vulkan, "GPU_Vulkan_Driver: {}", driver_text);
    LOG_INFO(Render_Vulkan, "GPU_Vulkan_Version: {}", version_text);
    LOG_INFO(Render_Vulkan, "GPU_Vulkan_Extensions: {}", JoinNames(available_extensions));
}

// Reads what the GPU reports, checks what is required, plans the optional extensions, picks queue
// families and creates the device, its queues and the allocator. It returns false when there are
// no extensions, no usable queue family, or when the driver refuses the device. Missing required
// extensions and robustness features stop at an assertion instead.
bool Instance::CreateDevice() {
    // One call fills the whole chain. Records of extensions the driver does not know are ignored
    // by it and keep their zero values, so their features read as unsupported.
    const auto feature_chain = physical_device.getFeatures2<
        vk::PhysicalDeviceFeatures2, vk::PhysicalDeviceVulkan11Features,
        vk::PhysicalDeviceVulkan12Features, vk::PhysicalDeviceVulkan13Features,
        vk::PhysicalDeviceRobustness2FeaturesEXT,
        vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT,
        vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT,
        vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT,
        vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR,
        vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT, vk::PhysicalDeviceShaderClockFeaturesKHR>();
    features = feature_chain.get<vk::PhysicalDeviceFeatures2>().features;
    const auto& vk11_reported = feature_chain.get<vk::PhysicalDeviceVulkan11Features>();
    const auto& vk12_reported = feature_chain.get<vk::PhysicalDeviceVulkan12Features>();
    const auto& vk13_reported = feature_chain.get<vk::PhysicalDeviceVulkan13Features>();
    const auto& robustness2 = feature_chain.get<vk::PhysicalDeviceRobustness2FeaturesEXT>();
    const auto& dynamic_state3 =
        feature_chain.get<vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT>();
    const auto& list_restart =
        feature_chain.get<vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT>();
    const auto& atomic_float2 =
        feature_chain.get<vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT>();
    const auto& workgroup =
        feature_chain.get<vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR>();
    const auto& view_2d_of_3d = feature_chain.get<vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT>();
    const auto& shader_clock = feature_chain.get<vk::PhysicalDeviceShaderClockFeaturesKHR>();

    const auto property_chain = physical_device.getProperties2<
        vk::PhysicalDeviceProperties2, vk::PhysicalDeviceVulkan11Properties,
        vk::PhysicalDeviceVulkan12Properties, vk::PhysicalDeviceVulkan13Properties,
        vk::PhysicalDevicePushDescriptorPropertiesKHR>();
    vk11_props = property_chain.get<vk::PhysicalDeviceVulkan11Properties>();
    vk12_props = property_chain.get<vk::PhysicalDeviceVulkan12Properties>();
    vk13_props = property_chain.get<vk::PhysicalDeviceVulkan13Properties>();
    push_descriptor_props = property_chain.get<vk::PhysicalDevicePushDescriptorPropertiesKHR>();
    // The copies still carry the links of the local chain, which is gone once this function
    // returns. Clearing them keeps the members from pointing at dead stack memory.
    vk11_props.pNext = vk12_props.pNext = vk13_props.pNext = push_descriptor_props.pNext = nullptr;
    LOG_INFO(Render_Vulkan, "Physical device subgroup size {}", vk11_props.subgroupSize);

    if (available_extensions.empty()) {
        LOG_CRITICAL(Render_Vulkan, "No extensions supported by device.");
        return false;
    }

    // The required extensions go in first. The plan below then works on the same list, which ends
    // up as the full set to enable.
    ExtensionList list{available_extensions};
    for (const char* required : {"VK_KHR_swapchain", "VK_KHR_push_descriptor",
                                 "VK_EXT_vertex_attribute_divisor", "VK_EXT_robustness2"}) {
        ASSERT_MSG(list.Add(required), "Required Vulkan extension unavailable: {}", required);
    }
    // The creation chain requests all three robustness features as true without looking again, so
    // these checks have to come before it.
    ASSERT_MSG(robustness2.robustBufferAccess2,
               "Required Vulkan feature unavailable: robustBufferAccess2");
    ASSERT_MSG(robustness2.robustImageAccess2,
               "Required Vulkan feature unavailable: robustImageAccess2");
    ASSERT_MSG(robustness2.nullDescriptor, "Required Vulkan feature unavailable: nullDescriptor");

    const ExtensionPlanInput plan_input{
        .available = available_extensions,
        .vendor_id = properties.vendorID,
        .driver_id = static_cast<u32>(driver_id),
        .pipeline_binaries_env = std::getenv("ZARN_PIPELINE_BINARIES"),
        .vertex_input_dynamic_env = std::getenv("ZARN_VERTEX_INPUT_DYNAMIC"),
        // No feature records for these in the headers: never reported.
        .pipeline_binary_features = false,
        .mixed_float_dot_product_feature = false,
    };
    // From here on caps is the record of what was planned. It selects which feature bits are
    // logged, which records are unlinked from the creation chain, and whether the memory budget is
    // queried.
    caps = PlanOptionalExtensions(plan_input, list);
    // Logs each named feature bit of an extension the plan enabled.
    const auto log_features = [](bool enabled,
                                 std::initializer_list<std::pair<const char*, vk::Bool32>> fields) {
        if (!enabled) {
            return;
        }
        for (const auto& [name, value] : fields) {
            LOG_INFO(Render_Vulkan, "- {}: {}", name, static_cast<bool>(value));
        }
    };
    log_features(caps.dynamic_state3, {{"extendedDynamicState3ColorWriteMask",
                                        dynamic_state3.extendedDynamicState3ColorWriteMask}});
    log_features(
        caps.list_restart,
        {{"primitiveTopologyListRestart", list_restart.primitiveTopologyListRestart},
         {"primitiveTopologyPatchListRestart", list_restart.primitiveTopologyPatchListRestart}});
    log_features(
        caps.shader_atomic_float2,
        {{"shaderBufferFloat32AtomicMinMax", atomic_float2.shaderBufferFloat32AtomicMinMax},
         {"shaderImageFloat32AtomicMinMax", atomic_float2.shaderImageFloat32AtomicMinMax}});
    log_features(caps.workgroup_memory_explicit_layout,
                 {{"workgroupMemoryExplicitLayout", workgroup.workgroupMemoryExplicitLayout},
                  {"workgroupMemoryExplicitLayoutScalarBlockLayout",
                   workgroup.workgroupMemoryExplicitLayoutScalarBlockLayout},
                  {"workgroupMemoryExplicitLayout16BitAccess",
                   workgroup.workgroupMemoryExplicitLayout16BitAccess}});
    log_features(caps.image_2d_view_of_3d,
                 {{"image2DViewOf3D", view_2d_of_3d.image2DViewOf3D},
                  {"sampler2DViewOf3D", view_2d_of_3d.sampler2DViewOf3D}});
    log_features(caps.shader_clock, {{"shaderSubgroupClock", shader_clock.shaderSubgroupClock}});

    const std::vector<vk::QueueFamilyProperties> families =
        physical_device.getQueueFamilyProperties();
    if (families.empty()) {
        LOG_CRITICAL(Render_Vulkan, "Physical device reported no queues.");
        return false;
    }
    const bool want_side = EnvBeginsWith("ZARN_READBACK_SIDEQ", '1');
    // The graphics family is mandatory and its absence ends creation. The side family is optional;
    // a negative index stands for none and is carried through to the queue creation and lookup
    // below.
    const QueueChoice queues =
        ChooseQueueFamilies(families, want_side, EnvBeginsWith("ZARN_SIDEQ_COMPUTE", '1'));
    if (!queues.graphics_family) {
        LOG_CRITICAL(Render_Vulkan, "Unable to find graphics and/or present queues.");
        return false;
    }
    queue_family_index = *queues.graphics_family;
    side_queue_family_index = queues.side_family;
    if (want_side) {
        std::printf("Readback side queue: family %d\n", side_queue_family_index);
    }
    // The queue records keep a pointer to this value rather than a copy. Static storage keeps it
    // valid for as long as they are used.
    static constexpr float priority = 1.0f;
    std::vector<vk::DeviceQueueCreateInfo> queue_infos{{{}, queue_family_index, 1, &priority}};
    if (side_queue_family_index >= 0) {
        queue_infos.push_back({{}, static_cast<u32>(side_queue_family_index), 1, &priority});
    }

    // These members hold everything the device reports, while the records built below enable only
    // a chosen part. A set bit here therefore does not by itself mean that the feature is enabled.
    vk12_features = vk12_reported;
    vk13_features = vk13_reported;
    vk12_features.pNext = vk13_features.pNext = nullptr;

    // Requesting a feature the GPU lacks makes device creation fail, so each bit is copied from
    // the reported set rather than set to true. A missing feature simply stays off. A feature that
    // is not named here stays off even on a GPU that has it, so new uses need a line of their own.
    vk::PhysicalDeviceFeatures core{};
    core.robustBufferAccess = features.robustBufferAccess;
    core.imageCubeArray = features.imageCubeArray;
    core.independentBlend = features.independentBlend;
    core.geometryShader = features.geometryShader;
    core.tessellationShader = features.tessellationShader;
    core.sampleRateShading = features.sampleRateShading;
    core.dualSrcBlend = features.dualSrcBlend;
    core.logicOp = features.logicOp;
    core.multiDrawIndirect = features.multiDrawIndirect;
    core.depthClamp = features.depthClamp;
    core.depthBiasClamp = features.depthBiasClamp;
    core.fillModeNonSolid = features.fillModeNonSolid;
    core.depthBounds = features.depthBounds;
    core.wideLines = features.wideLines;
    core.multiViewport = features.multiViewport;
    core.samplerAnisotropy = features.samplerAnisotropy;
    core.vertexPipelineStoresAndAtomics = features.vertexPipelineStoresAndAtomics;
    core.fragmentStoresAndAtomics = features.fragmentStoresAndAtomics;
    core.shaderImageGatherExtended = features.shaderImageGatherExtended;
    core.shaderStorageImageExtendedFormats = features.shaderStorageImageExtendedFormats;
    core.shaderStorageImageMultisample = features.shaderStorageImageMultisample;
    core.shaderStorageImageWriteWithoutFormat = features.shaderStorageImageWriteWithoutFormat;
    core.shaderClipDistance = features.shaderClipDistance;
    core.shaderFloat64 = features.shaderFloat64;
    core.shaderInt64 = features.shaderInt64;
    core.shaderInt16 = features.shaderInt16;
    core.sparseBinding = features.sparseBinding;
    core.sparseResidencyBuffer = features.sparseResidencyBuffer;

    vk::PhysicalDeviceVulkan11Features vk11{};
    vk11.storageBuffer16BitAccess = vk11_reported.storageBuffer16BitAccess;
    vk11.shaderDrawParameters = vk11_reported.shaderDrawParameters;

    // The same rule holds for the 1.1, 1.2 and 1.3 records: a named bit follows the report, and
    // the rest remain false.
    vk::PhysicalDeviceVulkan12Features vk12{};
    vk12.samplerMirrorClampToEdge = vk12_reported.samplerMirrorClampToEdge;
    vk12.drawIndirectCount = vk12_reported.drawIndirectCount;
    vk12.storageBuffer8BitAccess = vk12_reported.storageBuffer8BitAccess;
    vk12.shaderBufferInt64Atomics = vk12_reported.shaderBufferInt64Atomics;
    vk12.shaderSharedInt64Atomics = vk12_reported.shaderSharedInt64Atomics;
    vk12.shaderFloat16 = vk12_reported.shaderFloat16;
    vk12.shaderInt8 = vk12_reported.shaderInt8;
    vk12.scalarBlockLayout = vk12_reported.scalarBlockLayout;
    vk12.uniformBufferStandardLayout = vk12_reported.uniformBufferStandardLayout;
    vk12.separateDepthStencilLayouts = vk12_reported.separateDepthStencilLayouts;
    vk12.hostQueryReset = vk12_reported.hostQueryReset;
    vk12.timelineSemaphore = vk12_reported.timelineSemaphore;
    vk12.bufferDeviceAddress = vk12_reported.bufferDeviceAddress;
    vk12.shaderOutputLayer = vk12_reported.shaderOutputLayer;

    vk::PhysicalDeviceVulkan13Features vk13{};
    vk13.robustImageAccess = vk13_reported.robustImageAccess;
    vk13.shaderDemoteToHelperInvocation = vk13_reported.shaderDemoteToHelperInvocation;
    vk13.subgroupSizeControl = vk13_reported.subgroupSizeControl;
    vk13.synchronization2 = vk13_reported.synchronization2;
    vk13.dynamicRendering = vk13_reported.dynamicRendering;
    vk13.shaderIntegerDotProduct = vk13_reported.shaderIntegerDotProduct;
    vk13.maintenance4 = vk13_reported.maintenance4;

    vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR workgroup_on{};
    workgroup_on.workgroupMemoryExplicitLayout = workgroup.workgroupMemoryExplicitLayout;
    workgroup_on.workgroupMemoryExplicitLayoutScalarBlockLayout =
        workgroup.workgroupMemoryExplicitLayoutScalarBlockLayout;
    workgroup_on.workgroupMemoryExplicitLayout16BitAccess =
        workgroup.workgroupMemoryExplicitLayout16BitAccess;
    vk::PhysicalDeviceShaderClockFeaturesKHR clock_on{};
    clock_on.shaderSubgroupClock = shader_clock.shaderSubgroupClock;
    // The extension behind this record is among the required ones, so the record is never
    // unlinked.
    vk::PhysicalDeviceVertexAttributeDivisorFeaturesEXT divisor_on{};
    divisor_on.vertexAttributeInstanceRateDivisor = VK_TRUE;

    // The create info points into enabled_extensions and queue_infos instead of copying them.
    // Neither may be changed or resized until the device has been created.
    enabled_extensions.assign(list.Names().begin(), list.Names().end());
    vk::StructureChain<
        vk::DeviceCreateInfo, vk::PhysicalDeviceFeatures2, vk::PhysicalDeviceVulkan11Features,
        vk::PhysicalDeviceVulkan12Features, vk::PhysicalDeviceVulkan13Features,
        vk::PhysicalDeviceCustomBorderColorFeaturesEXT,
        vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT,
        vk::PhysicalDeviceDepthClipControlFeaturesEXT, vk::PhysicalDeviceDepthClipEnableFeaturesEXT,
        vk::PhysicalDeviceRobustness2FeaturesEXT,
        vk::PhysicalDeviceVertexInputDynamicStateFeaturesEXT,
        vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT,
        vk::PhysicalDeviceFragmentShaderBarycentricFeaturesKHR,
        vk::PhysicalDeviceProvokingVertexFeaturesEXT,
        vk::PhysicalDeviceVertexAttributeDivisorFeaturesEXT,
        vk::PhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT,
        vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT,
        vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR,
        vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT, vk::PhysicalDeviceImageViewMinLodFeaturesEXT,
        vk::PhysicalDeviceShaderClockFeaturesKHR>
        create_chain{
            vk::DeviceCreateInfo{{}, queue_infos, {}, enabled_extensions},
            vk::PhysicalDeviceFeatures2{core},
            vk11,
            vk12,
            vk13,
            vk::PhysicalDeviceCustomBorderColorFeaturesEXT{VK_TRUE, VK_TRUE},
            vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT{}
                .setExtendedDynamicState3ColorWriteMask(
                    dynamic_state3.extendedDynamicState3ColorWriteMask),
            vk::PhysicalDeviceDepthClipControlFeaturesEXT{VK_TRUE},
            vk::PhysicalDeviceDepthClipEnableFeaturesEXT{VK_TRUE},
            vk::PhysicalDeviceRobustness2FeaturesEXT{VK_TRUE, VK_TRUE, VK_TRUE},
            vk::PhysicalDeviceVertexInputDynamicStateFeaturesEXT{VK_TRUE},
            vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT{
                list_restart.primitiveTopologyListRestart,
                list_restart.primitiveTopologyPatchListRestart},
            vk::PhysicalDeviceFragmentShaderBarycentricFeaturesKHR{VK_TRUE},
            vk::PhysicalDeviceProvokingVertexFeaturesEXT{VK_TRUE, VK_FALSE},
            divisor_on,
            vk::PhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT{VK_TRUE},
            vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT{}
                .setShaderBufferFloat32AtomicMinMax(atomic_float2.shaderBufferFloat32AtomicMinMax)
                .setShaderImageFloat32AtomicMinMax(atomic_float2.shaderImageFloat32AtomicMinMax),
            workgroup_on,
            vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT{view_2d_of_3d.image2DViewOf3D,
                                                         view_2d_of_3d.sampler2DViewOf3D},
            vk::PhysicalDeviceImageViewMinLodFeaturesEXT{VK_TRUE},
            clock_on,
        };
    // A feature record may only be chained when its extension is enabled, so the record of each
    // one that the plan left out is taken out of the chain. An optional extension added to the
    // chain above needs a matching check here.
    if (!caps.custom_border_color) {
        create_chain.unlink<vk::PhysicalDeviceCustomBorderColorFeaturesEXT>();
    }
    if (!caps.dynamic_state3) {
        create_chain.unlink<vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT>();
    }
    if (!caps.depth_clip_control) {
        create_chain.unlink<vk::PhysicalDeviceDepthClipControlFeaturesEXT>();
    }
    if (!caps.depth_clip_enable) {
        create_chain.unlink<vk::PhysicalDeviceDepthClipEnableFeaturesEXT>();
    }
    if (!caps.vertex_input_dynamic_state) {
        create_chain.unlink<vk::PhysicalDeviceVertexInputDynamicStateFeaturesEXT>();
    }
    if (!caps.list_restart) {
        create_chain.unlink<vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT>();
    }
    if (!caps.fragment_shader_barycentric) {
        create_chain.unlink<vk::PhysicalDeviceFragmentShaderBarycentricFeaturesKHR>();
    }
    if (!caps.provoking_vertex) {
        create_chain.unlink<vk::PhysicalDeviceProvokingVertexFeaturesEXT>();
    }
    if (!caps.attachment_feedback_loop) {
        create_chain.unlink<vk::PhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT>();
    }
    if (!caps.shader_atomic_float2) {
        create_chain.unlink<vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT>();
    }
    if (!caps.workgroup_memory_explicit_layout) {
        create_chain.unlink<vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR>();
    }
    if (!caps.image_2d_view_of_3d) {
        create_chain.unlink<vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT>();
    }
    if (!caps.image_view_min_lod) {
        create_chain.unlink<vk::PhysicalDeviceImageViewMinLodFeaturesEXT>();
    }
    if (!caps.shader_clock) {
        create_chain.unlink<vk::PhysicalDeviceShaderClockFeaturesKHR>();
    }

    // Only the head of the chain is passed. The driver reaches the feature records through its
    // pNext links, as they stand after the unlinking.
    auto [result, new_device] =
        physical_device.createDeviceUnique(create_chain.get<vk::DeviceCreateInfo>());
    if (result != vk::Result::eSuccess) {
        LOG_CRITICAL(Render_Vulkan, "Failed to create device: {}", ResultName(result));
        return false;
    }
    // The handle moves into the member before anything else uses it, since the allocator and queue
    // lookups below work on the member.
    device = std::move(new_device);
    // Loads the function pointers for this device into the default dispatcher, so device calls
    // after this point go directly to the driver's entry points.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(*device);

    // The extension has no records in these headers, so it was never
    // enabled and the key stays empty.
    if (EnvBeginsWith("ZARN_PIPELINE_BINARIES", '0')) {
        LOG_INFO(Render_Vulkan,
                 "Pipeline binary cache disabled by settings; using normal compilation");
    } else {
        LOG_INFO(Render_Vulkan, "Pipeline binary cache unsupported; using normal compilation");
    }
    // Cleared whatever the plan decided, so code that tests this flag takes the normal compilation
    // path.
    caps.pipeline_binary = false;

    // One queue was requested from this family, so both members hold the same handle. Vulkan wants
    // access to a queue synchronised by the application, so submits and presents through either
    // name must share one lock.
    graphics_queue = device->getQueue(queue_family_index, 0);
    present_queue = device->getQueue(queue_family_index, 0);
    if (side_queue_family_index != -1) {
        side_queue = device->getQueue(static_cast<u32>(side_queue_family_index), 0);
    }
    CreateAllocator();
    return true;
}

// Needs the device, caps and the memory properties, so it runs at the end of CreateDevice. Without
// the memory budget extension the list of budgets stays empty.
void Instance::CreateAllocator() {
    std::vector<u64> budgets;
    if (caps.memory_budget) {
        const auto chain =
            physical_device.getMemoryProperties2<vk::PhysicalDeviceMemoryProperties2,
                                                 vk::PhysicalDeviceMemoryBudgetPropertiesEXT>();
        const auto& budget = chain.get<vk::PhysicalDeviceMemoryBudgetPropertiesEXT>();
        // The driver's array has a fixed length of 16, but only the first memoryHeapCount entries
        // mean anything. With 3 heaps, entries 0 to 2 are copied.
        budgets.assign(budget.heapBudget.begin(),
                       budget.heapBudget.begin() + memory_properties.memoryHeapCount);
    }
    // bufferDeviceAddress is enabled exactly when the device reports it.
    allocator = std::make_unique<MemoryAllocator>(
        *device, memory_properties, properties.limits.nonCoherentAtomSize,
        vk12_features.bufferDeviceAddress == VK_TRUE, budgets);
}

// Chooses the heaps that count as device memory and sums their budget once, at start-up. A null
// budget pointer tells ComputeMemoryBudget that there are no driver figures to go by.
void Instance::CollectPhysicalMemoryInfo() {
    MemoryBudget budget;
    if (caps.memory_budget) {
        const auto chain =
            physical_device.getMemoryProperties2<vk::PhysicalDeviceMemoryProperties2,
                                                 vk::PhysicalDeviceMemoryBudgetPropertiesEXT>();
        budget =
            ComputeMemoryBudget(properties.deviceType,
                                chain.get<vk::PhysicalDeviceMemoryProperties2>().memoryProperties,
                                &chain.get<vk::PhysicalDeviceMemoryBudgetPropertiesEXT>());
    } else {
        const vk::PhysicalDeviceMemoryProperties2 props = physical_device.getMemoryProperties2();
        budget = ComputeMemoryBudget(properties.deviceType, props.memoryProperties, nullptr);
    }
    // GetDeviceMemoryUsage and GetDeviceMemoryBudgetNow index the driver's arrays with these heap
    // numbers, so both depend on this step having run.
    counted_heaps = std::move(budget.counted_heaps);
    total_memory_budget = budget.total_budget;
}

// Asks the driver anew on each call, so the sum follows the current state. Only the counted heaps
// are added: with heaps 0 and 2 counted and usages of 3, 1 and 2 GiB, the result is 5 GiB.
u64 Instance::GetDeviceMemoryUsage() const {
    const auto chain =
        physical_device.getMemoryProperties2<vk::PhysicalDeviceMemoryProperties2,
                                             vk::PhysicalDeviceMemoryBudgetPropertiesEXT>();
    const auto& budget = chain.get<vk::PhysicalDeviceMemoryBudgetPropertiesEXT>();
    u64 sum = 0;
    for (const u64 heap : counted_heaps) {
        sum += budget.heapUsage[heap];
    }
    return sum;
}

// The live counterpart of total_memory_budget, which is set once at construction. The driver may
// change a heap's budget while the program runs, for instance as other processes take memory, so
// the two can differ.
u64 Instance::GetDeviceMemoryBudgetNow() const {
    const auto chain =
        physical_device.getMemoryProperties2<vk::PhysicalDeviceMemoryProperties2,
                                             vk::PhysicalDeviceMemoryBudgetPropertiesEXT>();
    const auto& budget = chain.get<vk::PhysicalDeviceMemoryBudgetPropertiesEXT>();
    u64 sum = 0;
    for (const u64 heap : counted_heaps) {
        sum += budget.heapBudget[heap];
    }
    return sum;
}

// Purely informative: nothing is stored, and a failed query is logged without stopping
// construction. For the two drivers tested first, the query is not made at all.
void Instance::CollectToolingInfo() const {
    if (driver_id == vk::DriverId::eAmdProprietary ||
        driver_id == vk::DriverId::eIntelProprietaryWindows) {
        return;
    }
    std::vector<vk::PhysicalDeviceToolProperties> tools;
    const vk::Result result =
        Enumerate(tools, [this](u32* count, vk::PhysicalDeviceToolProperties* out) {
            return physical_device.getToolProperties(count, out);
        });
    if (result != vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "Could not get Vulkan tool properties: {}", ResultName(result));
        return;
    }
    for (const auto& tool : tools) {
        LOG_INFO(Render_Vulkan, "Attached debugging tool: {}", tool.name.data());
    }
}

// Looks only in the table built at construction and never asks the driver. Asking for a format
// outside that table is a caller's error.
vk::FormatFeatureFlags2 Instance::GetFormatFeatureFlags(vk::Format format) const {
    const auto it = format_properties.find(format);
    if (it == format_properties.end()) [[unlikely]] {
        ASSERT_MSG(false, "Properties of format {} have not been queried.", vk::to_string(format));
    }
    // Joins the features for optimally tiled images with those for texel buffers. Linear tiling is
    // left out, so a bit that is offered only for linear images counts as missing.
    return it->second.optimalTilingFeatures | it->second.bufferFeatures;
}

// All requested bits must be present, not just one of them: asking for 0110 when the format has
// 0010 gives false. Empty flags are met by any queried format.
bool Instance::IsFormatSupported(vk::Format format, vk::FormatFeatureFlags2 flags) const {
    // An undefined format passes at once, without a table lookup and whatever the flags.
    if (format == vk::Format::eUndefined) {
        return true;
    }
    return (GetFormatFeatureFlags(format) & flags) == flags;
}

// Replaces a format the GPU can't use with a near one that meets the same flags. When no
// replacement fits, the requested format comes back unchanged, so the result alone doesn't prove
// support.
vk::Format Instance::GetSupportedFormat(vk::Format format, vk::FormatFeatureFlags2 flags) const {
    if (IsFormatSupported(format, flags)) {
        return format;
    }
    switch (format) {
    case vk::Format::eR8Srgb:
        // The replacement has the same layout but no sRGB decoding, so sampled values are no
        // longer converted to linear by the hardware.
        if (IsFormatSupported(vk::Format::eR8Unorm, flags)) {
            return vk::Format::eR8Unorm;
        }
        break;
    case vk::Format::eR8G8Srgb:
        if (IsFormatSupported(vk::Format::eR8G8Unorm, flags)) {
            return vk::Format::eR8G8Unorm;
        }
        break;
    case vk::Format::eD16UnormS8Uint:
        // The 24-bit depth format is tried first and the 32-bit float one only after it. Both keep
        // the stencil part, and both take more bits per depth value than the 16 asked for.
        if (IsFormatSupported(vk::Format::eD24UnormS8Uint, flags)) {
            return vk::Format::eD24UnormS8Uint;
        }
        if (IsFormatSupported(vk::Format::eD32SfloatS8Uint, flags)) {
            return vk::Format::eD32SfloatS8Uint;
        }
        break;
    default:
        break;
    }
    return format;
}

void Instance::CollectImageFormatInfo() {
    // Tests whether a block-compressed image may be viewed through an uncompressed format. This
    // single BC1 case, a sampled 2D image with optimal tiling, decides the flag for the whole
    // instance.
    const vk::PhysicalDeviceImageFormatInfo2 probe{
        vk::Format::eBc1RgbaUnormBlock, vk::ImageType::e2D, vk::ImageTiling::eOptimal,
        vk::ImageUsageFlagBits::eSampled, vk::ImageCreateFlagBits::eBlockTexelViewCompatible};
    const auto [probe_result, probe_props] = physical_device.getImageFormatProperties2(probe);
    (void)probe_props;
    block_texel_view_support = probe_result == vk::Result::eSuccess;
    LOG_INFO(Render_Vulkan, "Block Texel View support: {}",
             block_texel_view_support ? "Yes" : "No");

    for (const auto& row : LiverpoolToVK::SurfaceFormats()) {
        // Rows without a Vulkan format have no features to compare, so they are left out of the
        // report.
        if (row.vk_format == vk::Format::eUndefined) {
            continue;
        }
        // Keeps the wanted bits that the GPU does not offer: wanting 0101 with 0100 available
        // leaves 0001. A gap leads to a warning only, and the row remains in use.
        const vk::FormatFeatureFlags2 missing = row.flags & ~GetFormatFeatureFlags(row.vk_format);
        if (missing) {
            LOG_WARNING(Render_Vulkan,
                        "Surface format data_format={}, number_format={} is not fully supported "
                        "(vk_format={}, missing features={})",
                        row.data_format, row.number_format, vk::to_string(row.vk_format),
                        vk::to_string(missing));
        }
    }
    // The depth table gets the same check, but its rows are named by depth and stencil format
    // instead of data and number format.
    for (const auto& row : LiverpoolToVK::DepthFormats()) {
        if (row.vk_format == vk::Format::eUndefined) {
            continue;
        }
        const vk::FormatFeatureFlags2 missing = row.flags & ~GetFormatFeatureFlags(row.vk_format);
        if (missing) {
            LOG_WARNING(Render_Vulkan,
                        "Depth format z_format={}, stencil_format={} is not fully supported "
                        "(vk_format={}, missing features={})",
                        row.z_format, row.stencil_format, vk::to_string(row.vk_format),
                        vk::to_string(missing));
        }
    }
}

} // namespace Vulkan
