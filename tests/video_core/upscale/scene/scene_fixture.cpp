/*
 * Makes guest images and CPU planes, moves texels between host and device, and works out the
 * planes that a nearest blit or DrawInto should leave. A test builds the scene with MakeScene,
 * adds images, whose slot is their index in `images`, then uploads or draws, reads back and
 * compares; a comparison gives text for the first mismatch and an empty string for a match.
 * Upload, Download and ReadProxy share one staging buffer, so each finishes the scheduler before
 * the host touches what the device wrote or read there.
 */
#include "scene_fixture.h"

#include <algorithm>

#include <fmt/format.h>

namespace SceneTest {

VideoCore::ImageInfo MakeInfo(Format format, u32 width, u32 height, u16 levels, u16 layers,
                              u32 samples) {
    VideoCore::ImageInfo info;
    info.pixel_format = format;
    info.type = layers > 1 ? AmdGpu::ImageType::Color2DArray : AmdGpu::ImageType::Color2D;
    info.resources = {levels, layers};
    info.size = {width, height, 1};
    info.num_samples = samples;
    info.pitch = width;
    for (u32 mip = 0; mip < levels; ++mip) {
        // Halves per level but stays at 1 or more: a width of 1920 with three levels gives 1920,
        // 960, 480.
        info.mips_layout[mip].pitch = static_cast<u16>(std::max(1u, width >> mip));
    }
    // Just these two formats count as depth here; another depth format passed in would be
    // described as colour.
    info.props.is_depth = format == Format::eD32Sfloat || format == Format::eD32SfloatS8Uint;
    info.props.has_stencil = format == Format::eD32SfloatS8Uint;
    info.props.is_block = format == Format::eBc1RgbaUnormBlock;
    // Different sizes get different addresses, because a height stays far below the 0x10000000
    // step between widths. Format, levels and layers play no part, so two images of one size share
    // an address.
    info.guest_address = 0x100000000ull + 0x10000000ull * width + height;
    return info;
}

Plane Pattern(u32 width, u32 height, u32 seed) {
    Plane plane{width, height, 4, std::vector<u8>(static_cast<u64>(width) * height * 4)};
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            u8* texel = plane.At(x, y);
            texel[0] = static_cast<u8>(x);
            texel[1] = static_cast<u8>(y);
            // The high bits of x go in the low nibble and those of y in the high one, which keeps
            // positions distinct up to 4096 each way. Texel (1919, 1079) is 7f 37 47, then the
            // seed.
            texel[2] = static_cast<u8>((x >> 8) | ((y >> 8) << 4));
            texel[3] = static_cast<u8>(seed);
        }
    }
    return plane;
}

Plane Nearest(const Plane& source, u32 width, u32 height) {
    Plane out{width, height, source.texel,
              std::vector<u8>(static_cast<u64>(width) * height * source.texel)};
    for (u32 y = 0; y < height; ++y) {
        // Takes the source texel under the destination pixel's centre, doubled to stay in
        // integers. From 720 to 1080 rows, row 1079 gives 2159 * 720 / 2160 = 719, so the last row
        // stays in range; row 1 gives exactly 1, and a tie like that goes to the later texel.
        const u32 sy = static_cast<u32>((2ull * y + 1) * source.height / (2ull * height));
        for (u32 x = 0; x < width; ++x) {
            const u32 sx = static_cast<u32>((2ull * x + 1) * source.width / (2ull * width));
            std::memcpy(out.At(x, y), source.At(sx, sy), source.texel);
        }
    }
    return out;
}

std::string FirstDifference(const Plane& got, const Plane& want) {
    // Sizes come first because the loops below index both planes by the bounds of `got`.
    if (got.width != want.width || got.height != want.height || got.texel != want.texel) {
        return fmt::format("size {}x{}x{} against {}x{}x{}", got.width, got.height, got.texel,
                           want.width, want.height, want.texel);
    }
    for (u32 y = 0; y < got.height; ++y) {
        for (u32 x = 0; x < got.width; ++x) {
            if (std::memcmp(got.At(x, y), want.At(x, y), got.texel) != 0) {
                return fmt::format("texel ({}, {}): {:02x} against {:02x}", x, y,
                                   fmt::join(got.At(x, y), got.At(x, y) + got.texel, " "),
                                   fmt::join(want.At(x, y), want.At(x, y) + want.texel, " "));
            }
        }
    }
    return {};
}

// Both planes need the same texel size: it is not compared, and `got.texel` bytes are read from
// each.
std::string NearestDifference(const Plane& got, const Plane& source) {
    const auto pick = [](u32 dst, u32 dst_size, u32 src_size, bool before) {
        const u64 scaled = (2ull * dst + 1) * src_size;
        const u64 whole = scaled / (2ull * dst_size);
        // A zero remainder means the centre lies on a source edge. From 720 to 1080, pixel 1
        // scales to 3 * 720 = 2160, which is 1 with nothing left over, so texel 0 passes as well
        // as texel 1.
        const bool on_edge = scaled % (2ull * dst_size) == 0 && whole > 0;
        return static_cast<u32>(before && on_edge ? whole - 1 : whole);
    };
    for (u32 y = 0; y < got.height; ++y) {
        for (u32 x = 0; x < got.width; ++x) {
            bool found = false;
            // The axes may round differently, so up to four source texels are tried; away from
            // edges they are the same one.
            for (const bool before_y : {false, true}) {
                for (const bool before_x : {false, true}) {
                    const u8* want = source.At(pick(x, got.width, source.width, before_x),
                                               pick(y, got.height, source.height, before_y));
                    found = found || std::memcmp(got.At(x, y), want, got.texel) == 0;
                }
            }
            if (!found) {
                return fmt::format("texel ({}, {}): {:02x}", x, y,
                                   fmt::join(got.At(x, y), got.At(x, y) + got.texel, " "));
            }
        }
    }
    return {};
}

SceneFixture::~SceneFixture() {
    // This runs before the members are destroyed, so the wait happens while the images, the
    // staging buffer and the runtime still exist.
    scene.reset();
    scheduler.Finish();
}

// The function keeps `this`, so the scene must not outlive the fixture.
Vulkan::SceneTargets::Lookup SceneFixture::LookupFn() {
    return [this](Common::SlotId slot, u64 serial) -> VideoCore::Image* {
        if (slot.index >= images.size() || images[slot.index] == nullptr) {
            return nullptr;
        }
        VideoCore::Image* image = images[slot.index].get();
        // Serial 0 takes whatever image holds the slot. Another serial must match the uid, so a
        // caller holding the serial of a replaced image gets null.
        return serial == 0 || image->uid == serial ? image : nullptr;
    };
}

void SceneFixture::MakeScene(const Vulkan::SceneTargetOptions& options) {
    scene =
        std::make_unique<Vulkan::SceneTargets>(instance, scheduler, runtime, LookupFn(), options);
}

Common::SlotId SceneFixture::Add(const VideoCore::ImageInfo& info) {
    // Growing the vector moves the pointers, not the images, so references from Image() stay
    // valid.
    images.push_back(std::make_unique<VideoCore::Image>(instance, info));
    return Common::SlotId{static_cast<u32>(images.size() - 1)};
}

void SceneFixture::Upload(Common::SlotId slot, u32 level, Aspect aspect, const Plane& plane) {
    // Earlier copies may still read the staging buffer, so they must end before it is overwritten.
    // The plane has to fit its 64 MiB.
    scheduler.Finish();
    std::memcpy(staging.Mapped().data(), plane.bytes.data(), plane.bytes.size());
    const vk::BufferImageCopy copy{
        0, 0, 0, {aspect, level, 0, 1}, {}, {plane.width, plane.height, 1}};
    runtime.UploadImage(&Image(slot), &staging, {&copy, 1});
    runtime.FlushBarriers();
    scheduler.Finish();
}

Plane SceneFixture::Download(Common::SlotId slot, u32 level, Aspect aspect, u32 texel) {
    const VideoCore::ImageInfo& info = Image(slot).info;
    // Level sizes round down but not below 1: level 2 of 1920x1080 is 480x270. `texel` must be the
    // bytes per texel that the copied aspect yields, such as 4 for 32-bit depth and 1 for stencil.
    Plane plane{std::max(info.size.width >> level, 1u), std::max(info.size.height >> level, 1u),
                texel};
    const vk::BufferImageCopy copy{
        0, 0, 0, {aspect, level, 0, 1}, {}, {plane.width, plane.height, 1}};
    runtime.DownloadImage(&Image(slot), &staging, {&copy, 1});
    runtime.FlushBarriers();
    scheduler.Finish();
    const u8* data = staging.Mapped().data();
    plane.bytes.assign(data, data + static_cast<u64>(plane.width) * plane.height * texel);
    return plane;
}

Plane SceneFixture::ReadProxy(Vulkan::SceneTargets::Entry& entry, Aspect aspect, u32 texel) {
    const vk::Extent3D extent = entry.proxy.CreateInfo().extent;
    const VideoCore::Image& image = Image(entry.slot);
    // The transition covers the image's full aspect mask although the copy reads one aspect, and
    // must be recorded before the copy, which expects this layout.
    scene->Transition(entry, image.aspect_mask, vk::ImageLayout::eTransferSrcOptimal,
                      vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferRead);
    const vk::BufferImageCopy copy{0, 0, 0, {aspect, 0, 0, 1}, {}, extent};
    const vk::Image proxy = entry.proxy.Handle();
    const vk::Buffer buffer = staging.Handle();
    scheduler.Record([proxy, buffer, copy](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyImageToBuffer(proxy, vk::ImageLayout::eTransferSrcOptimal, buffer, copy);
        // Waiting for the device does not by itself make its writes visible to the host; this
        // barrier does.
        const vk::MemoryBarrier2 host{
            vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite,
            vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, host});
    });
    scheduler.Finish();
    Plane plane{extent.width, extent.height, texel};
    const u8* data = staging.Mapped().data();
    plane.bytes.assign(data, data + static_cast<u64>(plane.width) * plane.height * texel);
    return plane;
}

namespace {

// Exact in 8-bit unsigned normalised form.
constexpr std::array<u8, 4> Outside{51, 102, 204, 255};
// Differs from Outside in all four channels, so a mix-up shows in each of them.
constexpr std::array<u8, 4> Inside{255, 0, 153, 0};

vk::ClearColorValue Unorm(const std::array<u8, 4>& texel) {
    return vk::ClearColorValue{texel[0] / 255.0f, texel[1] / 255.0f, texel[2] / 255.0f,
                               texel[3] / 255.0f};
}

// Shared by DrawInto and Drawn so that device and model agree. At 1280x720 the box starts at (256,
// 240) and is 640x240, off centre in x so that a mirrored result shows. It needs a width of at
// least 2 and a height of at least 3 to hold a pixel.
vk::Rect2D BoxRect(vk::Extent2D extent) {
    return {{static_cast<s32>(extent.width / 5), static_cast<s32>(extent.height / 3)},
            {extent.width / 2, extent.height / 3}};
}

} // namespace

void SceneFixture::DrawInto(vk::ImageView view, vk::ImageLayout layout, vk::Extent2D extent) {
    // A rendering scope cannot open inside another one, so an open one is ended first. Both
    // colours come from clears, which need no pipeline. The view must already be in `layout`, and
    // nothing here waits for the device.
    scheduler.EndRendering();
    scheduler.Record([view, layout, extent](vk::CommandBuffer cmdbuf) {
        vk::RenderingAttachmentInfo color{view, layout};
        color.loadOp = vk::AttachmentLoadOp::eClear;
        color.storeOp = vk::AttachmentStoreOp::eStore;
        color.clearValue.color = Unorm(Outside);
        cmdbuf.beginRendering(vk::RenderingInfo{{}, {{0, 0}, extent}, 1, 0, color});
        const vk::ClearAttachment clear{Aspect::eColor, 0, vk::ClearValue{Unorm(Inside)}};
        const vk::ClearRect rect{BoxRect(extent), 0, 1};
        cmdbuf.clearAttachments(clear, rect);
        cmdbuf.endRendering();
    });
}

Plane Drawn(vk::Extent2D extent) {
    Plane plane{extent.width, extent.height, 4,
                std::vector<u8>(static_cast<u64>(extent.width) * extent.height * 4)};
    const vk::Rect2D box = BoxRect(extent);
    for (u32 y = 0; y < extent.height; ++y) {
        for (u32 x = 0; x < extent.width; ++x) {
            const bool inside =
                x >= static_cast<u32>(box.offset.x) && x < box.offset.x + box.extent.width &&
                y >= static_cast<u32>(box.offset.y) && y < box.offset.y + box.extent.height;
            std::memcpy(plane.At(x, y), (inside ? Inside : Outside).data(), 4);
        }
    }
    return plane;
}

} // namespace SceneTest
