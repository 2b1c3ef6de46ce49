/*
 * Checks device selection, memory budget, format substitution, instance extensions and layers
 * against a real software Vulkan driver. Much of the evidence is log text: a test captures the
 * output, builds an instance and compares what was printed with what the instance's getters
 * report. Tests that need no log of their own share the device from VkTest. Several expectations
 * hold only for lavapipe and the loader the tests run with, so another driver can fail them
 * without a change in the code under test.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "vk_test_device.h"
#include "common/log.h"
#include "video_core/vulkan/liverpool_to_vk_formats.h"

namespace {

using F = vk::FormatFeatureFlagBits2;

// The device's missing extensions and formats are listed at debug; a
// normal run prints one count line each.
struct VulkanDebugLog {
    // A reference to the global level, so that writes go to the logger itself. It must be declared
    // before the saved copy, because members are initialised in declaration order and the copy
    // reads through it.
    Common::Log::Level& level =
        Common::Log::g_class_levels[static_cast<std::size_t>(Common::Log::Class::Render_Vulkan)];
    // Taken before the constructor body changes the level; the destructor puts it back, even when
    // a failed assertion leaves the test early.
    const Common::Log::Level saved = level;
    VulkanDebugLog() { level = Common::Log::Level::Debug; }
    ~VulkanDebugLog() { level = saved; }
};

// The search resumes one character after each match, so overlapping occurrences count too.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The count lines match the lists the debug level printed.
std::string SummaryLines(const std::string& err) {
    // The expected numbers come from the captured debug lines, so the summary is checked for
    // agreement with the list and not against fixed counts that would change with the driver.
    return "GPU: " + std::to_string(Count(err, " unavailable.\n")) +
           " optional extensions unavailable (ZARN_GPU_LOG=debug lists them)\n"
           "GPU: " +
           std::to_string(Count(err, " is not fully supported (vk_format=")) +
           " guest formats lack some feature on this device (ZARN_GPU_LOG=debug lists them)\n";
}

TEST(Instance, PrintsTheDeviceLinesAndUsesTheOnlyDevice) {
    // Must be in place before the instance is built, since the extension and format lines are
    // printed during construction.
    const VulkanDebugLog debug;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    {
        Vulkan::Instance instance{-1, false};
        // Buffered text has to reach the captured stream before it is read.
        std::fflush(stdout);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string name{instance.GetDeviceName()};
        const std::string expected =
            "GPU 0: " + name + " (Cpu)\nGPU: using " + name + "\nGPU: driver llvmpipe " +
            instance.GetDriverVersionName() + ", Vulkan 1.3." +
            std::to_string(VK_API_VERSION_PATCH(instance.GetApiVersion())) + "\n" +
            SummaryLines(err);
        // The whole output is compared, so an additional line on standard output fails as well as
        // a missing one.
        EXPECT_EQ(out, expected);
        EXPECT_EQ(instance.GetPhysicalDevices().size(), 1u);
        EXPECT_EQ(instance.GetGraphicsQueue(), instance.GetPresentQueue());
        // Family index -1 goes with a null side queue: this device offers no separate queue, and
        // graphics and present share one.
        EXPECT_EQ(instance.GetSideQueueFamilyIndex(), -1);
        EXPECT_FALSE(instance.GetSideQueue());
        // At debug, one line per optional extension the device lacks; none
        // for the ones it has.
        EXPECT_NE(err.find("Extension VK_EXT_memory_budget unavailable."), std::string::npos);
        EXPECT_NE(err.find("Extension VK_KHR_maintenance5 unavailable."), std::string::npos);
        EXPECT_EQ(err.find("Extension VK_EXT_custom_border_color unavailable."), std::string::npos);
        // Without validation no layer is enabled, so no layer is asked for
        // its settings.
        EXPECT_EQ(err.find("Settings for layer"), std::string::npos);
        // The capability getters must agree with the extension lines above: memory budget was
        // reported unavailable, custom border colour was not. Without pipeline binaries the key
        // size is 0.
        EXPECT_FALSE(instance.SupportsMemoryBudget());
        EXPECT_TRUE(instance.SupportsCustomBorderColor());
        EXPECT_FALSE(instance.SupportsPipelineBinary());
        EXPECT_EQ(instance.GetPipelineBinaryKeySize(), 0u);
    }
}

TEST(Instance, IndexPastTheListChoosesAutomatically) {
    ::testing::internal::CaptureStdout();
    // The only device has index 0, so 3 is past the end. Construction still succeeds and falls
    // back to automatic choice.
    Vulkan::Instance instance{3, false};
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("GPU: selected GPU 3 is not in the device list; choosing automatically\n"),
              std::string::npos);
}

TEST(Instance, NegativeIndexChoosesSilently) {
    ::testing::internal::CaptureStdout();
    // Any negative index means automatic, not just -1, so no warning is expected.
    Vulkan::Instance instance{-7, false};
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("not in the device list"), std::string::npos);
    EXPECT_NE(out.find("GPU: using "), std::string::npos);
}

TEST(Instance, MemoryBudgetFromTheReportedHeap) {
    const Vulkan::Instance& instance = VkTest::Device();
    const auto& memory = instance.GetMemoryProperties();
    u64 local = 0;
    // Only device-local heaps count, and a device may have several, so their sizes are added up.
    for (u32 i = 0; i < memory.memoryHeapCount; ++i) {
        if (memory.memoryHeaps[i].flags & vk::MemoryHeapFlagBits::eDeviceLocal) {
            local += memory.memoryHeaps[i].size;
        }
    }
    ASSERT_GT(local, 0u);
    // One eighth of the memory is held back, at most 1 GiB. With 4 GiB local the budget is 3.5
    // GiB; with 16 GiB an eighth would be 2 GiB, so the cap applies and 15 GiB remain.
    EXPECT_EQ(instance.GetTotalMemoryBudget(), local - std::min<u64>(local / 8, 1ULL << 30));
}

TEST(FormatTable, AnswersFromTheTable) {
    const Vulkan::Instance& instance = VkTest::Device();
    // The undefined format counts as supported even with every feature bit set, so callers need no
    // special case for it.
    EXPECT_TRUE(instance.IsFormatSupported(vk::Format::eUndefined, ~vk::FormatFeatureFlags2{}));
    EXPECT_EQ(instance.GetSupportedFormat(vk::Format::eUndefined, F::eStorageImage),
              vk::Format::eUndefined);
    for (const auto& row : Vulkan::LiverpoolToVK::SurfaceFormats()) {
        // With no features asked for, the answer is true for any format in the table. The loop
        // thereby shows that each surface format was queried, as a format outside the table ends
        // the process.
        EXPECT_TRUE(instance.IsFormatSupported(row.vk_format, {}));
    }
    EXPECT_TRUE(instance.IsFormatSupported(vk::Format::eR8G8B8A8Unorm,
                                           F::eSampledImage | F::eColorAttachment));
    // A substitute is only ever one that has the features.
    const vk::Format depth =
        instance.GetSupportedFormat(vk::Format::eD16UnormS8Uint, F::eDepthStencilAttachment);
    // Whether the device has the format decides which result is right: a different format that
    // supports the attachment use, or the same one untouched.
    if (!instance.IsFormatSupported(vk::Format::eD16UnormS8Uint, F::eDepthStencilAttachment)) {
        EXPECT_NE(depth, vk::Format::eD16UnormS8Uint);
        EXPECT_TRUE(instance.IsFormatSupported(depth, F::eDepthStencilAttachment));
    } else {
        EXPECT_EQ(depth, vk::Format::eD16UnormS8Uint);
    }
    // Without a substitution rule the format comes back unchanged.
    EXPECT_EQ(instance.GetSupportedFormat(vk::Format::eBc1RgbaSrgbBlock,
                                          F::eColorAttachment | F::eStorageImage),
              vk::Format::eBc1RgbaSrgbBlock);
}

// lavapipe has no D16UnormS8Uint attachments and samples neither R8Srgb
// nor R8G8Srgb.
TEST(FormatTable, SubstitutionsThatFireOnLavapipe) {
    const Vulkan::Instance& instance = VkTest::Device();
    struct Case {
        vk::Format format;
        vk::FormatFeatureFlags2 flags;
        vk::Format substitute;
    };
    const Case cases[]{
        {vk::Format::eD16UnormS8Uint, F::eDepthStencilAttachment, vk::Format::eD24UnormS8Uint},
        {vk::Format::eR8Srgb, F::eSampledImage, vk::Format::eR8Unorm},
        {vk::Format::eR8G8Srgb, F::eSampledImage | F::eTransferDst, vk::Format::eR8G8Unorm},
    };
    for (const Case& c : cases) {
        // Both preconditions are asserted first. If the driver gained the original format or lost
        // the substitute, the rule would not fire, and the failure should point at the driver's
        // features and not at the substitution.
        ASSERT_FALSE(instance.IsFormatSupported(c.format, c.flags)) << vk::to_string(c.format);
        ASSERT_TRUE(instance.IsFormatSupported(c.substitute, c.flags));
        EXPECT_EQ(instance.GetSupportedFormat(c.format, c.flags), c.substitute)
            << vk::to_string(c.format);
    }
    // No rule for the other sRGB formats: the format comes back as asked.
    EXPECT_EQ(instance.GetSupportedFormat(vk::Format::eB8G8R8A8Srgb, F::eStorageImage),
              vk::Format::eB8G8R8A8Srgb);
}

TEST(Check, MovesAUniqueHandleOut) {
    const vk::Device device = VkTest::Device().GetDevice();
    // A unique handle cannot be copied, so this compiles only if Check moves the value out of the
    // result.
    vk::UniqueFence fence = Vulkan::Check<"create side queue fence">(device.createFenceUnique({}));
    EXPECT_TRUE(fence);
    // A fence created without the signalled flag reports eNotReady, which shows that the handle is
    // live and still owned.
    EXPECT_EQ(device.getFenceStatus(*fence), vk::Result::eNotReady);
}

TEST(InstanceExtensions, FollowTheWindowKind) {
    VkTest::Device(); // fills the loader's entry points
    using Vulkan::WindowSystemType;
    // The comparison includes the order of the names. The last row uses a number for the window
    // type to reach the unsupported branch, which logs a line but still returns the surface
    // extension.
    struct Case {
        WindowSystemType type;
        bool debug_utils;
        std::vector<std::string> expected;
        bool unsupported_line;
    };
    const Case cases[]{
        {WindowSystemType::Headless, true, {"VK_KHR_surface", "VK_EXT_debug_utils"}, false},
        {WindowSystemType::X11,
         true,
         {"VK_KHR_xlib_surface", "VK_KHR_surface", "VK_EXT_debug_utils"},
         false},
        // The loader here has no Win32 surface: dropped, the rest kept.
        {WindowSystemType::Windows, false, {"VK_KHR_surface"}, false},
        {static_cast<WindowSystemType>(7), false, {"VK_KHR_surface"}, true},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        const auto names = Vulkan::GetInstanceExtensions(c.type, c.debug_utils, false);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), c.expected);
        // Checked in both directions: the line must appear for the unsupported type and must be
        // absent for the others.
        EXPECT_EQ(err.find("Presentation not supported on this platform") != std::string::npos,
                  c.unsupported_line);
    }
    // Asked for, but this loader has no HDR colour spaces.
    const auto hdr = Vulkan::GetInstanceExtensions(WindowSystemType::X11, false, true);
    EXPECT_EQ(std::ranges::count(hdr, std::string_view{"VK_EXT_swapchain_colorspace"}), 0);
}

TEST(InstanceLayers, MissingLayerIsDroppedWithOneError) {
    // Called for its side effect: the loader's entry points must be filled before layers can be
    // listed.
    VkTest::Device();
    ::testing::internal::CaptureStderr();
    const auto layers = Vulkan::GetInstanceLayers(false, true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Asking for a missing layer is no fatal error; the layer is left out of the list and instance
    // creation can go on without it.
    EXPECT_TRUE(layers.empty());
    EXPECT_NE(err.find("<Error> platform.cpp"), std::string::npos);
    EXPECT_NE(err.find("Requested layer VK_LAYER_LUNARG_crash_diagnostic is not available\n"),
              std::string::npos);
    EXPECT_TRUE(Vulkan::GetInstanceLayers(false, false).empty());
}

TEST(FormatTableDeathTest, FormatOutsideTheTableAsserts) {
    // The threadsafe style runs the test binary anew for the child process instead of continuing
    // from a plain fork, which matters once a driver may have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(VkTest::Device().IsFormatSupported(vk::Format::eR8G8B8Unorm, F::eSampledImage),
                ::testing::ExitedWithCode(23),
                "Properties of format R8G8B8Unorm have not been queried\\.");
}

TEST(Instance, ListsTheDepthFormatTheDeviceLacksAtDebug) {
    const VulkanDebugLog debug;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    Vulkan::Instance instance{-1, false};
    const std::string err = ::testing::internal::GetCapturedStderr();
    (void)::testing::internal::GetCapturedStdout();
    bool any_missing = false;
    for (const auto& row : Vulkan::LiverpoolToVK::DepthFormats()) {
        // Rows without a Vulkan format and rows the device fully supports have no line to look
        // for.
        if (row.vk_format == vk::Format::eUndefined ||
            instance.IsFormatSupported(row.vk_format, row.flags)) {
            continue;
        }
        any_missing = true;
        const std::string line =
            "Depth format z_format=" + std::to_string(row.z_format) +
            ", stencil_format=" + std::to_string(row.stencil_format) +
            " is not fully supported (vk_format=" + vk::to_string(row.vk_format) +
            ", missing features={ DepthStencilAttachment })";
        EXPECT_NE(err.find(line), std::string::npos) << line;
    }
    // Without this the test would pass with nothing checked if every row were skipped.
    EXPECT_TRUE(any_missing) << "lavapipe lacks D16UnormS8Uint";
}

// Two fills of one buffer with no barrier between them: a write-after-write
// hazard that only synchronisation validation reports, and only when
// ZARN_VK_VALIDATION_SYNC asks for it.
TEST(SyncValidation, HazardIsReportedOnlyWhenAskedFor) {
    for (const bool sync : {false, true}) {
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        {
            // Validation is on in both passes and only the synchronisation option differs, so the
            // hazard line can be traced to that option alone.
            Vulkan::Instance instance{-1, true, {.validation_sync = sync}};
            Vulkan::MemoryAllocator& allocator = *instance.GetAllocator();
            vk::Buffer buffer;
            Vulkan::Allocation allocation = nullptr;
            ASSERT_EQ(allocator.CreateBuffer({{}, 4096, vk::BufferUsageFlagBits::eTransferDst},
                                             VideoCore::MemoryType::DeviceLocal, &buffer,
                                             &allocation),
                      vk::Result::eSuccess);
            VkTest::RunOnce(instance, [&](vk::CommandBuffer cmd) {
                // Both fills cover the whole buffer, so every byte is written twice with no order
                // between the writes.
                cmd.fillBuffer(buffer, 0, VK_WHOLE_SIZE, 1);
                cmd.fillBuffer(buffer, 0, VK_WHOLE_SIZE, 2);
            });
            // The buffer goes back to the allocator while the instance that owns the allocator is
            // still alive; the instance itself ends with the scope, before the captured text is
            // read.
            allocator.DestroyBuffer(buffer, allocation);
        }
        (void)::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        // Reached only after both captures have ended, because skipping returns from the test at
        // once and an open capture would swallow the output of later tests.
        if (err.find("Requested layer VK_LAYER_KHRONOS_validation is not available") !=
            std::string::npos) {
            GTEST_SKIP() << "validation layer not installed";
        }
        // Comparing with the flag covers both passes: no hazard line when off, one required when
        // on.
        EXPECT_EQ(err.find("SYNC-HAZARD-WRITE-AFTER-WRITE") != std::string::npos, sync)
            << "sync validation " << (sync ? "on" : "off");
    }
}

} // namespace
