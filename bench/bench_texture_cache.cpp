// The texture cache against the same work without its shortcuts, measured
// side by side in one run: a find-memo hit against the same lookup with the
// memo off, 1000 images registered; an up-to-date UpdateImage against the
// locked path; XXH3 of 4 MiB against a memcpy of it; a collector run with
// 10,000 idle images against one with none.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/xxhash.h"

#include "bench_guest_memory.h"
#include "bench_timing.h"
#include "bench_upscaler_caches.h"
#include "common/assert.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/rasterizer_interface.h"
#include "video_core/page_manager.h"
#include "video_core/vulkan/instance.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/guest_texture_cache.h"

namespace {

constexpr u64 Base = guest_range_start;
// The lower 4 MiB take the images that are looked up (1000 x 4096 = 4,096,000 bytes) and the upper
// 4 MiB the idle ones (10,000 x 256 = 2,560,000 bytes). Larger counts in main must still fit their
// half.
constexpr u64 Mapped = 8ull << 20;
constexpr int Lookups = 200000;

using Rasterizer = bench::QuietGuest;

// A 4 KiB colour image at the address.
VideoCore::TextureCache::ImageDesc Request(u64 address) {
    VideoCore::ImageInfo info;
    info.pixel_format = vk::Format::eR8G8B8A8Unorm;
    info.num_bits = 32;
    // 32 x 32 texels of 4 bytes come to 4096 bytes, the stride Measure uses, so neighbouring
    // images touch without overlapping.
    info.size = {32, 32, 1};
    info.pitch = 32;
    info.guest_address = address;
    info.UpdateSize();
    VideoCore::TextureCache::ImageDesc desc;
    desc.info = info;
    return desc;
}

// Idle stand-ins for the collector: registered, with no Vulkan image.
VideoCore::TextureCache::ImageDesc Idle(u64 address) {
    VideoCore::TextureCache::ImageDesc desc;
    desc.info.guest_address = address;
    desc.info.guest_size = 256;
    return desc;
}

// In the draw path's order; the buffer cache holds the texture cache by
// reference before it is built.
struct Caches {
    // Members are built in the order they are declared below: rasterizer comes first because pages
    // takes its address, and textures comes last. The range is mapped in the body, once all four
    // exist and before a caller can register an image in it.
    Caches(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, Vulkan::Runtime& runtime,
           const VideoCore::TextureCacheOptions& options)
        : pages{&rasterizer}, buffers{instance,
                                      scheduler,
                                      runtime,
                                      nullptr,
                                      textures,
                                      pages,
                                      VideoCore::ReadBufferCacheOptions()},
          textures{instance, scheduler, runtime, nullptr, buffers, pages, options} {
        pages.OnGpuMap(Base, Mapped);
    }
    Rasterizer rasterizer;
    VideoCore::PageManager pages;
    VideoCore::BufferCache buffers;
    VideoCore::GuestTextureCache textures;
};

// Times in seconds: lookup and update for a single call, collect for one whole collector run.
struct Figures {
    double lookup = 0;
    double update = 0;
    double collect = 0;
};

// Builds fresh caches under the given options, registers the images, then times the three
// operations on that one population. The scheduler and runtime sit outside the inner block so that
// they outlive the caches built on them.
Figures Measure(const Vulkan::Instance& instance, const VideoCore::TextureCacheOptions& options,
                u32 images, u32 idle) {
    Vulkan::Scheduler scheduler{instance, false, Vulkan::ReadSchedulerOptions()};
    Vulkan::Runtime runtime{instance, scheduler};
    Figures figures;
    {
        auto caches = std::make_unique<Caches>(instance, scheduler, runtime, options);
        VideoCore::GuestTextureCache* textures = &caches->textures;
        // Every image in the same 4 MiB: each lookup without the memo scans
        // page entries of 250 images.
        for (u32 i = 0; i < images; ++i) {
            (void)textures->FindImage(Request(Base + u64{i} * 4096), false);
        }
        for (u32 i = 0; i < idle; ++i) {
            (void)textures->FindImage(Idle(Base + (4ull << 20) + u64{i} * 256), false);
        }
        // With 1000 images this repeats the request for number 500, at offset 2,048,000, which the
        // first loop has already registered. The untimed FindImage, UpdateImage and Finish come
        // first so that the timed rounds only repeat calls that have been made once before.
        const VideoCore::TextureCache::ImageDesc desc = Request(Base + 500 * 4096);
        const VideoCore::ImageId id = textures->FindImage(desc, false);
        textures->UpdateImage(id);
        scheduler.Finish();
        // The shortest of three rounds is divided by the calls in it: a round of 0.002 s over
        // 200,000 lookups gives 10 ns each.
        figures.lookup = bench::best_of(3,
                                        [&] {
                                            for (int i = 0; i < Lookups; ++i) {
                                                (void)textures->FindImage(desc, false);
                                            }
                                        }) /
                         Lookups;
        figures.update = bench::best_of(3,
                                        [&] {
                                            for (int i = 0; i < Lookups; ++i) {
                                                textures->UpdateImage(id);
                                            }
                                        }) /
                         Lookups;
        // Each round is one collector call, so there is nothing to divide by.
        figures.collect = bench::best_of(5, [&] { textures->RunGarbageCollector(); });
        // The caches are destroyed while the scheduler and runtime still exist, and the Finish
        // below follows so that it comes after the destructors too.
        caches.reset();
    }
    scheduler.Finish();
    return figures;
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Has to run before Measure, since the images it registers all lie in this range.
    bench::MapGuestMemory(Base, Mapped, 0x5A);
    Vulkan::Instance instance{-1, false};

    VideoCore::TextureCacheOptions plain = VideoCore::ReadTextureCacheOptions();
    VideoCore::TextureCacheOptions off = plain;
    // The two bits are added to whatever the options already disable, so both runs share every
    // other setting.
    off.disabled_optimizations |= (1ull << 7) | (1ull << 30);
    // Two runs feed three comparisons: lookup and update are compared across the options, collect
    // across the idle counts of 10,000 and 0.
    const Figures fast = Measure(instance, plain, 1000, 10000);
    const Figures slow = Measure(instance, off, 1000, 0);
    std::printf("texture cache: memo hit %.1f ns, lookup without the memo %.1f ns (1000 images): "
                "%.3fx (goal under 0.1x)\n",
                fast.lookup * 1e9, slow.lookup * 1e9, fast.lookup / slow.lookup);
    std::printf("texture cache: up-to-date UpdateImage %.1f ns, locked path %.1f ns: %.3fx\n",
                fast.update * 1e9, slow.update * 1e9, fast.update / slow.update);

    std::vector<u8> source(4 << 20, 0x3C);
    std::vector<u8> target(4 << 20);
    // Being volatile, it forces each hash result to be stored, so the compiler can't drop the
    // hashing as unused.
    volatile u64 sink = 0;
    const double hash =
        bench::best_of(20, [&] { sink = XXH3_64bits(source.data(), source.size()); });
    const double copy = bench::best_of(20, [&] {
        std::memcpy(target.data(), source.data(), source.size());
        // Reading a byte back makes the copy observable. The mask keeps the index below 1 MiB,
        // inside the 4 MiB target, whatever the last hash left in sink.
        sink = target[sink & 0xFFFFF];
    });
    // Throughput is the inverse of time, so the ratio is copy over hash: 200 us to hash against
    // 100 us to copy gives 0.50x.
    std::printf("texture cache: XXH3 of 4 MiB %.1f us, memcpy %.1f us: %.2fx throughput "
                "(goal at least 0.5x)\n",
                hash * 1e6, copy * 1e6, copy / hash);
    std::printf("texture cache: collector run with 10000 idle images %.2f us, with none %.2f us: "
                "%.2fx (goal about 1x)\n",
                fast.collect * 1e6, slow.collect * 1e6, fast.collect / slow.collect);
    return 0;
}
