#include "vk_test_device.h"

#include <memory>

#include <gtest/gtest.h>

namespace VkTest {

namespace {

// The dispatch table is process-wide and follows the newest device, so a
// device never outlives its test: tests that build their own instance would
// otherwise leave it pointing at a destroyed one.
std::unique_ptr<Vulkan::Instance> device;

class DeviceReset : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { device.reset(); }
};

[[maybe_unused]] const bool listener_added = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new DeviceReset);
    return true;
}();

} // namespace

Vulkan::Instance& Device() {
    if (!device) {
        device =
            std::make_unique<Vulkan::Instance>(-1, Vulkan::EnvFlag("ZARN_VK_VALIDATION", false));
    }
    return *device;
}

vk::CommandBuffer BeginOneShot(Vulkan::Instance& instance, vk::CommandPool& pool) {
    const vk::Device device = instance.GetDevice();
    pool = Vulkan::Check(device.createCommandPool({{}, instance.GetQueueFamilyIndex()}));
    vk::CommandBuffer cmd;
    const vk::CommandBufferAllocateInfo info{pool, vk::CommandBufferLevel::ePrimary, 1};
    Vulkan::Check(device.allocateCommandBuffers(&info, &cmd));
    Vulkan::Check(cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}));
    return cmd;
}

void SubmitAndWait(Vulkan::Instance& instance, vk::CommandPool pool, vk::CommandBuffer cmd) {
    Vulkan::Check(cmd.end());
    const vk::SubmitInfo submit{{}, {}, cmd};
    Vulkan::Check(instance.GetGraphicsQueue().submit(submit));
    Vulkan::Check(instance.GetGraphicsQueue().waitIdle());
    instance.GetDevice().destroyCommandPool(pool);
}

} // namespace VkTest
