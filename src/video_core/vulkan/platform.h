// Talking to the Vulkan loader before any device exists, and the two helpers
// every Vulkan component wraps its calls in: result checks and debug names.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/log.h"
#include "common/types.h"
#include "video_core/vulkan/common.h"

struct SDL_Window;

namespace Vulkan {

// 0 headless and 1 Win32 as the guest-facing interface numbers them; 2 is an
// X11 window (SDL2 on X11), the only kind this host presents through.
enum class WindowSystemType : u8 {
    Headless = 0,
    Windows = 1,
    X11 = 2,
};

struct WindowSystemInfo {
    void* display_connection = nullptr; // X11: the Display*
    void* render_surface = nullptr;     // X11: the Window id; Win32: the HWND
    float render_surface_scale = 1.0f;
    WindowSystemType type = WindowSystemType::Headless;
};

// The description of an SDL window; headless when SDL cannot tell.
WindowSystemInfo GetWindowSystemInfo(SDL_Window* window);

// Fills the global entry points of the dispatch table and creates the
// instance with its layers and extensions; ends the process when no Vulkan
// 1.3 instance can be created. sync_validation matters only with the
// validation layer on. `extend`, when given, may append to the extension
// list once the global entry points are there; the names it appends must
// outlive the call.
using InstanceExtensionHook = void (*)(std::vector<const char*>& extensions);
vk::UniqueInstance CreateInstance(WindowSystemType window_type, bool enable_validation,
                                  bool enable_crash_diagnostic, bool sync_validation,
                                  bool hdr_allowed, InstanceExtensionHook extend = nullptr);

std::vector<const char*> GetInstanceExtensions(WindowSystemType window_type,
                                               bool enable_debug_utils, bool hdr_allowed);

std::vector<const char*> GetInstanceLayers(bool enable_validation, bool enable_crash_diagnostic);

vk::UniqueDebugUtilsMessengerEXT CreateDebugCallback(vk::Instance instance);

// The caller owns the surface and destroys it.
vk::SurfaceKHR CreateSurface(vk::Instance instance, const WindowSystemInfo& window_info);

// Only the messages of result checks use this; a {fmt} argument would need
// a formatter for the enumeration.
inline std::string ResultName(vk::Result result) {
    return vk::to_string(result);
}

template <std::size_t N, typename Char = char> struct StringLiteral {
    constexpr StringLiteral(const Char (&text)[N]) { std::copy_n(text, N, value); }
    Char value[N];
};

template <StringLiteral text = ""> void Check(vk::Result result) {
    if (result != vk::Result::eSuccess) [[unlikely]] {
        if constexpr (sizeof(text.value) > 1) {
            Common::Detail::AssertFail(__FILE__, __LINE__, "Check",
                                       "Assertion Failed!\nFailed to {}: vk::Result={}", text.value,
                                       ResultName(result));
        } else {
            Common::Detail::AssertFail(__FILE__, __LINE__, "Check",
                                       "Assertion Failed!\nvk::Result={}", ResultName(result));
        }
    }
}

template <StringLiteral text = "", typename T> T Check(vk::ResultValue<T> result) {
    Check<text>(result.result);
    return std::move(result.value);
}

template <typename T>
concept VulkanHandleType = vk::isVulkanHandleType<T>::value;

namespace Detail {
void SetObjectName(vk::Device device, vk::ObjectType type, u64 handle, const std::string& name);
} // namespace Detail

// The name is copied so the driver always sees a terminated string.
template <VulkanHandleType HandleType, typename Name>
requires std::same_as<std::remove_cvref_t<Name>, std::string_view> ||
    std::same_as<std::remove_cvref_t<Name>, std::string>
void SetObjectName(vk::Device device, const HandleType& handle, const Name& name) {
    using CType = typename HandleType::CType;
    Detail::SetObjectName(device, HandleType::objectType,
                          reinterpret_cast<u64>(static_cast<CType>(handle)), std::string(name));
}

template <VulkanHandleType HandleType, typename... Args>
void SetObjectName(vk::Device device, const HandleType& handle,
                   fmt::format_string<const Args&...> format, const Args&... args) {
    using CType = typename HandleType::CType;
    Detail::SetObjectName(device, HandleType::objectType,
                          reinterpret_cast<u64>(static_cast<CType>(handle)),
                          fmt::format(format, args...));
}

} // namespace Vulkan
