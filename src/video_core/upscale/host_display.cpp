// Host display images: while the user interface is composed at output size,
// the guest's final pass into a display buffer renders into a host image of
// output size, and the presenter shows that image in place of the buffer.
#include <cstdio>
#include <utility>

#include "video_core/diagnostics/display_registry.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/texture_cache/guest_texture_cache.h"

namespace Vulkan {

namespace {

// Through the cache's interface: the upscaler's library stands without the
// guest memory behind the cache's own implementation.
VideoCore::TextureCache& Images(VideoCore::GuestTextureCache* cache) {
    // The upcast makes the calls in this file go through the base class's interface rather than
    // the derived cache type.
    return *cache;
}

constexpr vk::ImageSubresourceRange ColorLevel0{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};

vk::ImageCreateInfo DisplayImageInfo(vk::Format format, u32 width, u32 height) {
    // A mutable format lets RedirectDisplay view the image in the format of the guest's own view,
    // which may differ from the buffer's pixel format.
    return {vk::ImageCreateFlagBits::eMutableFormat,
            vk::ImageType::e2D,
            format,
            {width, height, 1},
            1,
            1,
            vk::SampleCountFlagBits::e1,
            vk::ImageTiling::eOptimal,
            vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eSampled |
                vk::ImageUsageFlagBits::eColorAttachment};
}

} // namespace

TemporalUpscaler::Extent TemporalUpscaler::DisplaySize() const {
    // Both sides must be set. A user interface size of 0 by 1080 counts as unset and yields the
    // output size.
    if (ui_width != 0 && ui_height != 0) return {ui_width, ui_height};
    return {output_width, output_height};
}

// Runs on the draw thread when a pass is about to render into the guest image named by color. True
// means that out now describes the host image; on false out is untouched and the pass keeps its
// guest target.
bool TemporalUpscaler::RedirectDisplay(u32 color, const VideoCore::ImageViewInfo& info,
                                       Target& out) {
    // Goes first, because the code below may replace or overwrite the images that queued dumps
    // refer to.
    RecordPresentDumps();
    VideoCore::Image& image = Images(texture_cache).GetImage(VideoCore::ImageId{color});
    Images(texture_cache).TouchImage(image);
    const u64 address = image.info.guest_address;
    if (!FrameCapture::IsDisplayBuffer(address)) {
        // A pass into any other image disarms redirection, so later display buffer passes stay on
        // the guest image until display_armed is set again.
        display_armed = false;
        return false;
    }
    const vk::Format format = image.info.pixel_format;
    const Extent size = DisplaySize();
    bool recreate;
    {
        std::scoped_lock lock{display_image_mutex};
        DisplayImage& entry = DisplayImageOf(address);
        if (!display_armed) {
            // Clearing the flag makes DisplayOverride answer false, so an old host image is not
            // shown in place of what the guest draws now.
            entry.redirected = false;
            return false;
        }
        // A new entry has no handle, and a change of output size, say from 1920x1080 to 2560x1440,
        // no longer matches the stored size. Both lead to a new image.
        recreate = !entry.image.Handle() || entry.format != format || entry.width != size.width ||
                   entry.height != size.height;
    }
    if (recreate) {
        // Made unlocked: the presenter keeps showing the old image meanwhile.
        scheduler->Finish();
        std::printf("Display: host buffer %ux%u (live)\n", size.width, size.height);
        std::fflush(stdout);
        VideoCore::UniqueImage fresh{instance->GetDevice(), instance->GetAllocator()};
        fresh.Create(DisplayImageInfo(format, size.width, size.height));
        std::vector<MirrorView> old_views;
        {
            std::scoped_lock lock{display_image_mutex};
            // DisplayImageOf has already made the entry under the first lock, so the lookup is not
            // checked for null.
            DisplayImage& entry = *FindDisplayImage(address);
            std::swap(entry.image, fresh);
            // The views must leave together with their image. Mirror looks them up by format and
            // mapping alone and would otherwise hand out a view of the old image for the new one.
            old_views = std::exchange(entry.views, {});
            entry.format = format;
            entry.width = size.width;
            entry.height = size.height;
        }
        // A flip answered before the swap may have recorded the old image.
        scheduler->DeferOperation([old = std::move(fresh), views = std::move(old_views)]() mutable {
            // Views go before the image they were created from.
            views.clear();
            old.Destroy();
        });
    }

    // The layout transition below has to be recorded outside a rendering pass.
    scheduler->EndRendering();
    std::scoped_lock lock{display_image_mutex};
    DisplayImage& entry = *FindDisplayImage(address);
    scheduler->Record([target = entry.image.Handle()](vk::CommandBuffer cmd) {
        // The previous contents are not needed: the pass covers the image.
        const vk::ImageMemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eAllCommands,
                                              {},
                                              vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                              vk::AccessFlagBits2::eColorAttachmentWrite,
                                              vk::ImageLayout::eUndefined,
                                              vk::ImageLayout::eGeneral,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              target,
                                              ColorLevel0};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    });
    // Set under the mutex and after the barrier is recorded; from here on DisplayOverride offers
    // this image to the presenter.
    entry.redirected = true;
    out.image_view = Mirror(entry.image.Handle(), entry.views, info.format, {});
    out.image_layout = vk::ImageLayout::eGeneral;
    out.extent = size;
    out.ui_target = false;
    return true;
}

// Returns the view with this format and mapping, creating it on first use. The views vector owns
// it, so the handle lasts until that vector is cleared. The caller passes the vector that belongs
// to the image, since the image itself is not compared.
vk::ImageView TemporalUpscaler::Mirror(vk::Image image, std::vector<MirrorView>& views,
                                       vk::Format format, vk::ComponentMapping mapping) {
    for (const MirrorView& view : views) {
        if (view.format == format && view.mapping == mapping) return *view.view;
    }
    // Narrows the usage inherited from the image: transfer source is left out, because the view is
    // only sampled or rendered to.
    const vk::ImageViewUsageCreateInfo usage{vk::ImageUsageFlagBits::eSampled |
                                             vk::ImageUsageFlagBits::eColorAttachment};
    const vk::ImageViewCreateInfo view_ci{
        {}, image, vk::ImageViewType::e2D, format, mapping, ColorLevel0, &usage};
    MirrorView& view = views.emplace_back();
    view.format = format;
    view.mapping = mapping;
    view.view = Check(instance->GetDevice().createImageViewUnique(view_ci));
    return *view.view;
}

// Linear search; null when the address has no entry. The callers in this file hold
// display_image_mutex.
TemporalUpscaler::DisplayImage* TemporalUpscaler::FindDisplayImage(u64 address) {
    for (const auto& [key, entry] : display_images) {
        if (key == address) return entry.get();
    }
    return nullptr;
}

// Entries sit behind unique pointers, so a returned reference stays good when a later address
// makes the list grow.
TemporalUpscaler::DisplayImage& TemporalUpscaler::DisplayImageOf(u64 address) {
    if (DisplayImage* const entry = FindDisplayImage(address)) return *entry;
    return *display_images
                .emplace_back(address, std::make_unique<DisplayImage>(instance->GetDevice(),
                                                                      instance->GetAllocator()))
                .second;
}

// Copies the image's handle and size out under the mutex. The handle can outlive a swap in
// RedirectDisplay because the old image's destruction is deferred through the scheduler.
bool TemporalUpscaler::DisplayOverride(u64 address, Display& out) {
    std::scoped_lock lock{display_image_mutex};
    const DisplayImage* const entry = FindDisplayImage(address);
    if (entry == nullptr || !entry->redirected) return false;
    out = {entry->image.Handle(), entry->format, entry->width, entry->height};
    // Recorded by the draw thread, which owns the render scheduler's
    // command buffer.
    if (present_dumps.Armed()) {
        // A negative number queues nothing. Otherwise the request waits in the list until the next
        // RedirectDisplay call records it.
        if (const s32 frame = present_dumps.Next(); frame >= 0) {
            pending_present_dumps.push_back({address, frame});
        }
    }
    return true;
}

// Takes display_image_mutex itself, so RedirectDisplay calls it before locking. With nothing
// queued it returns early and leaves the current rendering pass open.
void TemporalUpscaler::RecordPresentDumps() {
    std::scoped_lock lock{display_image_mutex};
    if (pending_present_dumps.empty()) return;
    scheduler->EndRendering();
    const vk::CommandBuffer cmd = scheduler->CommandBuffer();
    // The presenter has put each image back into the general layout.
    for (const PendingPresentDump& dump : pending_present_dumps) {
        const DisplayImage& entry = *FindDisplayImage(dump.address);
        DumpImages(
            cmd, dump.frame,
            {{entry.image.Handle(), entry.width, entry.height, 4, "present",
              PresentFormatName(entry.format), vk::ImageAspectFlagBits::eColor, entry.format}});
    }
    pending_present_dumps.clear();
}

} // namespace Vulkan
