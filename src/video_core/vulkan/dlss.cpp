/*
 * Loads the DLSS bridge library, checks its function table and walks it through setup, feature
 * creation, evaluation and shutdown. The state lives in Impl as a chain of flags: each setup step
 * requires the one before it, and a failure clears the flag that lets the later steps run.
 * Descriptions from the caller are copied into the packed records of the bridge interface just
 * before each call. Zero from the bridge means failure throughout.
 */
#include "video_core/vulkan/dlss.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/path_util.h"
#include "platform/shared_library.h"
#include "video_core/vulkan/dlss_bridge.h"
#include "video_core/vulkan/dlss_testing.h"

namespace Vulkan {

namespace {

constexpr u32 NvidiaVendorId = 0x10DE;

// Zero means no override, so the real device's vendor is used.
std::atomic<u32> vendor_override{0};

void BridgeLog(s32 level, const char* text) {
    std::printf("DLSS: %s%s\n", level != 0 ? "warning: " : "", text != nullptr ? text : "");
}

// The error_code overload does not throw; a path that cannot be examined counts as absent.
bool IsRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Copies raw handles without taking ownership, so the image and view must stay alive for as long
// as the recorded work uses them.
ZarnDlssResourceRecord ResourceRecord(const Dlss::Resource& resource) {
    return {
        .image = static_cast<VkImage>(resource.image),
        .view = static_cast<VkImageView>(resource.view),
        .aspect_mask = static_cast<u32>(resource.aspect),
        .base_mip_level = 0,
        .level_count = 1,
        .base_array_layer = 0,
        .layer_count = 1,
        .format = static_cast<u32>(resource.format),
        .width = resource.width,
        .height = resource.height,
    };
}

} // namespace

namespace DlssTesting {

void SetVendorId(u32 vendor_id) {
    vendor_override.store(vendor_id);
}

} // namespace DlssTesting

// The flags advance from usable through instance_ready and device_ready to ready. initialised is
// separate from ready: it says that the bridge's initialize was called, whether or not it
// succeeded, and so that shutdown is owed.
struct Dlss::Impl {
    void* module = nullptr;
    const ZarnDlssApi* api = nullptr;
    // These strings own the text behind the pointers appended to the caller's extension lists, so
    // they must not change while those lists are in use.
    std::vector<std::string> instance_extension_names;
    std::vector<std::string> device_extension_names;
    FeatureDesc feature{};
    bool has_feature = false;
    std::string problem;
    bool usable = true;
    bool instance_ready = false;
    bool device_ready = false;
    bool initialised = false;
    bool ready = false;
    // The bridge may keep the paths it was configured with.
    std::u16string executable_directory;
    std::u16string data_directory;

    // Nothing sets usable again, so a failure is final, and the setup steps return early
    // afterwards, which keeps the first reason. api and initialised are left alone so that
    // Shutdown can still close the bridge.
    void Fail(const char* reason) {
        usable = false;
        ready = false;
        problem = reason;
        std::printf("DLSS: unavailable (%.*s)\n", static_cast<int>(problem.size()), problem.data());
    }
};

Dlss* Dlss::Get() {
    // The static initialiser runs once, even with several threads calling. A null answer is kept
    // too, so libraries put in place later are not noticed until the next start.
    static Dlss* const dlss = []() -> Dlss* {
        const std::string directory = DlssBridge::ExecutableDirectory(platform::executable_path());
        if (directory.empty()) {
            return nullptr;
        }
        const std::filesystem::path base{directory};
        if (!IsRegularFile(base / DlssBridge::BridgeFile) ||
            !IsRegularFile(base / DlssBridge::RuntimeFile)) {
            return nullptr;
        }
        Dlss* const made = new Dlss(directory);
        // The object is never deleted, so its destructor does not run at exit; this handler shuts
        // the bridge down instead.
        std::atexit([] { Dlss::Get()->Shutdown(); });
        return made;
    }();
    return dlss;
}

// A failure here still leaves an object, with usable false, so Problem can give the reason. api is
// stored only after the version check, so a non-null impl->api has a known layout.
Dlss::Dlss(const std::string& executable_directory) : impl{std::make_unique<Impl>()} {
    const std::filesystem::path base{executable_directory};
    const std::string bridge_path = (base / DlssBridge::BridgeFile).string();
    impl->module = platform::library_open(bridge_path.c_str());
    const auto get_api = reinterpret_cast<ZarnDlssGetApiFunction>(
        platform::library_symbol(impl->module, DlssBridge::GetApiExport));
    const ZarnDlssApi* const api = get_api != nullptr ? get_api() : nullptr;
    // A table of another version is never called into: its layout is unknown.
    if (api == nullptr || api->version != DlssBridge::BridgeVersion) {
        impl->Fail("libzarn_dlss.so is missing or from another version");
        return;
    }
    impl->api = api;

    const std::string user_directory = Common::FS::GpuUserDirectory();
    const std::filesystem::path data =
        !user_directory.empty() ? std::filesystem::path{user_directory} / "dlss" : base / "dlss";
    // Failing to create the directory does not stop setup; configure is still called with the
    // path.
    std::error_code ignored;
    std::filesystem::create_directories(data, ignored);

    impl->executable_directory = DlssBridge::ToUtf16(executable_directory);
    impl->data_directory = DlssBridge::ToUtf16(data.string());
    if (api->configure(impl->executable_directory.c_str(), impl->data_directory.c_str(),
                       &BridgeLog) == 0) {
        impl->Fail("bridge configuration failed");
    }
}

Dlss::~Dlss() {
    Shutdown();
}

// The first match wins, so the thresholds must stay in descending order. 2.0 gives 3, 1.5 gives 1
// and 1.005 gives 0; NaN fails every comparison and also gives 0.
s32 Dlss::QualityForScale(float scale) {
    if (scale >= 2.9f) return 4;
    if (scale >= 1.95f) return 3;
    if (scale >= 1.65f) return 2;
    if (scale > 1.01f) return 1;
    return 0;
}

void Dlss::AppendInstanceExtensions(std::vector<const char*>& extensions) {
    if (!impl->usable) {
        return;
    }
    u32 count = 0;
    VkExtensionProperties* required = nullptr;
    // A null array is accepted only with a count of zero, since the span built below would
    // otherwise read through null.
    if (impl->api->get_instance_extensions(&count, &required) == 0 ||
        (count != 0 && required == nullptr)) {
        impl->Fail("instance extension query failed");
        return;
    }
    std::vector<vk::ExtensionProperties> offered;
    const vk::Result result = Enumerate(offered, [](u32* n, vk::ExtensionProperties* out) {
        return vk::enumerateInstanceExtensionProperties(nullptr, n, out);
    });
    // The vk:: struct has the same layout as the C one, which makes the cast valid. If a
    // requirement is missing, the caller's list is left as it was.
    if (result != vk::Result::eSuccess ||
        !DlssBridge::CollectExtensions(
            {required, count},
            {reinterpret_cast<const VkExtensionProperties*>(offered.data()), offered.size()},
            impl->instance_extension_names, extensions)) {
        impl->Fail("required Vulkan instance extensions are missing");
        return;
    }
    impl->instance_ready = true;
}

void Dlss::AppendDeviceExtensions(vk::Instance instance, vk::PhysicalDevice physical_device,
                                  std::vector<const char*>& extensions) {
    if (!impl->usable || !impl->instance_ready) {
        return;
    }
    const u32 overridden = vendor_override.load();
    const u32 vendor = overridden != 0 ? overridden : physical_device.getProperties().vendorID;
    // Checked before the bridge is asked, so its device query runs only for this vendor id, real
    // or overridden.
    if (vendor != NvidiaVendorId) {
        impl->Fail("not an NVIDIA GPU");
        return;
    }
    u32 count = 0;
    VkExtensionProperties* required = nullptr;
    if (impl->api->get_device_extensions(static_cast<VkInstance>(instance),
                                         static_cast<VkPhysicalDevice>(physical_device), &count,
                                         &required) == 0 ||
        (count != 0 && required == nullptr)) {
        impl->Fail("this GPU or driver does not support DLSS (GeForce RTX needed)");
        return;
    }
    std::vector<vk::ExtensionProperties> offered;
    const vk::Result result =
        Enumerate(offered, [physical_device](u32* n, vk::ExtensionProperties* out) {
            return physical_device.enumerateDeviceExtensionProperties(nullptr, n, out);
        });
    if (result != vk::Result::eSuccess ||
        !DlssBridge::CollectExtensions(
            {required, count},
            {reinterpret_cast<const VkExtensionProperties*>(offered.data()), offered.size()},
            impl->device_extension_names, extensions)) {
        impl->Fail("required Vulkan device extensions are missing");
        return;
    }
    impl->device_ready = true;
}

void Dlss::Initialize(vk::Instance instance, vk::PhysicalDevice physical_device,
                      vk::Device device) {
    if (!impl->usable || !impl->device_ready || impl->initialised) {
        return;
    }
    // Set before the call, so that a failed initialisation is still followed by the bridge's
    // shutdown and is not tried twice.
    impl->initialised = true;
    const auto& dispatch = VULKAN_HPP_DEFAULT_DISPATCHER;
    if (impl->api->initialize(static_cast<VkInstance>(instance),
                              static_cast<VkPhysicalDevice>(physical_device),
                              static_cast<VkDevice>(device), dispatch.vkGetInstanceProcAddr,
                              dispatch.vkGetDeviceProcAddr) == 0) {
        impl->Fail("NVIDIA NGX initialization failed (update the GPU driver)");
        return;
    }
    impl->ready = true;
    std::printf("DLSS: ready\n");
}

bool Dlss::Available() const {
    return impl->ready;
}

std::string Dlss::Problem() const {
    return impl->problem;
}

// The stored description outlives its feature, so has_feature must be tested too; otherwise a
// released feature would still match.
bool Dlss::HasFeature(const FeatureDesc& desc) const {
    return impl->has_feature && impl->feature == desc;
}

bool Dlss::CreateFeature(vk::CommandBuffer cmd, const FeatureDesc& desc) {
    if (!impl->ready) {
        return false;
    }
    impl->has_feature = false;
    // Any nonzero hdr is sent as 1, but HasFeature compares the raw byte, so callers should keep
    // to 0 and 1 or equal features will look different.
    const ZarnDlssCreateRecord record{
        .render_width = desc.render_width,
        .render_height = desc.render_height,
        .output_width = desc.output_width,
        .output_height = desc.output_height,
        .quality = desc.quality,
        .zero = {},
        .hdr = desc.hdr != 0 ? 1u : 0u,
    };
    if (impl->api->create_feature(static_cast<VkCommandBuffer>(cmd), &record) == 0) {
        return false;
    }
    impl->feature = desc;
    impl->has_feature = true;
    return true;
}

bool Dlss::Evaluate(vk::CommandBuffer cmd, const Frame& frame) {
    if (!impl->ready || !impl->has_feature) {
        return false;
    }
    const ZarnDlssEvaluateRecord record{
        .color = ResourceRecord(frame.color),
        .depth = ResourceRecord(frame.depth),
        .motion = ResourceRecord(frame.motion),
        .output = ResourceRecord(frame.output),
        .jitter_x = frame.jitter_x,
        .jitter_y = frame.jitter_y,
        .reset = frame.reset ? 1u : 0u,
        .frame_ms = frame.frame_ms,
        .sharpness = frame.sharpness,
    };
    // A failed evaluation only returns false; the feature stays marked as existing.
    return impl->api->evaluate(static_cast<VkCommandBuffer>(cmd), &record) != 0;
}

// Needs only a valid table, not a ready bridge. The table is null when the constructor rejected
// it.
void Dlss::ReleaseFeature() {
    impl->has_feature = false;
    if (impl->api != nullptr) {
        impl->api->release_feature();
    }
}

// Can be called repeatedly: initialised is cleared after the first call, so the handler at exit
// does nothing after an explicit shutdown.
void Dlss::Shutdown() {
    impl->ready = false;
    impl->has_feature = false;
    if (impl->api != nullptr && impl->initialised) {
        impl->api->shutdown();
        impl->initialised = false;
    }
}

} // namespace Vulkan
