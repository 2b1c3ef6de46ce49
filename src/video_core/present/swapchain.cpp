/*
 * Chooses the format, present mode, image count and extent of a window's swapchain, builds it, and
 * cycles through its images with acquire and present. Create is the one path that builds: it tears
 * down the old swapchain, reads the surface again, then makes images, views and semaphores;
 * construction, resizes, HDR switches and vsync changes all end in it. Acquire and present report
 * trouble through needs_recreation, which stays set until the next Create, so the caller must
 * recreate after a false result. Two indices drive the semaphores: the frame slot picks the one an
 * acquire signals, the acquired image picks the one a present waits on.
 */
#include "video_core/present/swapchain.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/scheduler.h"

namespace Vulkan {

namespace {

// Two atomics on purpose: the outer one lets the pointer be replaced while another thread reads
// it, the inner one is the live setting. The pointed-to flag is not owned and must outlive its use
// here.
std::atomic<const std::atomic<bool>*> vsync_setting{nullptr};

bool Contains(std::span<const vk::PresentModeKHR> modes, vk::PresentModeKHR mode) {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// The idle wait touches every queue of the device, which other threads
// submit to under the submit mutex.
vk::Result WaitDeviceIdle(vk::Device device) {
    std::scoped_lock lock{Scheduler::submit_mutex};
    return device.waitIdle();
}

} // namespace

// Only the address is kept, so later changes of the flag are seen without another call; a
// swapchain reacts to them at its next UpdateVsync.
void SetVsyncSetting(const std::atomic<bool>* setting) {
    vsync_setting.store(setting);
}

bool GetVsyncSetting() {
    // Loaded once, so the pointer tested for null is the same one that is read, even if the
    // setting is replaced in between.
    const std::atomic<bool>* setting = vsync_setting.load();
    return setting == nullptr || setting->load();
}

vk::SurfaceFormatKHR ChooseSurfaceFormat(std::span<const vk::SurfaceFormatKHR> formats) {
    // A lone UNDEFINED entry means the surface takes any format.
    if (!formats.empty() && formats.front().format == vk::Format::eUndefined) {
        return {vk::Format::eR8G8B8A8Unorm, vk::ColorSpaceKHR::eSrgbNonlinear};
    }
    // The surface's own order decides between the two formats, and the colour space comes along
    // untested. A list of A2B10G10R10, R8G8B8A8Unorm, B8G8R8A8Unorm yields R8G8B8A8Unorm. An empty
    // list ends in the failure below.
    const auto it = std::find_if(formats.begin(), formats.end(), [](const auto& entry) {
        return entry.format == vk::Format::eB8G8R8A8Unorm ||
               entry.format == vk::Format::eR8G8B8A8Unorm;
    });
    if (it == formats.end()) {
        UNREACHABLE_MSG("Unable to find required swapchain format!");
    }
    return *it;
}

// With vsync on the list is not consulted, since Vulkan requires every surface to support Fifo.
// With vsync off Mailbox is preferred, as it does not tear, then Immediate; a list of Fifo and
// Immediate gives Immediate, a list of Fifo alone gives Fifo.
vk::PresentModeKHR ChoosePresentMode(std::span<const vk::PresentModeKHR> modes, bool vsync) {
    if (!vsync) {
        if (Contains(modes, vk::PresentModeKHR::eMailbox)) {
            return vk::PresentModeKHR::eMailbox;
        }
        if (Contains(modes, vk::PresentModeKHR::eImmediate)) {
            return vk::PresentModeKHR::eImmediate;
        }
    }
    return vk::PresentModeKHR::eFifo;
}

const char* PresentModeName(vk::PresentModeKHR mode) {
    switch (mode) {
    case vk::PresentModeKHR::eMailbox:
        return "Mailbox";
    case vk::PresentModeKHR::eImmediate:
        return "Immediate";
    default:
        return "Fifo";
    }
}

// One image above the minimum, so that an acquire waits less often for the presentation engine to
// release one. A maximum of 0 means no limit: min 2 and max 0 give 3, while min 2 and max 2 give
// 2.
u32 ChooseImageCount(const vk::SurfaceCapabilitiesKHR& caps) {
    u32 count = caps.minImageCount + 1;
    if (caps.maxImageCount != 0 && caps.maxImageCount < count) {
        count = caps.maxImageCount;
    }
    return count;
}

vk::Extent2D ChooseExtent(const vk::SurfaceCapabilitiesKHR& caps, u32 width, u32 height) {
    // A current extent of all ones means the surface takes its size from the swapchain. Any other
    // value is the window's real size and overrides the request.
    if (caps.currentExtent.width != std::numeric_limits<u32>::max()) {
        return caps.currentExtent;
    }
    // Each side is clamped by itself, so the aspect ratio may change: 5000x100 within 1x1 to
    // 4096x4096 becomes 4096x100.
    return {std::clamp(width, caps.minImageExtent.width, caps.maxImageExtent.width),
            std::clamp(height, caps.minImageExtent.height, caps.maxImageExtent.height)};
}

Swapchain::Swapchain(const Instance& instance_, const WindowSystemInfo& window_info,
                     vk::Extent2D extent_, bool hdr_allowed_)
    : instance{instance_}, hdr_allowed{hdr_allowed_} {
    // The surface must exist before the two queries, and both must have run before Create, which
    // reads the format and present mode they store.
    surface = CreateSurface(instance.GetInstance(), window_info);
    FindPresentFormat();
    FindPresentMode();
    Create(extent_.width, extent_.height);
}

Swapchain::~Swapchain() {
    // The swapchain has to go before the surface it was made from.
    Destroy();
    instance.GetInstance().destroySurfaceKHR(surface);
}

// Keeps the requested size, not the resulting extent, because SetHDR and UpdateVsync recreate with
// these values. The flag is cleared first so that the zero-extent path below can set it again.
void Swapchain::Create(u32 width_, u32 height_) {
    width = width_;
    height = height_;
    needs_recreation = false;

    // Tearing down first is what allows a null old swapchain in the create info below. On the
    // first call there is nothing to destroy and only the idle wait runs.
    Destroy();
    SetSurfaceProperties();

    // A minimised window may report a zero extent, for which no swapchain can
    // be made; stay empty and ask for another try.
    if (extent.width == 0 || extent.height == 0) {
        needs_recreation = true;
        image_count = 0;
        image_index = 0;
        frame_index = 0;
        return;
    }

    // Support for the HDR format is not tested here; the switch must only have been turned on for
    // a surface that offers it. surface_format itself stays the standard one, so switching back
    // needs no new query.
    const vk::SurfaceFormatKHR format = hdr.load() ? SURFACE_FORMAT_HDR : surface_format;
    const u32 queue_family = instance.GetQueueFamilyIndex();
    vk::SwapchainCreateInfoKHR create_info{};
    create_info.setSurface(surface)
        .setMinImageCount(image_count)
        .setImageFormat(format.format)
        .setImageColorSpace(format.colorSpace)
        .setImageExtent(extent)
        .setImageArrayLayers(1)
        .setImageUsage(vk::ImageUsageFlagBits::eColorAttachment |
                       vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst)
        .setImageSharingMode(vk::SharingMode::eExclusive)
        .setQueueFamilyIndices(queue_family)
        .setPreTransform(transform)
        .setCompositeAlpha(composite_alpha)
        .setPresentMode(present_mode)
        .setClipped(VK_TRUE)
        .setOldSwapchain(nullptr);
    const auto [result, handle] = instance.GetDevice().createSwapchainKHR(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create swapchain: {}",
               ResultName(result));
    swapchain = handle;
    image_format = format.format;

    // Images come before semaphores: the driver may create more images than the minimum asked for,
    // and SetupImages replaces image_count with the real number that sizes the semaphore vectors.
    SetupImages();
    RefreshSemaphores();
}

void Swapchain::Recreate(u32 width_, u32 height_) {
    LOG_DEBUG(Render_Vulkan, "Recreate the swapchain: width={} height={} HDR={}", width_, height_,
              hdr.load());
    Create(width_, height_);
}

// Waits until the device is idle, because views, images and semaphores may still be in use by
// submitted work; a failed wait is logged and the teardown goes on. The surface is kept for the
// next Create. Handles are cleared as they are destroyed, so a second call destroys nothing twice.
void Swapchain::Destroy() {
    const vk::Device device = instance.GetDevice();
    if (const vk::Result result = WaitDeviceIdle(device); result != vk::Result::eSuccess) {
        LOG_WARNING(Render_Vulkan, "Failed to wait for device to become idle: {}",
                    ResultName(result));
    }
    // Views refer to the swapchain's images, so they are destroyed before it.
    for (const vk::ImageView view : image_views) {
        device.destroyImageView(view);
    }
    image_views.clear();
    if (swapchain) {
        device.destroySwapchainKHR(swapchain);
        swapchain = nullptr;
    }
    for (const vk::Semaphore semaphore : image_acquired) {
        device.destroySemaphore(semaphore);
    }
    for (const vk::Semaphore semaphore : present_ready) {
        device.destroySemaphore(semaphore);
    }
    image_acquired.clear();
    present_ready.clear();
    // The images went with the swapchain; keeping their handles would let a
    // caller reach them while no swapchain exists.
    images.clear();
}

void Swapchain::SetHDR(bool enable) {
    if (enable == hdr.load()) {
        return;
    }
    if (const vk::Result result = WaitDeviceIdle(instance.GetDevice());
        result != vk::Result::eSuccess) {
        LOG_WARNING(ImGui, "Failed to wait for Vulkan device idle on mode change: {}",
                    ResultName(result));
    }
    // Stored before the recreation, as Create picks the format from this switch.
    hdr.store(enable);
    Recreate(width, height);
}

// Blocks without a time limit until an image is available. The semaphore is chosen by frame slot
// because the image index is unknown until the call returns.
bool Swapchain::AcquireNextImage() {
    if (!swapchain) {
        needs_recreation = true;
        return false;
    }
    const vk::Result result = instance.GetDevice().acquireNextImageKHR(
        swapchain, std::numeric_limits<u64>::max(), image_acquired[frame_index], nullptr,
        &image_index);
    switch (result) {
    case vk::Result::eSuccess:
        // An earlier problem still counts: if a previous present was suboptimal, a successful
        // acquire also returns false until Create has run.
        return !needs_recreation;
    case vk::Result::eSuboptimalKHR:
    case vk::Result::eErrorOutOfDateKHR:
    case vk::Result::eErrorSurfaceLostKHR:
    case vk::Result::eErrorUnknown:
        needs_recreation = true;
        return false;
    // Results that a new swapchain is not expected to cure, such as a lost device, end up here.
    default:
        LOG_CRITICAL(Render_Vulkan, "Swapchain acquire returned unknown result {}",
                     ResultName(result));
        UNREACHABLE();
    }
}

// Presents the image of the last acquire. The caller's drawing submission must signal that image's
// present-ready semaphore, which the present waits on.
bool Swapchain::Present() {
    if (!swapchain) {
        needs_recreation = true;
        return false;
    }
    vk::PresentInfoKHR present_info{};
    present_info.setWaitSemaphores(present_ready[image_index])
        .setSwapchains(swapchain)
        .setImageIndices(image_index);
    // The pointer form: the reference form asserts on the out-of-date result,
    // which here is an ordinary outcome.
    const vk::Result result = instance.GetPresentQueue().presentKHR(&present_info);
    switch (result) {
    case vk::Result::eErrorOutOfDateKHR:
    case vk::Result::eSuboptimalKHR:
        needs_recreation = true;
        [[fallthrough]];
    case vk::Result::eSuccess:
        // The slot advances even when recreation is due. With three images it runs 0, 1, 2, 0;
        // image_count cannot be zero here, since a swapchain exists.
        frame_index = (frame_index + 1) % image_count;
        return !needs_recreation;
    default:
        ASSERT_MSG(false, "Swapchain presentation failed: {}", ResultName(result));
        return false;
    }
}

void Swapchain::UpdateVsync() {
    if (GetVsyncSetting() == vsync) {
        return;
    }
    if (const vk::Result result = WaitDeviceIdle(instance.GetDevice());
        result != vk::Result::eSuccess) {
        LOG_WARNING(Render_Vulkan, "Failed to wait for the device before a VSync change: {}",
                    ResultName(result));
    }
    // Refreshes both vsync and present_mode; it has to precede the recreation, which builds with
    // the stored mode.
    FindPresentMode();
    Recreate(width, height);
}

void Swapchain::FindPresentFormat() {
    std::vector<vk::SurfaceFormatKHR> formats;
    const vk::Result result = Enumerate(formats, [this](u32* count, vk::SurfaceFormatKHR* out) {
        return instance.GetPhysicalDevice().getSurfaceFormatsKHR(surface, count, out);
    });
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to query surface formats: {}",
               ResultName(result));

    // Format and colour space must match in the same entry, because a ten-bit format with an sRGB
    // colour space is not HDR10 output.
    hdr_supported =
        hdr_allowed && std::any_of(formats.begin(), formats.end(), [](const auto& entry) {
            return entry.format == SURFACE_FORMAT_HDR.format &&
                   entry.colorSpace == SURFACE_FORMAT_HDR.colorSpace;
        });
    surface_format = ChooseSurfaceFormat(formats);
}

void Swapchain::FindPresentMode() {
    std::vector<vk::PresentModeKHR> modes;
    const vk::Result result = Enumerate(modes, [this](u32* count, vk::PresentModeKHR* out) {
        return instance.GetPhysicalDevice().getSurfacePresentModesKHR(surface, count, out);
    });
    if (result != vk::Result::eSuccess) {
        LOG_ERROR(Render, "Failed to query available present modes, falling back to Fifo as "
                          "guaranteed supported option.");
        present_mode = vk::PresentModeKHR::eFifo;
        return;
    }
    vsync = GetVsyncSetting();
    present_mode = ChoosePresentMode(modes, vsync);
    std::printf("Swapchain: VSync %s (%s)\n", vsync ? "on" : "off", PresentModeName(present_mode));
    std::fflush(stdout);
}

void Swapchain::SetSurfaceProperties() {
    const auto [result, caps] = instance.GetPhysicalDevice().getSurfaceCapabilitiesKHR(surface);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to query surface capabilities: {}",
               ResultName(result));
    // Uses the width and height Create has just stored. Everything set here is read again on each
    // recreation, since a resize or a move to another display can change it.
    extent = ChooseExtent(caps, width, height);
    image_count = ChooseImageCount(caps);
    // Identity leaves rotation to the presentation engine; where it is not offered, the current
    // transform is passed, which tells the engine that the images are already oriented that way.
    transform = (caps.supportedTransforms & vk::SurfaceTransformFlagBitsKHR::eIdentity)
                    ? vk::SurfaceTransformFlagBitsKHR::eIdentity
                    : caps.currentTransform;
    composite_alpha = (caps.supportedCompositeAlpha & vk::CompositeAlphaFlagBitsKHR::eOpaque)
                          ? vk::CompositeAlphaFlagBitsKHR::eOpaque
                          : vk::CompositeAlphaFlagBitsKHR::eInherit;
}

// The images belong to the swapchain and are never destroyed one by one; only the views made here
// need it.
void Swapchain::SetupImages() {
    const vk::Device device = instance.GetDevice();
    const vk::Result result = Enumerate(images, [&](u32* count, vk::Image* out) {
        return device.getSwapchainImagesKHR(swapchain, count, out);
    });
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create swapchain images: {}",
               ResultName(result));
    image_count = static_cast<u32>(images.size());
    // The previous swapchain's slots are gone; a slot index from it could
    // point past the new vectors.
    image_index = 0;
    frame_index = 0;

    // The format the swapchain was made with: the HDR switch may have
    // flipped since.
    const vk::Format view_format = image_format;
    image_views.resize(image_count);
    for (u32 i = 0; i < image_count; ++i) {
        const vk::ImageViewCreateInfo view_info{{},          images[i], vk::ImageViewType::e2D,
                                                view_format, {},        ColorRange()};
        const auto [view_result, view] = device.createImageView(view_info);
        ASSERT_MSG(view_result == vk::Result::eSuccess, "Failed to create image view: {}",
                   ResultName(view_result));
        image_views[i] = view;
    }
    for (u32 i = 0; i < image_count; ++i) {
        SetObjectName(device, images[i], "Swapchain Image {}", i);
        SetObjectName(device, image_views[i], "Swapchain ImageView {}", i);
    }
}

// Expects both vectors to be empty, as Destroy leaves them, because the loops overwrite each
// element. One semaphore per image in both suffices: image_index and frame_index both stay below
// image_count.
void Swapchain::RefreshSemaphores() {
    const vk::Device device = instance.GetDevice();
    image_acquired.resize(image_count);
    present_ready.resize(image_count);
    for (vk::Semaphore& semaphore : image_acquired) {
        const auto [result, handle] = device.createSemaphore({});
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create image acquired semaphore: {}",
                   ResultName(result));
        semaphore = handle;
    }
    for (vk::Semaphore& semaphore : present_ready) {
        const auto [result, handle] = device.createSemaphore({});
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create present ready semaphore: {}",
                   ResultName(result));
        semaphore = handle;
    }
    for (u32 i = 0; i < image_count; ++i) {
        SetObjectName(device, image_acquired[i], "Swapchain Semaphore: image_acquired {}", i);
        SetObjectName(device, present_ready[i], "Swapchain Semaphore: present_ready {}", i);
    }
}

} // namespace Vulkan
