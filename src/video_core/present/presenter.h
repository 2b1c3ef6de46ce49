// The root object of the GPU back end: the device, the three schedulers, the
// swapchain, the transfer runtime, the rasterizer, the host post passes and
// the pool of presentation frames through which every guest flip reaches the
// window.
//
// A flip: the thread that executes it calls PrepareFrame (or
// PrepareBlankFrame), which takes a free frame, blocking while none is free,
// records the passes on the render scheduler and returns the frame stamped
// with the tick that completes it. The frame travels to the presentation
// thread, whose Present waits for that tick on the GPU and hands the frame
// back to the free queue.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "common/types.h"
#include "core/libraries/videoout/buffer.h"
#include "video_core/present/fsr_pass.h"
#include "video_core/present/pp_pass.h"
#include "video_core/vulkan/common.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/memory.h"
#include "video_core/vulkan/options.h"
#include "video_core/diagnostics/options.h"
#include "video_core/draw/presenter_rasterizer.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/present/swapchain.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Frontend {
class WindowSDL;
} // namespace Frontend

namespace AmdGpu {
class Liverpool;
struct ColorBuffer;
} // namespace AmdGpu

namespace Vulkan {

// One presentation frame. It is in the free queue, held by the thread that
// prepares it, or travelling with its flip to presentation.
struct Frame {
    u32 width = 0;
    u32 height = 0;
    Allocation allocation = nullptr;
    vk::Image image;
    vk::ImageView image_view;
    // The same image as sRGB; null when the format has no such twin.
    vk::ImageView srgb_view;
    // Signalled once the presentation that last read the frame is done;
    // a frame in the free queue may still be in use until then.
    vk::Fence present_done;
    vk::Semaphore ready_semaphore;
    u64 ready_tick = 0;
    bool is_hdr = false;
    u8 id = 0;
};

// The destination rectangle of a blit of a fw x fh frame into a dw x dh
// image: the largest of the frame's aspect ratio, centred.
struct FitRect {
    s32 x, y, width, height;
};
FitRect FitFrame(u32 frame_width, u32 frame_height, u32 dst_width, u32 dst_height);

bool CanBlitToSwapchain(vk::PhysicalDevice physical_device, vk::Format format);
vk::ImageSubresourceLayers MakeImageSubresourceLayers();
vk::ImageBlit MakeImageBlit(s32 frame_width, s32 frame_height, s32 dst_width, s32 dst_height,
                            s32 offset_x, s32 offset_y);
vk::ImageBlit MakeImageBlitStretch(s32 frame_width, s32 frame_height, s32 swapchain_width,
                                   s32 swapchain_height);
vk::ImageBlit MakeImageBlitFit(s32 frame_width, s32 frame_height, s32 swapchain_width,
                               s32 swapchain_height);

// Records a copy of the image into host memory; once the GPU has passed the
// scheduler's current tick, writes it as "<dir>/<tag>_<index>_<w>x<h>.raw".
// A path longer than 511 bytes dumps nothing.
void DumpRaw(const Instance& instance, Scheduler& scheduler, vk::CommandBuffer cmdbuf,
             vk::Image image, vk::ImageLayout layout, u32 width, u32 height, const std::string& dir,
             const char* tag, s32 index);

class Presenter {
  public:
    // Builds every member in a fixed order and starts the pipelines, which
    // in the synchronous mode returns only after the warm-up. The options
    // hold every switch of the presenter and the objects it builds; the
    // diagnostics' give the frame dumps their directory and configure the
    // frame capture. Without a rasterizer factory there is no draw path: no
    // caches, no pipelines, and display buffers are presented black.
    Presenter(Frontend::WindowSDL& window, AmdGpu::Liverpool* liverpool,
              RasterizerFactory make_rasterizer, const PresenterOptions& options,
              const DiagnosticsOptions& diagnostics = ReadDiagnosticsOptions());
    ~Presenter();

    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // On the thread that executes the flip; may block until presentation
    // returns a frame.
    Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& attribute, u64 address);
    // present_thread: called by the presentation thread itself, which
    // records on the present scheduler instead of the render scheduler.
    Frame* PrepareBlankFrame(bool present_thread);
    // Null before any frame was presented. Present the result with
    // is_reusing_frame set.
    Frame* PrepareLastFrame();

    // The display buffer's image; null without a draw path.
    VideoCore::Image*
    RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& attribute,
                            u64 address);
    bool IsVideoOutSurface(const AmdGpu::ColorBuffer& color_buffer) const;

    // On the presentation thread only. Unless is_reusing_frame, the frame
    // goes back to the free queue on every path.
    void Present(Frame* frame, bool is_reusing_frame = false);

    Frame* GetRenderFrame();
    void RecreateFrame(Frame* frame, u32 width, u32 height);
    void SetExpectedGameSize(s32 width, s32 height);
    // Presents one loading-screen image drawn by the overlay and waits for
    // the GPU to draw it.
    void PresentLoadingFrame();

    u32 ExpectedFrameWidth() const { return u32(expected_frame_size.load()); }
    u32 ExpectedFrameHeight() const { return u32(expected_frame_size.load() >> 32); }
    float ExpectedRatio() const { return expected_ratio.load(); }

    // Only with a draw path.
    PresenterRasterizer& GetRasterizer() { return *rasterizer; }
    bool HasRasterizer() const { return rasterizer != nullptr; }
    Swapchain& GetSwapchain() { return swapchain; }
    Instance& GetInstance() { return instance; }
    std::size_t FrameCount() const { return present_frames.size(); }

    // The post-processing settings are written by the video-out library on
    // its own threads and read by frame preparation.
    HostPasses::PostProcessingPass::Settings GetPostProcessingSettings() const;
    void SetPostProcessingGamma(float gamma) { pp_gamma.store(gamma); }
    void SetPostProcessingHdr(bool hdr) { pp_hdr.store(hdr ? 1u : 0u); }
    // Whether the last prepared picture went through the transfer curve's
    // identity unchanged instead of its arithmetic.
    bool LastFramePassedThrough() const { return last_pass_through.load(); }

  private:
    void StartPipelines();
    void SetExpectedSize(u32 width, u32 height);
    void WaitFrameIdle(Frame* frame);
    void ReturnFrame(Frame* frame);
    // Follows the window's size and vsync setting, then acquires; a failed
    // acquire recreates the swapchain and tries once more.
    bool AcquireForWindow(u32 width, u32 height);
    VideoCore::TextureCache::ImageDesc
    DisplayBufferDesc(const Libraries::VideoOut::BufferAttributeGroup& attribute, u64 address);
    const VideoCore::TextureCache::ImageDesc&
    KnownDisplayBufferDesc(const Libraries::VideoOut::BufferAttributeGroup& attribute, u64 address);

    const PresenterOptions options;
    // ZARN_DUMP_DIR: where the frame dumps go.
    const std::string dump_directory;
    std::atomic<float> expected_ratio;
    // Width in the low half, height in the high half, so that a reader never
    // sees one side of an old size with the other of a new one.
    std::atomic<u64> expected_frame_size;
    Frontend::WindowSDL& window;
    Instance instance;
    HostPasses::FsrPass fsr_pass;
    HostPasses::FsrPass::Settings fsr_settings;
    std::atomic<float> pp_gamma{1.0f};
    std::atomic<u32> pp_hdr{0};
    std::atomic<bool> last_pass_through{false};
    HostPasses::PostProcessingPass pp_pass;
    AmdGpu::Liverpool* liverpool;
    Scheduler render_scheduler;
    std::deque<u64> queued_ticks;
    Scheduler present_scheduler;
    Scheduler last_frame_scheduler;
    Swapchain swapchain;
    // The swapchain's surface format as constructed, which frame images use;
    // the threads that prepare frames read this copy, not the swapchain.
    const vk::Format frame_format;
    Runtime runtime;
    std::unique_ptr<PresenterRasterizer> rasterizer;
    VideoCore::TextureCache* texture_cache = nullptr;
    // Display buffer descriptions by address: a game flips the same few
    // buffers, whose layout only changes when they are registered again.
    // Only PrepareFrame uses them, on one thread at a time as render_scheduler.
    struct DisplayEntry {
        const VideoCore::TextureCache* cache = nullptr;
        u64 address = 0;
        Libraries::VideoOut::BufferAttribute attrib{};
        VideoCore::TextureCache::ImageDesc desc{};
    };
    // As many as one video-out port registers.
    std::array<DisplayEntry, 16> display_descs{};
    u32 next_display_desc = 0;
    std::vector<Frame> present_frames;
    std::deque<Frame*> free_queue;
    std::atomic<Frame*> last_submit_frame{nullptr};
    std::mutex free_mutex;
    std::condition_variable free_cv;
    // Registered by the video-out library while draws may look addresses up.
    mutable std::mutex vo_mutex;
    std::vector<u64> vo_buffers_addr;
};

} // namespace Vulkan
