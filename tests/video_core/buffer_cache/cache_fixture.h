// The caches over the Vulkan device and guest memory the runtime maps, with
// the draw path's side played by a small rasterizer over the real caches.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "../vulkan/vk_test_device.h"
#include "common/assert.h"
#include "runtime/memory.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/rasterizer_interface.h"
#include "video_core/page_manager.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/texture_cache.h"

namespace CacheTest {

// Guest memory mapped read-write at a fixed guest address for one test.
class GuestMemory {
  public:
    GuestMemory(u64 address_, u64 size_) : address{address_}, size{size_} {
        runtime_memory_reserve();
        EXPECT_EQ(sceKernelAllocateDirectMemory(
                      0, static_cast<int64_t>(sceKernelGetDirectMemorySize()), size, 0, 0, &offset),
                  0);
        void* at = reinterpret_cast<void*>(address);
        EXPECT_EQ(sceKernelMapDirectMemory(&at, size, guest_cpu_read | guest_cpu_write, map_fixed,
                                           offset, 0),
                  0);
    }
    ~GuestMemory() {
        sceKernelMunmap(reinterpret_cast<void*>(address), size);
        sceKernelReleaseDirectMemory(offset, size);
    }
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;

    u8* Bytes(u64 at = 0) const { return reinterpret_cast<u8*>(address + at); }
    // Word i of the pattern at byte offset 4 * i.
    static u32 Pattern(u64 i, u32 seed = 0) { return static_cast<u32>(i * 2654435761u) ^ seed; }
    void Fill(u64 at, u64 bytes, u32 seed = 0) const {
        for (u64 i = 0; i < bytes / 4; ++i) {
            const u32 value = Pattern((at / 4) + i, seed);
            std::memcpy(Bytes(at + i * 4), &value, 4);
        }
    }

    const u64 address;
    const u64 size;

  private:
    int64_t offset = -1;
};

// A texture cache without images, as the buffer cache meets it; metadata
// surfaces and image lookups are counted.
class TestTextureCache final : public VideoCore::TextureCache {
  public:
    VideoCore::ImageId FindImage(const ImageDesc&, bool) override { UNREACHABLE(); }
    void UpdateImage(VideoCore::ImageId) override { UNREACHABLE(); }
    void TouchImage(const VideoCore::Image&) override {}
    VideoCore::Image& GetImage(VideoCore::ImageId) override { UNREACHABLE(); }
    VideoCore::ImageInfo DisplayBufferInfo(const Libraries::VideoOut::BufferAttributeGroup&,
                                           u64) override {
        UNREACHABLE();
    }
    vk::ImageView FindView(VideoCore::Image&, const VideoCore::ImageViewInfo&, bool) override {
        UNREACHABLE();
    }
    bool ResolveReadbacks(u64, u64, bool, VideoCore::ReadbackSource) override {
        ++resolves;
        return false;
    }
    VideoCore::ImageId FindImageFromRange(u64, u64, bool) override {
        ++range_lookups;
        return VideoCore::NullImageId;
    }
    u64 RegistryVersion() const override { return version; }
    std::optional<VideoCore::MetaDataInfo> FindSurfaceMeta(u64 address) const override {
        if (meta_address != 0 && address == meta_address) {
            return meta;
        }
        return std::nullopt;
    }

    std::atomic<u64> resolves{0};
    u64 range_lookups = 0;
    u64 version = 0;
    u64 meta_address = 0;
    VideoCore::MetaDataInfo meta{};
};

// The draw path's side over the real caches: a write fault invalidates the
// written bytes and widens the fault, a read fault reads back.
class TestRasterizer final : public VideoCore::RasterizerInterface {
  public:
    bool IsGpuSideThread() const override { return gpu_side_thread; }
    char GpuSideThreadKind() const override { return gpu_side_thread ? 'A' : '-'; }
    bool IsMapped(u64, u64) const override { return mapped; }
    bool IsGpuWritten(u64 address, u64 size) const override {
        if (address < gpu_written.second && gpu_written.first < address + size) {
            return true;
        }
        return cache && cache->InGpuModifiedRanges(address, size);
    }
    const char* DescribeGpuWritten(u64, u64) const override { return "test"; }
    bool HasImageReadbackBytes(u64, u64) const override { return false; }
    bool HleInOrderEnabled() const override { return false; }
    bool HleInOrderPending(u64, u64) const override { return false; }
    bool OnWriteFault(u64 address, bool gpu_side) override {
        if (!cache) {
            return claim_writes;
        }
        cache->ExtendWriteFault(address);
        cache->InvalidateMemory(address, 8, gpu_side, true);
        return true;
    }
    bool ReadMemory(u64 address, u64 size, bool gpu_side) override {
        last_read_size = size;
        ++reads;
        if (on_read) {
            on_read(address, size);
        }
        if (cache) {
            cache->ReadMemory(address, size, false, gpu_side, true);
        }
        return true;
    }
    void SrtNoteWrite(u64, u64, u8) override {}
    void NoteWalkReadGpuData() override {}

    static inline thread_local bool gpu_side_thread = false;
    VideoCore::BufferCache* cache = nullptr;
    bool mapped = true;
    // A range that counts as GPU-written besides the cache's.
    std::pair<u64, u64> gpu_written{0, 0};
    // Without a cache, write faults are claimed as handled.
    bool claim_writes = false;
    std::atomic<u64> reads{0};
    std::atomic<u64> last_read_size{0};
    // Runs inside the fault handler of a read fault.
    std::function<void(u64, u64)> on_read;
};

inline VideoCore::BufferCacheOptions EnvironmentOptions() {
    return VideoCore::ReadBufferCacheOptions();
}

// The caches on the test device; the scheduler records directly unless a
// test asks for the recorder.
struct Caches {
    explicit Caches(const VideoCore::BufferCacheOptions& options = EnvironmentOptions(),
                    bool recorder = false, const VideoCore::PageManagerOptions& page_options = {},
                    const VideoCore::SrtWalkerPort& walker = {})
        : scheduler{instance, recorder, VkTest::Road()}, runtime{instance, scheduler},
          pages{&rasterizer, page_options, walker}, cache{instance, scheduler, runtime, nullptr,
                                                          textures, pages,     options} {
        rasterizer.cache = &cache;
        scheduler.SetPreSubmitHook(
            [this](Vulkan::SubmitInfo& info) { cache.SubmitPendingArenaBinds(info); });
    }
    ~Caches() {
        scheduler.Finish();
        rasterizer.cache = nullptr;
    }

    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler;
    Vulkan::Runtime runtime;
    TestTextureCache textures;
    TestRasterizer rasterizer;
    VideoCore::PageManager pages;
    VideoCore::BufferCache cache;
};

// Lines of the back end's log written while the object lived.
class LogCapture {
  public:
    LogCapture() { ::testing::internal::CaptureStderr(); }
    std::string Text() {
        if (!taken) {
            text = ::testing::internal::GetCapturedStderr();
            taken = true;
        }
        return text;
    }
    ~LogCapture() { Text(); }

  private:
    std::string text;
    bool taken = false;
};

inline u64 Count(const std::string& text, const std::string& what) {
    u64 n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace CacheTest
