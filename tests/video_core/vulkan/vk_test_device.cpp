#include "vk_test_device.h"

#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "video_core/vulkan/scheduler.h"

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

#if defined(__SANITIZE_THREAD__)
// The driver is not instrumented, so ThreadSanitizer cannot see what its
// queue calls touch. Vulkan asks the caller to synchronise every use of a
// queue (and a device-wide idle wait uses all of them): here each such call
// writes one plain counter first, so two uses that no lock orders are
// reported as a race in the caller's code.
namespace QueueWatch {

u64 uses = 0;
PFN_vkQueueSubmit real_submit = nullptr;
PFN_vkQueueSubmit2 real_submit2 = nullptr;
PFN_vkQueueWaitIdle real_queue_idle = nullptr;
PFN_vkDeviceWaitIdle real_device_idle = nullptr;
PFN_vkQueuePresentKHR real_present = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL Submit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits,
                                      VkFence fence) {
    ++uses;
    return real_submit(queue, count, submits, fence);
}
VKAPI_ATTR VkResult VKAPI_CALL Submit2(VkQueue queue, uint32_t count, const VkSubmitInfo2* submits,
                                       VkFence fence) {
    ++uses;
    return real_submit2(queue, count, submits, fence);
}
VKAPI_ATTR VkResult VKAPI_CALL QueueIdle(VkQueue queue) {
    ++uses;
    return real_queue_idle(queue);
}
VKAPI_ATTR VkResult VKAPI_CALL DeviceIdle(VkDevice device_handle) {
    ++uses;
    return real_device_idle(device_handle);
}
VKAPI_ATTR VkResult VKAPI_CALL Present(VkQueue queue, const VkPresentInfoKHR* info) {
    ++uses;
    return real_present(queue, info);
}

// After every device creation, which refills the table.
void Install() {
    auto& table = VULKAN_HPP_DEFAULT_DISPATCHER;
    real_submit = table.vkQueueSubmit;
    real_submit2 = table.vkQueueSubmit2;
    real_queue_idle = table.vkQueueWaitIdle;
    real_device_idle = table.vkDeviceWaitIdle;
    real_present = table.vkQueuePresentKHR;
    const auto hook = [](auto& entry, auto stand_in) {
        if (entry != nullptr) {
            entry = stand_in;
        }
    };
    hook(table.vkQueueSubmit, &Submit);
    hook(table.vkQueueSubmit2, &Submit2);
    hook(table.vkQueueWaitIdle, &QueueIdle);
    hook(table.vkDeviceWaitIdle, &DeviceIdle);
    hook(table.vkQueuePresentKHR, &Present);
}

} // namespace QueueWatch
#endif

} // namespace

Vulkan::Instance& Device() {
    if (!device) {
        const Vulkan::PresenterOptions options = Vulkan::ReadPresenterOptions();
        device = std::make_unique<Vulkan::Instance>(-1, options.validation, options.instance);
#if defined(__SANITIZE_THREAD__)
        QueueWatch::Install();
#endif
    }
    return *device;
}

const Vulkan::SchedulerOptions& Road() {
    static const Vulkan::SchedulerOptions road = Vulkan::ReadSchedulerOptions();
    return road;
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
    {
        // The queue is shared with every scheduler of the test.
        std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
        Vulkan::Check(instance.GetGraphicsQueue().submit(submit));
        Vulkan::Check(instance.GetGraphicsQueue().waitIdle());
    }
    instance.GetDevice().destroyCommandPool(pool);
}

} // namespace VkTest
