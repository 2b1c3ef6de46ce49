// A device-local 2D image of one level and layer that compute samples and
// stores to, with one colour view; its contents are undefined until written.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "video_core/vulkan/instance.h"

namespace bench {

// The first type among `allowed` with all of `flags`; the bench stops when
// there is none.
inline u32 MemoryType(const Vulkan::Instance& instance, u32 allowed,
                      vk::MemoryPropertyFlags flags) {
    // Bit i of `allowed` stands for memory type i. With allowed = 0b110, type 0 is skipped
    // whatever its properties, and type 1 is returned if it has the wanted flags; further flags on
    // it do not matter.
    const auto& props = instance.GetMemoryProperties();
    for (u32 i = 0; i < props.memoryTypeCount; ++i) {
        if ((allowed & (1u << i)) != 0 && (props.memoryTypes[i].propertyFlags & flags) == flags) {
            return i;
        }
    }
    // Exiting here means a caller can use the result as an index without checking it.
    std::fprintf(stderr, "no memory type\n");
    std::exit(1);
}

// Owns the image, its memory and its view, and borrows the instance, which must outlive it.
struct StorageImage {
    StorageImage(const Vulkan::Instance& instance_, vk::Format format, u32 width_, u32 height_)
        : instance{instance_}, width{width_}, height{height_} {
        const vk::Device device = instance.GetDevice();
        image =
            device
                .createImage({{},
                              vk::ImageType::e2D,
                              format,
                              {width, height, 1},
                              1,
                              1,
                              vk::SampleCountFlagBits::e1,
                              vk::ImageTiling::eOptimal,
                              vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage})
                .value;
        // The requirements depend on the created image: they give the size to allocate and the
        // memory types it can be bound to.
        const vk::MemoryRequirements req = device.getImageMemoryRequirements(image);
        memory =
            device
                .allocateMemory({req.size, MemoryType(instance, req.memoryTypeBits,
                                                      vk::MemoryPropertyFlagBits::eDeviceLocal)})
                .value;
        (void)device.bindImageMemory(image, memory, 0);
        // The view comes last because Vulkan wants memory bound to the image before a view of it
        // is made.
        view = device
                   .createImageView({{},
                                     image,
                                     vk::ImageViewType::e2D,
                                     format,
                                     {},
                                     {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}})
                   .value;
    }
    // The view goes before its image, and the memory after the image bound to it. The GPU must
    // have finished with all three by then.
    ~StorageImage() {
        const vk::Device device = instance.GetDevice();
        device.destroyImageView(view);
        device.destroyImage(image);
        device.freeMemory(memory);
    }
    // A copy would hold the same handles and destroy them a second time.
    StorageImage(const StorageImage&) = delete;
    StorageImage& operator=(const StorageImage&) = delete;

    // To the general layout for compute; the old contents are dropped.
    void ToGeneral(vk::CommandBuffer cmd) const {
        // Undefined is accepted as the old layout whatever the present one is, and General serves
        // both sampling and storage writes. The top-of-pipe source stage waits for nothing, so
        // earlier work on the image must be finished by other means. Compute shaders are the one
        // stage made to wait; a later copy needs its own barrier.
        const vk::ImageMemoryBarrier barrier{{},
                                             vk::AccessFlagBits::eShaderRead |
                                                 vk::AccessFlagBits::eShaderWrite,
                                             vk::ImageLayout::eUndefined,
                                             vk::ImageLayout::eGeneral,
                                             VK_QUEUE_FAMILY_IGNORED,
                                             VK_QUEUE_FAMILY_IGNORED,
                                             image,
                                             {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe,
                            vk::PipelineStageFlagBits::eComputeShader, {}, {}, {}, barrier);
    }

    // Kept as a reference because the destructor gets the device from it.
    const Vulkan::Instance& instance;
    u32 width;
    u32 height;
    vk::Image image;
    vk::DeviceMemory memory;
    vk::ImageView view;
};

} // namespace bench
