/*
 * Turns environment variables into dump settings, decides at each draw whether a dump starts, and
 * copies images into raw files. The parsers fill the options and the list of capture points;
 * Select checks a draw against those points first and the trigger file second, and returns the
 * name prefix and image list that the event's files use. DumpImage then records one GPU copy per
 * mip level into a host-cached buffer and hands that buffer to a deferred file writer. The two
 * capture callbacks are process-wide atomics, while the fired-frame marks belong to each DrawDumps
 * object.
 */
#include "video_core/draw/draw_dumps.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vulkan/vulkan_format_traits.hpp>

#include "common/env.h"
#include "video_core/diagnostics/diagnostic_files.h"
#include "video_core/diagnostics/options.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {

namespace {

std::atomic<u32 (*)()> capture_frame{nullptr};
std::atomic<bool (*)()> capture_display_pass{nullptr};

// strtoull base 16 over a view: the value and how many characters it read.
std::pair<u64, std::size_t> ReadHex(std::string_view text) {
    // strtoull needs a terminated string, which a view does not promise, so the text is copied
    // first. Without any digits the value and the count are both 0; a value too large for 64 bits
    // becomes the largest u64.
    const std::string copy{text};
    char* end = nullptr;
    const unsigned long long value = std::strtoull(copy.c_str(), &end, 16);
    return {value, static_cast<std::size_t>(end - copy.c_str())};
}

std::string Variable(const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::string{text} : std::string{};
}

u32 CeilDiv(u32 value, u32 divisor) {
    return (value + divisor - 1) / divisor;
}

} // namespace

DrawDumpOptions ReadDrawDumpOptions() {
    DrawDumpOptions options;
    // Once the variable is set the hash has a value, even if no digits can be read; it is then 0.
    if (const char* ps = std::getenv("ZARN_DUMP_PS")) {
        options.ps_hash = std::strtoull(ps, nullptr, 16);
    }
    options.trigger = ReadDumpTrigger();
    options.images = Variable("ZARN_DUMP_IMAGES");
    options.capture = Variable("ZARN_DUMP_CAPTURE");
    options.mips = Common::EnvBeginsWith("ZARN_DUMP_MIPS", '1');
    options.memory = ParseMemoryDumpRange(std::getenv("ZARN_DUMP_MEM"));
    return options;
}

std::vector<CaptureDumpPoint> ParseDumpPoints(std::string_view text) {
    std::vector<CaptureDumpPoint> points;
    while (!text.empty()) {
        // '/' is not a separator here because it belongs to the address list:
        // "display;ab12:1000/2000" gives a display point without images, then hash 0xab12 with
        // images "1000/2000".
        const std::size_t end = text.find_first_of(";+");
        const std::string_view item = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (item.empty()) continue;
        const std::size_t colon = item.find(':');
        const std::string_view key = item.substr(0, colon);
        CaptureDumpPoint point;
        point.hash = key == "display" ? 0 : ReadHex(key).first;
        if (colon != std::string_view::npos) point.images = std::string{item.substr(colon + 1)};
        points.push_back(std::move(point));
    }
    return points;
}

std::vector<u64> ParseAddressList(std::string_view text) {
    std::vector<u64> addresses;
    while (!text.empty()) {
        const auto [address, used] = ReadHex(text);
        addresses.push_back(address);
        // Reading stops at the first entry not followed by '/': "1000/2000" gives 0x1000 and
        // 0x2000, "/20" gives 0 and 0x20, and "x/20" gives only 0.
        if (used >= text.size() || text[used] != '/') break;
        text = text.substr(used + 1);
    }
    return addresses;
}

std::optional<MemoryDumpRange> ParseMemoryDumpRange(const char* text) {
    if (text == nullptr) return std::nullopt;
    char* end = nullptr;
    MemoryDumpRange range;
    range.address = std::strtoull(text, &end, 16);
    // With no digits before it, end still points at the start of the text, so ":200" passes with
    // address 0 and length 0x200.
    if (*end != ':') return std::nullopt;
    range.length = std::strtoull(end + 1, nullptr, 16);
    if (range.length == 0) return std::nullopt;
    return range;
}

void SetDumpCaptureSource(const DumpCaptureSource& source) {
    // The release stores pair with the acquire loads in Select. The pointers are stored one after
    // the other, so Select tests each for null by itself.
    capture_frame.store(source.dump_frame, std::memory_order_release);
    capture_display_pass.store(source.in_display_pass, std::memory_order_release);
}

DrawDumps::DrawDumps(const DrawDumpOptions& options_)
    : options{options_}, trigger_armed{options.ps_hash.has_value() && !options.trigger.empty()},
      points{ParseDumpPoints(options.capture)} {}

std::optional<DumpEvent> DrawDumps::Select(std::optional<u64> ps_hash) {
    u32 (*frame_of)() = capture_frame.load(std::memory_order_acquire);
    // Frame 0 means nothing is being captured. It is also the initial last_frame, so the loop must
    // not run with it.
    const u32 frame = !points.empty() && frame_of != nullptr ? frame_of() : 0;
    if (frame != 0) {
        bool (*display_of)() = capture_display_pass.load(std::memory_order_acquire);
        const bool display = display_of != nullptr && display_of();
        for (CaptureDumpPoint& point : points) {
            if (point.last_frame == frame) continue;
            const bool matches = point.hash == 0 ? display : ps_hash && *ps_hash == point.hash;
            if (!matches) continue;
            // Marked before returning, so the point stays quiet for the rest of this frame. One
            // call yields one event; a second point matching the same draw waits for a later
            // matching draw.
            point.last_frame = frame;
            char prefix[48];
            if (point.hash == 0) {
                std::snprintf(prefix, sizeof(prefix), "f%u_display_", frame);
            } else {
                // The name carries only the low 32 bits of the hash, though the match above
                // compared all 64. The longest prefix is 21 characters and fits the array.
                std::snprintf(prefix, sizeof(prefix), "f%u_%08x_", frame,
                              static_cast<u32>(*ps_hash));
            }
            return DumpEvent{prefix, point.images};
        }
    }
    // trigger_armed implies that ps_hash is set, which makes the dereference valid. The shader is
    // compared before the trigger file is consumed, so draws of other shaders leave the file in
    // place.
    if (!trigger_armed || !ps_hash || *ps_hash != *options.ps_hash) return std::nullopt;
    if (!DiagnosticFiles::ConsumeTrigger(options.trigger.c_str())) return std::nullopt;
    return DumpEvent{"", options.images};
}

void DumpImage(const DumpDevice& device, VideoCore::Image& image, const std::string& directory,
               const std::string& prefix, const std::string& name, u32 index, bool mips) {
    const VideoCore::Image::BackingImage* backing = image.backing;
    // Depth images are left out: the copy below names the colour aspect.
    if (backing == nullptr || !image.GetImage() || image.info.props.is_depth) return;
    const vk::ImageCreateInfo& created = backing->CreateInfo();
    const u32 levels = mips ? std::min<u32>(image.info.resources.levels, created.mipLevels) : 1;
    // The bytes are the backing's: its format may be wider than the guest's.
    const vk::Format format = created.format;
    const u32 block_bytes = vk::blockSize(format);
    const std::array<u8, 3> block = vk::blockExtent(format);
    // Bits per texel, for the file name: a 16-byte block of 4x4 texels gives 128 / 16 = 8. The max
    // keeps the divisor from being 0.
    const u32 bits = block_bytes * 8 / std::max<u32>(vk::texelsPerBlock(format), 1);
    const auto address = static_cast<unsigned long long>(image.info.guest_address);
    for (u32 level = 0; level < levels; ++level) {
        // Small levels are clamped to one texel: width 5 at level 3 shifts to 0 and becomes 1.
        const u32 width = std::max(created.extent.width >> level, 1u);
        const u32 height = std::max(created.extent.height >> level, 1u);
        const std::string suffix = level == 0 ? "" : "_m" + std::to_string(level);
        const std::optional<std::string> path = DiagnosticFiles::FormatPath(
            "%s/%s%s_%03u_%llx_fmt%d_%ubit_%ux%u%s.raw", directory.c_str(), prefix.c_str(),
            name.c_str(), index, address, static_cast<int>(format), bits, width, height,
            suffix.c_str());
        if (!path) {
            std::printf("fhmox: dump of %s skipped: its path under %s is longer than %zu "
                        "characters\n",
                        name.c_str(), directory.c_str(), DiagnosticFiles::MaxPath);
            return;
        }
        if (created.samples != vk::SampleCountFlagBits::e1) {
            std::printf("fhmox: dump %s skipped: %u samples, single-sampled images only\n",
                        path->c_str(), static_cast<u32>(created.samples));
            return;
        }
        if (block_bytes == 0) return;
        // Partial blocks at the edges count as whole ones: 10x6 texels in 4x4 blocks of 16 bytes
        // take 3 * 2 * 16 = 96 bytes.
        const u64 bytes =
            u64{CeilDiv(width, block[0])} * CeilDiv(height, block[1]) * u64{block_bytes};
        const vk::BufferCreateInfo buffer_ci{{}, bytes, vk::BufferUsageFlagBits::eTransferDst};
        vk::Buffer buffer;
        Allocation allocation = nullptr;
        if (device.allocator.CreateBuffer(buffer_ci, VideoCore::MemoryType::HostCached, &buffer,
                                          &allocation) != vk::Result::eSuccess) {
            return;
        }
        if (device.allocator.GetInfo(allocation).mapped == nullptr) {
            device.allocator.DestroyBuffer(buffer, allocation);
            return;
        }
        // The layout change has to be flushed before the copy is recorded, since the copy expects
        // the image in the transfer source layout.
        device.runtime.Transit(&image, vk::ImageLayout::eTransferSrcOptimal,
                               vk::PipelineStageFlagBits2::eCopy,
                               vk::AccessFlagBits2::eTransferRead);
        device.runtime.FlushBarriers();
        device.scheduler.Record([source = image.GetImage(), buffer, width, height,
                                 level](vk::CommandBuffer cmdbuf) {
            // Zero row length and image height mean tightly packed rows, which is what the buffer
            // size above assumes.
            const vk::BufferImageCopy copy{
                0,         0,
                0,         {vk::ImageAspectFlagBits::eColor, level, 0, 1},
                {0, 0, 0}, {width, height, 1}};
            cmdbuf.copyImageToBuffer(source, vk::ImageLayout::eTransferSrcOptimal, buffer, copy);
            // The host reads the buffer once the tick completes.
            const vk::MemoryBarrier2 to_host{
                vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite,
                vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, to_host});
        });
        std::printf("fhmox: dump %s (flags %#x, mips %u, layers %u)\n", path->c_str(),
                    image.flags.load(std::memory_order_relaxed), image.info.resources.levels,
                    image.info.resources.layers);
        std::fflush(stdout);
        // The buffer and its allocation pass to the deferred writer, so this path does not destroy
        // them; the GPU copy has only been recorded at this point.
        DiagnosticFiles::DeferRawFile(device.scheduler, device.allocator, buffer, allocation, bytes,
                                      *path);
    }
}

} // namespace Vulkan
