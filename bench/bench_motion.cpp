// The scene targets' per-draw lookups against what they stand beside: a Get
// answered by the recent slots against a std::unordered_map hit, and the
// runtime's NativeAccess hook on an image that never had a proxy against an
// empty call, measured side by side in one run.
#include <cstdio>
#include <memory>
#include <unordered_map>

#include "bench_timing.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_options.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/image.h"

namespace {

void Ratio(const char* what, double measured, const char* reference_name, double reference,
           u64 count) {
    std::printf("motion: %s %.2f ns, %s %.2f ns: %.2fx of the reference\n", what,
                measured / static_cast<double>(count) * 1e9, reference_name,
                reference / static_cast<double>(count) * 1e9, measured / reference);
}

VideoCore::ImageInfo SceneInfo(u64 address) {
    VideoCore::ImageInfo info;
    info.pixel_format = vk::Format::eR8G8B8A8Unorm;
    info.resources = {1, 1};
    info.size = {1920, 1080, 1};
    info.pitch = 1920;
    info.mips_layout[0].pitch = 1920;
    info.guest_address = address;
    return info;
}

// An empty call the optimiser cannot remove.
[[gnu::noinline]] void EmptyAccess(VideoCore::Image* image, vk::AccessFlags2 access) {
    asm volatile("" : : "r"(image), "r"(static_cast<u64>(access)) : "memory");
}

} // namespace

// Object motion's rows (bench_motion_object.cpp).
void BenchObjectMotion();

int main() {
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, false, Vulkan::ReadSchedulerOptions()};
    Vulkan::Runtime runtime{instance, scheduler};
    std::vector<std::unique_ptr<VideoCore::Image>> images;
    for (u64 i = 0; i < 4; ++i) {
        images.push_back(
            std::make_unique<VideoCore::Image>(instance, SceneInfo(0x100000000ull + (i << 24))));
    }
    Vulkan::SceneTargets scene{instance, scheduler, runtime,
                               [&](Common::SlotId slot, u64 serial) -> VideoCore::Image* {
                                   if (slot.index >= images.size()) return nullptr;
                                   VideoCore::Image* image = images[slot.index].get();
                                   return serial == 0 || image->uid == serial ? image : nullptr;
                               }};
    std::fflush(stdout);
    scene.SetSize({1280, 720});
    for (u32 i = 0; i < images.size(); ++i) {
        scene.Get(Common::SlotId{i}, 0);
    }
    scheduler.Finish();

    constexpr u64 N = 10'000'000;
    u64 sink = 0;
    const double get = bench::best_of(5, [&] {
        for (u64 i = 0; i < N; ++i) {
            sink += scene.Get(Common::SlotId{static_cast<u32>(i & 3)}, 0).level;
        }
    });
    std::unordered_map<u64, u64> map;
    for (const auto& image : images) {
        map.emplace(image->uid << 4, image->uid);
    }
    const double hash = bench::best_of(5, [&] {
        for (u64 i = 0; i < N; ++i) {
            sink += map.find(images[i & 3]->uid << 4)->second;
        }
    });
    Ratio("SceneTargets::Get, recent-slot hit", get, "std::unordered_map hit", hash, N);

    VideoCore::Image plain{instance, SceneInfo(0x200000000ull)};
    Vulkan::SceneTargetsAccess* access = &scene;
    VideoCore::Image* volatile target = &plain;
    const double native = bench::best_of(5, [&] {
        for (u64 i = 0; i < N; ++i) {
            access->NativeAccess(target, vk::AccessFlagBits2::eTransferRead);
        }
    });
    const double empty = bench::best_of(5, [&] {
        for (u64 i = 0; i < N; ++i) {
            EmptyAccess(target, vk::AccessFlagBits2::eTransferRead);
        }
    });
    Ratio("NativeAccess, image without a proxy", native, "empty call", empty, N);
    BenchObjectMotion();
    if (sink == 42) std::printf("\n");
    return 0;
}
