// The presenter's question to the temporal upscaler on every flip,
// DisplayOverride for a display buffer redirected into a host image, against
// taking and releasing one uncontended lock, measured side by side in one
// run.
#include <cstdio>
#include <memory>
#include <mutex>

#include "bench_timing.h"
#include "bench_upscaler_caches.h"
#include "bench_upscaler_rows.h"
#include "video_core/upscale/camera_motion.h"
#include "video_core/vulkan/instance.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/texture_cache/guest_texture_cache.h"

namespace {

using Caches = bench::UpscalerCaches;

} // namespace

void bench::UpscalerDisplayRows(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                                Vulkan::Runtime& runtime) {
    auto caches = std::make_unique<Caches>(instance, scheduler, runtime);
    Vulkan::SceneTargets scene{instance, scheduler, runtime, caches->textures};
    Vulkan::CameraMotion camera{instance, scheduler, caches->textures, runtime, {false, true}};
    Vulkan::TemporalUpscaler upscaler{instance, scheduler, caches->textures,
                                      runtime,  camera,    scene};
    // Two display buffers, as a game that flips between them has.
    constexpr u64 Buffers[] = {0x100000000ull, 0x100800000ull};
    Vulkan::TemporalUpscalerProbe probe{upscaler};
    for (const u64 address : Buffers) {
        probe.Redirected(address);
    }
    std::fflush(stdout);

    constexpr u64 N = 10'000'000;
    u64 sink = 0;
    Vulkan::TemporalUpscaler::Display display;
    const double override_time = bench::best_of(5, [&] {
        for (u64 i = 0; i < N; ++i) {
            sink += upscaler.DisplayOverride(Buffers[i & 1], display) ? display.width : 0;
        }
    });
    std::mutex mutex;
    const double lock_time = bench::best_of(5, [&] {
        for (u64 i = 0; i < N; ++i) {
            std::scoped_lock lock{mutex};
            sink += i & 1;
        }
    });
    std::printf("upscaler: DisplayOverride, redirected buffer %.2f ns, uncontended lock %.2f ns: "
                "%.2fx of the reference (goal <= 2x)\n",
                override_time / static_cast<double>(N) * 1e9,
                lock_time / static_cast<double>(N) * 1e9, override_time / lock_time);
    if (sink == 42) std::printf("\n");
}
