// One headless device per test process, with validation when
// ZARN_VK_VALIDATION asks for it.
#pragma once

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_options.h"

namespace VkTest {

Vulkan::Instance& Device();

// The submission road the environment names: CTest runs the scheduler's
// suites once per road. Tests that need one road set the fields themselves.
const Vulkan::SchedulerOptions& Road();

// Records and submits one command buffer on the graphics queue, then waits
// for the queue to go idle.
template <typename Record> void RunOnce(Vulkan::Instance& instance, Record&& record);

vk::CommandBuffer BeginOneShot(Vulkan::Instance& instance, vk::CommandPool& pool);
void SubmitAndWait(Vulkan::Instance& instance, vk::CommandPool pool, vk::CommandBuffer cmd);

template <typename Record> void RunOnce(Vulkan::Instance& instance, Record&& record) {
    vk::CommandPool pool;
    const vk::CommandBuffer cmd = BeginOneShot(instance, pool);
    record(cmd);
    SubmitAndWait(instance, pool, cmd);
}

} // namespace VkTest
