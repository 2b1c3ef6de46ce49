// The overlay's cost on a present, measured side by side in one run: a
// stand-in present of a 1920x1080 frame (clear, overlay, submit, wait) with
// the performance read-out on, and with the menu open on each of its tabs,
// against the same present with nothing of the overlay visible; and the
// sampler's CPU time per round against its 500 ms period.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <SDL.h>

#include "bench_timing.h"
#include "common/elf_info.h"
#include "ui/zarn_overlay.h"
#include "ui/zarn_perf_stats.h"
#include "ui/zarn_settings.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using bench::clock_type;

constexpr vk::Format Format = vk::Format::eB8G8R8A8Unorm;
constexpr u32 Width = 1920;
constexpr u32 Height = 1080;
constexpr int Frames = 60;
constexpr int Rounds = 5;

class Target {
  public:
    explicit Target(Vulkan::Instance& instance_) : instance{instance_} {
        const vk::Device device = instance.GetDevice();
        vk::ImageCreateInfo info{};
        info.imageType = vk::ImageType::e2D;
        info.format = Format;
        info.extent = vk::Extent3D{Width, Height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = vk::SampleCountFlagBits::e1;
        info.usage =
            vk::ImageUsageFlagBits::eColorAttachment | vk::ImageUsageFlagBits::eTransferDst;
        if (instance.GetAllocator()->CreateImage(info, VideoCore::MemoryType::DeviceLocal, &image,
                                                 &allocation) != vk::Result::eSuccess) {
            std::fprintf(stderr, "overlay: no target image\n");
            std::exit(1);
        }
        view = Vulkan::Check(
            device.createImageView({{}, image, vk::ImageViewType::e2D, Format, {}, Range()}));
        pool = Vulkan::Check(device.createCommandPool(
            {vk::CommandPoolCreateFlagBits::eResetCommandBuffer, instance.GetQueueFamilyIndex()}));
        const vk::CommandBufferAllocateInfo allocate{pool, vk::CommandBufferLevel::ePrimary, 1};
        Vulkan::Check(device.allocateCommandBuffers(&allocate, &cmd));
        fence = Vulkan::Check(device.createFence({}));
    }
    ~Target() {
        const vk::Device device = instance.GetDevice();
        device.destroyFence(fence);
        device.destroyCommandPool(pool);
        device.destroyImageView(view);
        instance.GetAllocator()->DestroyImage(image, allocation);
    }

    // One present: the game's frame (a clear), the overlay, the submission
    // and the wait for it.
    void Present() {
        using Stage = vk::PipelineStageFlagBits2;
        using Access = vk::AccessFlagBits2;
        using Layout = vk::ImageLayout;
        Vulkan::Check(cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}));
        Barrier(Stage::eAllCommands, {}, Stage::eClear, Access::eTransferWrite, Layout::eUndefined,
                Layout::eTransferDstOptimal);
        const vk::ClearColorValue clear{std::array<float, 4>{0.1f, 0.2f, 0.3f, 1.0f}};
        cmd.clearColorImage(image, Layout::eTransferDstOptimal, clear, Range());
        Barrier(Stage::eClear, Access::eTransferWrite, Stage::eColorAttachmentOutput,
                Access::eColorAttachmentRead | Access::eColorAttachmentWrite,
                Layout::eTransferDstOptimal, Layout::eColorAttachmentOptimal);
        ZarnOverlay::Render(cmd, view, {Width, Height});
        Vulkan::Check(cmd.end());
        const vk::SubmitInfo submit{{}, {}, cmd};
        {
            std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
            Vulkan::Check(instance.GetGraphicsQueue().submit(submit, fence));
        }
        (void)instance.GetDevice().waitForFences(fence, true, UINT64_MAX);
        Vulkan::Check(instance.GetDevice().resetFences(fence));
        Vulkan::Check(cmd.reset());
    }

  private:
    static vk::ImageSubresourceRange Range() {
        return {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    }
    void Barrier(vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access,
                 vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access,
                 vk::ImageLayout from, vk::ImageLayout to) {
        const vk::ImageMemoryBarrier2 barrier =
            Vulkan::ColorBarrier(image, src_stage, src_access, dst_stage, dst_access, from, to);
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    }

    Vulkan::Instance& instance;
    vk::Image image;
    Vulkan::Allocation allocation = nullptr;
    vk::ImageView view;
    vk::CommandPool pool;
    vk::CommandBuffer cmd;
    vk::Fence fence;
};

double MedianFrame(Target& target) {
    std::vector<double> times;
    for (int i = 0; i < Frames; ++i) {
        const auto start = clock_type::now();
        target.Present();
        times.push_back(bench::seconds_since(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void ToggleMenu() {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = SDLK_F1;
    ZarnOverlay::HandleEvent(event);
}

// Nothing visible, then the case, in turns; the best of each.
template <typename Show, typename Hide>
double Ratio(Target& target, Show show, Hide hide, double& bare_ms) {
    double bare = 1e9;
    double shown = 1e9;
    for (int round = 0; round < Rounds; ++round) {
        hide();
        bare = std::min(bare, MedianFrame(target));
        show();
        shown = std::min(shown, MedianFrame(target));
    }
    hide();
    bare_ms = bare * 1e3;
    return shown / bare;
}

} // namespace

int main() {
    Vulkan::Instance instance{-1, false};
    Common::ElfInfo::Instance().Fill("CUSA00001", "Emberfall III", 0, 0);
    // Closing the menu saves the settings: into a directory of the run's own.
    char dir[] = "/tmp/zarn-bench-overlay-XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("overlay: mkdtemp");
        return 1;
    }
    const std::string settings_file = std::string(dir) + "/zarn.ini";
    setenv("ZARN_CONFIG", settings_file.c_str(), 1);
    auto& settings = ZarnSettings::Get();
    settings.show_fps = false;
    ZarnOverlay::Init(instance, Format, 3);
    {
        Target target{instance};
        double bare_ms = 0.0;
        const double readout = Ratio(
            target,
            [&] {
                settings.overlay_items = 0x7f;
                settings.show_fps = true;
            },
            [&] { settings.show_fps = false; }, bare_ms);
        std::printf("overlay: present with the read-out on %.2fx of the present with nothing "
                    "visible (%.2f ms; goal <= 1.1x)\n",
                    readout, bare_ms);
        const char* const tabs[] = {"Game", "Image", "Performance", "Overlay"};
        for (int tab = 0; tab < 4; ++tab) {
            const double menu = Ratio(
                target,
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
    ZarnPerfStats::Stop();
    ZarnOverlay::Shutdown();
    std::remove(settings_file.c_str());
    rmdir(dir);
    return 0;
}
