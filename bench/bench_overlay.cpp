// The overlay's cost on the presenter's own present, measured side by side in
// one run: frames of a 1920x1080 display image presented with the
// performance read-out on, and with the menu open on each of its tabs,
// against the same presents with nothing of the overlay visible; and the
// sampler's CPU time per round against its 500 ms period. Needs a display
// (Xvfb is enough); vsync is off so that the loops are not paced.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "bench_present_standins.h"
#include "bench_timing.h"
#include "common/elf_info.h"
#include "core/libraries/videoout/buffer.h"
#include "gpu/window/window.h"
#include "ui/zarn_overlay.h"
#include "ui/zarn_perf_stats.h"
#include "settings/zarn_settings.h"
#include "video_core/draw/pipelines/startup.h"
#include "video_core/present/presenter.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/texture_cache/texture_cache.h"
#include "ui/zarn_presenter_port.h"

// The buffer cache owns the buffer objects; none exists here and no buffer
// goes through the transfer runtime.
vk::Buffer Vulkan::RuntimeBufferHandle(const VideoCore::Buffer&) {
    std::abort();
}

namespace {

using bench::clock_type;
using Libraries::VideoOut::PixelFormat;

using bench::BenchRasterizer;
using bench::DisplayAddress;

constexpr int Frames = 60;
constexpr int Rounds = 5;

// The median time of one prepare and present.
double MedianPresent(Vulkan::Presenter& presenter, u32 width, u32 height) {
    Libraries::VideoOut::BufferAttributeGroup group{};
    group.attrib.pixel_format = PixelFormat::A8B8G8R8Srgb;
    group.attrib.width = width;
    group.attrib.height = height;
    group.attrib.pitch_in_pixel = width;
    std::vector<double> times;
    for (int i = 0; i < Frames + 4; ++i) {
        const auto start = clock_type::now();
        presenter.Present(presenter.PrepareFrame(group, DisplayAddress), false);
        if (i >= 4) {
            times.push_back(bench::seconds_since(start));
        }
    }
    std::ignore = presenter.GetInstance().GetDevice().waitIdle();
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void ToggleMenu() {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = SDLK_F1;
    ZarnOverlay::HandleEvent(event);
}

// Nothing visible, then the case, in turns; the best median of each.
template <typename Show, typename Hide>
double Ratio(Vulkan::Presenter& presenter, u32 width, u32 height, Show show, Hide hide,
             double& bare_ms) {
    double bare = 1e9;
    double shown = 1e9;
    for (int round = 0; round < Rounds; ++round) {
        hide();
        bare = std::min(bare, MedianPresent(presenter, width, height));
        show();
        shown = std::min(shown, MedianPresent(presenter, width, height));
    }
    hide();
    bare_ms = bare * 1e3;
    return shown / bare;
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (std::getenv("DISPLAY") == nullptr) {
        std::printf("overlay: skipped, no DISPLAY\n");
        return 0;
    }
    constexpr u32 Width = 1920, Height = 1080;
    // Closing the menu saves the settings: into a directory of the run's own.
    char dir[] = "/tmp/zarn-bench-overlay-XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("overlay: mkdtemp");
        return 1;
    }
    const std::string settings_file = std::string(dir) + "/zarn.ini";
    ZarnSettings::Configure({.config = settings_file});
    Common::ElfInfo::Instance().Fill("CUSA00001", "Emberfall III", 0, 0);
    ZarnSettings::Values& settings = ZarnSettings::Get();
    settings.vsync = false;
    settings.frames_queued = 1;
    settings.fsr1 = false;
    settings.rcas = false;
    settings.show_fps = false;

    {
        Frontend::WindowSDL window{Width, Height, "bench overlay"};
        for (int i = 0; i < 20; ++i) {
            window.PollEvents();
        }
        BenchRasterizer* rasterizer = nullptr;
        Vulkan::SetPresenterOverlay(ZarnOverlay::PresenterPort());
        Vulkan::Presenter presenter{
            window, nullptr,
            [&](const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, Vulkan::Runtime&,
                AmdGpu::Liverpool*, const Vulkan::DrawPathStartup&) {
                auto made = std::make_unique<BenchRasterizer>(instance, scheduler);
                rasterizer = made.get();
                return made;
            },
            Vulkan::ReadPresenterOptions()};
        rasterizer->upscaler.Show(rasterizer->upscaler.Make(Width, Height), Width, Height);

        double bare_ms = 0.0;
        const double readout = Ratio(
            presenter, Width, Height,
            [&] {
                settings.overlay_items = 0x7f;
                settings.show_fps = true;
            },
            [&] { settings.show_fps = false; }, bare_ms);
        const vk::Extent2D extent = presenter.GetSwapchain().GetExtent();
        std::printf("overlay: swapchain %ux%u, present with nothing visible %.2f ms\n",
                    extent.width, extent.height, bare_ms);
        std::printf("overlay: present with the read-out on %.2fx of the present with nothing "
                    "visible (goal <= 1.1x)\n",
                    readout);
        const char* const tabs[] = {"Game", "Image", "Performance", "Overlay"};
        for (int tab = 0; tab < 4; ++tab) {
            const double menu = Ratio(
                presenter, Width, Height,
                [&] {
                    settings.menu_tab = tab;
                    ToggleMenu();
                },
                [&] {
                    if (ZarnOverlay::MenuOpen()) {
                        ToggleMenu();
                    }
                },
                bare_ms);
            std::printf("overlay: present with the menu open on %s %.2fx (goal <= 1.5x)\n",
                        tabs[tab], menu);
        }

        // The sampler runs since the read-out asked for it.
        const ZarnPerfStats::Cost before = ZarnPerfStats::RoundCost();
        std::this_thread::sleep_for(std::chrono::milliseconds(5200));
        const ZarnPerfStats::Cost after = ZarnPerfStats::RoundCost();
        const u64 rounds = after.rounds - before.rounds;
        const double per_round_us =
            rounds ? static_cast<double>(after.cpu_ns - before.cpu_ns) / rounds / 1e3 : 0.0;
        std::printf("overlay: sampler %.1f us of CPU per round, %.4f%% of one core at its 500 ms "
                    "period (%llu rounds; goal < 0.1%%)\n",
                    per_round_us, per_round_us / 5000.0, static_cast<unsigned long long>(rounds));
    }
    std::remove(settings_file.c_str());
    rmdir(dir);
    return 0;
}
