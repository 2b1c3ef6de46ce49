// Kept apart: the X11 headers define macros (None, Bool, Status) that must not
// reach the rest of the back end.
#define VK_USE_PLATFORM_XLIB_KHR
#include <X11/Xlib.h>
#include "video_core/vulkan/platform.h"

namespace Vulkan::Detail {

vk::SurfaceKHR CreateX11Surface(vk::Instance instance, const WindowSystemInfo& window_info) {
    // Loaded into the one table here: units that do not define the platform
    // macro leave this entry empty when they initialise the table.
    auto& dispatch = VULKAN_HPP_DEFAULT_DISPATCHER;
    if (!dispatch.vkCreateXlibSurfaceKHR) {
        dispatch.vkCreateXlibSurfaceKHR = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(
            dispatch.vkGetInstanceProcAddr(instance, "vkCreateXlibSurfaceKHR"));
    }
    if (!dispatch.vkCreateXlibSurfaceKHR) {
        LOG_CRITICAL(Render_Vulkan, "Failed to initialize X11 surface");
        return {};
    }
    const vk::XlibSurfaceCreateInfoKHR info{
        {},
        static_cast<Display*>(window_info.display_connection),
        static_cast<::Window>(reinterpret_cast<uintptr_t>(window_info.render_surface))};
    const auto [result, surface] = instance.createXlibSurfaceKHR(info);
    if (result != vk::Result::eSuccess) {
        LOG_CRITICAL(Render_Vulkan, "Failed to initialize X11 surface");
        UNREACHABLE();
    }
    return surface;
}

} // namespace Vulkan::Detail
