/*
 * Creates a Vulkan instance on a real SDL window and checks its log output, its surface and its
 * memory budget. The fixture owns SDL and the window. The test captures the output streams around
 * the instance's construction alone, then compares the text with what the instance says about
 * itself. The expected strings name X11, a Cpu device and the llvmpipe driver, so it passes only
 * on such a setup.
 */
#include <string>

#include <SDL.h>
#include <gtest/gtest.h>

#include "common/log.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/options.h"

namespace {

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("vk window test", SDL_WINDOWPOS_UNDEFINED,
                                  SDL_WINDOWPOS_UNDEFINED, 320, 240, SDL_WINDOW_VULKAN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    // GoogleTest runs this even after a failed assertion in SetUp, so the window may still be
    // null.
    void TearDown() override {
        if (window) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
    }

    SDL_Window* window = nullptr;
};

TEST_F(WindowTest, InstanceOnTheWindowPresentsToItsSurface) {
    // The device's missing extensions and formats are listed at debug.
    auto& level =
        Common::Log::g_class_levels[static_cast<std::size_t>(Common::Log::Class::Render_Vulkan)];
    // The reference points into the global table, so the old value is copied here and put back
    // before the first ASSERT that could leave the test early.
    const Common::Log::Level saved = level;
    level = Common::Log::Level::Debug;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Vulkan::Instance instance{window, -1, Vulkan::ReadPresenterOptions().validation, false};
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    level = saved;

    ASSERT_EQ(instance.GetWindowInfo().type, Vulkan::WindowSystemType::X11);
    const std::string name{instance.GetDeviceName()};
    // Stdout must match as a whole, so one extra line fails too; the debug lines are looked up in
    // stderr below.
    EXPECT_EQ(out, "GPU 0: " + name + " (Cpu)\nGPU: using " + name + "\nGPU: driver llvmpipe " +
                       instance.GetDriverVersionName() + ", Vulkan 1.3." +
                       std::to_string(VK_API_VERSION_PATCH(instance.GetApiVersion())) +
                       "\nGPU: 15 optional extensions unavailable (ZARN_GPU_LOG=debug lists "
                       "them)\nGPU: 48 guest formats lack some feature on this device "
                       "(ZARN_GPU_LOG=debug lists them)\n");

    // At debug, one line per optional extension the device lacks.
    for (const char* missing :
         {"VK_KHR_maintenance5", "VK_KHR_maintenance6", "VK_KHR_maintenance8",
          "VK_EXT_memory_budget", "VK_AMD_gcn_shader", "VK_EXT_image_view_min_lod"}) {
        const std::string line = std::string("Extension ") + missing + " unavailable.";
        std::size_t count = 0;
        for (auto pos = err.find(line); pos != std::string::npos; pos = err.find(line, pos + 1)) {
            ++count;
        }
        EXPECT_EQ(count, 1u) << missing;
    }
    EXPECT_NE(err.find("Depth format z_format=1, stencil_format=1 is not fully supported "
                       "(vk_format=D16UnormS8Uint, missing features={ DepthStencilAttachment })"),
              std::string::npos);

    const vk::SurfaceKHR surface =
        Vulkan::CreateSurface(instance.GetInstance(), instance.GetWindowInfo());
    ASSERT_TRUE(surface);
    const auto [result, supported] =
        instance.GetPhysicalDevice().getSurfaceSupportKHR(instance.GetQueueFamilyIndex(), surface);
    EXPECT_EQ(result, vk::Result::eSuccess);
    EXPECT_TRUE(supported);
    // The surface must go before the instance it was created from, which is destroyed at the end
    // of the scope.
    instance.GetInstance().destroySurfaceKHR(surface);

    const u64 heap = instance.GetMemoryProperties().memoryHeaps[0].size;
    // The budget is the heap less an eighth, with that reserve capped at 1 GiB: a 4 GiB heap gives
    // 3.5 GiB, a 16 GiB heap gives 15 GiB.
    EXPECT_EQ(instance.GetTotalMemoryBudget(), heap - std::min<u64>(heap / 8, 1ULL << 30));
}

} // namespace
