// Video out: the vblank clock's deviation from its period against a bare
// absolute-deadline sleep loop, and an end-of-pipe flip to its presentation
// against preparing and presenting the same frame directly. Needs a display.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include <sys/prctl.h>

#include "common/singleton.h"
#include "core/libraries/videoout/video_out.h"
#include "core/platform/irq_controller.h"
#include "core/symbols_resolver.h"
#include "gpu/window/window.h"
#include "settings/zarn_settings.h"
#include "video_core/present/video_out_presenter.h"
#include "videoout_standin_rasterizer.h"
#include "ui/zarn_presenter_port.h"

namespace {

using namespace Libraries::VideoOut;
using Clock = std::chrono::steady_clock;

constexpr u32 Hz = 480;
constexpr double PeriodNs = 1e9 / Hz;

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(values.size() * p))];
}

std::vector<double> Deviations(const std::vector<Clock::time_point>& times) {
    std::vector<double> out;
    for (std::size_t i = 1; i < times.size(); ++i) {
        const double dt = std::chrono::duration<double, std::nano>(times[i] - times[i - 1]).count();
        out.push_back(std::abs(dt - PeriodNs) / 1000.0);
    }
    return out;
}

// With the least timer slack, as the vblank thread's own sleeps.
std::vector<Clock::time_point> SleepLoop(int count) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::vector<Clock::time_point> times;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < count; ++i) {
        next.tv_nsec += static_cast<long>(PeriodNs);
        while (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        times.push_back(Clock::now());
    }
    return times;
}

// The presenter's port, noting when each presentation has been submitted.
class TimedPort final : public PresenterPort {
  public:
    explicit TimedPort(PresenterPort& inner_) : inner{inner_} {}
    Vulkan::Frame* PrepareFrame(const BufferAttributeGroup& a, u64 address) override {
        Vulkan::Frame* frame = inner.PrepareFrame(a, address);
        prepared.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        return frame;
    }
    Vulkan::Frame* PrepareBlankFrame(bool p) override { return inner.PrepareBlankFrame(p); }
    Vulkan::Frame* PrepareLastFrame() override { return inner.PrepareLastFrame(); }
    void Present(Vulkan::Frame* frame, bool reusing) override {
        started.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        inner.Present(frame, reusing);
        presented.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        presented.notify_all();
    }
    void RegisterVideoOutSurface(const BufferAttributeGroup& a, u64 address) override {
        inner.RegisterVideoOutSurface(a, address);
    }
    bool SwapchainSupportsHdr() const override { return inner.SwapchainSupportsHdr(); }
    void SetHdr(bool enable) override { inner.SetHdr(enable); }
    float DisplayGamma() const override { return inner.DisplayGamma(); }
    void SetDisplayGamma(float gamma) override { inner.SetDisplayGamma(gamma); }
    u32 SettingsFrameLimit() const override { return 0; }

    std::atomic<Clock::rep> presented{0};
    // The end of the last preparation and the start of the last presentation.
    std::atomic<Clock::rep> prepared{0};
    std::atomic<Clock::rep> started{0};

  private:
    PresenterPort& inner;
};

} // namespace

int main() {
    ZarnSettings::Get().frames_queued = 2;
    Frontend::WindowSDL window{320, 180, "video out benchmark"};
    for (int i = 0; i < 20; ++i) {
        window.PollEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    Vulkan::SetPresenterOverlay(ZarnOverlay::PresenterPort());
    Vulkan::Presenter presenter{
        window, nullptr,
        [](const Vulkan::Instance& instance, Vulkan::Scheduler&, Vulkan::Runtime& runtime,
           AmdGpu::Liverpool*, const Vulkan::DrawPathStartup&) {
            return std::make_unique<VideoOutTest::StandInRasterizer>(instance, runtime);
        },
        Vulkan::ReadPresenterOptions()};
    Vulkan::VideoOutPresenter vulkan_port{presenter};
    TimedPort port{vulkan_port};

    VideoOutOptions options;
    options.vblank_hz = Hz;
    options.fixed_frame_limit = true;
    DriverLinks links;
    links.presenter = &port;
    Core::Loader::SymbolsResolver symbols;
    RegisterLib(&symbols, options, links);
    sceVideoOutOpen(0, 0, 0, nullptr);
    static std::array<u32, 160 * 90> pixels[2];
    BufferAttribute attribute;
    sceVideoOutSetBufferAttribute(&attribute, 0x80000000, 1, 0, 160, 90, 160);
    void* addresses[2] = {&pixels[0], &pixels[1]};
    sceVideoOutRegisterBuffers(MainPortHandle, 0, addresses, 2, &attribute);

    // Vblank deviation: 600 vblanks as a waiting guest thread sees them,
    // against 600 turns of the bare loop. The machine stalls now and then
    // for a good part of a second, which decides a p99 of the side it falls
    // on: the two take short turns, so that both see the same machine, and
    // each side's deviations are pooled over its turns.
    constexpr int turns = 30;
    constexpr int per_turn = 20;
    std::vector<double> vo, bare;
    for (int r = 0; r < turns; ++r) {
        std::vector<Clock::time_point> seen;
        for (int i = 0; i <= per_turn; ++i) {
            sceVideoOutWaitVblank(MainPortHandle);
            seen.push_back(Clock::now());
        }
        const std::vector<double> vo_turn = Deviations(seen);
        const std::vector<double> bare_turn = Deviations(SleepLoop(per_turn + 1));
        vo.insert(vo.end(), vo_turn.begin(), vo_turn.end());
        bare.insert(bare.end(), bare_turn.begin(), bare_turn.end());
    }
    std::printf("vblank deviation at %u Hz (us): video out p50 %.1f p99 %.1f, bare sleep loop p50 "
                "%.1f p99 %.1f; p99 ratio %.2fx (goal <= 2x)\n",
                Hz, Percentile(vo, 0.5), Percentile(vo, 0.99), Percentile(bare, 0.5),
                Percentile(bare, 0.99), Percentile(vo, 0.99) / Percentile(bare, 0.99));

    // End-of-pipe flip to presentation, against the same work done directly.
    const auto us = [](Clock::rep ticks) {
        return std::chrono::duration<double, std::micro>(Clock::duration{ticks}).count();
    };
    constexpr int flips = 200;
    std::vector<double> eop, direct, prepare, queued, present;
    // The flips, submitted one after another's presentation, and their parts.
    const auto eop_flips = [&](std::vector<double>& total) {
        VideoOutPort* vo_port = Driver()->GetPort(MainPortHandle);
        prepare.clear();
        queued.clear();
        present.clear();
        for (int i = 0; i < flips; ++i) {
            window.PollEvents();
            const u32 index = static_cast<u32>(i % 2);
            sceVideoOutSubmitEopFlip(MainPortHandle, index, 1, i, nullptr);
            std::atomic_ref<u64>{vo_port->buffer_labels[index]} = 1;
            const Clock::rep before = port.presented.load();
            const Clock::time_point t0 = Clock::now();
            Common::Singleton<Platform::IrqController>::Instance()->Signal(
                Platform::InterruptId::Flip);
            port.presented.wait(before);
            const Clock::rep start = t0.time_since_epoch().count();
            const Clock::rep prepared = port.prepared.load(std::memory_order_acquire);
            const Clock::rep started = port.started.load(std::memory_order_acquire);
            const Clock::rep presented = port.presented.load(std::memory_order_acquire);
            total.push_back(us(presented - start));
            prepare.push_back(us(prepared - start));
            queued.push_back(us(started - prepared));
            present.push_back(us(presented - started));
        }
    };
    eop_flips(eop);
    const double eop_prepare = Percentile(prepare, 0.5), eop_queued = Percentile(queued, 0.5),
                 eop_present = Percentile(present, 0.5);
    UnregisterDriver();

    // With a frame limit on, a flip is shown as it comes (spaced by the
    // limit's interval, here far below the flips' own spacing), not at the
    // next vblank: what the driver's own path adds to preparing and
    // presenting.
    constexpr u32 Limit = 10000;
    options.frame_limit = Limit;
    RegisterLib(&symbols, options, links);
    sceVideoOutOpen(0, 0, 0, nullptr);
    sceVideoOutRegisterBuffers(MainPortHandle, 0, addresses, 2, &attribute);
    std::vector<double> limited;
    eop_flips(limited);
    const double limited_queued = Percentile(queued, 0.5);
    BufferAttributeGroup group{};
    group.is_occupied = true;
    group.attrib = attribute;
    UnregisterDriver();
    for (int i = 0; i < flips; ++i) {
        window.PollEvents();
        const Clock::time_point t0 = Clock::now();
        port.Present(port.PrepareFrame(group, reinterpret_cast<u64>(addresses[i % 2])), false);
        direct.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::printf("end-of-pipe flip to present submission (us): p50 %.0f, direct prepare and "
                "present p50 %.0f; ratio %.2fx (goal <= 1.2x)\n",
                Percentile(eop, 0.5), Percentile(direct, 0.5),
                Percentile(eop, 0.5) / Percentile(direct, 0.5));
    // Each flip follows the presentation of the one before, and without a
    // frame limit a flip is taken at the next vblank: the wait in the queue
    // fills the flip's time up to the vblank period, whatever the
    // preparation and presentation cost, so the period is the least the
    // first row can show.
    std::printf("end-of-pipe flip parts (us): prepare p50 %.0f, queued until the present job p50 "
                "%.0f, present p50 %.0f; vblank period %.0f\n",
                eop_prepare, eop_queued, eop_present, PeriodNs / 1000.0);
    std::printf("end-of-pipe flip with a %u FPS frame limit, taken as it comes (us): p50 %.0f, "
                "queued p50 %.0f; ratio to direct %.2fx\n",
                Limit, Percentile(limited, 0.5), limited_queued,
                Percentile(limited, 0.5) / Percentile(direct, 0.5));
    return 0;
}
