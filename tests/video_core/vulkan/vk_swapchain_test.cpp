/*
 * Tests the swapchain in two parts. The rules for format, present mode, image count and extent run
 * on made-up lists, while the fixture opens a real SDL window under X and presents to it. A frame
 * goes through an acquire, a recorded draw submitted by the scheduler, and a present under the
 * submit mutex; the picture test then reads the result back from the window. Cases that a real
 * driver rarely gives are forced by swapping an entry of the global Vulkan dispatch table for a
 * scope. The vsync setting is shared by the whole process, so the fixture sets it back around each
 * test.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "gpu/window/window.h"
#include "settings/zarn_settings.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/options.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/present/swapchain.h"
#include "x11_capture.h"

namespace {

using Vulkan::Swapchain;

// ---- The choices, on lists no real surface here would report ----

TEST(SwapchainRules, SurfaceFormatIsFirstUnormInListOrder) {
    using F = vk::Format;
    using C = vk::ColorSpaceKHR;
    // A single undefined entry means the surface takes any format, and RGBA8 is chosen. In the
    // second case the order decides: the first UNORM entry wins despite its colour space. The
    // third shows that the HDR format is passed over even at the front.
    const struct {
        std::vector<vk::SurfaceFormatKHR> offered;
        vk::SurfaceFormatKHR chosen;
    } cases[] = {
        {{{F::eUndefined, C::eSrgbNonlinear}}, {F::eR8G8B8A8Unorm, C::eSrgbNonlinear}},
        {{{F::eB8G8R8A8Srgb, C::eSrgbNonlinear},
          {F::eR8G8B8A8Unorm, C::eExtendedSrgbLinearEXT},
          {F::eB8G8R8A8Unorm, C::eSrgbNonlinear}},
         {F::eR8G8B8A8Unorm, C::eExtendedSrgbLinearEXT}},
        {{{Swapchain::SURFACE_FORMAT_HDR}, {F::eB8G8R8A8Unorm, C::eSrgbNonlinear}},
         {F::eB8G8R8A8Unorm, C::eSrgbNonlinear}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Vulkan::ChooseSurfaceFormat(c.offered), c.chosen)
            << vk::to_string(c.chosen.format);
    }
}

// Neither entry counts: the first is 8-bit but sRGB, and the second is UNORM but 10-bit. With no
// usable format left the function ends the process, so it has to run in a child.
TEST(SwapchainRulesDeathTest, NoUnormFormatEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<vk::SurfaceFormatKHR> offered{
        {vk::Format::eB8G8R8A8Srgb, vk::ColorSpaceKHR::eSrgbNonlinear},
        {vk::Format::eA2B10G10R10UnormPack32, vk::ColorSpaceKHR::eSrgbNonlinear}};
    EXPECT_DEATH(Vulkan::ChooseSurfaceFormat(offered), "Unable to find required swapchain format!");
}

TEST(SwapchainRules, PresentModeFromVsync) {
    using M = vk::PresentModeKHR;
    // Fifo stands first in each list, so the choice follows preference and not list order: without
    // vsync Mailbox, then Immediate, then Fifo; with vsync Fifo even when the others are offered.
    const struct {
        bool vsync;
        std::vector<M> offered;
        M chosen;
        const char* name;
    } cases[] = {
        {false, {M::eFifo, M::eImmediate, M::eMailbox}, M::eMailbox, "Mailbox"},
        {false, {M::eFifo, M::eImmediate}, M::eImmediate, "Immediate"},
        {false, {M::eFifo}, M::eFifo, "Fifo"},
        {true, {M::eFifo, M::eImmediate, M::eMailbox}, M::eFifo, "Fifo"},
    };
    for (const auto& c : cases) {
        const M mode = Vulkan::ChoosePresentMode(c.offered, c.vsync);
        EXPECT_EQ(mode, c.chosen) << c.name;
        EXPECT_STREQ(Vulkan::PresentModeName(mode), c.name);
    }
}

TEST(SwapchainRules, ImageCountAndExtent) {
    // One more than the minimum, capped by the maximum, where Vulkan uses a maximum of 0 for no
    // limit: {3, 3} stays at 3, and {2, 0} gives 3.
    const struct { u32 min, max, count; } counts[] = {{2, 3, 3}, {3, 3, 3}, {2, 0, 3}};
    for (const auto& c : counts) {
        vk::SurfaceCapabilitiesKHR caps{};
        caps.minImageCount = c.min;
        caps.maxImageCount = c.max;
        EXPECT_EQ(Vulkan::ChooseImageCount(caps), c.count) << c.min << ".." << c.max;
    }

    vk::SurfaceCapabilitiesKHR caps{};
    // This special extent means that the swapchain decides the size, so the size asked for counts,
    // clamped to the range: 4000x3000 becomes 3840x2160 and 0x0 becomes 1x1.
    caps.currentExtent = vk::Extent2D{0xFFFFFFFF, 0xFFFFFFFF};
    caps.minImageExtent = vk::Extent2D{1, 1};
    caps.maxImageExtent = vk::Extent2D{3840, 2160};
    EXPECT_EQ(Vulkan::ChooseExtent(caps, 4000, 3000), (vk::Extent2D{3840, 2160}));
    EXPECT_EQ(Vulkan::ChooseExtent(caps, 0, 0), (vk::Extent2D{1, 1}));
    caps.currentExtent = vk::Extent2D{640, 480};
    EXPECT_EQ(Vulkan::ChooseExtent(caps, 4000, 3000), (vk::Extent2D{640, 480}));
}

// ---- On an SDL window under X ----

using Colour = std::array<float, 4>;

// The conversion cuts off instead of rounding, so 0.5 gives 127 where a driver may store 128. The
// captures are compared exactly, so test colours should keep to 0 and 1. Alpha is taken as opaque,
// whatever the colour says.
std::array<u8, 4> Bytes(const Colour& colour) {
    return {static_cast<u8>(colour[0] * 255.0f), static_cast<u8>(colour[1] * 255.0f),
            static_cast<u8>(colour[2] * 255.0f), 255};
}

// Points one entry of the dispatch table at a stand-in for the scope; the
// stand-in reaches the real entry through `real`.
template <typename Pfn> class DispatchOverride {
  public:
    DispatchOverride(Pfn& entry_, Pfn fake) : entry{entry_}, saved{entry_} {
        real = saved;
        entry = fake;
    }
    ~DispatchOverride() { entry = saved; }
    DispatchOverride(const DispatchOverride&) = delete;
    DispatchOverride& operator=(const DispatchOverride&) = delete;

    static inline Pfn real = nullptr;

  private:
    Pfn& entry;
    Pfn saved;
};

// Gives each test its own window, instance and scheduler. The swapchain is left to MakeSwapchain,
// because some tests change the vsync setting or the dispatch table first and check what the
// construction prints.
class SwapchainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZarnSettings::Get().vsync = true;
        // The address is handed over, not the value, so a test can change the setting later and
        // have UpdateVsync notice it.
        Vulkan::SetVsyncSetting(&ZarnSettings::Get().vsync);
        ::testing::internal::CaptureStdout();
        window = std::make_unique<Frontend::WindowSDL>(320, 240, "swapchain test");
        instance = std::make_unique<Vulkan::Instance>(
            window->GetSdlWindow(), -1, Vulkan::ReadPresenterOptions().validation, false);
        std::fflush(stdout);
        ::testing::internal::GetCapturedStdout();
        scheduler =
            std::make_unique<Vulkan::Scheduler>(*instance, false, Vulkan::SchedulerOptions{});
    }
    void TearDown() override {
        // The swapchain and its surface need the instance, and the instance was made for the
        // window, so destruction runs against the order of creation. A reset does nothing for an
        // object that a test has already released.
        swapchain.reset();
        scheduler.reset();
        instance.reset();
        window.reset();
        ZarnSettings::Get().vsync = true;
        Vulkan::SetVsyncSetting(nullptr);
    }

    // Builds the swapchain at the window's size and returns what it printed.
    std::string MakeSwapchain(bool hdr_allowed = false) {
        ::testing::internal::CaptureStdout();
        const vk::Extent2D extent{static_cast<u32>(window->GetWidth()),
                                  static_cast<u32>(window->GetHeight())};
        swapchain =
            std::make_unique<Swapchain>(*instance, instance->GetWindowInfo(), extent, hdr_allowed);
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }

    // Fills the acquired image with `fill` and its top-left quadrant with
    // `corner`, through the same semaphores the presenter uses.
    void Draw(const Colour& fill, const Colour& corner) {
        const vk::Extent2D extent = swapchain->GetExtent();
        const vk::Image image = swapchain->GetImage();
        const vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
        constexpr auto output = vk::PipelineStageFlagBits2::eColorAttachmentOutput;
        // Both sides name the colour output stage, so the layout change can follow a semaphore
        // wait made at that stage. The undefined old layout lets the old contents go, which costs
        // nothing as the whole image is cleared next.
        const vk::ImageMemoryBarrier2 to_attachment = Vulkan::ColorBarrier(
            image, output, vk::AccessFlagBits2::eNone, output,
            vk::AccessFlagBits2::eColorAttachmentWrite, vk::ImageLayout::eUndefined,
            vk::ImageLayout::eColorAttachmentOptimal);
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{}.setImageMemoryBarriers(to_attachment));

        vk::RenderingAttachmentInfo attachment{};
        attachment.setImageView(swapchain->GetImageView())
            .setImageLayout(vk::ImageLayout::eColorAttachmentOptimal)
            .setLoadOp(vk::AttachmentLoadOp::eClear)
            .setStoreOp(vk::AttachmentStoreOp::eStore)
            .setClearValue(vk::ClearColorValue{fill});
        vk::RenderingInfo rendering{};
        rendering.setRenderArea({{0, 0}, extent}).setLayerCount(1).setColorAttachments(attachment);
        cmdbuf.beginRendering(rendering);
        // Painted inside the same rendering, after the load clear has filled the image, so no
        // pipeline or shader is needed. Halves are cut off to whole pixels: 320x240 gives a
        // 160x120 quadrant.
        const vk::ClearAttachment clear{vk::ImageAspectFlagBits::eColor, 0,
                                        vk::ClearColorValue{corner}};
        const vk::ClearRect quadrant{{{0, 0}, {extent.width / 2, extent.height / 2}}, 0, 1};
        cmdbuf.clearAttachments(clear, quadrant);
        cmdbuf.endRendering();

        // An image must be in the present layout before it is handed over. No later access is
        // named, since the present-ready semaphore orders the present itself.
        const vk::ImageMemoryBarrier2 to_present = Vulkan::ColorBarrier(
            image, output, vk::AccessFlagBits2::eColorAttachmentWrite,
            vk::PipelineStageFlagBits2::eBottomOfPipe, vk::AccessFlagBits2::eNone,
            vk::ImageLayout::eColorAttachmentOptimal, vk::ImageLayout::ePresentSrcKHR);
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{}.setImageMemoryBarriers(to_present));

        Vulkan::SubmitInfo info{};
        // Acquire and present take binary semaphores, for which Vulkan ignores the value 1 given
        // here. The submit waits for the acquired image and signals what the present waits for, so
        // Draw has to run between AcquireNextImage and Present.
        info.AddWait(swapchain->GetImageAcquiredSemaphore(), 1);
        info.AddSignal(swapchain->GetPresentReadySemaphore(), 1);
        scheduler->Flush(info);
    }

    // Vulkan wants access to a queue kept to one thread at a time, so the present takes the mutex
    // under which submits are made.
    bool Present() {
        std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
        return swapchain->Present();
    }

    // The window's contents once the given picture has reached the screen,
    // else the last capture.
    std::optional<X11Capture::Image> WaitForPicture(const Colour& fill, const Colour& corner) {
        const auto window_id = reinterpret_cast<unsigned long>(window->GetWindowHandle());
        std::optional<X11Capture::Image> shot;
        // The picture can get to the window some time after the present returns, so this polls
        // every 20 ms for up to 5 s. Two opposite corners are enough to tell that it has arrived;
        // ExpectPicture does the full check.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        do {
            shot = X11Capture::CaptureWindow(window_id);
            if (shot && shot->width > 2 && shot->height > 2 && shot->Pixel(0, 0) == Bytes(corner) &&
                shot->Pixel(shot->width - 1, shot->height - 1) == Bytes(fill)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return shot;
    }

    // Looks at both sides of the quadrant's edges, where a shift, flip or scaling would show. At
    // 320x240 the corner colour ends at (159, 119), and (160, 119) and (159, 120) already have the
    // fill.
    void ExpectPicture(const X11Capture::Image& shot, const Colour& fill, const Colour& corner) {
        const u32 w = shot.width;
        const u32 h = shot.height;
        EXPECT_EQ(shot.Pixel(0, 0), Bytes(corner));
        EXPECT_EQ(shot.Pixel(w / 2 - 1, h / 2 - 1), Bytes(corner));
        EXPECT_EQ(shot.Pixel(w / 2, h / 2 - 1), Bytes(fill));
        EXPECT_EQ(shot.Pixel(w / 2 - 1, h / 2), Bytes(fill));
        EXPECT_EQ(shot.Pixel(w - 1, 0), Bytes(fill));
        EXPECT_EQ(shot.Pixel(0, h - 1), Bytes(fill));
        EXPECT_EQ(shot.Pixel(w - 1, h - 1), Bytes(fill));
    }

    // Pumps the window until it reports the size.
    bool ResizeWindow(s32 w, s32 h) {
        SDL_SetWindowSize(window->GetSdlWindow(), w, h);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // SDL may only ask the window system for the new size; the reported size follows through
        // events, which is why the loop has to keep polling them.
        while (window->GetWidth() != w || window->GetHeight() != h) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            window->PollEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::unique_ptr<Frontend::WindowSDL> window;
    std::unique_ptr<Vulkan::Instance> instance;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Swapchain> swapchain;
};

TEST_F(SwapchainTest, CreatedAtWindowSize) {
    EXPECT_EQ(MakeSwapchain(), "Swapchain: VSync on (Fifo)\n");

    const vk::PhysicalDevice gpu = instance->GetPhysicalDevice();
    const auto [result, caps] = gpu.getSurfaceCapabilitiesKHR(swapchain->GetSurface());
    ASSERT_EQ(result, vk::Result::eSuccess);

    EXPECT_TRUE(swapchain->GetHandle());
    EXPECT_EQ(swapchain->GetExtent(), (vk::Extent2D{320, 240}));
    EXPECT_EQ(swapchain->GetWidth(), 320u);
    EXPECT_EQ(swapchain->GetHeight(), 240u);
    EXPECT_FALSE(swapchain->NeedsRecreation());
    EXPECT_FALSE(swapchain->GetHDR());
    EXPECT_FALSE(swapchain->IsHDRSupported()); // HDR not allowed
    EXPECT_EQ(swapchain->GetPresentMode(), vk::PresentModeKHR::eFifo);
    const vk::Format format = swapchain->GetSurfaceFormat().format;
    EXPECT_TRUE(format == vk::Format::eB8G8R8A8Unorm || format == vk::Format::eR8G8B8A8Unorm)
        << vk::to_string(format);

    // One image more than the minimum, unless the maximum stops it; the
    // driver may hand out more than asked for.
    const u32 count = swapchain->GetImageCount();
    EXPECT_GE(count, Vulkan::ChooseImageCount(caps));
    EXPECT_EQ(swapchain->GetImages().size(), count);
    EXPECT_EQ(swapchain->GetImageViews().size(), count);
    EXPECT_EQ(swapchain->GetImageAcquiredSemaphores().size(), count);
    EXPECT_EQ(swapchain->GetPresentReadySemaphores().size(), count);
    for (u32 i = 0; i < count; ++i) {
        EXPECT_TRUE(swapchain->GetImageViews()[i]);
        EXPECT_TRUE(swapchain->GetImageAcquiredSemaphores()[i]);
        EXPECT_TRUE(swapchain->GetPresentReadySemaphores()[i]);
    }
}

TEST_F(SwapchainTest, VsyncSettingChoosesModeAndChangesRecreate) {
    ZarnSettings::Get().vsync = false;
    const std::string off = MakeSwapchain();

    std::vector<vk::PresentModeKHR> modes;
    // The expected mode comes from what this surface offers, as Vulkan guarantees Fifo alone and
    // the name in the output depends on the choice.
    ASSERT_EQ(Vulkan::Enumerate(modes,
                                [&](u32* n, vk::PresentModeKHR* out) {
                                    return instance->GetPhysicalDevice().getSurfacePresentModesKHR(
                                        swapchain->GetSurface(), n, out);
                                }),
              vk::Result::eSuccess);
    const vk::PresentModeKHR expected = Vulkan::ChoosePresentMode(modes, false);
    EXPECT_EQ(off,
              std::string("Swapchain: VSync off (") + Vulkan::PresentModeName(expected) + ")\n");
    EXPECT_EQ(swapchain->GetPresentMode(), expected);
    EXPECT_FALSE(swapchain->GetVsync());

    // Unchanged setting: nothing happens, so the frame slot a present moved
    // on stays where it is (a recreation would start it at 0 again).
    ASSERT_GT(swapchain->GetImageCount(), 1u);
    // With a single image the slot would wrap to 0 after this present and could not tell a
    // recreation from none, hence the count check above. With two or more it moves from 0 to 1.
    ASSERT_TRUE(swapchain->AcquireNextImage());
    Draw({0, 0, 0, 1}, {1, 1, 1, 1});
    EXPECT_TRUE(Present());
    scheduler->Finish();
    ::testing::internal::CaptureStdout();
    swapchain->UpdateVsync();
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(swapchain->GetFrameIndex(), 1u);

    // Now the setting differs from the one in use: the swapchain is made again at the same size,
    // and its slot goes back to 0.
    ZarnSettings::Get().vsync = true;
    ::testing::internal::CaptureStdout();
    swapchain->UpdateVsync();
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Swapchain: VSync on (Fifo)\n");
    EXPECT_EQ(swapchain->GetPresentMode(), vk::PresentModeKHR::eFifo);
    EXPECT_TRUE(swapchain->GetVsync());
    EXPECT_FALSE(swapchain->NeedsRecreation());
    EXPECT_EQ(swapchain->GetFrameIndex(), 0u);
    EXPECT_EQ(swapchain->GetExtent(), (vk::Extent2D{320, 240}));
    ASSERT_TRUE(swapchain->AcquireNextImage());
    Draw({0, 0, 0, 1}, {1, 1, 1, 1});
    EXPECT_TRUE(Present());
    scheduler->Finish();
}

using FormatsPfn = PFN_vkGetPhysicalDeviceSurfaceFormatsKHR;
using ModesPfn = PFN_vkGetPhysicalDeviceSurfacePresentModesKHR;
using CapsPfn = PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
using AcquirePfn = PFN_vkAcquireNextImageKHR;

TEST_F(SwapchainTest, FailedModeQueryFallsBackToFifoAndIsRetried) {
    MakeSwapchain();
    ZarnSettings::Get().vsync = false;
    {
        // With the query failing, Fifo is the fallback, which is already in use, so the mode stays
        // as it is and no new line is printed.
        DispatchOverride<ModesPfn> fail{
            VULKAN_HPP_DEFAULT_DISPATCHER.vkGetPhysicalDeviceSurfacePresentModesKHR,
            [](VkPhysicalDevice, VkSurfaceKHR, u32*, VkPresentModeKHR*) {
                return VK_ERROR_SURFACE_LOST_KHR;
            }};
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        swapchain->UpdateVsync();
        std::fflush(stdout);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                      "Failed to query available present modes, falling back to Fifo as "
                      "guaranteed supported option."),
                  std::string::npos);
        EXPECT_EQ(swapchain->GetPresentMode(), vk::PresentModeKHR::eFifo);
        EXPECT_TRUE(swapchain->GetVsync()); // not taken over, so the next call tries again
    }
    ::testing::internal::CaptureStdout();
    // The setting has not changed since the failed call. It is taken up now because the swapchain
    // kept its old vsync value, which leaves a difference to act on.
    swapchain->UpdateVsync();
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind("Swapchain: VSync off (", 0), 0u);
    EXPECT_FALSE(swapchain->GetVsync());
}

TEST_F(SwapchainTest, OfferedHdrNeedsTheSwitch) {
    using Override = DispatchOverride<FormatsPfn>;
    Override hdr_first{
        VULKAN_HPP_DEFAULT_DISPATCHER.vkGetPhysicalDeviceSurfaceFormatsKHR,
        [](VkPhysicalDevice gpu, VkSurfaceKHR surface, u32* count, VkSurfaceFormatKHR* out) {
            // The real list with HDR10 in front.
            u32 real_count = 0;
            // The count comes first, then the real entries are written from index 1 on, which
            // leaves index 0 for HDR10.
            Override::real(gpu, surface, &real_count, nullptr);
            std::vector<VkSurfaceFormatKHR> list(real_count + 1);
            Override::real(gpu, surface, &real_count, list.data() + 1);
            list[0] = {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT};
            // A null output pointer asks for the count alone, which has to include the added
            // entry.
            if (!out) {
                *count = real_count + 1;
                return VK_SUCCESS;
            }
            *count = std::min(*count, real_count + 1);
            std::copy_n(list.begin(), *count, out);
            return VK_SUCCESS;
        }};
    for (const bool allowed : {false, true}) {
        MakeSwapchain(allowed);
        EXPECT_EQ(swapchain->IsHDRSupported(), allowed);
        // Offered or not, the standard format is the one chosen.
        const vk::Format format = swapchain->GetSurfaceFormat().format;
        EXPECT_TRUE(format == vk::Format::eB8G8R8A8Unorm || format == vk::Format::eR8G8B8A8Unorm);
        // MakeSwapchain builds the new swapchain before the assignment would destroy the old one,
        // and a window can carry just one at a time, so the old one has to go first.
        swapchain.reset();
    }
}

// Every idle wait before a recreation holds the submit mutex: other threads
// submit to the queue the wait uses. Another thread tells whether the mutex
// is held.
TEST_F(SwapchainTest, IdleWaitsHoldTheSubmitMutex) {
    using IdlePfn = PFN_vkDeviceWaitIdle;
    using Override = DispatchOverride<IdlePfn>;
    static int waits;
    static int unheld;
    waits = unheld = 0;
    MakeSwapchain();
    {
        Override watch{VULKAN_HPP_DEFAULT_DISPATCHER.vkDeviceWaitIdle, [](VkDevice device) {
                           ++waits;
                           // A thread must not try to lock a mutex it may already hold, so a
                           // second thread does it. If the lock succeeds nobody held it, and it is
                           // given back at once. A plain counter is enough, as the join keeps the
                           // waiting thread from going on before the count is made.
                           std::thread([] {
                               if (Vulkan::Scheduler::submit_mutex.try_lock()) {
                                   Vulkan::Scheduler::submit_mutex.unlock();
                                   ++unheld;
                               }
                           }).join();
                           return Override::real(device);
                       }};
        swapchain->Recreate(320, 240);
        ZarnSettings::Get().vsync = false;
        ::testing::internal::CaptureStdout();
        swapchain->UpdateVsync();
        (void)::testing::internal::GetCapturedStdout();
        // Released while the override is in place, so the idle waits of both destructors are
        // counted as well. TearDown then finds empty pointers.
        swapchain.reset();
        scheduler.reset();
    }
    // At least one wait for each of the four steps: the recreation, the vsync change, and the end
    // of the swapchain and of the scheduler.
    EXPECT_GE(waits, 4);
    EXPECT_EQ(unheld, 0);
}

using CreateSwapchainPfn = PFN_vkCreateSwapchainKHR;
using CreateViewPfn = PFN_vkCreateImageView;

// The thread that prepares frames reads the HDR flag while the presentation
// thread switches it. This surface has no HDR10, so the switch is made on the
// standard format in its place.
TEST_F(SwapchainTest, HdrSwitchIsReadSafelyFromAnotherThread) {
    MakeSwapchain();
    static VkFormat standard;
    standard = static_cast<VkFormat>(swapchain->GetSurfaceFormat().format);
    using SwapchainOverride = DispatchOverride<CreateSwapchainPfn>;
    using ViewOverride = DispatchOverride<CreateViewPfn>;
    SwapchainOverride sdr_swapchain{VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateSwapchainKHR,
                                    [](VkDevice device, const VkSwapchainCreateInfoKHR* info,
                                       const VkAllocationCallbacks* cb, VkSwapchainKHR* out) {
                                        // The request is const, so a copy is changed. The
                                        // swapchain object does not learn of the replacement, and
                                        // its HDR flag switches as it would on an HDR surface.
                                        VkSwapchainCreateInfoKHR copy = *info;
                                        copy.imageFormat = standard;
                                        copy.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
                                        return SwapchainOverride::real(device, &copy, cb, out);
                                    }};
    ViewOverride sdr_views{VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateImageView,
                           [](VkDevice device, const VkImageViewCreateInfo* info,
                              const VkAllocationCallbacks* cb, VkImageView* out) {
                               VkImageViewCreateInfo copy = *info;
                               // The images now have the standard format, so an HDR view of them
                               // would not match. Views of other formats go through unchanged.
                               if (copy.format == VK_FORMAT_A2B10G10R10_UNORM_PACK32) {
                                   copy.format = standard;
                               }
                               return ViewOverride::real(device, &copy, cb, out);
                           }};
    std::atomic<bool> done{false};
    std::atomic<u32> seen_on{0};
    std::thread reader([&] {
        while (!done) {
            if (swapchain->GetHDR()) {
                seen_on.fetch_add(1);
            }
        }
    });
    // The switch goes on, off, on, off, so HDR ends up off, as checked last.
    for (int i = 0; i < 4; ++i) {
        const bool on = i % 2 == 0;
        const u32 before = seen_on.load();
        swapchain->SetHDR(on);
        EXPECT_EQ(swapchain->GetHDR(), on);
        // While it is on, the reader must have read it so: waiting for that
        // read, not for a time, holds on a loaded machine.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The off rounds skip this wait, as they expect no further reads of a set flag. The time
        // limit keeps a read that never comes from hanging the test.
        while (on && seen_on.load() == before && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::yield();
        }
    }
    done = true;
    reader.join();
    EXPECT_GT(seen_on.load(), 0u);
    EXPECT_FALSE(swapchain->GetHDR());
}

// Presents a two-colour picture, checks it on screen, resizes the window,
// recreates, and checks a second picture at the new size.
TEST_F(SwapchainTest, PictureReachesTheWindowAcrossResize) {
    MakeSwapchain();
    // The first step has the fixture's window size, so only the second resizes. The four colours
    // differ, so neither a picture left from the first step nor swapped red and blue channels
    // could pass.
    const struct {
        s32 w, h;
        Colour fill, corner;
    } steps[] = {
        {320, 240, {1, 1, 0, 1}, {0, 0, 1, 1}},
        {200, 160, {0, 1, 1, 1}, {1, 0, 0, 1}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.w) + "x" + std::to_string(step.h));
        if (window->GetWidth() != step.w || window->GetHeight() != step.h) {
            ASSERT_TRUE(ResizeWindow(step.w, step.h));
            swapchain->Recreate(static_cast<u32>(window->GetWidth()),
                                static_cast<u32>(window->GetHeight()));
            // A new swapchain starts its frame slots afresh.
            EXPECT_EQ(swapchain->GetFrameIndex(), 0u);
        }
        EXPECT_EQ(swapchain->GetExtent(),
                  (vk::Extent2D{static_cast<u32>(step.w), static_cast<u32>(step.h)}));
        EXPECT_EQ(swapchain->GetWidth(), static_cast<u32>(step.w));

        // Two presents: the frame slot moves on and wraps round the images.
        for (int i = 0; i < 2; ++i) {
            const u32 slot = swapchain->GetFrameIndex();
            ASSERT_TRUE(swapchain->AcquireNextImage());
            ASSERT_LT(swapchain->GetImageIndex(), swapchain->GetImageCount());
            Draw(step.fill, step.corner);
            EXPECT_TRUE(Present());
            // With three images these two presents take the slot from 0 to 2; a third would bring
            // it back to 0.
            EXPECT_EQ(swapchain->GetFrameIndex(), (slot + 1) % swapchain->GetImageCount());
        }
        scheduler->Finish();

        // When time runs out this returns the last capture, so a wrong picture fails in
        // ExpectPicture with its pixels, and a missing capture fails right here.
        const auto shot = WaitForPicture(step.fill, step.corner);
        ASSERT_TRUE(shot.has_value());
        ASSERT_EQ(shot->width, static_cast<u32>(step.w));
        ASSERT_EQ(shot->height, static_cast<u32>(step.h));
        ExpectPicture(*shot, step.fill, step.corner);

        // The same picture where the window sits on the whole screen.
        const auto at =
            X11Capture::WindowPosition(reinterpret_cast<unsigned long>(window->GetWindowHandle()));
        const auto screen = X11Capture::CaptureScreen();
        ASSERT_TRUE(at && screen);
        // The pixel positions below are taken from the screen image, so the window has to lie
        // inside it on the right and at the bottom.
        ASSERT_LE(static_cast<u32>(at->x + step.w), screen->width);
        ASSERT_LE(static_cast<u32>(at->y + step.h), screen->height);
        const u32 x = static_cast<u32>(at->x);
        const u32 y = static_cast<u32>(at->y);
        EXPECT_EQ(screen->Pixel(x, y), Bytes(step.corner));
        EXPECT_EQ(screen->Pixel(x + step.w - 1, y + step.h - 1), Bytes(step.fill));
    }
}

// A suboptimal acquire hands out the image but asks for recreation; until
// the swapchain is made again even successful presents report false.
TEST_F(SwapchainTest, SuboptimalAcquireHoldsImageUntilRecreated) {
    MakeSwapchain();
    {
        using Override = DispatchOverride<AcquirePfn>;
        Override suboptimal{VULKAN_HPP_DEFAULT_DISPATCHER.vkAcquireNextImageKHR,
                            [](VkDevice device, VkSwapchainKHR chain, u64 timeout,
                               VkSemaphore semaphore, VkFence fence, u32* index) {
                                // The real acquire runs, so an image is taken and its semaphore
                                // will be signalled; a plain success alone is turned into
                                // suboptimal, and errors stay errors.
                                const VkResult result =
                                    Override::real(device, chain, timeout, semaphore, fence, index);
                                return result == VK_SUCCESS ? VK_SUBOPTIMAL_KHR : result;
                            }};
        EXPECT_FALSE(swapchain->AcquireNextImage());
    }
    EXPECT_TRUE(swapchain->NeedsRecreation());
    ASSERT_LT(swapchain->GetImageIndex(), swapchain->GetImageCount());
    // The image is held: it can be drawn and presented, which still reports
    // false.
    Draw({0, 0, 0, 1}, {0, 1, 0, 1});
    EXPECT_FALSE(Present());
    // The slot moves on although the present reported false. The modulo covers a swapchain of one
    // image, where slot 1 wraps to 0.
    EXPECT_EQ(swapchain->GetFrameIndex(), 1u % swapchain->GetImageCount());
    scheduler->Finish();

    swapchain->Recreate(swapchain->GetWidth(), swapchain->GetHeight());
    EXPECT_FALSE(swapchain->NeedsRecreation());
    EXPECT_EQ(swapchain->GetFrameIndex(), 0u);
    ASSERT_TRUE(swapchain->AcquireNextImage());
    Draw({0, 0, 0, 1}, {0, 1, 0, 1});
    EXPECT_TRUE(Present());
    scheduler->Finish();
}

// A surface of zero size (a minimised window on systems that report it so)
// cannot carry a swapchain: none is made, and acquire and present report
// false without touching Vulkan until a later recreation at a real size.
TEST_F(SwapchainTest, ZeroSizeSurfaceLeavesNoSwapchain) {
    MakeSwapchain();
    {
        using Override = DispatchOverride<CapsPfn>;
        Override minimised{
            VULKAN_HPP_DEFAULT_DISPATCHER.vkGetPhysicalDeviceSurfaceCapabilitiesKHR,
            [](VkPhysicalDevice gpu, VkSurfaceKHR surface, VkSurfaceCapabilitiesKHR* caps) {
                // The real query still fills in the other fields; the extents alone are set to
                // zero.
                const VkResult result = Override::real(gpu, surface, caps);
                caps->currentExtent = {0, 0};
                caps->minImageExtent = {0, 0};
                caps->maxImageExtent = {0, 0};
                return result;
            }};
        // The override ends with this block, so the later recreation sees the true extents again.
        swapchain->Recreate(0, 0);
    }
    EXPECT_FALSE(swapchain->GetHandle());
    EXPECT_TRUE(swapchain->GetImages().empty());
    EXPECT_TRUE(swapchain->GetImageViews().empty());
    EXPECT_EQ(swapchain->GetImageCount(), 0u);
    EXPECT_TRUE(swapchain->NeedsRecreation());
    EXPECT_FALSE(swapchain->AcquireNextImage());
    EXPECT_FALSE(Present());

    swapchain->Recreate(320, 240);
    EXPECT_TRUE(swapchain->GetHandle());
    EXPECT_EQ(swapchain->GetExtent(), (vk::Extent2D{320, 240}));
    ASSERT_TRUE(swapchain->AcquireNextImage());
    Draw({0, 0, 0, 1}, {1, 0, 1, 1});
    EXPECT_TRUE(Present());
    scheduler->Finish();
}

} // namespace
