/*
 * Sets up Vulkan for the process: makes the instance, picks a physical device, has the logical
 * device created and gathers what the accessors report later. The work runs in one long
 * constructor whose steps feed each other: device properties and the format table come first, then
 * device creation, then the memory, format and tool queries that read them. A shorter constructor
 * stops after listing the devices. After construction the methods here only read members or ask
 * the driver for current heap figures. The destructor takes everything down in an explicit order,
 * dependents before what they depend on.
 */
#include "video_core/vulkan/instance.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/vulkan/liverpool_to_vk_formats.h"
#include "video_core/vulkan/dlss.h"

namespace Vulkan {

namespace {

// The macro packs major, minor and patch from high bits to low, so versions compare as plain
// integers: 1.3.0 is 4206592 and 1.2.200 is 4202696, which the check in the constructor refuses.
// The text of that check spells out 1 and 3 by hand and has to change along with this constant.
constexpr u32 RequiredApiVersion = VK_MAKE_API_VERSION(0, 1, 3, 0);

// Formats looked up in the table without depending on a row of the LiverpoolToVK tables.
// GetSupportedFormat, for one, asks for eD24UnormS8Uint as a substitute, and a lookup of a format
// that was never queried trips an assertion.
constexpr std::array MiscFormats{
    vk::Format::eA2R10G10B10UnormPack32,
    vk::Format::eB8G8R8A8Unorm,
    vk::Format::eB8G8R8A8Srgb,
    vk::Format::eD24UnormS8Uint,
};

// Asks the driver once per distinct format and keeps the answers, so that later format checks are
// map lookups. A format that will be passed to GetFormatFeatureFlags has to come from one of the
// three sources walked here.
std::unordered_map<vk::Format, vk::FormatProperties3>
GetFormatProperties(vk::PhysicalDevice physical) {
    std::unordered_map<vk::Format, vk::FormatProperties3> table;
    auto query = [&](vk::Format format) {
        // Several rows may share one Vulkan format; the first query answers for all of them.
        if (table.contains(format)) {
            return;
        }
        // FormatProperties3 is chained in because its feature masks are 64 bits wide, the
        // FormatFeatureFlags2 that the rows and callers compare with.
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

// Puts the separator before every name but the first, so {"a", "b"} becomes "a, b" and an empty
// list gives an empty string.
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

// DLSS names the instance extensions it needs when a bridge is installed.
void AppendDlssInstanceExtensions(std::vector<const char*>& extensions) {
    if (Dlss* const dlss = Dlss::Get()) {
        dlss->AppendInstanceExtensions(extensions);
    }
}

// Stands in for a window where there is none: both pointers are null, the scale is 1 and the type
// tells CreateInstance that no surface is wanted.
WindowSystemInfo HeadlessInfo() {
    return WindowSystemInfo{nullptr, nullptr, 1.0f, WindowSystemType::Headless};
}

} // namespace

// For callers that only need the device list. No physical device is chosen and no logical device
// or allocator is made, so the accessors for those return null handles or pointers. The
// initialisers read options, not options_, which works because options is declared before instance
// in the class.
Instance::Instance(bool enable_validation, bool enable_crash_diagnostic,
                   const InstanceOptions& options_)
    : options{options_}, instance{CreateInstance(WindowSystemType::Headless, enable_validation,
                                                 enable_crash_diagnostic, options.validation_sync,
                                                 options.hdr_allowed)} {
    const vk::Result result =
        Enumerate(physical_devices, [this](u32* count, vk::PhysicalDevice* out) {
            return instance->enumeratePhysicalDevices(count, out);
        });
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to enumerate physical devices: {}",
               ResultName(result));
}

// Resolves the window into a WindowSystemInfo and hands over to the constructor that does the
// work.
Instance::Instance(SDL_Window* window, s32 physical_device_index, bool enable_validation,
                   bool enable_crash_diagnostic, const InstanceOptions& options_)
    : Instance(GetWindowSystemInfo(window), physical_device_index, enable_validation,
               enable_crash_diagnostic, options_) {}

// Same path without a window; crash diagnostics are always off here.
Instance::Instance(s32 physical_device_index, bool enable_validation,
                   const InstanceOptions& options_)
    : Instance(HeadlessInfo(), physical_device_index, enable_validation, false, options_) {}

// The full construction. The order of the steps matters, as most of them read members that an
// earlier one filled. With options.dlss off, CreateInstance gets a null callback and GetDlss
// returns null further down, so DLSS is skipped in both places.
Instance::Instance(const WindowSystemInfo& window_info_, s32 physical_device_index,
                   bool enable_validation, bool enable_crash_diagnostic,
                   const InstanceOptions& options_)
    : window_info{window_info_}, options{options_},
      instance{CreateInstance(window_info_.type, enable_validation, enable_crash_diagnostic,
                              options.validation_sync, options.hdr_allowed,
                              options.dlss ? &AppendDlssInstanceExtensions : nullptr)} {
    const vk::Result result =
        Enumerate(physical_devices, [this](u32* count, vk::PhysicalDevice* out) {
            return instance->enumeratePhysicalDevices(count, out);
        });
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to enumerate physical devices: {}",
               ResultName(result));
    if (enable_validation) {
        debug_messenger = CreateDebugCallback(*instance);
    }
    ASSERT_MSG(!physical_devices.empty(), "No physical devices found");
    LOG_INFO(Render_Vulkan, "Found {} physical devices", physical_devices.size());

    // Each record carries its index in physical_devices, so the automatic choice can reorder the
    // records and still name a device by its place in the list.
    std::vector<DeviceRankRecord> records;
    for (std::size_t i = 0; i < physical_devices.size(); ++i) {
        const vk::PhysicalDeviceProperties2 props = physical_devices[i].getProperties2();
        // The number printed here is the one physical_device_index accepts.
        std::printf("GPU %zu: %s (%s)\n", i, props.properties.deviceName.data(),
                    vk::to_string(props.properties.deviceType).c_str());
        records.push_back({i, props.properties, physical_devices[i].getMemoryProperties()});
    }

    // The count is made signed so that a negative index compares as negative. Against an unsigned
    // size, -1 would turn into a huge number and print the message about a missing GPU below.
    const auto count = static_cast<s64>(physical_devices.size());
    if (physical_device_index >= 0 && physical_device_index < count) {
        physical_device = physical_devices[physical_device_index];
    } else {
        // With two devices, index 2 prints this message and index -1 does not; both then end in
        // the automatic choice.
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
    // A failed query is not fatal at this point: the device counts as having no extensions and
    // construction goes on.
    if (ext_result != vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "Could not query supported extensions: {}",
                  ResultName(ext_result));
        extensions.clear();
    }
    for (const auto& extension : extensions) {
        // The names are copied into strings, since the array they come from dies with this
        // constructor call.
        available_extensions.emplace_back(extension.extensionName.data());
    }

    // These members have to be set before the steps below: CollectDeviceParameters reads
    // properties and available_extensions, CreateAllocator reads memory_properties, and
    // CollectImageFormatInfo looks formats up in format_properties.
    format_properties = GetFormatProperties(physical_device);
    properties = physical_device.getProperties();
    memory_properties = physical_device.getMemoryProperties();
    CollectDeviceParameters();

    // Checked after CollectDeviceParameters, so the driver and its version are already printed
    // when a device is refused.
    ASSERT_MSG(properties.apiVersion >= RequiredApiVersion,
               "Vulkan {}.{} is required, but only {}.{} is supported by device!", 1, 3,
               VK_API_VERSION_MAJOR(properties.apiVersion),
               VK_API_VERSION_MINOR(properties.apiVersion));

    // Nothing can run without a device: a construction that cannot create
    // one must not go on as if it had.
    ASSERT_MSG(CreateDevice(), "Failed to create the Vulkan device");
    // Initialize takes the logical device, so this cannot move above CreateDevice.
    if (Dlss* const dlss = GetDlss()) {
        dlss->Initialize(*instance, physical_device, *device);
    }
    CollectPhysicalMemoryInfo();
    CollectImageFormatInfo();
    CollectToolingInfo();
}

Dlss* Instance::GetDlss() const {
    return options.dlss ? Dlss::Get() : nullptr;
}

// The allocator was built on the device, so it goes first, and the device goes before the instance
// it came from. The messenger is a child of the instance and also has to be gone by then; messages
// raised while the device is destroyed no longer reach it.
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

// Records which driver runs the device and reports it. driver_id has to be set before
// GetDriverVersionName is called below, because that method picks the version format by driver.
void Instance::CollectDeviceParameters() {
    const auto chain =
        physical_device
            .getProperties2<vk::PhysicalDeviceProperties2, vk::PhysicalDeviceDriverProperties>();
    const auto& driver = chain.get<vk::PhysicalDeviceDriverProperties>();
    driver_id = driver.driverID;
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

// Hands the allocator one budget per heap, or an empty list when the memory-budget extension is
// not in use. It needs the logical device, the memory properties and the capabilities to be in
// place.
void Instance::CreateAllocator() {
    std::vector<u64> budgets;
    if (caps.memory_budget) {
        const auto chain =
            physical_device.getMemoryProperties2<vk::PhysicalDeviceMemoryProperties2,
                                                 vk::PhysicalDeviceMemoryBudgetPropertiesEXT>();
        const auto& budget = chain.get<vk::PhysicalDeviceMemoryBudgetPropertiesEXT>();
        // heapBudget is a fixed-size array of which only the first memoryHeapCount entries mean
        // anything; a device with two heaps yields two budgets.
        budgets.assign(budget.heapBudget.begin(),
                       budget.heapBudget.begin() + memory_properties.memoryHeapCount);
    }
    // bufferDeviceAddress is enabled exactly when the device reports it.
    allocator = std::make_unique<MemoryAllocator>(
        *device, memory_properties, properties.limits.nonCoherentAtomSize,
        vk12_features.bufferDeviceAddress == VK_TRUE, budgets);
}

// Decides once which heaps count towards the budget and how much they hold together.
// GetDeviceMemoryUsage and GetDeviceMemoryBudgetNow later sum over the same heaps, so their
// figures cover the same memory as the total.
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
        // Null tells ComputeMemoryBudget that there are no driver budgets, leaving it the device
        // type and the memory properties to work from.
        budget = ComputeMemoryBudget(properties.deviceType, props.memoryProperties, nullptr);
    }
    counted_heaps = std::move(budget.counted_heaps);
    total_memory_budget = budget.total_budget;
}

// Asks the driver anew on each call, so the result follows current use. counted_heaps holds heap
// indices: with {0, 2} and usages of 100, 50 and 30, the sum is 130.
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

// Works like GetDeviceMemoryUsage but adds up the budgets. The driver may change these while the
// program runs, so the result can differ from total_memory_budget, which stays as computed at
// construction.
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

void Instance::CollectToolingInfo() const {
    // On these two drivers the tool query is not made at all. The test relies on
    // CollectDeviceParameters having stored driver_id.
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

vk::FormatFeatureFlags2 Instance::GetFormatFeatureFlags(vk::Format format) const {
    const auto it = format_properties.find(format);
    if (it == format_properties.end()) [[unlikely]] {
        ASSERT_MSG(false, "Properties of format {} have not been queried.", vk::to_string(format));
    }
    // The two masks are merged, so a set bit does not tell whether it holds for optimally tiled
    // images or for buffers. Linear-tiling features are left out.
    return it->second.optimalTilingFeatures | it->second.bufferFeatures;
}

// True only if every requested flag is present: asking for sampling and storage fails on a format
// that offers sampling alone. An undefined format passes without a lookup, and empty flags pass
// for any queried format.
bool Instance::IsFormatSupported(vk::Format format, vk::FormatFeatureFlags2 flags) const {
    if (format == vk::Format::eUndefined) {
        return true;
    }
    return (GetFormatFeatureFlags(format) & flags) == flags;
}

// Tries the requested format, then a fixed list of substitutes. When none fits, the requested
// format comes back unchanged, so the result is not proof of support. The substitutes go through
// the same lookup and have to be in the format table too.
vk::Format Instance::GetSupportedFormat(vk::Format format, vk::FormatFeatureFlags2 flags) const {
    if (IsFormatSupported(format, flags)) {
        return format;
    }
    switch (format) {
    case vk::Format::eR8Srgb:
        if (IsFormatSupported(vk::Format::eR8Unorm, flags)) {
            // The Unorm twin has the same bit layout but is not converted from sRGB on sampling,
            // so the stored values reach the shader as they are.
            return vk::Format::eR8Unorm;
        }
        break;
    case vk::Format::eR8G8Srgb:
        if (IsFormatSupported(vk::Format::eR8G8Unorm, flags)) {
            return vk::Format::eR8G8Unorm;
        }
        break;
    case vk::Format::eD16UnormS8Uint:
        // Order sets the preference: the 24-bit depth format is taken where both would do. Both
        // differ from the requested one in texel layout.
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
    // Asks whether a sampled BC1 image can be created so that uncompressed views of its blocks are
    // allowed. Only the result code matters; the answer for this one format stands for all
    // block-compressed formats.
    const vk::PhysicalDeviceImageFormatInfo2 probe{
        vk::Format::eBc1RgbaUnormBlock, vk::ImageType::e2D, vk::ImageTiling::eOptimal,
        vk::ImageUsageFlagBits::eSampled, vk::ImageCreateFlagBits::eBlockTexelViewCompatible};
    const auto [probe_result, probe_props] = physical_device.getImageFormatProperties2(probe);
    (void)probe_props;
    block_texel_view_support = probe_result == vk::Result::eSuccess;
    LOG_INFO(Render_Vulkan, "Block Texel View support: {}",
             block_texel_view_support ? "Yes" : "No");

    // Each lacking format falls back where it is used; one line says how
    // many, the debug level names them.
    u32 lacking = 0;
    // Counts rows, not distinct formats: two rows that share a Vulkan format and both lack a
    // feature add two.
    for (const auto& row : LiverpoolToVK::SurfaceFormats()) {
        if (row.vk_format == vk::Format::eUndefined) {
            continue;
        }
        // Keeps the bits the row wants and the device does not offer. If a row wants sampling and
        // blending and the device has only sampling, blending is left and the row counts as
        // lacking.
        const vk::FormatFeatureFlags2 missing = row.flags & ~GetFormatFeatureFlags(row.vk_format);
        if (missing) {
            ++lacking;
            LOG_DEBUG(Render_Vulkan,
                      "Surface format data_format={}, number_format={} is not fully supported "
                      "(vk_format={}, missing features={})",
                      row.data_format, row.number_format, vk::to_string(row.vk_format),
                      vk::to_string(missing));
        }
    }
    // The depth table adds to the same counter, so the line printed at the end covers both tables.
    for (const auto& row : LiverpoolToVK::DepthFormats()) {
        if (row.vk_format == vk::Format::eUndefined) {
            continue;
        }
        const vk::FormatFeatureFlags2 missing = row.flags & ~GetFormatFeatureFlags(row.vk_format);
        if (missing) {
            ++lacking;
            LOG_DEBUG(Render_Vulkan,
                      "Depth format z_format={}, stencil_format={} is not fully supported "
                      "(vk_format={}, missing features={})",
                      row.z_format, row.stencil_format, vk::to_string(row.vk_format),
                      vk::to_string(missing));
        }
    }
    if (lacking != 0) {
        std::printf("GPU: %u guest formats lack some feature on this device (ZARN_GPU_LOG=debug "
                    "lists them)\n",
                    lacking);
    }
}

} // namespace Vulkan
