// A fake of the SDK's entry points that records what the wrapper hands it,
// fails where a test asks, and counts what is alive: effect contexts whose
// back end exists, and the images and memory made through the counting
// vkGetDeviceProcAddr; and the fixture of a test over it on the test device.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../vulkan/vk_test_device.h"
#include "records.h"
#include "video_core/upscale/ffx/ffx_vk_portable.h"
#include "video_core/upscale/ffx/ffx_vk_portable_sdk.h"
#include "video_core/vulkan/instance.h"

namespace Fsr3Test {

struct Fake {
    // Failures to inject.
    FfxVkSdkResult interface_result = FFX_VK_SDK_OK;
    FfxVkSdkResult backend_result = FFX_VK_SDK_OK;
    // Returned by the `fail_at`-th effect create after (or, with
    // `fail_before_backend`, before) its back end was made.
    FfxVkSdkResult create_result = FFX_VK_SDK_OK;
    int fail_at = 1;
    bool fail_before_backend = false;
    FfxVkSdkResult shared_result = FFX_VK_SDK_OK;
    FfxVkSdkResult dispatch_result = FFX_VK_SDK_OK;
    FfxVkSdkResult destroy_result = FFX_VK_SDK_OK;
    // Surface format of the third owned image of the upscaler.
    uint32_t third_format = FFX_VK_SDK_FORMAT_R32_UINT;
    // Printed through the description's printer at create, when there is one.
    bool send_message = false;
    const wchar_t* message = nullptr;
    uint32_t message_type = FFX_VK_SDK_MESSAGE_ERROR;

    // What was seen.
    size_t scratch_asked = 1000;
    std::vector<void*> scratch;
    std::vector<size_t> scratch_size;
    FfxVkSdkDeviceDescription device{};
    FfxVkSdkUpscalerDescription upscaler{};
    FfxVkSdkOpticalFlowDescription flow{};
    FfxVkSdkInterpolationDescription interpolation{};
    std::vector<FfxVkSdkUpscalerDispatch> dispatches;
    std::vector<FfxVkSdkOpticalFlowDispatch> flows;
    std::vector<FfxVkSdkInterpolationPrepare> prepares;
    std::vector<FfxVkSdkInterpolationDispatch> interpolations;
    int creates = 0;
    int backends = 0;
    int live_contexts = 0;
    int destroys = 0;
};

extern Fake fake;

// Installs a fresh fake as the SDK; the destructor takes it out again.
struct FakeScope {
    FakeScope();
    ~FakeScope();
};

// Forwards to the device's own functions, counting image and memory
// creation and destruction.
PFN_vkVoidFunction CountingGetDeviceProcAddr(VkDevice device, const char* name);
extern int live_images;
extern int live_memory;

// A name the wrapper hands the SDK, in UTF-8; empty for none.
std::string Narrow(const wchar_t* text);

// The device record the upscaler fills, through the counting lookup.
FfxVkPortableDeviceInfo DeviceInfo(const Vulkan::Instance& instance);

// A test over the fake, on the test device.
struct FakeDeviceTest : ::testing::Test {
    Vulkan::Instance& instance = VkTest::Device();
    FakeScope scope;
    FfxVkPortableDeviceInfo device = DeviceInfo(instance);
};

} // namespace Fsr3Test
