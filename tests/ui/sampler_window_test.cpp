// The sampler's life on the real presenter in an SDL window under Xvfb: the
// read-out starts it over video-out flips, and the presenter's teardown ends
// it before the instance it reads goes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/libraries/videoout/video_out.h"
#include "core/symbols_resolver.h"
#include "gpu/window/overlay_port.h"
#include "gpu/window/window.h"
#include "ui/zarn_overlay_port.h"
#include "ui/zarn_perf_stats.h"
#include "settings/zarn_settings.h"
#include "video_core/present/presenter.h"
#include "video_core/present/video_out_presenter.h"
#include "videoout_standin_rasterizer.h"
#include "ui/zarn_presenter_port.h"

namespace {

using namespace std::chrono_literals;
using namespace Libraries::VideoOut;
using Clock = std::chrono::steady_clock;

// The whole chain from window to registered video-out buffer, built in the constructor and taken
// down in the destructor. Each part refers to an earlier one, so the order in both is fixed.
class Session {
  public:
    Session() {
        window = std::make_unique<Frontend::WindowSDL>(640, 360, "sampler test");
        Vulkan::SetPresenterOverlay(ZarnOverlay::PresenterPort());
        presenter = std::make_unique<Vulkan::Presenter>(
            *window, nullptr,
            [](const Vulkan::Instance& instance, Vulkan::Scheduler&, Vulkan::Runtime& runtime,
               AmdGpu::Liverpool*, const Vulkan::DrawPathStartup&) {
                return std::make_unique<VideoOutTest::StandInRasterizer>(instance, runtime);
            },
            Vulkan::ReadPresenterOptions());
        port = std::make_unique<Vulkan::VideoOutPresenter>(*presenter);
        DriverLinks links;
        // The driver gets a bare pointer, so the port must stay alive until UnregisterDriver.
        links.presenter = port.get();
        Core::Loader::SymbolsResolver symbols;
        VideoOutOptions options;
        options.fixed_frame_limit = true;
        RegisterLib(&symbols, options, links);
        opened = sceVideoOutOpen(0, 0, 0, nullptr) == MainPortHandle;
        BufferAttribute attribute;
        // 160 x 90 with a pitch of 160 matches the size of the buffer member, whose address is
        // registered below.
        sceVideoOutSetBufferAttribute(&attribute, 0x80000000, 1, 0, 160, 90, 160);
        void* addresses[1] = {buffer.data()};
        registered = sceVideoOutRegisterBuffers(MainPortHandle, 0, addresses, 1, &attribute) == 0;
    }
    // Runs against the order of construction: the driver lets go of the port first, then the port,
    // the presenter it refers to and the window the presenter was given.
    ~Session() {
        UnregisterDriver();
        port.reset();
        presenter.reset();
        window.reset();
    }

    // Flips, each awaited, for a while.
    void Run(std::chrono::milliseconds duration) {
        const auto until = Clock::now() + duration;
        // At least one flip is submitted, even for a duration of zero.
        do {
            FlipStatus before{};
            sceVideoOutGetFlipStatus(MainPortHandle, &before);
            sceVideoOutSubmitFlip(MainPortHandle, 0, 1, 0);
            FlipStatus status = before;
            // Waits for the flip count to move, at most 100 rounds of 2 ms, so a flip that does
            // not complete delays the run by about 200 ms instead of hanging it. Window events are
            // handled meanwhile.
            for (int i = 0; i < 100 && status.count == before.count; ++i) {
                window->PollEvents();
                std::this_thread::sleep_for(2ms);
                sceVideoOutGetFlipStatus(MainPortHandle, &status);
            }
        } while (Clock::now() < until);
    }

    // The constructor records its results here, since a gtest ASSERT cannot be used in a
    // constructor; the test asserts on them.
    bool opened = false;
    bool registered = false;
    std::unique_ptr<Frontend::WindowSDL> window;
    std::unique_ptr<Vulkan::Presenter> presenter;
    std::unique_ptr<Vulkan::VideoOutPresenter> port;
    std::array<u32, 160 * 90> buffer{};
};

TEST(SamplerWindow, PresenterTeardownStopsTheSamplerAndANewOneStartsIt) {
    const std::string settings = "/tmp/zarn-sampler-" + std::to_string(getpid()) + ".ini";
    ZarnSettings::Configure({.config = settings});
    auto& s = ZarnSettings::Get();
    s.fsr1 = false;
    s.show_fps = true;
    s.overlay_items = 0x10; // CPU: the sampler's
    Frontend::SetOverlayPort(ZarnOverlay::Port());
    // The second round shows that a sampler stopped by one teardown starts again with a new
    // presenter.
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session);
        {
            // The inner scope ends the session before the check that the sampler has stopped.
            Session run;
            ASSERT_TRUE(run.opened && run.registered);
            run.Run(300ms);
            EXPECT_TRUE(ZarnPerfStats::Running());
            EXPECT_FALSE(ZarnPerfStats::Latest().gpu_name.empty());
        }
        EXPECT_FALSE(ZarnPerfStats::Running());
    }
    // The overlay port is process-wide, so it is cleared again after the sessions.
    Frontend::SetOverlayPort({});
    unlink(settings.c_str());
}

} // namespace
