// One headless device per test process, with validation when
// ZARN_VK_VALIDATION asks for it.
#pragma once

#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/options.h"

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

// A 2D image of one level and layer in device-local memory, with one view
// of the given aspect; its contents are undefined until a test writes them.
struct OwnedImage {
    OwnedImage(const Vulkan::Instance& instance_, vk::Format format_, u32 width_, u32 height_,
               vk::ImageUsageFlags usage, vk::ImageAspectFlags aspect_)
        : instance{instance_}, format{format_}, width{width_}, height{height_}, aspect{aspect_} {
        const vk::Device device = instance.GetDevice();
        image = device
                    .createImage({{},
                                  vk::ImageType::e2D,
                                  format,
                                  {width, height, 1},
                                  1,
                                  1,
                                  vk::SampleCountFlagBits::e1,
                                  vk::ImageTiling::eOptimal,
                                  usage})
                    .value;
        const vk::MemoryRequirements req = device.getImageMemoryRequirements(image);
        const vk::PhysicalDeviceMemoryProperties& props = instance.GetMemoryProperties();
        u32 type = 0;
        while (
            (req.memoryTypeBits & (1u << type)) == 0 ||
            !(props.memoryTypes[type].propertyFlags & vk::MemoryPropertyFlagBits::eDeviceLocal)) {
            ++type;
        }
        memory = device.allocateMemory({req.size, type}).value;
        (void)device.bindImageMemory(image, memory, 0);
        view = device
                   .createImageView(
                       {{}, image, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}})
                   .value;
    }
    ~OwnedImage() {
        const vk::Device device = instance.GetDevice();
        device.destroyImageView(view);
        device.destroyImage(image);
        device.freeMemory(memory);
    }
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;

    const Vulkan::Instance& instance;
    vk::Format format;
    u32 width;
    u32 height;
    vk::ImageAspectFlags aspect;
    vk::Image image;
    vk::DeviceMemory memory;
    vk::ImageView view;
};

} // namespace VkTest
