/*
 * Turns the guest's display buffers into pictures in the window. PrepareFrame takes a free frame,
 * records scaling and post-processing into it on the render scheduler and notes the tick at which
 * it is ready. Present makes the GPU wait for that tick, copies or blits the frame into a
 * swapchain image and gives the frame back. A fence in each frame keeps it from being drawn into
 * while an earlier presentation still reads it. Present supplies the window's size and
 * PrepareFrame the picture's ratio, and together they set the size of the frames prepared later.
 */
#include "video_core/present/presenter.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "common/assert.h"
#include "common/log.h"
#include "core/libraries/videoout/buffer.h"
#include "gpu/window/window.h"
#include "settings/zarn_settings.h"
#include "amdgpu/color_buffer.h"
#include "video_core/present/overlay.h"
#include "video_core/draw/pipelines/startup.h"
#include "video_core/vulkan/platform.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {

namespace {

using Libraries::VideoOut::PixelFormat;

// The swapchain reads the vsync setting, which lives above the device layer,
// from its first construction on.
Frontend::WindowSDL& ConnectSettings(Frontend::WindowSDL& window) {
    // Returns its argument so that it can run inside the constructor's initialiser list, before
    // the constructor's body.
    SetVsyncSetting(&ZarnSettings::Get().vsync);
    return window;
}

vk::Extent2D WindowExtent(const Frontend::WindowSDL& window) {
    return {static_cast<u32>(window.GetWidth()), static_cast<u32>(window.GetHeight())};
}

// Puts the width in the low half and the height in the high half, so that one atomic value holds
// both and a reader can't get the width of one size with the height of another. 1920x1080 becomes
// 0x0000043800000780.
constexpr u64 PackSize(u32 width, u32 height) {
    return u64(width) | (u64(height) << 32);
}

// The frame size in use until SetExpectedSize stores another.
constexpr u64 InitialFrameSize = PackSize(1920, 1080);

// Records a barrier for one image at once. It has to be called outside a rendering scope, and the
// old layout has to be the image's real one, or undefined where its contents may be lost.
void Barrier(vk::CommandBuffer cmdbuf, vk::Image image, vk::PipelineStageFlags2 src_stage,
             vk::AccessFlags2 src_access, vk::PipelineStageFlags2 dst_stage,
             vk::AccessFlags2 dst_access, vk::ImageLayout old_layout, vk::ImageLayout new_layout,
             u32 layers = 1) {
    const vk::ImageMemoryBarrier2 barrier = ColorBarrier(
        image, src_stage, src_access, dst_stage, dst_access, old_layout, new_layout, layers);
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
}

// How a display buffer is sampled: srgb_input is 1 where the sampled values are to be decoded by
// the shader, and 0 where the view's format decodes them or no decode is wanted.
struct FrameViewFormat {
    vk::Format format;
    u32 srgb_input;
};

// The 8-bit sRGB formats have sRGB view formats, so the sampler decodes them. The 10-bit sRGB one
// is read through a UNORM format and leaves the decode to the shader. Plain 10-bit is treated as
// sRGB just when gamma_fix is set, and PQ values pass without an sRGB decode.
FrameViewFormat GetFrameViewFormat(PixelFormat format, bool gamma_fix) {
    switch (format) {
    case PixelFormat::A8R8G8B8Srgb:
        return {vk::Format::eB8G8R8A8Srgb, 0};
    case PixelFormat::A8B8G8R8Srgb:
        return {vk::Format::eR8G8B8A8Srgb, 0};
    case PixelFormat::A2R10G10B10Srgb:
        return {vk::Format::eA2R10G10B10UnormPack32, 1};
    case PixelFormat::A2R10G10B10:
        return {vk::Format::eA2R10G10B10UnormPack32, gamma_fix ? 1u : 0u};
    case PixelFormat::A2R10G10B10Bt2020Pq:
        return {vk::Format::eA2R10G10B10UnormPack32, 0};
    }
    UNREACHABLE_MSG("Unknown format={}", static_cast<u32>(format));
}

// Black where the fitted picture leaves the swapchain image uncovered; the
// image is in the attachment layout and holds the picture already.
void ClearBars(vk::CommandBuffer cmdbuf, vk::ImageView view, vk::Extent2D extent,
               const FitRect& fit) {
    const s32 width = s32(extent.width);
    const s32 height = s32(extent.height);
    const s32 right = fit.x + fit.width;
    const s32 bottom = fit.y + fit.height;
    // The top and bottom bars take the full width and the side bars just the picture's height, so
    // no two overlap. For a 1350x1080 picture at x 285 in a 1920x1080 image, top and bottom are
    // empty, the left bar is 285 wide from x 0 and the right one 285 wide from x 1635.
    const std::array<vk::Rect2D, 4> bars{{
        {{0, 0}, {u32(width), u32(fit.y)}},
        {{0, bottom}, {u32(width), u32(height - bottom)}},
        {{0, fit.y}, {u32(fit.x), u32(fit.height)}},
        {{right, fit.y}, {u32(width - right), u32(fit.height)}},
    }};
    std::array<vk::ClearRect, 4> rects{};
    u32 count = 0;
    for (const vk::Rect2D& bar : bars) {
        // Clear rectangles must not have an empty side, so the bars that don't exist are dropped
        // here.
        if (bar.extent.width != 0 && bar.extent.height != 0) {
            rects[count++] = vk::ClearRect{bar, 0, 1};
        }
    }
    if (count == 0) {
        return;
    }
    // The load keeps the picture that is already in the image. The clears below touch just the
    // bars.
    const vk::RenderingAttachmentInfo attachment{view,
                                                 vk::ImageLayout::eColorAttachmentOptimal,
                                                 {},
                                                 {},
                                                 {},
                                                 vk::AttachmentLoadOp::eLoad,
                                                 vk::AttachmentStoreOp::eStore,
                                                 {}};
    cmdbuf.beginRendering(vk::RenderingInfo{{}, {{0, 0}, extent}, 1, 0, attachment});
    const vk::ClearAttachment black{vk::ImageAspectFlagBits::eColor, 0,
                                    vk::ClearValue{vk::ClearColorValue{0.0f, 0.0f, 0.0f, 1.0f}}};
    cmdbuf.clearAttachments(black, vk::ArrayProxy<const vk::ClearRect>{count, rects.data()});
    cmdbuf.endRendering();
}

} // namespace

// Gives the largest centred rectangle with the frame's aspect ratio. A relatively wider frame
// takes the full width, others the full height: 1280x1024 in 1920x1080 has the ratio 1.25, so the
// height is 1080, the width 1350 and x 285. The sizes are divided by, so they must not be zero.
// The computed side is truncated, which can leave it a pixel short of the exact value.
FitRect FitFrame(u32 frame_width, u32 frame_height, u32 dst_width, u32 dst_height) {
    const float fw = static_cast<float>(frame_width);
    const float fh = static_cast<float>(frame_height);
    const float dw = static_cast<float>(dst_width);
    const float dh = static_cast<float>(dst_height);
    const float src_aspect = fw / fh;
    const float dst_aspect = dw / dh;
    u32 width, height;
    if (src_aspect > dst_aspect) {
        width = dst_width;
        height = static_cast<u32>(dw / src_aspect);
    } else {
        height = dst_height;
        width = static_cast<u32>(dh * src_aspect);
    }
    // An odd remainder goes to the right or the bottom: with one spare row y is 0 and the bar lies
    // below the picture.
    const u32 x = (dst_width - width) >> 1;
    const u32 y = (dst_height - height) >> 1;
    return {static_cast<s32>(x), static_cast<s32>(y), static_cast<s32>(width),
            static_cast<s32>(height)};
}

// Looks at the optimal tiling features, since swapchain images are tiled that way.
bool CanBlitToSwapchain(vk::PhysicalDevice physical_device, vk::Format format) {
    const vk::FormatProperties props = physical_device.getFormatProperties(format);
    return static_cast<bool>(props.optimalTilingFeatures & vk::FormatFeatureFlagBits::eBlitDst);
}

vk::ImageSubresourceLayers MakeImageSubresourceLayers() {
    return {vk::ImageAspectFlagBits::eColor, 0, 0, 1};
}

// Each pair of offsets gives the start corner and the end corner just past the last texel, so the
// end is offset plus size. For a 2D image the depth has to run from 0 to 1.
vk::ImageBlit MakeImageBlit(s32 frame_width, s32 frame_height, s32 dst_width, s32 dst_height,
                            s32 offset_x, s32 offset_y) {
    return vk::ImageBlit{
        MakeImageSubresourceLayers(),
        {vk::Offset3D{0, 0, 0}, vk::Offset3D{frame_width, frame_height, 1}},
        MakeImageSubresourceLayers(),
        {vk::Offset3D{offset_x, offset_y, 0},
         vk::Offset3D{offset_x + dst_width, offset_y + dst_height, 1}},
    };
}

// Fills the whole destination and so doesn't keep the picture's ratio, unlike MakeImageBlitFit.
vk::ImageBlit MakeImageBlitStretch(s32 frame_width, s32 frame_height, s32 swapchain_width,
                                   s32 swapchain_height) {
    return MakeImageBlit(frame_width, frame_height, swapchain_width, swapchain_height, 0, 0);
}

vk::ImageBlit MakeImageBlitFit(s32 frame_width, s32 frame_height, s32 swapchain_width,
                               s32 swapchain_height) {
    const FitRect rect = FitFrame(frame_width, frame_height, swapchain_width, swapchain_height);
    return MakeImageBlit(frame_width, frame_height, rect.width, rect.height, rect.x, rect.y);
}

// Records a copy of the image into a host buffer and leaves writing the file to an operation
// deferred until the GPU has done the copy. No file appears before cmdbuf is submitted and
// completed. The image has to be in the given layout already, with its writes made visible to
// transfers, and no rendering scope may be open.
void DumpRaw(const Instance& instance, Scheduler& scheduler, vk::CommandBuffer cmdbuf,
             vk::Image image, vk::ImageLayout layout, u32 width, u32 height, const std::string& dir,
             const char* tag, s32 index) {
    // A cut name could land on another file: no dump rather than a wrong one.
    char name[512];
    const int length = std::snprintf(name, sizeof(name), "%s/%s_%03d_%ux%u.raw", dir.c_str(), tag,
                                     index, width, height);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof(name)) {
        LOG_WARNING(Render_Vulkan, "Frame dump skipped: the path under {} is too long", dir);
        return;
    }

    MemoryAllocator* allocator = instance.GetAllocator();
    // Four bytes for each pixel, rows without padding: 1920x1080 gives 8,294,400 bytes. The first
    // factor is widened so that the product is made in 64 bits.
    const u64 size = u64(width) * height * 4;
    const vk::BufferCreateInfo buffer_ci{
        {}, size, vk::BufferUsageFlagBits::eTransferDst, vk::SharingMode::eExclusive};
    vk::Buffer buffer;
    Allocation allocation = nullptr;
    if (allocator->CreateBuffer(buffer_ci, VideoCore::MemoryType::HostCached, &buffer,
                                &allocation) != vk::Result::eSuccess) {
        return;
    }
    void* mapped = allocator->GetInfo(allocation).mapped;
    // Without a host pointer the data can't be read, and no deferred operation has been queued yet
    // to free the buffer, so it is freed here.
    if (mapped == nullptr) {
        allocator->DestroyBuffer(buffer, allocation);
        return;
    }

    // Zero for row length and image height means tightly packed rows, which is what the size above
    // counts on.
    const vk::BufferImageCopy region{
        0, 0, 0, MakeImageSubresourceLayers(), {0, 0, 0}, {width, height, 1}};
    cmdbuf.copyImageToBuffer(image, layout, buffer, region);
    // Read through the mapping once the tick completes: the copy's writes
    // must reach the host domain first.
    const vk::MemoryBarrier2 to_host{
        vk::PipelineStageFlagBits2::eAllTransfer, vk::AccessFlagBits2::eTransferWrite,
        vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, to_host});

    // The operation owns the buffer from here on and destroys it whether or not the file could be
    // opened. Everything is captured by value because this call has returned long before it runs,
    // and the path is copied out of the local array for the same reason.
    scheduler.DeferPriorityOperation(
        [allocator, buffer, allocation, mapped, size, path = std::string(name)] {
            // Cached host memory need not be coherent with the device: without this the CPU could
            // read stale bytes.
            std::ignore = allocator->Invalidate(allocation, 0, VK_WHOLE_SIZE);
            if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
                std::fwrite(mapped, 1, size, file);
                std::fclose(file);
            }
            allocator->DestroyBuffer(buffer, allocation);
        });
}

// Sets up the device side, the frames, the passes and the pipelines, and returns when the
// presenter can take frames. With an empty make_rasterizer there is no rasterizer and no texture
// cache, and PrepareFrame then hands out black frames.
Presenter::Presenter(Frontend::WindowSDL& window_, AmdGpu::Liverpool* liverpool_,
                     RasterizerFactory make_rasterizer, const PresenterOptions& options_,
                     const DiagnosticsOptions& diagnostics)
    : options{options_}, dump_directory{diagnostics.dump_directory},
      expected_ratio{1920.0f / 1080.0f}, expected_frame_size{InitialFrameSize},
      window{ConnectSettings(window_)}, instance{window_.GetSdlWindow(), options.gpu_id,
                                                 options.validation, false, options.instance},
      liverpool{liverpool_}, render_scheduler{instance, true, options.scheduler},
      present_scheduler{instance, false, options.scheduler},
      last_frame_scheduler{instance, false, options.scheduler},
      swapchain{instance, instance.GetWindowInfo(), WindowExtent(window_),
                options.instance.hdr_allowed},
      frame_format{swapchain.GetSurfaceFormat().format}, runtime{instance, render_scheduler} {
    // Before the draw path can record a pass or video out flip.
    FrameCapture::Configure(diagnostics.capture);
    if (make_rasterizer) {
        const DrawPathStartup startup{diagnostics.dump_directory, options.title_resolution,
                                      diagnostics.dump_trigger};
        // The texture cache belongs to the rasterizer, so the pointer taken below is good just as
        // long as the rasterizer lives.
        rasterizer = make_rasterizer(instance, render_scheduler, runtime, liverpool, startup);
        ASSERT(rasterizer != nullptr);
        texture_cache = &rasterizer->GetTextureCache();
    }

    const vk::Device device = instance.GetDevice();
    // One frame for each swapchain image. Frames get no image here: GetRenderFrame creates it when
    // the frame's size differs from the wanted one.
    present_frames.resize(swapchain.GetImageCount());
    for (std::size_t i = 0; i < present_frames.size(); ++i) {
        Frame& frame = present_frames[i];
        frame.id = static_cast<u8>(i);
        // Created signaled, because GetRenderFrame waits on the fence before a frame's first use,
        // when no submission could have signaled it yet.
        frame.present_done = Check<"create present done fence">(
            device.createFence(vk::FenceCreateInfo{vk::FenceCreateFlagBits::eSignaled}));
        // The queue holds addresses of elements of present_frames, so that container must not be
        // resized after this loop.
        free_queue.push_back(&frame);
    }

    const vk::Format format = frame_format;
    // The present passes build their pipelines while the pipeline cache
    // warms up: neither the overlay nor the loading frames use them. The
    // image count is read first, since a loading frame may recreate the
    // swapchain.
    const u32 image_count = swapchain.GetImageCount();
    const bool half = HostPasses::FsrPass::HalfPrecisionSupported(instance.GetFeatures(),
                                                                  instance.GetVulkan12Features());
    std::jthread passes{[this, device, format, image_count, half] {
        fsr_pass.Create(device, instance.GetAllocator(), image_count, half);
        pp_pass.Create(device, format);
    }};
    // Has to come before StartPipelines, which may already draw the overlay in its loading frames.
    PresenterOverlayInUse().init(instance, format, image_count);

    StartPipelines();
    // The passes have to be complete before a frame is prepared, and the marker flags are set
    // after the join so that the thread and this code never touch the passes at the same time.
    passes.join();
    fsr_pass.SetMarkers(options.host_markers);
    pp_pass.SetMarkers(options.host_markers);
}

// Chooses one of three ways to start: pipelines on demand, a warm-up in the background, or a
// warm-up that holds up the constructor while loading frames are shown. The first one whose
// conditions hold is taken.
void Presenter::StartPipelines() {
    if (!rasterizer) {
        return;
    }
    PipelineStartUp& pipeline_cache = rasterizer->GetPipelineCache();
    // On-demand start needs all four: no isolated capture, a device that reports a pipeline binary
    // key size, the pipeline cache option, and a cache that keeps pipelines on disk.
    if (!options.isolated_capture && instance.GetPipelineBinaryKeySize() != 0 &&
        options.pipeline_cache && pipeline_cache.KeepsPipelinesOnDisk()) {
        pipeline_cache.StartOnDemand();
        return;
    }
    // The callback captures nothing and looks the overlay table up on each call, so it doesn't
    // depend on this presenter's lifetime. It is set before the background warm-up may start to
    // report.
    pipeline_cache.SetBackgroundProgress(
        [](u32 done, u32 total) { PresenterOverlayInUse().set_background_loading(done, total); });
    // If the background warm-up doesn't start, control falls through to the blocking one below.
    if (options.background_warmup && pipeline_cache.StartBackgroundWarmUp()) {
        return;
    }

    using Clock = std::chrono::steady_clock;
    // Shows a first screen before the work begins, since the callback draws nothing during the
    // first 250 ms.
    PresenterOverlayInUse().set_loading(true, 0, 0);
    PresentLoadingFrame();
    Clock::time_point last_screen = Clock::now();
    pipeline_cache.WarmUp([&](u32 done, u32 total) {
        const Clock::time_point now = Clock::now();
        // Draws at most one screen per 250 ms, because PresentLoadingFrame waits for the GPU and
        // would hold up the warm-up. With calls at 100, 200 and 260 ms after the last screen, just
        // the third draws.
        if (now - last_screen < std::chrono::nanoseconds{250'000'000}) {
            return;
        }
        last_screen = now;
        PresenterOverlayInUse().set_loading(true, done, total);
        PresentLoadingFrame();
    });
    PresenterOverlayInUse().set_loading(false, 0, 0);
}

// The order matters. First the GPU finishes the work of all three schedulers, then the draw path
// goes while its command buffer can still be used, then the command buffers are reset, and last
// the overlay and the frames' own objects are released.
Presenter::~Presenter() {
    render_scheduler.Finish();
    present_scheduler.Finish();
    last_frame_scheduler.Finish();
    // The draw path waits for the render scheduler as it goes, which needs
    // its command buffer still recording.
    rasterizer.reset();
    // Resetting drops what the command buffers refer to before the frames' images are destroyed
    // below.
    Check(render_scheduler.CommandBuffer().reset());
    Check(present_scheduler.CommandBuffer().reset());
    Check(last_frame_scheduler.CommandBuffer().reset());

    // The overlay's renderer holds objects of this device and the sampler
    // reads the instance: both stop before the device goes.
    PresenterOverlayInUse().shutdown();

    const vk::Device device = instance.GetDevice();
    // A frame that was never handed out may have no image or views, and a format without an sRGB
    // twin leaves srgb_view null, so these are tested. The fence exists in every frame.
    for (Frame& frame : present_frames) {
        if (frame.image_view) {
            device.destroyImageView(frame.image_view);
        }
        if (frame.srgb_view) {
            device.destroyImageView(frame.srgb_view);
        }
        if (frame.image) {
            instance.GetAllocator()->DestroyImage(frame.image, frame.allocation);
        }
        device.destroyFence(frame.present_done);
    }
}

// Shrinks the given area to the largest size with the ratio of the last prepared picture and
// stores it for GetRenderFrame. With a ratio of 1.25, 1920x1080 becomes 1350x1080, so the frame
// then fits the window without scaling. The height must not be zero, as the ratio is formed by
// dividing by it.
void Presenter::SetExpectedSize(u32 width, u32 height) {
    const float ratio = expected_ratio.load();
    if (static_cast<float>(width) / static_cast<float>(height) > ratio) {
        width = static_cast<u32>(ratio * static_cast<float>(height));
    } else {
        height = static_cast<u32>(static_cast<float>(width) / ratio);
    }
    expected_frame_size.store(PackSize(width, height));
}

void Presenter::SetExpectedGameSize(s32 width, s32 height) {
    // A size that isn't positive is ignored and the earlier expected size stays.
    if (width <= 0 || height <= 0) {
        return;
    }
    SetExpectedSize(static_cast<u32>(width), static_cast<u32>(height));
}

// Blocks until the submission in Present that last used the frame has completed. Results other
// than success lead to another wait, except a lost device, which is fatal because its fence can't
// be relied on to signal.
void Presenter::WaitFrameIdle(Frame* frame) {
    const vk::Device device = instance.GetDevice();
    while (true) {
        const vk::Result result = device.waitForFences(frame->present_done, VK_TRUE, UINT64_MAX);
        if (result == vk::Result::eSuccess) {
            return;
        }
        ASSERT_MSG(result != vk::Result::eErrorDeviceLost,
                   "Device lost during waiting for a frame");
    }
}

// Takes the oldest free frame and blocks while there is none, so preparing can't run ahead of
// presenting by more than the number of frames. The frame comes back idle and with the size and
// HDR state wanted now. The caller owns it until Present gives it back.
Frame* Presenter::GetRenderFrame() {
    Frame* frame;
    {
        std::unique_lock lock{free_mutex};
        free_cv.wait(lock, [this] { return !free_queue.empty(); });
        LOG_DEBUG(Render_Vulkan, "Got render frame, remaining {}", free_queue.size() - 1);
        frame = free_queue.front();
        free_queue.pop_front();
    }
    // A frame is queued as free right after its submission, while the GPU may still read it, hence
    // this wait. It is done outside the lock so that ReturnFrame isn't held up meanwhile.
    WaitFrameIdle(frame);

    // One load gives a matching pair. The cast below keeps the low half as the width, and the
    // shift brings down the height.
    const u64 size = expected_frame_size.load();
    const u32 width = u32(size);
    const u32 height = u32(size >> 32);
    if (frame->width != width || frame->height != height || frame->is_hdr != swapchain.GetHDR()) {
        RecreateFrame(frame, width, height);
    }
    return frame;
}

// Replaces the frame's image and views. The old ones are destroyed at once, not deferred, so the
// frame has to be idle, which GetRenderFrame has waited for.
void Presenter::RecreateFrame(Frame* frame, u32 width, u32 height) {
    const vk::Device device = instance.GetDevice();
    MemoryAllocator* allocator = instance.GetAllocator();
    // The views go before the image they were made from. The handles are cleared so that nothing
    // later destroys them a second time.
    if (frame->image_view) {
        device.destroyImageView(frame->image_view);
        frame->image_view = vk::ImageView{};
    }
    if (frame->srgb_view) {
        device.destroyImageView(frame->srgb_view);
        frame->srgb_view = vk::ImageView{};
    }
    if (frame->image) {
        allocator->DestroyImage(frame->image, frame->allocation);
        frame->image = vk::Image{};
        frame->allocation = nullptr;
    }

    // The format taken from the swapchain at construction, for which the post-processing pipelines
    // were built. Frames keep it even if the swapchain's format becomes different, in which case
    // Present blits instead of copying.
    const vk::Format format = frame_format;
    const vk::ImageCreateInfo image_ci{
        vk::ImageCreateFlagBits::eMutableFormat,
        vk::ImageType::e2D,
        format,
        {width, height, 1},
        1,
        1,
        vk::SampleCountFlagBits::e1,
        vk::ImageTiling::eOptimal,
        vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
            vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eColorAttachment,
        vk::SharingMode::eExclusive,
        {},
        vk::ImageLayout::eUndefined,
    };
    const vk::Result result = allocator->CreateImage(image_ci, VideoCore::MemoryType::DeviceLocal,
                                                     &frame->image, &frame->allocation);
    if (result != vk::Result::eSuccess) {
        LOG_CRITICAL(Render_Vulkan, "Failed allocating texture with error {}", ResultName(result));
        UNREACHABLE();
    }
    SetObjectName(device, frame->image, "Frame image #{}", frame->id);

    const vk::ImageViewCreateInfo view_ci{{},     frame->image, vk::ImageViewType::e2D,
                                          format, {},           ColorRange()};
    frame->image_view = Check<"create frame image view">(device.createImageView(view_ci));
    // The image is mutable: the transfer curve's identity is drawn through
    // this view, whose encoding the device does.
    if (const vk::Format twin = HostPasses::PostProcessingPass::SrgbTwin(format);
        twin != vk::Format::eUndefined) {
        const vk::ImageViewCreateInfo srgb_ci{{},   frame->image, vk::ImageViewType::e2D,
                                              twin, {},           ColorRange()};
        frame->srgb_view = Check<"create frame image view">(device.createImageView(srgb_ci));
    }
    // GetRenderFrame compares these three to decide on the next recreation, so they are set after
    // everything has been created.
    frame->width = width;
    frame->height = height;
    frame->is_hdr = swapchain.GetHDR();
}

// Draws the overlay on black straight into a swapchain image, without taking a frame or using the
// present passes, which may still be under construction on their thread. With an empty window, or
// if no image can be acquired, this screen is skipped.
void Presenter::PresentLoadingFrame() {
    const u32 width = static_cast<u32>(window.GetWidth());
    const u32 height = static_cast<u32>(window.GetHeight());
    if (width == 0 || height == 0) {
        return;
    }
    // A stale swapchain would otherwise fail every acquire of the warm-up.
    if (!AcquireForWindow(width, height)) {
        return;
    }

    const vk::CommandBuffer cmdbuf = present_scheduler.CommandBuffer();
    const vk::Image image = swapchain.GetImage();
    constexpr vk::PipelineStageFlags2 all = vk::PipelineStageFlagBits2::eAllCommands;
    // The undefined old layout discards what the image held, which is fine because the clear below
    // covers all of it.
    Barrier(cmdbuf, image, all, vk::AccessFlagBits2::eNone, all,
            vk::AccessFlagBits2::eTransferWrite, vk::ImageLayout::eUndefined,
            vk::ImageLayout::eTransferDstOptimal, VK_REMAINING_ARRAY_LAYERS);
    cmdbuf.clearColorImage(image, vk::ImageLayout::eTransferDstOptimal,
                           vk::ClearColorValue{0.0f, 0.0f, 0.0f, 1.0f},
                           ColorRange(VK_REMAINING_ARRAY_LAYERS));
    // The overlay draws into a view in the attachment layout, on top of the cleared black.
    Barrier(cmdbuf, image, all, vk::AccessFlagBits2::eTransferWrite, all,
            vk::AccessFlagBits2::eColorAttachmentWrite, vk::ImageLayout::eTransferDstOptimal,
            vk::ImageLayout::eColorAttachmentOptimal, VK_REMAINING_ARRAY_LAYERS);
    PresenterOverlayInUse().render(cmdbuf, swapchain.GetImageView(), swapchain.GetExtent());
    Barrier(cmdbuf, image, all, vk::AccessFlagBits2::eColorAttachmentWrite, all,
            vk::AccessFlagBits2::eNone, vk::ImageLayout::eColorAttachmentOptimal,
            vk::ImageLayout::ePresentSrcKHR, VK_REMAINING_ARRAY_LAYERS);

    SubmitInfo info{};
    info.AddWait(swapchain.GetImageAcquiredSemaphore(), 1);
    info.AddSignal(swapchain.GetPresentReadySemaphore(), 1);
    present_scheduler.Flush(info);
    {
        // Presenting uses a queue, which Vulkan doesn't let several threads use at once. The mutex
        // is held for this call alone.
        std::scoped_lock lock{Scheduler::submit_mutex};
        // The result can be ignored: if the swapchain is out of date, the next AcquireForWindow
        // recreates it when the acquire fails.
        std::ignore = swapchain.Present();
    }
    present_scheduler.Finish();
}

// Gets the next swapchain image for a window of this size. A changed size recreates the swapchain
// first. If the acquire still fails, the swapchain is recreated and tried once more, and a second
// failure returns false so that the caller drops this picture instead of looping.
bool Presenter::AcquireForWindow(u32 width, u32 height) {
    swapchain.UpdateVsync();
    if (width != swapchain.GetWidth() || height != swapchain.GetHeight()) {
        swapchain.Recreate(width, height);
    }
    if (swapchain.AcquireNextImage()) {
        return true;
    }
    swapchain.Recreate(width, height);
    return swapchain.AcquireNextImage();
}

// Makes the frame available again and remembers it as the one PrepareLastFrame can show once more.
// Notifying after the lock is released lets the woken thread take the mutex at once.
void Presenter::ReturnFrame(Frame* frame) {
    last_submit_frame.store(frame);
    {
        std::scoped_lock lock{free_mutex};
        free_queue.push_back(frame);
    }
    free_cv.notify_one();
}

// Puts a prepared frame into the window. It acquires an image, records the copy, the bars and the
// overlay, and submits with waits on the acquire and on the frame's ready tick. The frame has to
// be in the general layout and is left in it, so it can be presented again.
void Presenter::Present(Frame* frame, bool is_reusing_frame) {
    const auto give_back = [&] {
        // The early exits give the frame back too, or GetRenderFrame would run out of frames and
        // wait for good. A reused frame wasn't taken from the queue for this call, and returning
        // it would put it there twice.
        if (!is_reusing_frame) {
            ReturnFrame(frame);
        }
    };
    const u32 width = static_cast<u32>(window.GetWidth());
    const u32 height = static_cast<u32>(window.GetHeight());
    // A window without area, such as a minimised one, can't have a swapchain image, so nothing is
    // recorded or submitted.
    if (width == 0 || height == 0) {
        give_back();
        return;
    }
    if (!AcquireForWindow(width, height)) {
        LOG_WARNING(Render_Vulkan, "Skipping frame!");
        give_back();
        return;
    }

    // Reset just now, when the submission that will signal it is certain to follow. Had it been
    // reset before the early exits above, a skipped frame would keep an unsignaled fence and
    // WaitFrameIdle would never return.
    const vk::Result reset = instance.GetDevice().resetFences(frame->present_done);
    ASSERT_MSG(reset == vk::Result::eSuccess, "Unexpected error resetting present done fence: {}",
               ResultName(reset));

    const vk::Image swapchain_image = swapchain.GetImage();
    const vk::CommandBuffer cmdbuf = present_scheduler.CommandBuffer();
    const bool markers = options.host_markers;
    if (markers) {
        cmdbuf.beginDebugUtilsLabelEXT(vk::DebugUtilsLabelEXT{"Present", {0.0f, 0.0f, 0.0f, 0.0f}});
    }

    const vk::Extent2D extent = swapchain.GetExtent();
    if (extent.width > 0 && extent.height > 0) {
        // Affects the frames taken from now on. This frame keeps its size and is fitted below.
        SetExpectedSize(extent.width, extent.height);
    }

    using Stage = vk::PipelineStageFlagBits2;
    using Access = vk::AccessFlagBits2;
    using Layout = vk::ImageLayout;
    const auto image_barrier = [](vk::Image image, vk::PipelineStageFlags2 src_stage,
                                  vk::AccessFlags2 src_access, vk::PipelineStageFlags2 dst_stage,
                                  vk::AccessFlags2 dst_access, Layout old_layout,
                                  Layout new_layout) {
        return ColorBarrier(image, src_stage, src_access, dst_stage, dst_access, old_layout,
                            new_layout, VK_REMAINING_ARRAY_LAYERS);
    };
    // The old contents of the swapchain image are dropped, since the picture and the bars together
    // cover it. The frame comes in the general layout, in which PostProcessingPass::Render and
    // PrepareBlankFrame both leave it.
    const std::array pre_barriers{
        image_barrier(swapchain_image, Stage::eAllCommands, Access::eNone, Stage::eTransfer,
                      Access::eTransferWrite, Layout::eUndefined, Layout::eTransferDstOptimal),
        image_barrier(frame->image, Stage::eAllCommands, Access::eColorAttachmentWrite,
                      Stage::eTransfer, Access::eTransferRead, Layout::eGeneral,
                      Layout::eTransferSrcOptimal),
    };
    cmdbuf.pipelineBarrier2(
        vk::DependencyInfo{vk::DependencyFlagBits::eByRegion, {}, {}, pre_barriers});

    // A picture of its fitted size goes in by a plain copy of memory: the
    // same pixels as a blit without the filter.
    const FitRect fit = FitFrame(frame->width, frame->height, extent.width, extent.height);
    const bool covers = fit.x == 0 && fit.y == 0 && u32(fit.width) == extent.width &&
                        u32(fit.height) == extent.height;
    // A copy neither scales nor converts, so the size and the format both have to match. A
    // 1350x1080 frame in a 1920x1080 window is copied to x 285, while a 1280x720 frame is blitted
    // up to the full window.
    if (u32(fit.width) == frame->width && u32(fit.height) == frame->height &&
        swapchain.GetImageFormat() == frame_format) {
        const vk::ImageCopy copy{MakeImageSubresourceLayers(),
                                 {0, 0, 0},
                                 MakeImageSubresourceLayers(),
                                 {fit.x, fit.y, 0},
                                 {frame->width, frame->height, 1}};
        cmdbuf.copyImage(frame->image, Layout::eTransferSrcOptimal, swapchain_image,
                         Layout::eTransferDstOptimal, copy);
    } else {
        const vk::ImageBlit blit =
            MakeImageBlit(static_cast<s32>(frame->width), static_cast<s32>(frame->height),
                          fit.width, fit.height, fit.x, fit.y);
        cmdbuf.blitImage(frame->image, Layout::eTransferSrcOptimal, swapchain_image,
                         Layout::eTransferDstOptimal, blit, vk::Filter::eLinear);
    }

    // The bars are drawn as attachment clears of their own rectangles: a
    // clear of the whole image costs as much as the copy itself, for the one
    // row a fitted picture often leaves.
    const bool overlay = PresenterOverlayInUse().visible();
    // Bars and overlay are both drawn into the image as a colour attachment. When neither is
    // needed, the image goes straight from the transfer to the present layout and the last barrier
    // is skipped.
    const bool attachment = overlay || !covers;
    const std::array post_barriers{
        attachment ? image_barrier(swapchain_image, Stage::eTransfer, Access::eTransferWrite,
                                   Stage::eAllCommands,
                                   Access::eColorAttachmentRead | Access::eColorAttachmentWrite,
                                   Layout::eTransferDstOptimal, Layout::eColorAttachmentOptimal)
                   : image_barrier(swapchain_image, Stage::eTransfer, Access::eTransferWrite,
                                   Stage::eAllCommands, Access::eNone, Layout::eTransferDstOptimal,
                                   Layout::ePresentSrcKHR),
        image_barrier(frame->image, Stage::eTransfer, Access::eTransferRead, Stage::eAllCommands,
                      Access::eColorAttachmentWrite, Layout::eTransferSrcOptimal, Layout::eGeneral),
    };
    cmdbuf.pipelineBarrier2(
        vk::DependencyInfo{vk::DependencyFlagBits::eByRegion, {}, {}, post_barriers});

    // The bars come before the overlay, which may extend over them and would otherwise be cleared
    // there.
    if (!covers) {
        ClearBars(cmdbuf, swapchain.GetImageView(), extent, fit);
    }
    if (overlay) {
        PresenterOverlayInUse().render(cmdbuf, swapchain.GetImageView(), extent);
    }
    if (attachment) {
        const vk::ImageMemoryBarrier2 to_present =
            image_barrier(swapchain_image, Stage::eColorAttachmentOutput,
                          Access::eColorAttachmentWrite, Stage::eBottomOfPipe, Access::eNone,
                          Layout::eColorAttachmentOptimal, Layout::ePresentSrcKHR);
        cmdbuf.pipelineBarrier2(
            vk::DependencyInfo{vk::DependencyFlagBits::eByRegion, {}, {}, to_present});
    }
    if (markers) {
        cmdbuf.endDebugUtilsLabelEXT();
    }

    SubmitInfo info{};
    // The GPU holds this submission until the image has been acquired and the frame's own commands
    // have reached their tick. The frame was prepared in another submission, so without the second
    // wait the copy could read an unfinished picture.
    info.AddWait(swapchain.GetImageAcquiredSemaphore(), 1);
    info.AddWait(frame->ready_semaphore, frame->ready_tick);
    info.AddSignal(swapchain.GetPresentReadySemaphore(), 1);
    // Signals when the GPU has finished with the frame, which is what WaitFrameIdle waits for
    // before the frame is drawn into again.
    info.fence = frame->present_done;
    present_scheduler.Flush(info);
    bool presented;
    {
        std::scoped_lock lock{Scheduler::submit_mutex};
        presented = swapchain.Present();
    }
    // The recreation's idle wait takes the submit mutex itself; only this
    // thread uses the swapchain meanwhile.
    if (!presented && window.GetWidth() != 0 && window.GetHeight() != 0) {
        swapchain.Recreate(static_cast<u32>(window.GetWidth()),
                           static_cast<u32>(window.GetHeight()));
    }
    // The frame goes back while the GPU may still be reading it. Its fence, not its place in the
    // queue, says when it is idle.
    give_back();
}

// Builds the description anew on each call and needs a texture cache. KnownDisplayBufferDesc is
// the remembered form for the per-frame path.
VideoCore::TextureCache::ImageDesc
Presenter::DisplayBufferDesc(const Libraries::VideoOut::BufferAttributeGroup& attribute,
                             u64 address) {
    VideoCore::TextureCache::ImageDesc desc{};
    desc.info = texture_cache->DisplayBufferInfo(attribute, address);
    desc.view_info = VideoCore::ImageViewInfo{};
    desc.type = VideoCore::TextureCache::BindingType::VideoOut;
    return desc;
}

// Remembers the last few descriptions by texture cache, address and attributes, because a guest
// tends to flip between the same few buffers. The returned reference points into display_descs and
// holds until its slot is filled again, so it should be used at once, as PrepareFrame does.
const VideoCore::TextureCache::ImageDesc&
Presenter::KnownDisplayBufferDesc(const Libraries::VideoOut::BufferAttributeGroup& attribute,
                                  u64 address) {
    // Compared whole, the reserved fields too: a change there only costs a
    // new description.
    for (const DisplayEntry& entry : display_descs) {
        // A slot whose cache is null never matches, since texture_cache is set whenever this runs.
        // That is how an unusable description is kept from being found again.
        if (entry.cache == texture_cache && entry.address == address &&
            std::memcmp(&entry.attrib, &attribute.attrib, sizeof(attribute.attrib)) == 0) {
            return entry.desc;
        }
    }
    DisplayEntry& entry = display_descs[next_display_desc];
    // Slots are filled in turn, so a new description replaces the one made longest ago, whether or
    // not that one was used recently.
    next_display_desc = (next_display_desc + 1) % display_descs.size();
    entry.desc = DisplayBufferDesc(attribute, address);
    // An unusable description is made again, and said again, each time.
    entry.cache = entry.desc.info.IsInert() ? nullptr : texture_cache;
    entry.address = address;
    entry.attrib = attribute.attrib;
    return entry.desc;
}

// Makes a frame from the display buffer at this address. The source is the temporal upscaler's
// image if it has one for the address, and otherwise the texture cache's. FSR and post-processing
// are recorded into a free frame and submitted here, and Present later waits for the stored tick.
// The call can block on a free frame and on the queue limit at its end.
Frame* Presenter::PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& attribute,
                               u64 address) {
    // Numbered across presenters, like every other dump of the process.
    static std::atomic<s32> frame_dump_count{0};
    const std::optional<std::string>& frame_dump_trigger = options.frame_dump_trigger;

    // Removing the trigger claims it: a trigger made again meanwhile waits
    // for the next frame instead of being lost unseen.
    if (!texture_cache) {
        // Nothing holds the guest's pixels without the draw path's caches.
        static std::once_flag said;
        std::call_once(said, [] {
            std::puts("GPU: no draw path yet: display buffers are shown black");
            std::fflush(stdout);
        });
        return PrepareBlankFrame(false);
    }
    // The removal succeeds just if the file was there, so one trigger file gives one dump.
    const bool dump =
        frame_dump_trigger.has_value() && std::remove(frame_dump_trigger->c_str()) == 0;
    // One number serves both files of a dump, the picture before the passes and the one after
    // them, so they can be paired by name.
    const s32 frame_dump_index = dump ? frame_dump_count.fetch_add(1) : 0;

    TemporalUpscaler::Display display{};
    const bool has_display = rasterizer->GetTemporalUpscaler().DisplayOverride(address, display);
    VideoCore::ImageId image_id{};
    if (!has_display) {
        image_id = texture_cache->FindImage(KnownDisplayBufferDesc(attribute, address), false);
        texture_cache->UpdateImage(image_id);
    }

    Frame* frame = GetRenderFrame();

    // Barriers and the passes' own rendering can't be recorded inside the draw path's open
    // rendering scope.
    render_scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = render_scheduler.CommandBuffer();
    using Stage = vk::PipelineStageFlagBits2;
    using Access = vk::AccessFlagBits2;
    // The frame's old picture is dropped, since the post-processing triangle covers every pixel.
    // The attachment layout is the one that pass requires on entry.
    Barrier(cmdbuf, frame->image, Stage::eColorAttachmentOutput, Access::eColorAttachmentRead,
            Stage::eColorAttachmentOutput, Access::eColorAttachmentWrite,
            vk::ImageLayout::eUndefined, vk::ImageLayout::eColorAttachmentOptimal,
            VK_REMAINING_ARRAY_LAYERS);

    ZarnSettings::Values& settings = ZarnSettings::Get();
    // Read anew for each frame, so a changed setting shows from the next prepared frame on.
    fsr_settings.enable = settings.fsr1.load();
    fsr_settings.use_rcas = settings.rcas.load();
    u32 strength = static_cast<u32>(settings.rcas_strength.load());
    // A strength above 100 falls back to 75 instead of being clamped to 100.
    if (strength > 100) {
        strength = 75;
    }
    // RCAS sharpens more the lower its attenuation, so the scale is turned round: strength 100
    // gives 0, 75 gives 0.5 and 0 gives 2.
    fsr_settings.rcas_attenuation = 2.0f * (1.0f - static_cast<float>(strength) / 100.0f);

    FrameViewFormat view_format =
        GetFrameViewFormat(attribute.attrib.pixel_format, options.present_gamma_fix);
    const vk::Extent2D frame_size{frame->width, frame->height};
    const vk::Extent2D source_size =
        has_display ? vk::Extent2D{display.width, display.height}
                    : vk::Extent2D{texture_cache->GetImage(image_id).info.size.width,
                                   texture_cache->GetImage(image_id).info.size.height};
    // Asked with the same sizes and settings that fsr_pass.Render gets below, so the choice of
    // view here agrees with what will be recorded.
    const bool fsr_runs = HostPasses::FsrPass::WillRun(source_size, frame_size, fsr_settings);
    HostPasses::PostProcessingPass::Settings pp_settings = GetPostProcessingSettings();
    // Where the picture's stored values go out unchanged (no FSR, no
    // scaling, the curve's identity, a frame with an sRGB twin of the same
    // size class) they are read as plain UNORM and written as such: the
    // same bytes as an sRGB decode and encode, without either. A scaled
    // picture keeps the decode: its filtering is done on linear values.
    const vk::Format stored_format = HostPasses::PostProcessingPass::UnormTwin(view_format.format);
    if (!fsr_runs && source_size == frame_size &&
        HostPasses::PostProcessingPass::IsIdentity(pp_settings) && frame->srgb_view &&
        stored_format != vk::Format::eUndefined) {
        // The 1 doesn't bring a decode into play here: together with the identity settings it
        // makes PostProcessingPass::Render take its pass-through pipeline into the plain view.
        view_format = {stored_format, 1};
    }
    const vk::Device device = instance.GetDevice();
    vk::ImageView source_view;
    if (has_display) {
        // The view is made for this frame alone, with alpha read as one whatever the image holds
        // there.
        const vk::ImageViewCreateInfo view_ci{
            {},
            display.image,
            vk::ImageViewType::e2D,
            view_format.format,
            {vk::ComponentSwizzle::eIdentity, vk::ComponentSwizzle::eIdentity,
             vk::ComponentSwizzle::eIdentity, vk::ComponentSwizzle::eOne},
            ColorRange()};
        source_view = Check(device.createImageView(view_ci));
        // The commands being recorded use the view, so it may be destroyed just after the GPU has
        // run them.
        render_scheduler.DeferOperation(
            [device, source_view] { device.destroyImageView(source_view); });
        Barrier(cmdbuf, display.image, Stage::eColorAttachmentOutput, Access::eColorAttachmentWrite,
                Stage::eAllCommands, Access::eShaderRead, vk::ImageLayout::eGeneral,
                vk::ImageLayout::eShaderReadOnlyOptimal);
    } else {
        VideoCore::Image& image = texture_cache->GetImage(image_id);
        texture_cache->TouchImage(image);
        if (dump) {
            // The dump's copy needs the transfer layout, and the barrier has to be flushed before
            // the copy is recorded. The transition to the shader layout further down follows from
            // there.
            runtime.Transit(&image, vk::ImageLayout::eTransferSrcOptimal, Stage::eAllTransfer,
                            Access::eTransferRead);
            runtime.FlushBarriers();
            DumpRaw(instance, render_scheduler, cmdbuf, image.GetImage(),
                    vk::ImageLayout::eTransferSrcOptimal, image.info.size.width,
                    image.info.size.height, dump_directory, "display", frame_dump_index);
        }
        VideoCore::ImageViewInfo view_info{};
        view_info.format = view_format.format;
        view_info.mapping = {4, 5, 6, 1};
        source_view = texture_cache->FindView(image, view_info, true);
        // The FSR pass reads its input from compute shaders.
        runtime.Transit(&image, vk::ImageLayout::eShaderReadOnlyOptimal,
                        Stage::eFragmentShader | Stage::eComputeShader, Access::eShaderRead);
        runtime.FlushBarriers();
    }

    // Present uses this ratio when it next sets the expected size, so a picture of a new shape
    // changes the frame's size one presentation later. Until then Present fits it with the old
    // frame size.
    expected_ratio.store(static_cast<float>(source_size.width) /
                         static_cast<float>(source_size.height));

    const s32 src_w = static_cast<s32>(source_size.width);
    const s32 src_h = static_cast<s32>(source_size.height);
    const s32 dst_w = static_cast<s32>(frame->width);
    const s32 dst_h = static_cast<s32>(frame->height);
    settings.frame_input_width.exchange(src_w);
    settings.frame_input_height.exchange(src_h);
    settings.frame_output_width.exchange(dst_w);
    settings.frame_output_height.exchange(dst_h);
    // True just if RCAS was both wanted and recorded, not merely switched on.
    settings.rcas_applied.exchange(fsr_settings.use_rcas && fsr_runs);

    const vk::ImageView pp_input =
        fsr_pass.Render(cmdbuf, source_view, source_size, frame_size, fsr_settings, frame->is_hdr);
    pp_settings.srgb_input = view_format.srgb_input;
    // The colour counts as decoded by the sampler just when post-processing reads the source view
    // itself and that view has an sRGB format. If FSR ran, pp_input is a view of the pass's own
    // and the flag is false.
    const bool input_srgb =
        pp_input == source_view && (view_format.format == vk::Format::eB8G8R8A8Srgb ||
                                    view_format.format == vk::Format::eR8G8B8A8Srgb);
    last_pass_through.store(
        pp_pass.Render(cmdbuf, pp_input, source_size, *frame, pp_settings, input_srgb));
    if (has_display) {
        // Back to the layout the upscaler keeps its host images in: a flip of
        // the same image, or a dump of it, may come before its next pass.
        Barrier(cmdbuf, display.image, Stage::eFragmentShader | Stage::eComputeShader,
                Access::eShaderRead, Stage::eAllCommands, Access::eMemoryRead,
                vk::ImageLayout::eShaderReadOnlyOptimal, vk::ImageLayout::eGeneral);
    }

    if (dump) {
        // The barrier at the end of the post-processing pass covers fragment shader reads alone,
        // so the transfer read of this copy needs one of its own. The frame stays in the general
        // layout, from which it can be copied.
        const vk::MemoryBarrier2 written{Stage::eAllCommands, Access::eMemoryWrite,
                                         Stage::eAllTransfer, Access::eTransferRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, written});
        DumpRaw(instance, render_scheduler, cmdbuf, frame->image, vk::ImageLayout::eGeneral,
                frame->width, frame->height, dump_directory, "output", frame_dump_index);
    }

    // Taken before the flush, so that the tick is that of the submission holding this frame's
    // commands. Present waits on this pair.
    frame->ready_semaphore = render_scheduler.GetSemaphore().Handle();
    frame->ready_tick = render_scheduler.CurrentTick();
    SubmitInfo info{};
    render_scheduler.Flush(info);

    // Limits how many prepared frames the GPU may be behind. With a limit of 2, the third tick
    // pushes out the first, and the call waits until that first frame is done. Waiting for the
    // last tick removed is enough when a lowered limit removes several, as the earlier ones come
    // before it. Zero or less turns the limit off and forgets the old ticks.
    const int queued = settings.frames_queued.load();
    if (queued <= 0) {
        queued_ticks.clear();
    } else {
        queued_ticks.push_back(frame->ready_tick);
        std::optional<u64> released;
        while (queued_ticks.size() > static_cast<std::size_t>(queued)) {
            released = queued_ticks.front();
            queued_ticks.pop_front();
        }
        if (released) {
            render_scheduler.Wait(*released);
        }
    }
    return frame;
}

// Makes a black frame without a source picture. It records on the present scheduler or the render
// scheduler according to the calling thread, so that a command buffer isn't recorded by two
// threads.
Frame* Presenter::PrepareBlankFrame(bool present_thread) {
    Frame* frame = GetRenderFrame();
    Scheduler& scheduler = present_thread ? present_scheduler : render_scheduler;
    scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();

    using Stage = vk::PipelineStageFlagBits2;
    using Access = vk::AccessFlagBits2;
    Barrier(cmdbuf, frame->image, Stage::eColorAttachmentOutput, Access::eColorAttachmentRead,
            Stage::eColorAttachmentOutput, Access::eColorAttachmentWrite,
            vk::ImageLayout::eUndefined, vk::ImageLayout::eColorAttachmentOptimal);
    const vk::RenderingAttachmentInfo attachment{
        frame->image_view,
        vk::ImageLayout::eColorAttachmentOptimal,
        vk::ResolveModeFlagBits::eNone,
        {},
        vk::ImageLayout::eUndefined,
        vk::AttachmentLoadOp::eClear,
        vk::AttachmentStoreOp::eStore,
        vk::ClearValue{vk::ClearColorValue{0.0f, 0.0f, 0.0f, 0.0f}}};
    // Nothing is drawn between begin and end: the clear on load fills the whole frame.
    cmdbuf.beginRendering(
        vk::RenderingInfo{{}, {{0, 0}, {frame->width, frame->height}}, 1, 0, attachment});
    cmdbuf.endRendering();
    // Ends in the same layout as a post-processed frame, so Present can treat both alike.
    Barrier(cmdbuf, frame->image, Stage::eColorAttachmentOutput, Access::eColorAttachmentWrite,
            Stage::eFragmentShader, Access::eShaderRead, vk::ImageLayout::eColorAttachmentOptimal,
            vk::ImageLayout::eGeneral);

    frame->ready_semaphore = scheduler.GetSemaphore().Handle();
    frame->ready_tick = scheduler.CurrentTick();
    SubmitInfo info{};
    scheduler.Flush(info);
    return frame;
}

// Readies the most recently returned frame for another presentation, or returns null if none has
// been returned yet. The picture isn't drawn again: the frame just gets a new semaphore and tick
// for Present to wait on. ReturnFrame has already queued this frame, which is the case Present's
// is_reusing_frame is for.
Frame* Presenter::PrepareLastFrame() {
    Frame* frame = last_submit_frame.load();
    if (frame == nullptr) {
        return nullptr;
    }
    // Present resets the fence again, so its former submission has to be complete first.
    WaitFrameIdle(frame);

    last_frame_scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = last_frame_scheduler.CommandBuffer();
    // The layout stays general on both sides, which keeps the picture. The undefined layout used
    // for new frames would lose it.
    Barrier(cmdbuf, frame->image, vk::PipelineStageFlagBits2::eColorAttachmentOutput,
            vk::AccessFlagBits2::eColorAttachmentRead,
            vk::PipelineStageFlagBits2::eColorAttachmentOutput,
            vk::AccessFlagBits2::eColorAttachmentWrite, vk::ImageLayout::eGeneral,
            vk::ImageLayout::eGeneral, VK_REMAINING_ARRAY_LAYERS);

    frame->ready_semaphore = last_frame_scheduler.GetSemaphore().Handle();
    frame->ready_tick = last_frame_scheduler.CurrentTick();
    SubmitInfo info{};
    last_frame_scheduler.Flush(info);
    return frame;
}

// Records the address as a display buffer and marks its cached image as such. The address is kept
// even without a texture cache, so IsVideoOutSurface answers for it then too, while the result is
// null. The lock covers just the list and is released before the cache is used.
VideoCore::Image*
Presenter::RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& attribute,
                                   u64 address) {
    {
        std::scoped_lock lock{vo_mutex};
        vo_buffers_addr.push_back(address);
    }
    if (!texture_cache) {
        return nullptr;
    }
    const VideoCore::ImageId image_id =
        texture_cache->FindImage(DisplayBufferDesc(attribute, address), false);
    VideoCore::Image& image = texture_cache->GetImage(image_id);
    texture_cache->TouchImage(image);
    // Adds the one flag atomically and leaves the image's other flags as they are.
    image.flags.fetch_or(VideoCore::VideoOutRegistered);
    return &image;
}

// Compares start addresses exactly, so a colour buffer that begins inside a display buffer isn't
// recognised. The list is searched under the lock because registration may add to it meanwhile.
bool Presenter::IsVideoOutSurface(const AmdGpu::ColorBuffer& color_buffer) const {
    const u64 address = color_buffer.Address();
    std::scoped_lock lock{vo_mutex};
    for (const u64 registered : vo_buffers_addr) {
        if (registered == address) {
            return true;
        }
    }
    return false;
}

// Leaves srgb_input at 0. PrepareFrame fills it in after it has chosen the view format, and it can
// test IsIdentity before that because the test doesn't look at this field.
HostPasses::PostProcessingPass::Settings Presenter::GetPostProcessingSettings() const {
    HostPasses::PostProcessingPass::Settings settings{};
    settings.gamma = pp_gamma.load();
    settings.hdr = pp_hdr.load();
    return settings;
}

} // namespace Vulkan
