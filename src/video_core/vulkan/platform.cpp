/*
 * Gets the process from no Vulkan at all to an instance, a debug messenger and a window surface,
 * reporting through the log on the way. The loader library is opened at run time, so Vulkan calls
 * here go through the default dispatch table, which CreateInstance fills in two stages: global
 * entry points first, instance ones after creation. CreateInstance must therefore run before the
 * messenger, the surface or any object name is made. Wanted layers and extensions are gathered as
 * candidates and reduced to what the loader reports. Failures of the loader, the instance, the
 * messenger or the surface are treated as fatal, while absent optional features are logged and
 * dropped.
 */
#include "video_core/vulkan/platform.h"

#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_vulkan.h>

#include "common/path_util.h"

// Defines the storage of the default dispatch table. Exactly one source file of the program may
// hold this macro, or the linker finds the table twice.
VULKAN_HPP_DEFAULT_DISPATCH_LOADER_DYNAMIC_STORAGE

namespace Vulkan {

namespace {

constexpr u32 RequiredApiVersion = VK_MAKE_API_VERSION(0, 1, 3, 0);
constexpr const char* ValidationLayerName = "VK_LAYER_KHRONOS_validation";
constexpr const char* CrashDiagnosticLayerName = "VK_LAYER_LUNARG_crash_diagnostic";
// Spelled out as a string because the search for it in CreateInstance is compiled even with
// headers that lack the extension's macro.
constexpr const char* LayerSettingsExtensionName = "VK_EXT_layer_settings";
constexpr const char* ValidationFeaturesExtensionName = "VK_EXT_validation_features";

// Opened once and never closed: static destructors that run after ours may
// still destroy Vulkan objects through the table.
void* OpenLoader() {
    // A function-local static runs its initialiser once, even with several threads calling, so
    // later calls return the same handle.
    static void* const library = [] {
        // The versioned name is what runtime packages install; the bare one often comes only with
        // development packages, hence the second try. RTLD_LOCAL keeps the loader's symbols out of
        // the global scope, so its entry point has to be fetched with dlsym.
        void* handle = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            handle = dlopen("libvulkan.so", RTLD_NOW | RTLD_LOCAL);
        }
        ASSERT_MSG(handle != nullptr, "Could not open the Vulkan loader libvulkan.so.1: {}",
                   dlerror());
        return handle;
    }();
    return library;
}

// Puts the separator before each name but the first: "a" and "b" give "a, b", and an empty list
// gives an empty string.
std::string Join(const std::vector<const char*>& names) {
    std::string joined;
    for (const char* name : names) {
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += name;
    }
    return joined;
}

VKAPI_ATTR VkBool32 VKAPI_CALL
DebugUtilsCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT,
                   const VkDebugUtilsMessengerCallbackDataEXT* callback_data, void*) {
    // Vulkan severities land one step lower in the log: verbose and info become Debug, warnings
    // become Info, and only errors keep their rank. A severity outside the four cases stays at
    // Info.
    Common::Log::Level level = Common::Log::Level::Info;
    switch (severity) {
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT:
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT:
        level = Common::Log::Level::Debug;
        break;
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT:
        level = Common::Log::Level::Info;
        break;
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT:
        level = Common::Log::Level::Error;
        break;
    default:
        break;
    }
    // Asking the filter first spares the formatting of messages the log would drop, which matters
    // because the messenger subscribes to every severity.
    if (Common::Log::Admits(Common::Log::Class::Render_Vulkan, level)) {
        const char* id = callback_data && callback_data->pMessageIdName
                             ? callback_data->pMessageIdName
                             : "<null>";
        const char* message =
            callback_data && callback_data->pMessage ? callback_data->pMessage : "<null>";
        Common::Log::Log(Common::Log::Class::Render_Vulkan, level, __FILE__, __LINE__,
                         "DebugUtilsCallback", "{}: {}", id, message);
    }
    // VK_TRUE would ask the layer to abort the Vulkan call that triggered the message; VK_FALSE
    // lets it proceed.
    return VK_FALSE;
}

} // namespace

WindowSystemInfo GetWindowSystemInfo(SDL_Window* window) {
    WindowSystemInfo info{};
    if (!window) {
        return info;
    }
    SDL_SysWMinfo wm{};
    // SDL reads this version to learn which layout of the structure the caller was built with, so
    // it has to be filled in before the query or the query fails.
    SDL_VERSION(&wm.version);
    if (SDL_GetWindowWMInfo(window, &wm) != SDL_TRUE) {
        LOG_ERROR(Render_Vulkan, "SDL_GetWindowWMInfo failed: {}", SDL_GetError());
        return info;
    }
    if (wm.subsystem == SDL_SYSWM_X11) {
        info.type = WindowSystemType::X11;
        info.display_connection = wm.info.x11.display;
        // An X11 Window is an integer id, not an address. It is carried in the pointer field by
        // value, so users must cast it back and never dereference it.
        info.render_surface = reinterpret_cast<void*>(static_cast<uintptr_t>(wm.info.x11.window));
    } else {
        // Recorded as a kind with no presentation support.
        info.type = static_cast<WindowSystemType>(0xFF);
    }
    int drawable_width = 0;
    int window_width = 0;
    SDL_Vulkan_GetDrawableSize(window, &drawable_width, nullptr);
    SDL_GetWindowSize(window, &window_width, nullptr);
    // The scale is drawable pixels per window unit: a 2560 pixel drawable in a 1280 unit window
    // gives 2.0. A width of zero would divide by zero, so it falls back to 1.0.
    info.render_surface_scale =
        window_width > 0 ? static_cast<float>(drawable_width) / window_width : 1.0f;
    return info;
}

// Builds the candidate list first and filters it against the loader's list at the end. The
// returned pointers are string literals, so they stay valid after the local property list is gone.
std::vector<const char*> GetInstanceExtensions(WindowSystemType window_type,
                                               bool enable_debug_utils, bool hdr_allowed) {
    std::vector<vk::ExtensionProperties> properties;
    const vk::Result result = Enumerate(properties, [](u32* count, vk::ExtensionProperties* out) {
        return vk::enumerateInstanceExtensionProperties(nullptr, count, out);
    });
    if (result != vk::Result::eSuccess || properties.empty()) {
        LOG_ERROR(Render_Vulkan, "Failed to query extension properties: {}", ResultName(result));
        return {};
    }

    std::vector<const char*> extensions;
    if (window_type != WindowSystemType::Headless) {
        if (window_type == WindowSystemType::Windows) {
            extensions.push_back("VK_KHR_win32_surface");
        } else if (window_type == WindowSystemType::X11) {
            extensions.push_back("VK_KHR_xlib_surface");
        } else {
            // The 0xFF kind from GetWindowSystemInfo arrives here. It still gets VK_KHR_surface
            // below but no platform extension, and CreateSurface later ends on it.
            LOG_ERROR(Render_Vulkan, "Presentation not supported on this platform");
        }
        extensions.push_back("VK_KHR_surface");
    } else {
        // The device always enables VK_KHR_swapchain, which depends on the
        // surface extension; a headless instance offers no surface kind.
        extensions.push_back("VK_KHR_surface");
    }
    if (hdr_allowed) {
        extensions.push_back("VK_EXT_swapchain_colorspace");
    }
    if (enable_debug_utils) {
        extensions.push_back("VK_EXT_debug_utils");
    }

    // Vulkan refuses to create an instance when even one requested extension is absent, so
    // unavailable names are removed here. Callers must cope with a shorter list: without
    // VK_EXT_debug_utils, for example, Detail::SetObjectName finds no entry point and returns.
    std::erase_if(extensions, [&](const char* name) {
        const bool available =
            std::ranges::any_of(properties, [name](const vk::ExtensionProperties& prop) {
                return std::strcmp(prop.extensionName, name) == 0;
            });
        if (!available) {
            LOG_INFO(Render_Vulkan, "Candidate instance extension {} is not available", name);
        }
        return !available;
    });
    return extensions;
}

std::vector<const char*> GetInstanceLayers(bool enable_validation, bool enable_crash_diagnostic) {
    std::vector<vk::LayerProperties> properties;
    const vk::Result result = Enumerate(properties, [](u32* count, vk::LayerProperties* out) {
        return vk::enumerateInstanceLayerProperties(count, out);
    });
    if (result != vk::Result::eSuccess || properties.empty()) {
        LOG_ERROR(Render_Vulkan, "Failed to query layer properties: {}", ResultName(result));
        return {};
    }
    std::vector<const char*> layers;
    if (enable_validation) {
        layers.push_back(ValidationLayerName);
    }
    if (enable_crash_diagnostic) {
        layers.push_back(CrashDiagnosticLayerName);
    }
    // An absent layer would make instance creation fail just as an absent extension does. It is
    // logged as an error because a caller's switch asked for it, and the start continues without
    // it.
    std::erase_if(layers, [&](const char* name) {
        const bool available =
            std::ranges::any_of(properties, [name](const vk::LayerProperties& prop) {
                return std::strcmp(prop.layerName, name) == 0;
            });
        if (!available) {
            LOG_ERROR(Render_Vulkan, "Requested layer {} is not available", name);
        }
        return !available;
    });
    return layers;
}

vk::UniqueInstance CreateInstance(WindowSystemType window_type, bool enable_validation,
                                  bool enable_crash_diagnostic, bool sync_validation,
                                  bool hdr_allowed, InstanceExtensionHook extend) {
    LOG_INFO(Render_Vulkan, "Creating vulkan instance");

    void* library = OpenLoader();
    auto get_instance_proc_addr =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
    ASSERT_MSG(get_instance_proc_addr != nullptr,
               "The Vulkan loader libvulkan.so.1 does not export vkGetInstanceProcAddr");
    // First stage: only the functions that need no instance can be resolved yet. The version,
    // layer and extension queries below already go through this table.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(get_instance_proc_addr);

    // A Vulkan 1.0 loader has no vkEnumerateInstanceVersion. The entry is then null, the version
    // stays 1.0, and the assertion below reports it.
    u32 instance_version = VK_API_VERSION_1_0;
    if (VULKAN_HPP_DEFAULT_DISPATCHER.vkEnumerateInstanceVersion) {
        const auto [result, version] = vk::enumerateInstanceVersion();
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to query Vulkan API version: {}",
                   ResultName(result));
        instance_version = version;
    }
    // Packed versions compare as plain integers because major sits above minor and minor above
    // patch: any 1.2 patch level is below 1.3.0. The message spells out 1 and 3, so they must
    // change together with RequiredApiVersion.
    ASSERT_MSG(instance_version >= RequiredApiVersion,
               "Vulkan {}.{} is required, but only {}.{} is supported by instance!", 1, 3,
               VK_API_VERSION_MAJOR(instance_version), VK_API_VERSION_MINOR(instance_version));

    const std::vector<const char*> layers =
        GetInstanceLayers(enable_validation, enable_crash_diagnostic);
    std::vector<const char*> extensions = GetInstanceExtensions(window_type, true, hdr_allowed);
    // The hook runs after the availability filter, so its names are not checked: one that the
    // loader does not offer makes the creation fail.
    if (extend != nullptr) {
        extend(extensions);
    }

    bool layer_settings_offered = false;
    bool validation_features_offered = false;
    // Extensions implemented by a layer are listed only when that layer is named in the query, so
    // each enabled layer is asked separately. One layer with VK_EXT_layer_settings is enough to
    // set layer_settings_offered, while the validation-features flag depends on the validation
    // layer alone.
    for (const char* layer : layers) {
        std::vector<vk::ExtensionProperties> layer_extensions;
        const vk::Result result =
            Enumerate(layer_extensions, [layer](u32* count, vk::ExtensionProperties* out) {
                return vk::enumerateInstanceExtensionProperties(layer, count, out);
            });
        if (result != vk::Result::eSuccess) {
            LOG_ERROR(Render_Vulkan, "Failed to query extension properties of {}: {}", layer,
                      ResultName(result));
            // Drops whatever a failed query left behind, so the layer counts as offering nothing
            // and the loop goes on.
            layer_extensions.clear();
        }
        const bool offers =
            std::ranges::any_of(layer_extensions, [](const vk::ExtensionProperties& prop) {
                return std::strcmp(prop.extensionName, LayerSettingsExtensionName) == 0;
            });
        if (!offers) {
            LOG_ERROR(Render_Vulkan, "Settings for layer {} not available.", layer);
        }
        layer_settings_offered |= offers;
        if (std::strcmp(layer, ValidationLayerName) == 0) {
            validation_features_offered =
                std::ranges::any_of(layer_extensions, [](const vk::ExtensionProperties& prop) {
                    return std::strcmp(prop.extensionName, ValidationFeaturesExtensionName) == 0;
                });
        }
    }
    // The validation layer reads its switches from the layer settings where
    // these headers have them; synchronisation validation, off by default,
    // can always be asked for through the validation-features record.
    const bool sync_through_features = sync_validation && validation_features_offered;
    if (sync_through_features) {
        // Has to come before create_info is built, which records the list's address and length as
        // they are at that moment.
        extensions.push_back(ValidationFeaturesExtensionName);
    }

    LOG_INFO(Render_Vulkan, "Enabled instance extensions: {}", Join(extensions));
    LOG_INFO(Render_Vulkan, "Enabled instance layers: {}", Join(layers));

    const vk::ApplicationInfo application_info{"Ostrane", VK_MAKE_VERSION(1, 0, 0),
                                               "Ostrane Vulkan", VK_MAKE_VERSION(1, 0, 0),
                                               instance_version};
    // The structure copies none of its inputs. application_info, layers and extensions must stay
    // alive and unmoved until the instance is created.
    vk::InstanceCreateInfo create_info{{}, &application_info, layers, extensions};

#ifdef VK_EXT_LAYER_SETTINGS_EXTENSION_NAME
    // Chained only when an enabled layer can read it: a loader or layer that
    // does not know the structure may reject the creation otherwise.
    static const std::string crash_output_path =
        Common::FS::GetUserPathString(Common::FS::PathType::Log);
    // Each setting below stores the address of its value, so these locals must live until
    // createInstanceUnique returns. A string setting points to an array of C strings, which is why
    // output_path is a pointer variable whose own address is passed.
    const VkBool32 on = VK_TRUE;
    const VkBool32 off = VK_FALSE;
    const VkBool32 sync = sync_validation ? VK_TRUE : VK_FALSE;
    const char* output_path = crash_output_path.c_str();
    const auto boolean = vk::LayerSettingTypeEXT::eBool32;
    // The size must match the number of entries: a larger one would leave zeroed records with null
    // names at the end. The sync value drives two entries, so with sync_validation false both are
    // off while core validation stays on.
    const std::array<vk::LayerSettingEXT, 12> settings{{
        {ValidationLayerName, "validate_core", boolean, 1, &on},
        {ValidationLayerName, "validate_sync", boolean, 1, &sync},
        {ValidationLayerName, "syncval_submit_time_validation", boolean, 1, &sync},
        {ValidationLayerName, "gpuav_enable", boolean, 1, &off},
        {ValidationLayerName, "gpuav_descriptor_checks", boolean, 1, &off},
        {ValidationLayerName, "gpuav_buffers_validation", boolean, 1, &off},
        {ValidationLayerName, "gpuav_indirect_draws_buffers", boolean, 1, &off},
        {ValidationLayerName, "gpuav_indirect_dispatches_buffers", boolean, 1, &off},
        {ValidationLayerName, "gpuav_indirect_trace_rays_buffers", boolean, 1, &off},
        {ValidationLayerName, "gpuav_buffer_copies", boolean, 1, &off},
        {"lunarg_crash_diagnostic", "output_path", vk::LayerSettingTypeEXT::eString, 1,
         &output_path},
        {"lunarg_crash_diagnostic", "sync_after_commands", boolean, 1, &on},
    }};
    const vk::LayerSettingsCreateInfoEXT settings_info{settings};
    if (layer_settings_offered) {
        // Appending may reallocate the vector and changes its length, so the pointer and count in
        // create_info are set again right after. This name joins after the list was logged and
        // does not appear in that line.
        extensions.push_back(LayerSettingsExtensionName);
        create_info.setPEnabledExtensionNames(extensions);
        create_info.pNext = &settings_info;
    }
#else
    // These headers have no layer-settings record: the extension counts as
    // unavailable and the layers run with their own defaults.
    (void)layer_settings_offered;
#endif
    const std::array enabled_features{vk::ValidationFeatureEnableEXT::eSynchronizationValidation};
    vk::ValidationFeaturesEXT validation_features{enabled_features, {}};
    // Puts the record at the front of the chain and keeps what was there. With both features the
    // order is create_info, validation_features, settings_info; without the first assignment the
    // layer settings would be lost.
    if (sync_through_features) {
        validation_features.pNext = create_info.pNext;
        create_info.pNext = &validation_features;
    }

    auto [result, instance] = vk::createInstanceUnique(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create instance: {}", ResultName(result));
    // Second stage: loads the functions that need an instance, among them those for the debug
    // messenger, surfaces and object names.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(*instance);
    // A structured binding is not moved implicitly on return, and the unique handle cannot be
    // copied, so the move has to be written out.
    return std::move(instance);
}

// Subscribes to all four severities and leaves the filtering to DebugUtilsCallback, so the log
// level alone decides what is shown. The instance needs VK_EXT_debug_utils enabled, and the
// returned handle must be destroyed before the instance.
vk::UniqueDebugUtilsMessengerEXT CreateDebugCallback(vk::Instance instance) {
    using Severity = vk::DebugUtilsMessageSeverityFlagBitsEXT;
    using Type = vk::DebugUtilsMessageTypeFlagBitsEXT;
    const vk::DebugUtilsMessengerCreateInfoEXT info{
        {},
        Severity::eVerbose | Severity::eInfo | Severity::eWarning | Severity::eError,
        Type::eGeneral | Type::eValidation | Type::ePerformance,
        DebugUtilsCallback,
    };
    auto [result, messenger] = instance.createDebugUtilsMessengerEXTUnique(info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create debug callback: {}",
               ResultName(result));
    return std::move(messenger);
}

namespace Detail {

vk::SurfaceKHR CreateX11Surface(vk::Instance instance, const WindowSystemInfo& window_info);

void SetObjectName(vk::Device device, vk::ObjectType type, u64 handle, const std::string& name) {
    // Without the debug-utils extension there is no entry to call.
    if (!VULKAN_HPP_DEFAULT_DISPATCHER.vkSetDebugUtilsObjectNameEXT) {
        return;
    }
    const vk::DebugUtilsObjectNameInfoEXT info{type, handle, name.c_str()};
    const vk::Result result = device.setDebugUtilsObjectNameEXT(info);
    // Names serve only debugging tools, so a failure is noted at debug level and the object stays
    // usable.
    if (result != vk::Result::eSuccess) {
        LOG_DEBUG(Render_Vulkan, "Could not set object debug name: {}", ResultName(result));
    }
}

} // namespace Detail

// The surface starts out null, so a headless or unknown window kind matches neither branch and
// falls through to the null check, which also catches an X11 creation that returned nothing.
vk::SurfaceKHR CreateSurface(vk::Instance instance, const WindowSystemInfo& window_info) {
    vk::SurfaceKHR surface{};
    if (window_info.type == WindowSystemType::X11) {
        surface = Detail::CreateX11Surface(instance, window_info);
    } else if (window_info.type == WindowSystemType::Windows) {
        LOG_CRITICAL(Render_Vulkan, "Failed to initialize Win32 surface");
        UNREACHABLE();
    }
    if (!surface) {
        LOG_CRITICAL(Render_Vulkan, "Presentation not supported on this platform");
        UNREACHABLE();
    }
    return surface;
}

} // namespace Vulkan
