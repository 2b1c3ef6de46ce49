// The window surface and the swapchain the presenter shows its frames
// through: format and present-mode choice, standard or HDR10 output,
// (re)creation with images, views and semaphores, acquire and present.
// Used from the presentation thread only (the constructing thread during the
// presenter's construction); no lock of its own. Other threads may read
// GetHDR and GetSurfaceFormat. Every idle wait before a recreation holds
// Scheduler::submit_mutex, so the caller must not.
#pragma once

#include <atomic>
#include <span>
#include <vector>

#include "common/types.h"
#include "video_core/vulkan/common.h"
#include "video_core/vulkan/platform.h"

namespace Vulkan {

class Instance;

// The settings record lives above the back end; whoever owns it points the
// swapchain at its `vsync` field once at start-up. Until then, and after
// nullptr, vsync counts as on.
void SetVsyncSetting(const std::atomic<bool>* setting);
bool GetVsyncSetting();

// The choices of the swapchain, kept apart from the device so that any list
// a surface may report can be tried.
// Ends the process when no UNORM eight-bit format is offered.
vk::SurfaceFormatKHR ChooseSurfaceFormat(std::span<const vk::SurfaceFormatKHR> formats);
vk::PresentModeKHR ChoosePresentMode(std::span<const vk::PresentModeKHR> modes, bool vsync);
// "Mailbox", "Immediate" or "Fifo".
const char* PresentModeName(vk::PresentModeKHR mode);
u32 ChooseImageCount(const vk::SurfaceCapabilitiesKHR& caps);
vk::Extent2D ChooseExtent(const vk::SurfaceCapabilitiesKHR& caps, u32 width, u32 height);

class Swapchain {
  public:
    static constexpr vk::SurfaceFormatKHR SURFACE_FORMAT_HDR{vk::Format::eA2B10G10R10UnormPack32,
                                                             vk::ColorSpaceKHR::eHdr10St2084EXT};

    // Makes the surface of the window the handles describe and the first
    // swapchain at the given size. hdr_allowed: HDR10 output may be offered
    // when the surface has it.
    Swapchain(const Instance& instance, const WindowSystemInfo& window_info, vk::Extent2D extent,
              bool hdr_allowed);
    ~Swapchain();

    Swapchain(const Swapchain&) = delete;
    Swapchain& operator=(const Swapchain&) = delete;

    // A surface of zero size (a minimised window) gets no swapchain: the
    // swapchain stays empty and acquires report false until a later Create
    // at a visible size.
    void Create(u32 width, u32 height);
    void Recreate(u32 width, u32 height);
    void Destroy();

    // Callers check IsHDRSupported first.
    void SetHDR(bool enable);

    // False when the swapchain must be recreated; a suboptimal acquire still
    // holds the image.
    [[nodiscard]] bool AcquireNextImage();
    // Caller holds Scheduler::submit_mutex. False when the swapchain must be
    // recreated.
    [[nodiscard]] bool Present();

    void UpdateVsync();

    vk::SurfaceKHR GetSurface() const { return surface; }
    vk::SwapchainKHR GetHandle() const { return swapchain; }
    // Fixed at construction.
    vk::SurfaceFormatKHR GetSurfaceFormat() const { return surface_format; }
    // The format of the images of the current swapchain.
    vk::Format GetImageFormat() const { return image_format; }
    vk::PresentModeKHR GetPresentMode() const { return present_mode; }
    bool GetVsync() const { return vsync; }
    vk::Extent2D GetExtent() const { return extent; }
    const std::vector<vk::Image>& GetImages() const { return images; }
    const std::vector<vk::ImageView>& GetImageViews() const { return image_views; }
    const std::vector<vk::Semaphore>& GetImageAcquiredSemaphores() const { return image_acquired; }
    const std::vector<vk::Semaphore>& GetPresentReadySemaphores() const { return present_ready; }
    // The most recently acquired image and its view.
    vk::Image GetImage() const { return images[image_index]; }
    vk::ImageView GetImageView() const { return image_views[image_index]; }
    // The acquire semaphore of the current frame slot and the present-ready
    // semaphore of the acquired image.
    vk::Semaphore GetImageAcquiredSemaphore() const { return image_acquired[frame_index]; }
    vk::Semaphore GetPresentReadySemaphore() const { return present_ready[image_index]; }
    u32 GetImageCount() const { return image_count; }
    u32 GetImageIndex() const { return image_index; }
    u32 GetFrameIndex() const { return frame_index; }
    // The size asked for by the last Create.
    u32 GetWidth() const { return width; }
    u32 GetHeight() const { return height; }
    bool NeedsRecreation() const { return needs_recreation; }
    bool GetHDR() const { return hdr.load(); }
    bool IsHDRSupported() const { return hdr_supported; }

  private:
    void FindPresentFormat();
    void FindPresentMode();
    void SetSurfaceProperties();
    void SetupImages();
    void RefreshSemaphores();

    const Instance& instance;
    const bool hdr_allowed;
    vk::SwapchainKHR swapchain{};
    vk::SurfaceKHR surface{};
    vk::SurfaceFormatKHR surface_format{vk::Format::eUndefined, vk::ColorSpaceKHR::eSrgbNonlinear};
    vk::Format image_format = vk::Format::eUndefined;
    vk::PresentModeKHR present_mode{vk::PresentModeKHR::eFifo};
    bool vsync = true;
    vk::Extent2D extent{0, 0};
    vk::SurfaceTransformFlagBitsKHR transform{vk::SurfaceTransformFlagBitsKHR::eIdentity};
    vk::CompositeAlphaFlagBitsKHR composite_alpha{vk::CompositeAlphaFlagBitsKHR::eOpaque};
    std::vector<vk::Image> images;
    std::vector<vk::ImageView> image_views;
    std::vector<vk::Semaphore> image_acquired;
    std::vector<vk::Semaphore> present_ready;
    u32 width = 0;
    u32 height = 0;
    u32 image_count = 0;
    u32 image_index = 0;
    u32 frame_index = 0;
    bool needs_recreation = true;
    // Read by the thread that prepares frames while SetHDR may change it.
    std::atomic<bool> hdr{false};
    bool hdr_supported = false;
};

} // namespace Vulkan
