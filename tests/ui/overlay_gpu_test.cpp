// The overlay on the device: set-up, hot keys and the loading screen drawn
// into an image of our own and read back. Each test runs in a process of its
// own; the overlay is shut down before the test's device goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <imgui.h>

#include "ui/zarn_overlay.h"
#include "ui/zarn_overlay_port.h"
#include "ui/zarn_overlay_renderer.h"
#include "settings/zarn_settings.h"
#include "overlay_target.h"
#include "vk_test_device.h"

namespace {

namespace fs = std::filesystem;

constexpr vk::Format Format = vk::Format::eB8G8R8A8Unorm;
constexpr u32 Width = 640;
constexpr u32 Height = 360;

SDL_Event Key(SDL_Keycode key, bool down = true, bool repeat = false) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.keysym.sym = key;
    event.key.repeat = repeat ? 1 : 0;
    return event;
}

SDL_Event Button(u8 button, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    event.cbutton.button = button;
    return event;
}

SDL_Event Trigger(u8 axis, s16 value) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.axis = axis;
    event.caxis.value = value;
    return event;
}

// BGRA bytes of one read-back frame.
struct Picture {
    std::vector<u8> bytes;

    const u8* At(u32 x, u32 y) const { return bytes.data() + (std::size_t{y} * Width + x) * 4; }
    bool Cleared(u32 x, u32 y) const { return std::memcmp(At(x, y), At(0, 0), 4) == 0; }
    bool White(u32 x, u32 y) const {
        const u8* p = At(x, y);
        return p[0] >= 200 && p[1] >= 200 && p[2] >= 200;
    }
    u32 LongestRun(u32 y) const {
        u32 best = 0;
        u32 run = 0;
        for (u32 x = 0; x < Width; ++x) {
            run = Cleared(x, y) ? 0 : run + 1;
            best = std::max(best, run);
        }
        return best;
    }
    // The tallest block of rows that each hold a run of 200 drawn pixels:
    // first row and row count.
    std::pair<u32, u32> WidestBand() const {
        std::pair<u32, u32> best{0, 0};
        u32 start = 0;
        u32 rows = 0;
        for (u32 y = 0; y < Height; ++y) {
            if (LongestRun(y) >= 200) {
                start = rows == 0 ? y : start;
                ++rows;
                if (rows > best.second) {
                    best = {start, rows};
                }
            } else {
                rows = 0;
            }
        }
        return best;
    }
    // Every pixel outside [x0, x1) x [y0, y1) is the clear colour.
    bool ClearOutside(u32 x0, u32 x1, u32 y0, u32 y1) const {
        for (u32 y = 0; y < Height; ++y) {
            for (u32 x = 0; x < Width; ++x) {
                const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
                if (!inside && !Cleared(x, y)) {
                    return false;
                }
            }
        }
        return true;
    }
};

class OverlayGpu : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("zarn-overlay-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        ZarnSettings::Configure({.config = (dir / "zarn.ini").string()});
        testing::internal::CaptureStdout();
        ZarnOverlay::Init(instance, Format, 3);
        init_output = testing::internal::GetCapturedStdout();
    }

    void TearDown() override {
        ZarnOverlay::Shutdown();
        target.DestroyTarget();
        fs::remove_all(dir);
    }

    // Clears, lets the overlay draw, and reads the last of the frames back.
    Picture Draw(int frames = 1) { return Picture{target.Draw(frames)}; }

    Vulkan::Instance& instance = VkTest::Device();
    std::string init_output;
    fs::path dir;
    OverlayTarget target{Width, Height, Format, {0.0f, 0.0f, 0.5f, 1.0f}};
};

TEST_F(OverlayGpu, InitPrintsTheMenuLineOnce) {
    EXPECT_EQ(init_output, "Overlay: menu ready (Insert, F1 or L2+R2+L3+R3)\n");
    testing::internal::CaptureStdout();
    ZarnOverlay::Init(instance, Format, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(ZarnOverlay::Visible());
}

// The window is 0.4 of the width, centred; its background is transparent, so
// only its text and the progress bar may differ from the clear colour.
TEST_F(OverlayGpu, LoadingScreenDrawsCentredProgress) {
    ZarnOverlay::SetLoading(true, 5, 10);
    ASSERT_TRUE(ZarnOverlay::Visible());
    // Loading screens are presented one at a time: the very first must
    // already show.
    const Picture with_total = Draw();
    ASSERT_EQ(with_total.At(0, 0)[0], 128); // blue channel of the clear colour
    EXPECT_TRUE(
        with_total.ClearOutside(Width * 3 / 10, Width * 7 / 10, Height / 5, Height * 4 / 5));

    // The bar spans the window's content, many rows high; the window's own
    // border lines are one row each.
    const auto [bar_top, bar_rows] = with_total.WidestBand();
    EXPECT_GE(bar_rows, 8u);
    EXPECT_GT(bar_top, Height / 3);
    EXPECT_LT(bar_top + bar_rows, Height * 2 / 3);
    // The label "5 / 10 (50%)" sits in the middle of the bar.
    u32 label_pixels = 0;
    for (u32 y = bar_top; y < bar_top + bar_rows; ++y) {
        for (u32 x = Width / 2 - 40; x < Width / 2 + 40; ++x) {
            label_pixels += with_total.White(x, y) ? 1 : 0;
        }
    }
    EXPECT_GE(label_pixels, 10u);

    // Without a total: the title and the note, no bar.
    ZarnOverlay::SetLoading(true, 0, 0);
    const Picture without_total = Draw();
    EXPECT_LE(without_total.WidestBand().second, 1u);
    u32 drawn = 0;
    for (u32 y = 0; y < Height; ++y) {
        for (u32 x = 0; x < Width; ++x) {
            drawn += without_total.Cleared(x, y) ? 0 : 1;
        }
    }
    EXPECT_GT(drawn, 100u);
    EXPECT_TRUE(
        without_total.ClearOutside(Width * 3 / 10, Width * 7 / 10, Height / 5, Height * 4 / 5));

    // Nothing visible: Render records nothing and the image stays cleared.
    ZarnOverlay::SetLoading(false, 0, 0);
    EXPECT_FALSE(ZarnOverlay::Visible());
    EXPECT_TRUE(Draw().ClearOutside(0, 0, 0, 0));
}

TEST_F(OverlayGpu, MenuWindowIsDrawnWhileOpen) {
    ASSERT_TRUE(ZarnOverlay::HandleEvent(Key(SDLK_F1)));
    // The menu is drawn every frame; ImGui shows a new window from its
    // second frame.
    const Picture picture = Draw(2);
    EXPECT_FALSE(picture.Cleared(Width / 2, Height / 2));
    EXPECT_TRUE(picture.Cleared(0, 0) && picture.Cleared(Width - 1, Height - 1));
}

// ImGui reads key state once per frame: a tap between two frames must still
// be seen, and a release the game received while the menu was closed must
// not leave the key held when the menu reopens.
TEST_F(OverlayGpu, MenuKeysBetweenFrames) {
    using ZarnOverlay::HandleEvent;
    const ImGuiIO* io = nullptr;
    ASSERT_TRUE(HandleEvent(Key(SDLK_F1)));
    ASSERT_TRUE(HandleEvent(Key(SDLK_LEFT)));
    ASSERT_TRUE(HandleEvent(Key(SDLK_LEFT, false)));
    Draw();
    io = &ImGui::GetIO();
    EXPECT_TRUE(io->KeysDown[ZarnOverlay::KeyLeft]);
    Draw();
    EXPECT_FALSE(io->KeysDown[ZarnOverlay::KeyLeft]);

    // Two taps and a press-release-press before one late frame: every
    // change in a frame of its own, in order.
    for (const auto& [key, down] : {std::pair{SDLK_DOWN, true}, std::pair{SDLK_DOWN, false},
                                    std::pair{SDLK_RIGHT, true}, std::pair{SDLK_RIGHT, false},
                                    std::pair{SDLK_RIGHT, true}, std::pair{SDLK_RIGHT, false}}) {
        ASSERT_TRUE(HandleEvent(Key(key, down)));
    }
    std::string seen;
    for (int frame = 0; frame < 6; ++frame) {
        Draw();
        seen += io->KeysDown[ZarnOverlay::KeyDown] ? "D" : "";
        seen += io->KeysDown[ZarnOverlay::KeyRight] ? "R" : "";
        seen += ".";
    }
    EXPECT_EQ(seen, "D.R..R...");

    ASSERT_TRUE(HandleEvent(Key(SDLK_UP)));
    Draw();
    EXPECT_TRUE(io->KeysDown[ZarnOverlay::KeyUp]);
    ASSERT_TRUE(HandleEvent(Key(SDLK_F1)));
    EXPECT_FALSE(HandleEvent(Key(SDLK_UP, false)));
    ASSERT_TRUE(HandleEvent(Key(SDLK_F1)));
    Draw();
    EXPECT_FALSE(io->KeysDown[ZarnOverlay::KeyUp]);
}

// On a loaded machine a tap's release may come frames after its press, and
// each of those frames late: that is not a key held long enough to repeat.
TEST_F(OverlayGpu, ATapOverSlowFramesDoesNotRepeat) {
    ASSERT_TRUE(ZarnOverlay::HandleEvent(Key(SDLK_F1)));
    ASSERT_TRUE(ZarnOverlay::HandleEvent(Key(SDLK_DOWN)));
    Draw();
    const ImGuiIO& io = ImGui::GetIO();
    for (int frame = 0; frame < 3; ++frame) {
        // Frames at least this far apart, however busy the machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        Draw();
    }
    EXPECT_TRUE(io.KeysDown[ZarnOverlay::KeyDown]);
    EXPECT_LT(io.KeysDownDuration[ZarnOverlay::KeyDown], io.KeyRepeatDelay);
}

TEST_F(OverlayGpu, HotKeysToggleTheMenu) {
    using ZarnOverlay::HandleEvent;
    using ZarnOverlay::MenuOpen;
    EXPECT_TRUE(HandleEvent(Key(SDLK_F1)));
    EXPECT_TRUE(MenuOpen());
    EXPECT_TRUE(ZarnOverlay::CapturesInput());
    // Auto-repeats of a held key are ordinary menu keys, not toggles.
    EXPECT_TRUE(HandleEvent(Key(SDLK_F1, true, true)));
    EXPECT_TRUE(MenuOpen());
    EXPECT_TRUE(HandleEvent(Key(SDLK_F1, false)));
    EXPECT_TRUE(HandleEvent(Key(SDLK_INSERT)));
    EXPECT_FALSE(MenuOpen());
    EXPECT_TRUE(HandleEvent(Key(SDLK_INSERT)));
    EXPECT_TRUE(HandleEvent(Key(SDLK_ESCAPE)));
    EXPECT_FALSE(MenuOpen());

    // With the menu closed, other input reaches the game.
    EXPECT_FALSE(HandleEvent(Key(SDLK_ESCAPE)));
    EXPECT_FALSE(HandleEvent(Key(SDLK_a)));
    EXPECT_FALSE(HandleEvent(Key(SDLK_a, false)));
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    EXPECT_FALSE(HandleEvent(motion));
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = SDL_BUTTON_LEFT;
    EXPECT_FALSE(HandleEvent(click));
    EXPECT_FALSE(HandleEvent(Button(SDL_CONTROLLER_BUTTON_A, true)));
    EXPECT_FALSE(ZarnOverlay::CapturesInput());

    // With it open, the overlay takes them.
    EXPECT_TRUE(HandleEvent(Key(SDLK_F1)));
    EXPECT_TRUE(HandleEvent(Key(SDLK_a)));
    EXPECT_TRUE(HandleEvent(motion));
    EXPECT_TRUE(HandleEvent(click));
    EXPECT_TRUE(HandleEvent(Button(SDL_CONTROLLER_BUTTON_A, true)));
    SDL_Event stick{};
    stick.type = SDL_CONTROLLERAXISMOTION;
    stick.caxis.axis = SDL_CONTROLLER_AXIS_LEFTX;
    stick.caxis.value = 30000;
    EXPECT_FALSE(HandleEvent(stick));
}

TEST_F(OverlayGpu, DisplayModeKey) {
    auto& mode = ZarnSettings::Get().display_mode;
    struct Step {
        int before;
        int after;
    };
    // Windowed with no earlier full-screen mode goes borderless; a full-screen
    // mode is remembered for the way back.
    for (const Step step : {Step{0, 1}, Step{1, 0}, Step{2, 0}, Step{0, 2}}) {
        mode = step.before;
        EXPECT_TRUE(ZarnOverlay::HandleEvent(Key(SDLK_F11)));
        EXPECT_EQ(mode.load(), step.after) << step.before;
    }
    EXPECT_TRUE(fs::exists(dir / "zarn.ini"));
    EXPECT_FALSE(ZarnOverlay::MenuOpen());
}

TEST_F(OverlayGpu, ControllerCombinationTogglesOncePerCompletion) {
    using ZarnOverlay::HandleEvent;
    using ZarnOverlay::MenuOpen;
    EXPECT_FALSE(HandleEvent(Button(SDL_CONTROLLER_BUTTON_LEFTSTICK, true)));
    EXPECT_FALSE(HandleEvent(Button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, true)));
    EXPECT_FALSE(HandleEvent(Trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000)));
    EXPECT_FALSE(HandleEvent(Trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 16000)));
    EXPECT_FALSE(MenuOpen());
    EXPECT_TRUE(HandleEvent(Trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 16001)));
    EXPECT_TRUE(MenuOpen());
    // Still held: no second toggle.
    EXPECT_FALSE(HandleEvent(Trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767)));
    EXPECT_TRUE(MenuOpen());
    // Releasing a stick and pressing it again completes it anew.
    EXPECT_TRUE(HandleEvent(Button(SDL_CONTROLLER_BUTTON_LEFTSTICK, false)));
    EXPECT_TRUE(HandleEvent(Button(SDL_CONTROLLER_BUTTON_LEFTSTICK, true)));
    EXPECT_FALSE(MenuOpen());
    EXPECT_FALSE(HandleEvent(Trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0)));
    EXPECT_TRUE(HandleEvent(Trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 20000)));
    EXPECT_TRUE(MenuOpen());
}

TEST_F(OverlayGpu, ChoiceListTakesEveryKeyAndPadButton) {
    using ZarnOverlay::HandleEvent;
    ZarnOverlay::BeginChoice("Load", {"one", "two", "three"}, {}, 5);
    EXPECT_EQ(ZarnOverlay::PollChoice(), -1);
    EXPECT_TRUE(ZarnOverlay::CapturesInput());
    EXPECT_TRUE(HandleEvent(Key(SDLK_F1)));
    EXPECT_TRUE(HandleEvent(Key(SDLK_INSERT)));
    EXPECT_TRUE(HandleEvent(Button(SDL_CONTROLLER_BUTTON_LEFTSTICK, true)));
    EXPECT_TRUE(HandleEvent(Button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, true)));
    EXPECT_FALSE(HandleEvent(Trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000)));
    EXPECT_FALSE(HandleEvent(Trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000)));
    EXPECT_FALSE(ZarnOverlay::MenuOpen());
    // Out-of-range start index 5 starts at 0; up wraps to the last item.
    EXPECT_TRUE(HandleEvent(Key(SDLK_UP)));
    EXPECT_TRUE(HandleEvent(Key(SDLK_RETURN)));
    EXPECT_EQ(ZarnOverlay::PollChoice(), 2);
    EXPECT_FALSE(ZarnOverlay::CapturesInput());
}

// Pictures go by tick: a retired one lives until the frame that may draw it
// has been seen finished on the GPU.
TEST(OverlayRenderer, RetiredPictureWaitsForItsFrame) {
    Vulkan::Instance& instance = VkTest::Device();
    ZarnOverlay::Renderer renderer;
    ASSERT_TRUE(renderer.Init(instance, Format));
    const std::vector<u8> pixels(2 * 2 * 4, 0xff);
    auto* texture = renderer.CreateTexture(2, 2, pixels);
    ASSERT_NE(texture, nullptr);
    const ImDrawData empty;
    vk::CommandPool pool;
    const vk::CommandBuffer cmd = VkTest::BeginOneShot(instance, pool);
    renderer.RenderDrawData(&empty, cmd); // uploads the picture
    renderer.RetireTexture(texture);
    renderer.FinishFrame(cmd);
    renderer.Refresh();
    EXPECT_EQ(renderer.RetiredCount(), 1u);
    EXPECT_EQ(renderer.KnownTick(), 0u);
    VkTest::SubmitAndWait(instance, pool, cmd);
    renderer.Refresh();
    EXPECT_EQ(renderer.KnownTick(), 1u);
    EXPECT_EQ(renderer.RetiredCount(), 0u);
    renderer.Shutdown();
}

} // namespace

namespace {

ZarnPng::Image Solid(s32 width, s32 height, u8 r, u8 g, u8 b) {
    ZarnPng::Image image;
    image.width = width;
    image.height = height;
    for (s32 i = 0; i < width * height; ++i) {
        image.rgba.insert(image.rgba.end(), {r, g, b, 255});
    }
    return image;
}

// The bounding box of the pixels of one colour (BGRA read back): x, y,
// width, height; all 0 when none.
std::array<u32, 4> Box(const Picture& p, u8 r, u8 g, u8 b) {
    u32 x0 = Width, y0 = Height, x1 = 0, y1 = 0;
    for (u32 y = 0; y < Height; ++y) {
        for (u32 x = 0; x < Width; ++x) {
            const u8* px = p.At(x, y);
            if (px[0] == b && px[1] == g && px[2] == r) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x + 1);
                y1 = std::max(y1, y + 1);
            }
        }
    }
    return x1 == 0 ? std::array<u32, 4>{} : std::array<u32, 4>{x0, y0, x1 - x0, y1 - y0};
}

} // namespace

// Each row: the initial index, the keys pressed (repeats included), and
// the index accepted with Return.
TEST_F(OverlayGpu, ChoiceListStartsInRangeAndWraps) {
    using ZarnOverlay::HandleEvent;
    struct Case {
        int initial;
        std::vector<SDL_Event> keys;
        int chosen;
    };
    const std::vector<Case> cases = {
        {-1, {}, 0},
        {3, {}, 0},
        {2, {}, 2},
        {0, {Key(SDLK_UP)}, 2},
        {2, {Key(SDLK_DOWN)}, 0},
        {0, {Key(SDLK_s), Key(SDLK_s, false), Key(SDLK_w)}, 0},
        // A held key moves once per auto-repeat.
        {0, {Key(SDLK_DOWN), Key(SDLK_DOWN, true, true), Key(SDLK_DOWN, true, true)}, 0},
        {0, {Key(SDLK_DOWN), Key(SDLK_DOWN, true, true)}, 2},
        {1,
         {Button(SDL_CONTROLLER_BUTTON_DPAD_UP, true),
          Button(SDL_CONTROLLER_BUTTON_DPAD_UP, false)},
         0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(
            ZarnOverlay::BeginChoice("Load", {"one", "two", "three"}, {}, cases[i].initial));
        for (const SDL_Event& key : cases[i].keys) {
            EXPECT_TRUE(HandleEvent(key)) << i;
        }
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        EXPECT_FALSE(HandleEvent(motion)) << i;
        EXPECT_EQ(ZarnOverlay::PollChoice(), -1) << i;
        EXPECT_TRUE(HandleEvent(Key(SDLK_RETURN)));
        EXPECT_EQ(ZarnOverlay::PollChoice(), cases[i].chosen) << i;
    }
    // Escape, the controller's east button and an empty list's accept all
    // cancel.
    for (const SDL_Event& cancel :
         {Key(SDLK_ESCAPE), Key(SDLK_BACKSPACE), Button(SDL_CONTROLLER_BUTTON_B, true)}) {
        ASSERT_TRUE(ZarnOverlay::BeginChoice("Load", {"one"}, {}, 0));
        EXPECT_TRUE(HandleEvent(cancel));
        EXPECT_EQ(ZarnOverlay::PollChoice(), -2);
    }
    ASSERT_TRUE(ZarnOverlay::BeginChoice("Load", {}, {}, 0));
    EXPECT_TRUE(HandleEvent(Key(SDLK_DOWN)));
    EXPECT_TRUE(HandleEvent(Button(SDL_CONTROLLER_BUTTON_A, true)));
    EXPECT_EQ(ZarnOverlay::PollChoice(), -2);
}

// Pictures become textures on the first drawn frame, at 228 x 128 times the
// UI scale, the highlighted one framed; after the list ends they are retired
// and the overlay stays visible until the renderer has freed them.
TEST_F(OverlayGpu, ChoicePicturesLiveFromTheFirstFrameUntilRetired) {
    std::vector<ZarnPng::Image> pictures;
    pictures.push_back(Solid(8, 4, 255, 0, 255));
    pictures.push_back({});
    pictures.push_back(Solid(8, 4, 0, 255, 255));
    ASSERT_TRUE(ZarnOverlay::BeginChoice("Load game", {"first", "no picture", "third"},
                                         std::move(pictures), 0));
    ASSERT_TRUE(ZarnOverlay::Visible());
    // ImGui measures a new auto-sized window in its first frame and shows it
    // from the second.
    const Picture shown = Draw(2);
    const float s = ZarnOverlay::UiScale(Height);
    const auto magenta = Box(shown, 255, 0, 255);
    const auto cyan = Box(shown, 0, 255, 255);
    EXPECT_NEAR(magenta[2], 228.0f * s, 1.5f);
    EXPECT_NEAR(magenta[3], 128.0f * s, 1.5f);
    // The window is at most 0.8 of the height: the last picture is cut.
    EXPECT_NEAR(cyan[2], 228.0f * s, 1.5f);
    EXPECT_GT(cyan[3], 0u);
    EXPECT_EQ(magenta[0], cyan[0]);
    // The empty space of the middle item lies between the two pictures.
    EXPECT_GT(cyan[1], magenta[1] + 2 * magenta[3]);
    // The highlight's frame lies 3 * s outside the first item's group.
    const auto frame = Box(shown, 255, 230, 140);
    ASSERT_NE(frame[2], 0u);
    EXPECT_LE(frame[0], magenta[0] - 2);
    EXPECT_LE(frame[1], magenta[1] - 2);
    EXPECT_LT(frame[1] + frame[3], cyan[1]);

    EXPECT_TRUE(ZarnOverlay::HandleEvent(Key(SDLK_ESCAPE)));
    EXPECT_EQ(ZarnOverlay::PollChoice(), -2);
    // Retired, not yet freed: the overlay still draws, without the list.
    EXPECT_TRUE(ZarnOverlay::Visible());
    const Picture after = Draw();
    EXPECT_EQ(Box(after, 255, 0, 255)[2], 0u);
    for (int frame_count = 0; frame_count < 4 && ZarnOverlay::Visible(); ++frame_count) {
        Draw();
    }
    EXPECT_FALSE(ZarnOverlay::Visible());
}

// The text entry is drawn over the open menu.
TEST_F(OverlayGpu, TextEntryDrawsOverTheOpenMenu) {
    ASSERT_TRUE(ZarnOverlay::HandleEvent(Key(SDLK_F1)));
    ASSERT_TRUE(ZarnOverlay::MenuOpen());
    const Picture menu = Draw(2);
    ZarnOverlay::SetTextEntry(true, "Name", "Roamer");
    EXPECT_TRUE(ZarnOverlay::CapturesInput());
    const Picture both = Draw(2);
    u32 changed = 0;
    for (u32 y = Height * 3 / 10; y < Height * 55 / 100; ++y) {
        for (u32 x = Width / 4; x < Width * 3 / 4; ++x) {
            changed += std::memcmp(menu.At(x, y), both.At(x, y), 4) != 0 ? 1 : 0;
        }
    }
    EXPECT_GT(changed, 200u);
    ZarnOverlay::SetTextEntry(false, "", "");
    ASSERT_TRUE(ZarnOverlay::HandleEvent(Key(SDLK_F1)));
}

// Before the overlay is set up a list cannot open: nothing would answer it.
// The result stays that of the last list (another test's, in one process).
TEST(OverlayChoice, RefusedBeforeInit) {
    const int before = ZarnOverlay::PollChoice();
    EXPECT_FALSE(ZarnOverlay::BeginChoice("Load", {"one"}, {}, 0));
    EXPECT_EQ(ZarnOverlay::PollChoice(), before);
    EXPECT_FALSE(ZarnOverlay::CapturesInput());
    EXPECT_FALSE(ZarnOverlay::Port().begin_choice("Load", {"one"}, {}, 0));
}
