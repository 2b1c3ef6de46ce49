// The controls tab end to end in an SDL window under Xvfb: the real
// presenter draws the menu over video-out flips, the test plays the game's
// part (flips, and a pad read each round) and presses keys and mouse
// buttons as real X events (XTest), finding the tab's widgets on
// screenshots by their colours.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include <SDL.h>

#include "common/elf_info.h"
#include "core/libraries/videoout/video_out.h"
#include "core/symbols_resolver.h"
#include "gpu/window/overlay_port.h"
#include "shim/runtime_entries.h"
#include "gpu/window/window.h"
#include "runtime/input.h"
#include "runtime/pad.h"
#include "runtime/runtime_options.h"
#include "ui/zarn_controls_tab.h"
#include "ui/zarn_overlay.h"
#include "ui/zarn_overlay_port.h"
#include "settings/zarn_settings.h"
#include "video_core/present/presenter.h"
#include "video_core/present/video_out_presenter.h"
#include "videoout_standin_rasterizer.h"
#include "x11_capture.h"
#include "ui/zarn_presenter_port.h"

namespace {

using namespace std::chrono_literals;
using namespace Libraries::VideoOut;
using Clock = std::chrono::steady_clock;

// XTest from its shared library: the machine has no headers for it.
class XTest {
  public:
    XTest() {
        display = XOpenDisplay(nullptr);
        library = dlopen("libXtst.so.6", RTLD_NOW);
        if (library) {
            key = reinterpret_cast<KeyFn>(dlsym(library, "XTestFakeKeyEvent"));
            button = reinterpret_cast<KeyFn>(dlsym(library, "XTestFakeButtonEvent"));
            motion = reinterpret_cast<MotionFn>(dlsym(library, "XTestFakeMotionEvent"));
        }
    }
    ~XTest() {
        if (display) XCloseDisplay(display);
        if (library) dlclose(library);
    }
    bool Ready() const { return display && key && button && motion; }
    void Key(const char* keysym, bool down) {
        key(display, XKeysymToKeycode(display, XStringToKeysym(keysym)), down, 0);
        XSync(display, False);
    }
    void Button(unsigned number, bool down) {
        button(display, number, down, 0);
        XSync(display, False);
    }
    void Move(int x, int y) {
        motion(display, 0, x, y, 0);
        XSync(display, False);
    }

  private:
    using KeyFn = int (*)(Display*, unsigned, int, unsigned long);
    using MotionFn = int (*)(Display*, int, int, int, unsigned long);
    Display* display = nullptr;
    void* library = nullptr;
    KeyFn key = nullptr;
    KeyFn button = nullptr;
    MotionFn motion = nullptr;
};

struct Rect {
    int x0, y0, x1, y1;
    int cx() const { return (x0 + x1) / 2; }
    int cy() const { return (y0 + y1) / 2; }
};

// ImGui's dark style over the game's picture: buttons, the slider's grab
// and the restart notice's accent each have a colour of their own.
bool Near(const std::array<u8, 4>& p, int r, int g, int b, int tolerance) {
    return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
           std::abs(p[2] - b) <= tolerance;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const char* const header =
    "# Farhollow controls (written by the launcher's Controls window or the port menu)\n";

class ControlsTabWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x.Ready());
        path = "/tmp/zarn-controls-tab-" + std::to_string(getpid()) + ".ini";
        ZarnSettings::Configure({.config = path + ".settings"});
        // A title without title-specific tabs: the menu opens on Controls.
        Common::ElfInfo::Instance().Fill("CUSA00001", "PS4 game", 0, 0);
        ZarnSettings::Values& settings = ZarnSettings::Get();
        settings.fsr1 = false;
        settings.frames_queued = 1;
        settings.vsync = true;
        Frontend::SetOverlayPort(ZarnOverlay::Port());
        // The pad reads ask the window whether the overlay takes the input,
        // as in the process.
        runtime_set_backend(zarngpu_runtime_entries());
        window = std::make_unique<Frontend::WindowSDL>(960, 640, "controls tab test");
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
        links.presenter = port.get();
        Core::Loader::SymbolsResolver symbols;
        VideoOutOptions options;
        options.fixed_frame_limit = true;
        RegisterLib(&symbols, options, links);
        ASSERT_EQ(sceVideoOutOpen(0, 0, 0, nullptr), MainPortHandle);
        BufferAttribute attribute;
        sceVideoOutSetBufferAttribute(&attribute, 0x80000000, 1, 0, 160, 90, 160);
        void* addresses[1] = {&buffer};
        ASSERT_EQ(sceVideoOutRegisterBuffers(MainPortHandle, 0, addresses, 1, &attribute), 0);
        static bool pad_opened = false;
        if (!pad_opened) {
            pad_init();
            pad_open(1, 0, 0, nullptr);
            pad_opened = true;
        }
        const auto corner =
            X11Capture::WindowPosition(reinterpret_cast<unsigned long>(window->GetWindowHandle()));
        ASSERT_TRUE(corner);
        origin = *corner;
        x.Move(origin.x + 5, origin.y + 5);
        Run(300ms);
    }

    void TearDown() override {
        if (ZarnOverlay::MenuOpen()) Tap("F1");
        // A capture left armed stays for the next opening of the menu.
        u64 count = 0;
        const RuntimeInputAction* actions = runtime_input_actions(&count);
        ZarnOverlay::FinishCapture(actions, count, Clock::now() + 10s);
        UnregisterDriver();
        port.reset();
        presenter.reset();
        window.reset();
        Frontend::SetOverlayPort({});
        unlink(path.c_str());
        unlink((path + ".settings").c_str());
        runtime_set_options(RuntimeOptions{});
    }

    // A controls file the runtime has loaded (the menu reads its lines).
    void Controls(const std::string& text) {
        std::ofstream(path) << text;
        RuntimeOptions options;
        options.input_config = path;
        runtime_set_options(options);
        {
            std::lock_guard lock(pad_lock());
            input_mark_reload();
        }
        Run(50ms);
    }

    // The game's rounds: a flip awaited, the window pumped, the pad read.
    // Two rounds at least, and while the overlay shows (it is drawn only
    // then) on until two of its frames have ended after the first pump,
    // however slow the machine: an event sent before (XTest waits for the
    // server) has been through a frame by then, and a button's press and
    // release never share one, where the click is lost.
    void Run(std::chrono::milliseconds duration) {
        const auto until = Clock::now() + duration;
        window->PollEvents();
        const u64 frames = ZarnOverlay::RenderCalls() + 2;
        const auto give_up = Clock::now() + 60s;
        int rounds = 0;
        do {
            ASSERT_LT(Clock::now(), give_up) << "no two overlay frames in a minute";
            FlipStatus before{};
            sceVideoOutGetFlipStatus(MainPortHandle, &before);
            sceVideoOutSubmitFlip(MainPortHandle, 0, 1, 0);
            FlipStatus status = before;
            while (status.count == before.count) {
                ASSERT_LT(Clock::now(), give_up) << "no flip in a minute";
                window->PollEvents();
                std::this_thread::sleep_for(2ms);
                sceVideoOutGetFlipStatus(MainPortHandle, &status);
            }
            pad_read_state(1, &pad);
        } while (Clock::now() < until || ++rounds < 2 ||
                 (ZarnOverlay::Visible() && ZarnOverlay::RenderCalls() < frames));
    }

    void Tap(const char* keysym) {
        x.Key(keysym, true);
        Run(40ms);
        x.Key(keysym, false);
        Run(60ms);
    }
    void Click(int wx, int wy) {
        x.Move(origin.x + wx, origin.y + wy);
        Run(60ms);
        x.Button(1, true);
        Run(40ms);
        x.Button(1, false);
        Run(60ms);
    }

    X11Capture::Image Shot() {
        Run(150ms);
        return X11Capture::CaptureWindow(reinterpret_cast<unsigned long>(window->GetWindowHandle()))
            .value_or(X11Capture::Image{});
    }

    // Horizontal runs of a colour at least min_width wide, top to bottom:
    // one rectangle per block of rows.
    template <typename Match>
    static std::vector<Rect> Runs(const X11Capture::Image& image, Match match, int min_width) {
        std::vector<Rect> found;
        for (u32 y = 0; y < image.height; ++y) {
            u32 start = 0, length = 0;
            for (u32 px = 0; px <= image.width; ++px) {
                if (px < image.width && match(image.Pixel(px, y))) {
                    if (length++ == 0) start = px;
                    continue;
                }
                if (static_cast<int>(length) >= min_width) {
                    const Rect run{int(start), int(y), int(start + length), int(y + 1)};
                    bool merged = false;
                    for (Rect& r : found) {
                        if (r.y1 == run.y0 && std::abs(r.x0 - run.x0) <= 2) {
                            r.y1 = run.y1;
                            merged = true;
                            break;
                        }
                    }
                    if (!merged) found.push_back(run);
                }
                length = 0;
            }
        }
        return found;
    }
    // Measured on lavapipe: the title bar is (41, 74, 122), close to the
    // buttons but not within the tolerance.
    static bool ButtonColour(const std::array<u8, 4>& p) { return Near(p, 34, 74, 120, 4); }
    static bool FrameColour(const std::array<u8, 4>& p) { return Near(p, 28, 51, 82, 4); }
    static bool GrabColour(const std::array<u8, 4>& p) { return Near(p, 61, 133, 224, 12); }
    static std::size_t AccentPixels(const X11Capture::Image& image) {
        std::size_t n = 0;
        for (u32 y = 0; y < image.height; ++y)
            for (u32 px = 0; px < image.width; ++px)
                n += Near(image.Pixel(px, y), 217, 184, 115, 24) ? 1 : 0;
        return n;
    }

    // The binding boxes, top to bottom and left to right. Their text is
    // centred, so a column just inside their left edge is free of it.
    static std::vector<Rect> Boxes(const X11Capture::Image& image) {
        std::vector<int> lefts;
        for (const Rect& r : Runs(image, ButtonColour, 100)) {
            bool known = false;
            for (int left : lefts)
                known |= std::abs(left - r.x0) < 20;
            if (!known) lefts.push_back(r.x0);
        }
        std::vector<Rect> boxes;
        for (int left : lefts) {
            const u32 column = static_cast<u32>(left + 2);
            for (u32 y = 0; y < image.height;) {
                u32 end = y;
                while (end < image.height && ButtonColour(image.Pixel(column, end)))
                    ++end;
                if (end - y >= 8) boxes.push_back({left, int(y), left + 100, int(end)});
                y = end + 1;
            }
        }
        std::sort(boxes.begin(), boxes.end(), [](const Rect& a, const Rect& b) {
            return a.y0 != b.y0 ? a.y0 < b.y0 : a.x0 < b.x0;
        });
        return boxes;
    }

    std::optional<Rect> CrossFirstBox() {
        const auto boxes = Boxes(Shot());
        if (boxes.empty()) return std::nullopt;
        return boxes.front();
    }

    // Arms the capture of Cross's first binding and waits out the click.
    void ArmCross() {
        const auto box = CrossFirstBox();
        ASSERT_TRUE(box);
        Click(box->cx(), box->cy());
        ASSERT_TRUE(ZarnOverlay::CaptureWaiting());
    }

    XTest x;
    std::string path;
    std::unique_ptr<Frontend::WindowSDL> window;
    std::unique_ptr<Vulkan::Presenter> presenter;
    std::unique_ptr<Vulkan::VideoOutPresenter> port;
    std::array<u32, 160 * 90> buffer{};
    X11Capture::Position origin;
    PadData pad{};
};

TEST_F(ControlsTabWindow, RowsWithAControlsFileAndOnlyTheNoticeWithout) {
    Tap("F1");
    ASSERT_TRUE(ZarnOverlay::MenuOpen());
    const auto notice = Shot();
    EXPECT_TRUE(Boxes(notice).empty());
    Tap("F1");

    Controls("mouse_look=0\n");
    Tap("F1");
    const auto rows = Shot();
    // Two boxes per visible action row, the first of them Cross's.
    const auto boxes = Boxes(rows);
    ASSERT_GE(boxes.size(), 8u);
    EXPECT_EQ(boxes[0].y0, boxes[1].y0);
    EXPECT_GT(boxes[1].x0, boxes[0].x0 + 100);
    EXPECT_GT(boxes[2].y0, boxes[0].y1);
    EXPECT_EQ(boxes[2].x0, boxes[0].x0);
    EXPECT_GE(boxes[0].y1 - boxes[0].y0, 12);
}

TEST_F(ControlsTabWindow, ClickThenAKeyBindsIt) {
    Controls("mouse_look=0\nkey.cross=Space\n");
    Tap("F1");
    ArmCross();
    Run(150ms);
    Tap("k");
    Run(50ms);
    EXPECT_FALSE(ZarnOverlay::CaptureWaiting());
    // K leaves the action that had it, Look down.
    EXPECT_EQ(read_text(path), std::string(header) + "mouse_look=0\nkey.cross=K\nkey.rs_down=\n");
    // The next pad read loads it: K presses cross in the game.
    Tap("F1");
    ASSERT_FALSE(ZarnOverlay::MenuOpen());
    x.Key("k", true);
    Run(300ms);
    EXPECT_EQ(pad.buttons, PAD_CROSS);
    x.Key("k", false);
    Run(300ms);
    EXPECT_EQ(pad.buttons, 0u);
}

TEST_F(ControlsTabWindow, AKeyWithin150msIsAMenuKey) {
    Controls("mouse_look=0\n");
    Tap("F1");
    // Cross's capture armed as its click would, stamped ahead so that however
    // slow this machine the key below comes within the delay.
    u64 count = 0;
    const RuntimeInputAction* actions = runtime_input_actions(&count);
    const RuntimeInputAction* cross = nullptr;
    for (u64 i = 0; i < count; ++i)
        if (std::string(actions[i].name) == "cross") cross = &actions[i];
    ASSERT_TRUE(cross);
    const auto armed = Clock::now() + 1h;
    ZarnOverlay::ArmCapture(cross->name, 0, armed);
    ASSERT_TRUE(ZarnOverlay::CaptureWaiting());
    // Escape then closes the menu as it always does.
    x.Key("Escape", true);
    window->PollEvents();
    x.Key("Escape", false);
    Run(100ms);
    EXPECT_FALSE(ZarnOverlay::MenuOpen());
    EXPECT_EQ(read_text(path), "mouse_look=0\n");
    ZarnOverlay::FinishCapture(actions, count, armed + 1h);
}

TEST_F(ControlsTabWindow, ReservedKeysAreSwallowedAndEscapeIsBound) {
    Controls("mouse_look=0\n");
    Tap("F1");
    ArmCross();
    Run(200ms);
    for (const char* reserved : {"F1", "Insert", "Alt_L"}) {
        SCOPED_TRACE(reserved);
        Tap(reserved);
        EXPECT_TRUE(ZarnOverlay::MenuOpen());
        EXPECT_TRUE(ZarnOverlay::CaptureWaiting());
    }
    EXPECT_EQ(read_text(path), "mouse_look=0\n");
    Tap("Escape");
    EXPECT_TRUE(ZarnOverlay::MenuOpen());
    EXPECT_FALSE(ZarnOverlay::CaptureWaiting());
    // Escape leaves Options, which keeps Return.
    EXPECT_EQ(read_text(path),
              std::string(header) + "mouse_look=0\nkey.options=Return\nkey.cross=Escape\n");
}

TEST_F(ControlsTabWindow, SliderDragWritesOnce) {
    Controls("mouse_look=0\nmouse_sensitivity=1.0\n");
    Tap("F1");
    const auto grabs = Runs(Shot(), GrabColour, 4);
    ASSERT_FALSE(grabs.empty());
    const Rect grab = grabs.front(); // the sensitivity slider's, the first one

    // Every write makes the next pad read load the file again.
    testing::internal::CaptureStdout();
    x.Move(origin.x + grab.cx(), origin.y + grab.cy());
    Run(60ms);
    x.Button(1, true);
    for (int step = 1; step <= 10; ++step) {
        x.Move(origin.x + grab.cx() + 6 * step, origin.y + grab.cy());
        Run(40ms);
    }
    x.Button(1, false);
    Run(200ms);
    const std::string out = testing::internal::GetCapturedStdout();
    std::size_t reloads = 0;
    for (auto at = out.find("Runtime: controls from"); at != std::string::npos;
         at = out.find("Runtime: controls from", at + 1))
        ++reloads;
    EXPECT_EQ(reloads, 1u) << out;
    const std::string file = read_text(path);
    const auto at = file.find("mouse_sensitivity=");
    ASSERT_NE(at, std::string::npos) << file;
    const std::string value = file.substr(at + 18, file.find('\n', at) - at - 18);
    ASSERT_EQ(value.size(), 4u) << value; // "%.2f" of a value from 1 to 5
    EXPECT_GT(std::stod(value), 1.0);
}

TEST_F(ControlsTabWindow, RestartNoticeFollowsMouseLook) {
    Controls("mouse_look=0\n");
    Tap("F1");
    const auto picture = Shot();
    EXPECT_EQ(AccentPixels(picture), 0u);
    // Mouse look's check box: the first small frame.
    std::optional<Rect> check;
    for (const Rect& r : Runs(picture, FrameColour, 8))
        if (!check && r.x1 - r.x0 < 30 && r.y1 - r.y0 >= 8) check = r;
    ASSERT_TRUE(check);
    Click(check->cx(), check->cy());
    EXPECT_EQ(read_text(path), std::string(header) + "mouse_look=1\n");
    EXPECT_GT(AccentPixels(Shot()), 50u);
    Click(check->cx(), check->cy());
    EXPECT_EQ(read_text(path), std::string(header) + "mouse_look=0\n");
    EXPECT_EQ(AccentPixels(Shot()), 0u);
}

} // namespace
