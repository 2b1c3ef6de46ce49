// The temporal upscaler's benchmark: every row of the upscaler against what
// it stands beside, measured side by side in one run. Here the per-draw
// queries, Active, RasterScaling and SceneMipBias (the three a draw asks),
// against one atomic load; the presenter's question and the native run's
// passes in their own files.
#include <atomic>
#include <cstdio>
#include <memory>

#include "bench_timing.h"
#include "bench_upscaler_caches.h"
#include "bench_upscaler_rows.h"
#include "settings/zarn_settings.h"
#include "video_core/upscale/camera_motion.h"
#include "video_core/vulkan/instance.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/texture_cache/guest_texture_cache.h"

namespace {

using Caches = bench::UpscalerCaches;

void Ratio(const char* what, double measured, const char* reference_name, double reference,
           u64 count) {
    std::printf("upscaler: %s %.2f ns, %s %.2f ns: %.2fx of the reference (goal <= 3x)\n", what,
                measured / static_cast<double>(count) * 1e9, reference_name,
                reference / static_cast<double>(count) * 1e9, measured / reference);
}

} // namespace

void bench::UpscalerQueryRows(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                              Vulkan::Runtime& runtime) {
    auto caches = std::make_unique<Caches>(instance, scheduler, runtime);
    Vulkan::SceneTargets scene{instance, scheduler, runtime, caches->textures};
    Vulkan::CameraMotion camera{instance, scheduler, caches->textures, runtime, {false, true}};
    // FSR 3.1 at 3840x2160, preset 2: every query takes its longest road.
    ZarnSettings::Get().upscaler = 1;
    ZarnSettings::Get().output_res = 3;
    ZarnSettings::Get().preset = 2;
    {
        Vulkan::TemporalUpscaler upscaler{instance, scheduler, caches->textures,
                                          runtime,  camera,    scene};
        upscaler.OnFrameStart();
        std::fflush(stdout);
        Vulkan::TemporalUpscaler* volatile asked = &upscaler;

        constexpr u64 N = 10'000'000;
        float sink = 0.0f;
        const double queries = bench::best_of(5, [&] {
            for (u64 i = 0; i < N; ++i) {
                Vulkan::TemporalUpscaler& u = *asked;
                sink += static_cast<float>(u.Active()) + static_cast<float>(u.RasterScaling()) +
                        u.SceneMipBias();
            }
        });
        std::atomic<int> word{1};
        std::atomic<int>* volatile loaded = &word;
        const double load = bench::best_of(5, [&] {
            for (u64 i = 0; i < N; ++i) {
                sink += static_cast<float>(loaded->load());
            }
        });
        Ratio("Active + RasterScaling + SceneMipBias", queries, "one atomic load", load, N);
        if (sink == 42.0f) std::printf("\n");
        scheduler.Finish();
    }
}

int main() {
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, false, Vulkan::ReadSchedulerOptions()};
    Vulkan::Runtime runtime{instance, scheduler};
    bench::UpscalerQueryRows(instance, scheduler, runtime);
    bench::UpscalerDisplayRows(instance, scheduler, runtime);
    bench::UpscalerTaaRows(instance, scheduler, runtime);
    scheduler.Finish();
    return 0;
}
