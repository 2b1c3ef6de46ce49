// An image of a test's own that the overlay draws into over a clear colour,
// read back to the host after the last of the frames.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "ui/zarn_overlay.h"
#include "video_core/vulkan/instance.h"
#include "vk_test_device.h"

// Draw makes the image, its view and a host-readable buffer on first use and keeps them for later
// calls; the view is the mark by which Draw and DestroyTarget tell whether the target exists. A
// frame is one command buffer that clears, renders and copies, with barriers between the steps to
// order them and move the image to the layout the next step needs. Later frames overwrite the same
// buffer, so only the last one is returned. DestroyTarget may be called early, while the device
// still lives; the destructor then finds nothing left to do.
class OverlayTarget {
  public:
    OverlayTarget(u32 width_, u32 height_, vk::Format format_, std::array<float, 4> clear_)
        : Width{width_}, Height{height_}, Format{format_}, clear_colour{clear_} {}
    ~OverlayTarget() { DestroyTarget(); }
    // The handles are owned, so a copy would destroy them a second time.
    OverlayTarget(const OverlayTarget&) = delete;
    OverlayTarget& operator=(const OverlayTarget&) = delete;

    // BGRA bytes of the last frame drawn.
    std::vector<u8> Draw(int frames = 1) {
        if (!view) {
            CreateTarget();
        }
        using Stage = vk::PipelineStageFlagBits2;
        using Access = vk::AccessFlagBits2;
        using Layout = vk::ImageLayout;
        for (int frame = 0; frame < frames; ++frame) {
            VkTest::RunOnce(instance, [&](vk::CommandBuffer cmd) {
                // Starting from eUndefined drops the old contents, which the clear replaces
                // anyway. It also lets one barrier serve a new image and one that the previous
                // frame left in eTransferSrcOptimal.
                Barrier(cmd, Stage::eAllCommands, Access::eNone, Stage::eClear,
                        Access::eTransferWrite, Layout::eUndefined, Layout::eTransferDstOptimal);
                const vk::ClearColorValue clear{clear_colour};
                cmd.clearColorImage(image, Layout::eTransferDstOptimal, clear, Range());
                // Read access is listed beside write because loading or blending an attachment
                // reads the cleared pixels.
                Barrier(cmd, Stage::eClear, Access::eTransferWrite, Stage::eColorAttachmentOutput,
                        Access::eColorAttachmentRead | Access::eColorAttachmentWrite,
                        Layout::eTransferDstOptimal, Layout::eColorAttachmentOptimal);
                // Render has to leave the image in eColorAttachmentOptimal, the layout the next
                // barrier names as the old one. If it records nothing, the copy simply returns the
                // clear colour.
                ZarnOverlay::Render(cmd, view, {Width, Height});
                Barrier(cmd, Stage::eColorAttachmentOutput, Access::eColorAttachmentWrite,
                        Stage::eCopy, Access::eTransferRead, Layout::eColorAttachmentOptimal,
                        Layout::eTransferSrcOptimal);
                // The zero row length and image height mean tightly packed rows: at a width of 640
                // a row takes 2560 bytes, and pixel (x, y) starts at (y * 640 + x) * 4.
                const vk::BufferImageCopy region{
                    0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {Width, Height, 1}};
                cmd.copyImageToBuffer(image, Layout::eTransferSrcOptimal, readback, region);
                // Waiting for the GPU does not by itself make the copied bytes visible to the
                // host; this barrier does.
                const vk::BufferMemoryBarrier2 to_host{Stage::eCopy,
                                                       Access::eTransferWrite,
                                                       Stage::eHost,
                                                       Access::eHostRead,
                                                       VK_QUEUE_FAMILY_IGNORED,
                                                       VK_QUEUE_FAMILY_IGNORED,
                                                       readback,
                                                       0,
                                                       VK_WHOLE_SIZE};
                cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, to_host, {}});
            });
        }
        // The buffer is in host-cached memory, so the CPU's view is invalidated before reading, or
        // bytes of an earlier frame could be seen.
        auto* allocator = instance.GetAllocator();
        (void)allocator->Invalidate(readback_allocation, 0, VK_WHOLE_SIZE);
        const auto* mapped = static_cast<const u8*>(allocator->GetInfo(readback_allocation).mapped);
        // Returns a copy, so a picture stays valid after the next Draw or DestroyTarget. At 640 x
        // 360 it is 921600 bytes.
        return std::vector<u8>(mapped, mapped + std::size_t{Width} * Height * 4);
    }

    void DestroyTarget() {
        auto* allocator = instance.GetAllocator();
        if (view) {
            instance.GetDevice().destroyImageView(view);
            allocator->DestroyImage(image, image_allocation);
            allocator->DestroyBuffer(readback, readback_allocation);
            // Makes a second call do nothing and lets a later Draw build the target anew.
            view = nullptr;
        }
    }

  private:
    // Returns void because gtest's ASSERT macros leave the function with a plain return.
    void CreateTarget() {
        auto* allocator = instance.GetAllocator();
        vk::ImageCreateInfo info{};
        info.imageType = vk::ImageType::e2D;
        info.format = Format;
        info.extent = vk::Extent3D{Width, Height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = vk::SampleCountFlagBits::e1;
        // One usage for each step of a frame: the overlay's drawing, the copy out and the clear.
        info.usage = vk::ImageUsageFlagBits::eColorAttachment |
                     vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst;
        ASSERT_EQ(allocator->CreateImage(info, VideoCore::MemoryType::DeviceLocal, &image,
                                         &image_allocation),
                  vk::Result::eSuccess);
        view = Vulkan::Check(instance.GetDevice().createImageView(
            {{}, image, vk::ImageViewType::e2D, Format, {}, Range()}));
        // Sized for four bytes per pixel, so Format must be a 32-bit one.
        const vk::BufferCreateInfo buffer_info{
            {}, u64{Width} * Height * 4, vk::BufferUsageFlagBits::eTransferDst};
        ASSERT_EQ(allocator->CreateBuffer(buffer_info, VideoCore::MemoryType::HostCached, &readback,
                                          &readback_allocation),
                  vk::Result::eSuccess);
    }

    static vk::ImageSubresourceRange Range() {
        return {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    }

    void Barrier(vk::CommandBuffer cmd, vk::PipelineStageFlags2 src_stage,
                 vk::AccessFlags2 src_access, vk::PipelineStageFlags2 dst_stage,
                 vk::AccessFlags2 dst_access, vk::ImageLayout from, vk::ImageLayout to) {
        const vk::ImageMemoryBarrier2 barrier =
            Vulkan::ColorBarrier(image, src_stage, src_access, dst_stage, dst_access, from, to);
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    }

    // Clears, lets the overlay draw, and reads the last of the frames back.
    const u32 Width;
    const u32 Height;
    const vk::Format Format;
    // Red, green, blue, alpha. A blue of 0.5 is 127.5 of 255 and reads back as 128, in byte 0 of a
    // BGRA pixel.
    const std::array<float, 4> clear_colour;
    Vulkan::Instance& instance = VkTest::Device();
    vk::Image image;
    Vulkan::Allocation image_allocation = nullptr;
    vk::ImageView view;
    vk::Buffer readback;
    Vulkan::Allocation readback_allocation = nullptr;
};
