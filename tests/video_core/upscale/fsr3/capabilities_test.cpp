// The capability query on the test device, and create without an SDK.
#include <gtest/gtest.h>

#include "../../vulkan/vk_test_device.h"
#include "fake_sdk.h"

namespace {

// Runs the query on the shared test device, first with a record size larger than needed, then with
// one too small, then with no record at all. Identity fields are compared with what Vulkan itself
// reports, so these checks hold on whichever GPU runs the test.
TEST(Fsr3Capabilities, TheTestDeviceRunsTheUpscalerButNotTheDotProductPath) {
    Vulkan::Instance& instance = VkTest::Device();
    FfxVkPortableDeviceCapabilities caps{};
    caps.size = 200;
    ASSERT_EQ(ffxVkPortableQueryDeviceCapabilities(instance.GetPhysicalDevice(), &caps),
              FFX_VK_PORTABLE_OK);
    const vk::PhysicalDeviceProperties properties = instance.GetPhysicalDevice().getProperties();
    // The query writes its own size back: 200 went in and 96 comes out, so a caller built with a
    // larger record can tell how much was filled.
    EXPECT_EQ(caps.size, 96u);
    EXPECT_EQ(caps.api_version, properties.apiVersion);
    EXPECT_EQ(caps.vendor_id, properties.vendorID);
    EXPECT_EQ(caps.device_id, properties.deviceID);
    EXPECT_EQ(caps.compute_queue, 1u);
    EXPECT_EQ(caps.subgroup_operations, 1u);
    EXPECT_EQ(caps.required_formats, 1u);
    EXPECT_EQ(caps.timeline_semaphore, 1u);
    EXPECT_GE(caps.max_subgroup_size, caps.min_subgroup_size);
    EXPECT_EQ(caps.upscaler_supported, 1u);
    EXPECT_EQ(caps.frame_generation_supported, 1u);
    // Support for the upscaler does not depend on this path: the same device reports 1 above and 0
    // here.
    EXPECT_EQ(caps.int8_dot_product_path, 0u);

    // One byte less than the 96 reported above, so the record cannot hold the full answer and is
    // refused.
    caps.size = 95;
    EXPECT_EQ(ffxVkPortableQueryDeviceCapabilities(instance.GetPhysicalDevice(), &caps),
              FFX_VK_PORTABLE_STRUCT_SIZE);
    EXPECT_EQ(ffxVkPortableQueryDeviceCapabilities(instance.GetPhysicalDevice(), nullptr),
              FFX_VK_PORTABLE_NULL);
}

// This build has no SDK: a device that runs the upscaler still gets no
// context, and nothing is made on it.
TEST(Fsr3Capabilities, WithoutTheSdkCreateIsUnsupported) {
    Vulkan::Instance& instance = VkTest::Device();
    const FfxVkPortableDeviceInfo device = Fsr3Test::DeviceInfo(instance);
    // No FakeScope resets the counter in this test, so a count left by earlier code has to be
    // cleared by hand.
    Fsr3Test::live_images = 0;
    const FfxVkPortableUpscaleCreateInfo create{sizeof(create), 33, 1280, 720, 1920, 1080};
    FfxVkPortableUpscaleContext* context = nullptr;
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&device, &create, &context),
              FFX_VK_PORTABLE_UNSUPPORTED);
    EXPECT_EQ(context, nullptr);
    const FfxVkPortableFrameGenerationCreateInfo frame{
        sizeof(frame),           0, 1920, 1080, 1920, 1080, VK_FORMAT_R8G8B8A8_UNORM,
        VK_FORMAT_R8G8B8A8_UNORM};
    FfxVkPortableFrameGenerationContext* frame_context = nullptr;
    EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &frame, &frame_context),
              FFX_VK_PORTABLE_UNSUPPORTED);
    EXPECT_EQ(frame_context, nullptr);
    // The device record carries the counting lookup, so an image made through it by either create
    // and left behind would show here.
    EXPECT_EQ(Fsr3Test::live_images, 0);
}

} // namespace
