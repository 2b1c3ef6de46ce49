// The caches the upscaler's and the motion benchmarks build over, and the
// quiet guest side they and the texture-cache benchmark use: "mapped, never
// GPU-written", never faulting, so no guest runtime is needed.
#pragma once

#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/rasterizer_interface.h"
#include "video_core/page_manager.h"
#include "video_core/texture_cache/guest_texture_cache.h"

namespace bench {

// Each override ignores its arguments and returns a constant or does nothing, so one object with
// no state can serve both caches and the page manager. IsMapped says yes even for a range the
// benchmark has not set up, so the caller must pick addresses that really exist wherever bytes are
// read.
class QuietGuest final : public VideoCore::RasterizerInterface {
  public:
    bool IsGpuSideThread() const override { return false; }
    char GpuSideThreadKind() const override { return '-'; }
    bool IsMapped(u64, u64) const override { return true; }
    bool IsGpuWritten(u64, u64) const override { return false; }
    const char* DescribeGpuWritten(u64, u64) const override { return ""; }
    bool HasImageReadbackBytes(u64, u64) const override { return false; }
    bool HleInOrderEnabled() const override { return false; }
    bool HleInOrderPending(u64, u64) const override { return false; }
    bool OnWriteFault(u64, bool) override { return false; }
    bool ReadMemory(u64, u64, bool) override { return false; }
    void SrtNoteWrite(u64, u64, u8) override {}
    void NoteWalkReadGpuData() override {}
};

struct UpscalerCaches {
    // The two caches are handed each other, so buffers receives textures before that member has
    // been constructed. Nothing may be read through it until this constructor is done.
    UpscalerCaches(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                   Vulkan::Runtime& runtime)
        : pages{&guest}, buffers{instance,
                                 scheduler,
                                 runtime,
                                 nullptr,
                                 textures,
                                 pages,
                                 VideoCore::ReadBufferCacheOptions()},
          textures{instance,
                   scheduler,
                   runtime,
                   nullptr,
                   buffers,
                   pages,
                   VideoCore::ReadTextureCacheOptions()} {}
    // The order of these members matters: pages takes the address of guest, and both caches take
    // pages. Destruction runs in reverse, so guest outlives all three.
    QuietGuest guest;
    VideoCore::PageManager pages;
    VideoCore::BufferCache buffers;
    VideoCore::GuestTextureCache textures;
};

} // namespace bench
