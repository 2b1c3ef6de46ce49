/*
 * Picks the calls whose images get dumped and records the GPU copies that fill the raw files. A
 * schedule's Next answers with a dump number or -1, and that number becomes the frame part of each
 * file name. RecordDumpImages then works out a path and a byte count per image, copies the image
 * into a host-visible buffer and leaves the file to the deferred writer. The copies are only
 * recorded here, so the buffers hold nothing useful until the GPU has run the command buffer.
 */
#include "video_core/upscale/upscaler_dumps.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <vulkan/vulkan_format_traits.hpp>

#include "video_core/diagnostics/diagnostic_files.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/memory.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/upscale/temporal_upscaler.h"

namespace Vulkan {

// The lower bound of 1 keeps `frames - 1` in Next from going negative.
FrameDumpSchedule::FrameDumpSchedule(std::string trigger_, s32 frames_)
    : trigger{std::move(trigger_)}, frames{std::max(frames_, 1)} {}

s32 FrameDumpSchedule::Next() {
    if (trigger.empty()) return -1;
    // A run in progress bypasses the polling counter. With frames = 8, call 30 finds the trigger
    // and returns 0, calls 31 to 37 return 1 to 7, and the next look at the file is at call 67.
    if (remaining > 0) {
        --remaining;
        return index++;
    }
    if (++polls % 30 != 0) return -1;
    if (!DiagnosticFiles::ConsumeTrigger(trigger.c_str())) return -1;
    remaining = frames - 1;
    // The current call is frame 0, so the next one gets 1. Numbering restarts with each run, so a
    // later run yields the same frame numbers again.
    index = 1;
    return 0;
}

PresentDumpSchedule::PresentDumpSchedule(std::string trigger_, s32 count_)
    : trigger{std::move(trigger_)}, count{std::max(count_, 1)} {}

s32 PresentDumpSchedule::Next() {
    // The file is left alone while a run lasts, so a trigger created meanwhile starts another run
    // afterwards.
    if (remaining == 0 && DiagnosticFiles::ConsumeTrigger(trigger.c_str())) {
        remaining = count;
    }
    if (remaining == 0) return -1;
    --remaining;
    // `index` is never reset: with count = 3, the first trigger gives 0 to 2 and the second 3 to
    // 5.
    return index++;
}

u32 DumpTexelBytes(vk::Format format, vk::ImageAspectFlags aspect) {
    // A depth or stencil aspect copies its own component only.
    if (aspect == vk::ImageAspectFlagBits::eStencil) return 1;
    if (aspect == vk::ImageAspectFlagBits::eDepth) {
        switch (format) {
        case vk::Format::eD16Unorm:
        case vk::Format::eD16UnormS8Uint:
            return 2;
        case vk::Format::eD32Sfloat:
        case vk::Format::eD32SfloatS8Uint:
        // The 24-bit depths are copied as one 32-bit word per texel, hence 4 bytes and not 3.
        case vk::Format::eX8D24UnormPack32:
        case vk::Format::eD24UnormS8Uint:
            return 4;
        default:
            return 0;
        }
    }
    // Combined aspects such as depth plus stencil also end here and give 0.
    if (aspect != vk::ImageAspectFlagBits::eColor || vk::texelsPerBlock(format) != 1 ||
        vk::planeCount(format) != 1) {
        return 0;
    }
    return vk::blockSize(format);
}

u64 DumpBytes(const UpscalerDumpImage& image) {
    const u32 texel = image.format != vk::Format::eUndefined
                          ? DumpTexelBytes(image.format, image.aspect)
                          : image.bytes_per_pixel;
    // Widening the width first makes the whole product 64-bit, so large images do not wrap at 32
    // bits. For example, 3840 x 2160 at 8 bytes gives 66355200.
    return u64{image.width} * image.height * texel;
}

std::optional<std::string> DumpFilePath(const std::string& directory, s32 frame,
                                        const UpscalerDumpImage& image) {
    return DiagnosticFiles::FormatPath("%s/f%03d_%s_%ux%u_%s.raw", directory.c_str(), frame,
                                       image.name, image.width, image.height, image.format_name);
}

// The name tells channel order and width, not encoding: UNORM and SRGB variants share one.
const char* PresentFormatName(vk::Format format) {
    switch (format) {
    case vk::Format::eB8G8R8A8Unorm:
    case vk::Format::eB8G8R8A8Srgb:
        return "bgra";
    case vk::Format::eR16G16B16A16Sfloat:
        return "rgba16f";
    case vk::Format::eR16G16B16A16Unorm:
    case vk::Format::eR16G16B16A16Snorm:
    case vk::Format::eR16G16B16A16Uint:
    case vk::Format::eR16G16B16A16Sint:
        return "rgba16";
    default:
        return "rgba";
    }
}

void RecordDumpImages(const Instance& instance, Scheduler& scheduler, vk::CommandBuffer cmd,
                      const std::string& directory, s32 frame,
                      std::span<const UpscalerDumpImage> images) {
    using Stage = vk::PipelineStageFlagBits2;
    using Access = vk::AccessFlagBits2;
    MemoryAllocator& allocator = *instance.GetAllocator();
    const vk::MemoryBarrier2 written{Stage::eAllCommands, Access::eMemoryWrite, Stage::eAllTransfer,
                                     Access::eTransferRead};
    // One global barrier serves all the images. It changes no layout, so they must already be in
    // the general layout.
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, written});
    for (const UpscalerDumpImage& image : images) {
        const std::optional<std::string> path = DumpFilePath(directory, frame, image);
        if (!path) {
            std::printf("Dump: %s skipped: its path under %s is longer than %zu characters\n",
                        image.name, directory.c_str(), DiagnosticFiles::MaxPath);
            continue;
        }
        const u64 bytes = DumpBytes(image);
        // Vulkan does not allow a buffer of size 0, so this must come before the creation. An
        // image with no width or height ends here too.
        if (bytes == 0) {
            std::printf("Dump: %s skipped: format %s cannot be copied\n", image.name,
                        vk::to_string(image.format).c_str());
            continue;
        }
        const vk::BufferCreateInfo buffer_ci{{}, bytes, vk::BufferUsageFlagBits::eTransferDst};
        vk::Buffer buffer;
        Allocation allocation = nullptr;
        if (allocator.CreateBuffer(buffer_ci, VideoCore::MemoryType::HostCached, &buffer,
                                   &allocation) != vk::Result::eSuccess) {
            std::printf("Dump: no host memory for %s\n", image.name);
            continue;
        }
        if (allocator.GetInfo(allocation).mapped == nullptr) {
            // Nothing has been recorded against the buffer yet and the writer has not received it,
            // so it is released here at once.
            allocator.DestroyBuffer(buffer, allocation);
            std::printf("Dump: no host memory for %s\n", image.name);
            continue;
        }
        // Zero row length and image height mean tightly packed rows, which matches the size from
        // DumpBytes. Only mip 0 of layer 0 is copied.
        const vk::BufferImageCopy region{
            0, 0, 0, {image.aspect, 0, 0, 1}, {0, 0, 0}, {image.width, image.height, 1}};
        cmd.copyImageToBuffer(image.image, vk::ImageLayout::eGeneral, buffer, region);
        DiagnosticFiles::DeferRawFile(scheduler, allocator, buffer, allocation, bytes, *path);
    }
    // Later commands may overwrite the images; the host reads the buffers
    // once the tick completes.
    const std::array<vk::MemoryBarrier2, 2> copied{{
        {Stage::eAllTransfer, Access::eTransferWrite, Stage::eHost, Access::eHostRead},
        {Stage::eAllTransfer, Access::eTransferRead, Stage::eAllCommands,
         Access::eMemoryRead | Access::eMemoryWrite},
    }};
    // The first entry makes the copied bytes visible to host reads; the second keeps later GPU
    // writes from overtaking the copies' reads.
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, copied});
    std::printf("Dump: frame %d -> %s\n", frame, directory.c_str());
    std::fflush(stdout);
}

int TemporalUpscaler::DumpFrame() {
    return frame_dumps.Next();
}

void TemporalUpscaler::DumpImages(vk::CommandBuffer cmd, int frame,
                                  std::initializer_list<DumpImage> images) const {
    const std::string& directory = dump_options.directory;
    std::vector<UpscalerDumpImage> list;
    list.reserve(images.size());
    for (const DumpImage& image : images) {
        // The values are matched by position, so their order must follow the fields of
        // UpscalerDumpImage. Neighbours such as width and height share a type, and a swap would
        // still compile.
        list.push_back({image.image, image.width, image.height, image.bytes_per_pixel, image.name,
                        image.format_name, image.aspect, image.format});
    }
    RecordDumpImages(*instance, *scheduler, cmd, directory, frame, list);
}

} // namespace Vulkan
