// The settings menu and the performance read-out on the device: the real
// overlay draws 1280x720 frames into an image of the test's own, keys reach
// it through HandleEvent, and the rows each frame drew are read back from
// the menu, the pixels from the image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <imgui_internal.h>

#include "common/elf_info.h"
#include "ui/zarn_menu.h"
#include "ui/zarn_overlay.h"
#include "ui/zarn_overlay_options.h"
#include "ui/zarn_perf_stats.h"
#include "settings/zarn_settings.h"
#include "settings/zarn_settings_hooks.h"
#include "overlay_target.h"
#include "vk_test_device.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Picture reads bytes in this order, four to a pixel; another format would need At() and Bright()
// changed with it.
constexpr vk::Format Format = vk::Format::eB8G8R8A8Unorm;
constexpr u32 Width = 1280;
constexpr u32 Height = 720;

// Starts inside out, with the left edge at Width and the right at 0, so the first matching pixel
// sets each edge through min and max, and a box nothing matched reports Empty().
struct Box {
    int x0 = Width, y0 = Height, x1 = 0, y1 = 0; // right-open
    bool Empty() const { return x1 <= x0; }
};

// BGRA bytes of one read-back frame over the clear colour.
struct Picture {
    std::vector<u8> bytes;

    // Rows are packed without padding, so pixel (0, 1) starts at byte 5120. Coordinates are not
    // checked; callers keep them inside the image.
    const u8* At(u32 x, u32 y) const { return bytes.data() + (std::size_t{y} * Width + x) * 4; }
    // The top left pixel stands for the clear colour, which holds while nothing is drawn there:
    // the read-out starts 9 pixels in and the menu at 355,105.
    bool Cleared(u32 x, u32 y) const { return std::memcmp(At(x, y), At(0, 0), 4) == 0; }
    // High in blue, green and red alike, which picks out light text and leaves out coloured or dim
    // pixels.
    bool Bright(u32 x, u32 y) const {
        const u8* p = At(x, y);
        return p[0] >= 160 && p[1] >= 160 && p[2] >= 160;
    }
    template <typename Pred> Box Bounds(Pred pred, Box within = {0, 0, Width, Height}) const {
        Box box;
        for (int y = within.y0; y < within.y1; ++y) {
            for (int x = within.x0; x < within.x1; ++x) {
                if (pred(x, y)) {
                    box.x0 = std::min(box.x0, x);
                    box.y0 = std::min(box.y0, y);
                    box.x1 = std::max(box.x1, x + 1);
                    box.y1 = std::max(box.y1, y + 1);
                }
            }
        }
        return box;
    }
    Box Drawn() const {
        return Bounds([&](int x, int y) { return !Cleared(x, y); });
    }
    std::size_t Count(Box box) const {
        std::size_t n = 0;
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x)
                n += Cleared(x, y) ? 0 : 1;
        return n;
    }
};

SDL_Event Key(SDL_Keycode key, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.keysym.sym = key;
    return event;
}

// A file that is missing reads as "", so a search in it finds nothing and the test fails on its
// expectation.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets up a fresh overlay, settings directory and image for each test. Settings and title are
// process-wide, so SetUp() puts them back before Init, and the helpers drive the menu only through
// events followed by drawn frames.
class Menu : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep test processes running side by side out of each
        // other's settings files.
        dir = fs::temp_directory_path() /
              ("zarn-menu-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        ZarnSettings::Configure({.config = (dir / "zarn.ini").string()});
        Defaults();
        Title("");
        testing::internal::CaptureStdout();
        ZarnOverlay::Init(instance, Format, 3);
        testing::internal::GetCapturedStdout();
    }

    void TearDown() override {
        // Some tests end with the menu open. F1 toggles it shut while the overlay and the image
        // still exist, because Tap() draws frames.
        if (ZarnOverlay::MenuOpen()) {
            Tap(SDLK_F1);
        }
        ZarnOverlay::SetBackgroundLoading(0, 0);
        ZarnOverlay::Shutdown();
        ZarnPerfStats::Stop();
        target.DestroyTarget();
        // Removed last, since closing the menu above still writes the settings file into it.
        fs::remove_all(dir);
    }

    static void Defaults() {
        auto& s = ZarnSettings::Get();
        s.show_fps = false;
        s.overlay_items = 7;
        s.overlay_scale = 100;
        s.overlay_corner = 1;
        s.overlay_opacity = 50;
        s.overlay_layout = 0;
        s.menu_tab = 0;
        s.upscaler = 1;
        s.fps_limit = 0;
        s.engine_fps_in_force = 120;
        // A setting equal to its start_ value counts as no change, so tests begin with an empty
        // restart line.
        s.render_resolution = s.start_render_resolution.load();
        s.engine_fps = s.start_engine_fps.load();
        s.deferred_readback = s.start_deferred_readback.load();
        s.stale_readback = s.start_stale_readback.load();
        s.restart_unconfirmed = false;
        s.cheat_hooks_ready = 0;
        for (auto& cheat : s.cheats)
            cheat = false;
        s.points_hook_ready = false;
        s.pickup_hook_ready = false;
        s.damage_hook_ready = false;
        s.health_bar_hook_ready = false;
    }

    static void Title(const std::string& title) {
        Common::ElfInfo::Instance().Fill("CUSA00001", title, 0, 0);
        ZarnOverlay::ForgetTitle();
    }

    // Clears, lets the overlay draw, and reads the last frame back.
    Picture Draw(int frames = 1) { return Picture{target.Draw(frames)}; }

    // A key pressed and released between two frames.
    void Tap(SDL_Keycode key, int frames = 2) {
        // Both events arrive before a frame is drawn; the default of two frames leaves one for the
        // press and one for the release.
        ZarnOverlay::HandleEvent(Key(key, true));
        ZarnOverlay::HandleEvent(Key(key, false));
        Draw(frames);
    }
    void Open(int tab) {
        // Set before F1 because opening selects the stored tab. The menu must be closed on entry,
        // as F1 would otherwise close it. A failed ASSERT here leaves only this helper, not the
        // calling test.
        ZarnSettings::Get().menu_tab = tab;
        Tap(SDLK_F1, 3);
        ASSERT_TRUE(ZarnOverlay::MenuOpen());
    }
    void Close() {
        Tap(SDLK_ESCAPE, 1);
        ASSERT_FALSE(ZarnOverlay::MenuOpen());
    }

    // Matches the whole label in the last menu frame and gives null when no such row was drawn.
    // Look the row up again after drawing rather than keeping the pointer.
    static const ZarnOverlay::MenuRow* Row(const std::string& label) {
        for (const auto& row : ZarnOverlay::LastMenuFrame().rows)
            if (row.label == label) return &row;
        return nullptr;
    }
    // The rows of every tab, visited in turn.
    std::vector<std::string> AllLabels() {
        std::vector<std::string> labels;
        // Each tab is opened afresh, so the menu must be closed on entry and is closed again on
        // return.
        for (int tab = 0; tab < 4; ++tab) {
            Open(tab);
            for (const auto& row : ZarnOverlay::LastMenuFrame().rows)
                labels.push_back(row.label);
            Close();
        }
        return labels;
    }

    Vulkan::Instance& instance = VkTest::Device();
    fs::path dir;
    OverlayTarget target{Width, Height, Format, {0.0f, 0.0f, 0.0f, 1.0f}};
};

bool Has(const std::vector<std::string>& labels, const char* label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

TEST_F(Menu, TabsAndRowsFollowTheTitle) {
    struct Case {
        const char* title;
        const char* heading;
        bool emberfall;
    };
    for (const Case c :
         {Case{"", "Emberfall III", true}, Case{"Emberfall III", "Emberfall III", true},
          Case{"Other Game", "Other Game", false}}) {
        SCOPED_TRACE(c.title);
        Title(c.title);
        EXPECT_EQ(ZarnOverlay::MenuHeading(),
                  std::string(c.heading) + "  (Insert or F1 / L2+R2+L3+R3)");
        const auto labels = AllLabels();
        // The menu is already closed here; LastMenuFrame() still holds the last frame the menu
        // drew.
        const auto& tabs = ZarnOverlay::LastMenuFrame().tabs;
        ASSERT_EQ(tabs.size(), 4u);
        EXPECT_EQ(tabs[0], c.emberfall ? "Game" : "Controls");
        EXPECT_EQ(tabs[3], "Overlay");
        for (const char* label :
             {"Infinite health", "Upscale with FSR 1", "Sharpening (RCAS)", "FSR 1", "Sharpening",
              "Render resolution", "Engine frame rate", "Upscaler", "Game hooks"}) {
            // Compared with the flag rather than just expected, so these rows must also be absent
            // for other games. An empty title counts as Emberfall III.
            EXPECT_EQ(Has(labels, label), c.emberfall) << label;
        }
        for (const char* label : {"Display mode", "Frame rate limit", "Show overlay", "FPS",
                                  "Deferred GPU readbacks", "Shader cache", "Game"}) {
            EXPECT_TRUE(Has(labels, label)) << label;
        }
    }
}

TEST_F(Menu, GameRowsFollowTheHooks) {
    const char* unavailable = "Unavailable: game version or code signature mismatch.";
    Open(0);
    for (const char* label :
         {"Infinite health", "Max upgrade points", "Infinite Double Jumps", "Upgrade points",
          "Health pickups", "Damage taken", "Enemy health bar"}) {
        const auto* row = Row(label);
        ASSERT_TRUE(row) << label;
        EXPECT_TRUE(row->disabled) << label;
        EXPECT_EQ(row->tooltip, unavailable) << label;
    }
    Close();
    Open(3);
    EXPECT_EQ(Row("Game hooks")->value, "none");
    Close();

    // The hooks report themselves installed through their accessors.
    for (u32 cheat = 0; cheat < 7; ++cheat)
        zarn_cheat_status(cheat);
    zarn_points_status(1);
    zarn_stat_multipliers_status(1, 1);
    zarn_actor_status(1);
    Open(0);
    EXPECT_FALSE(Row("Infinite health")->disabled);
    EXPECT_EQ(Row("Infinite magic")->tooltip, "Magic stays full.");
    EXPECT_FALSE(Row("Upgrade points")->disabled);
    EXPECT_EQ(Row("Upgrade points")->tooltip,
              "Upgrade points gained. Points you have and prices stay the same.");
    EXPECT_FALSE(Row("Damage dealt")->disabled);
    EXPECT_EQ(Row("Enemy health bar")->tooltip, "A thin bar at the top for the last enemy hit.");
    Close();

    // Max upgrade points in force takes the multiplier's place.
    ZarnSettings::Get().cheats[4] = true;
    Open(0);
    // The hook is ready by now, so only the cheat can disable this row, and the tooltip gives that
    // reason instead of the mismatch. Health pickups shares no such conflict and stays enabled.
    EXPECT_TRUE(Row("Upgrade points")->disabled);
    EXPECT_EQ(Row("Upgrade points")->tooltip, "Turn off Max upgrade points to use the multiplier.");
    EXPECT_FALSE(Row("Health pickups")->disabled);
    Close();
    Open(3);
    EXPECT_EQ(Row("Game hooks")->value, "cheats, upgrade points, pickups, damage, enemy health");
}

TEST_F(Menu, PerformanceAndRestartLines) {
    auto& s = ZarnSettings::Get();
    struct Limit {
        int fps_limit;
        bool shown;
    };
    // The engine runs at 120 here. A limit of 60 is the tighter one and needs no explanation; with
    // 240, or 0 for no limit, the engine's 120 is what holds, so the row appears.
    for (const Limit c : {Limit{60, false}, Limit{240, true}, Limit{0, true}}) {
        s.fps_limit = c.fps_limit;
        Open(2);
        const auto* row = Row("Effective limit");
        EXPECT_EQ(row != nullptr, c.shown) << c.fps_limit;
        if (row) {
            EXPECT_EQ(row->value, "120 FPS (engine frame rate)");
        }
        EXPECT_EQ(ZarnOverlay::LastMenuFrame().restart_line, "");
        Close();
    }

    // Adding 2 modulo 6 always gives a different value within the list, whatever the start value:
    // 5 becomes 1, for example.
    s.render_resolution = (s.start_render_resolution + 2) % 6;
    Open(2);
    EXPECT_EQ(ZarnOverlay::LastMenuFrame().restart_line,
              "1 change needs a restart (unsaved progress is lost).");
    Close();
    // A second pending change, to check the plural wording and that changes on different tabs are
    // counted together.
    s.stale_readback = !s.start_stale_readback;
    // Without a command to restart with (the runtime's to say), the button
    // stays disabled.
    for (const bool restart : {false, true}) {
        ZarnOverlay::SetOptions({.restart = restart});
        Open(1);
        EXPECT_EQ(ZarnOverlay::LastMenuFrame().restart_line,
                  "2 changes need a restart (unsaved progress is lost).");
        EXPECT_EQ(ZarnOverlay::LastMenuFrame().restart_enabled, restart) << restart;
        Close();
    }
    // Neither Defaults() nor TearDown() resets the options, so the test puts them back itself.
    ZarnOverlay::SetOptions({});

    // 5 of 10 done reads as 50%; a total of 0 below means nothing is loading and reads as ready.
    ZarnOverlay::SetBackgroundLoading(5, 10);
    Open(3);
    EXPECT_EQ(Row("Shader cache")->value, "loading 50%");
    Close();
    ZarnOverlay::SetBackgroundLoading(0, 0);
    Open(3);
    EXPECT_EQ(Row("Shader cache")->value, "ready");
}

TEST_F(Menu, TabKeysAndTheSavedTab) {
    // Opening and closing without touching anything saves the tab.
    Open(0);
    Close();
    // The newlines on both sides make this match a whole line, not the tail of a longer key or the
    // start of a longer value.
    EXPECT_NE(ReadFile(dir / "zarn.ini").find("\nmenu_tab=0\n"), std::string::npos);

    Open(0);
    // Q steps left and wraps from tab 0 to 3; E steps right and wraps back to 0.
    Tap(SDLK_q);
    EXPECT_EQ(ZarnSettings::Get().menu_tab.load(), 3);
    EXPECT_TRUE(Row("Show overlay"));
    Tap(SDLK_e);
    EXPECT_EQ(ZarnSettings::Get().menu_tab.load(), 0);
    EXPECT_TRUE(Row("Infinite health"));
    Tap(SDLK_q);
    Close();
    EXPECT_NE(ReadFile(dir / "zarn.ini").find("\nmenu_tab=3\n"), std::string::npos);
    // Reopening selects it.
    Tap(SDLK_F1, 3);
    EXPECT_TRUE(Row("Show overlay"));
    Tap(SDLK_e);
    Close();
    EXPECT_NE(ReadFile(dir / "zarn.ini").find("\nmenu_tab=0\n"), std::string::npos);
}

TEST_F(Menu, KeyboardSwitchesTheReadOutOn) {
    Title("Other Game");
    Open(0);
    Tap(SDLK_q);
    // Down lands on the footer, Up on the tab's first control.
    for (SDL_Keycode key : {SDLK_DOWN, SDLK_UP}) {
        Tap(key);
    }
    // Asserted before Space is sent, because Space acts on whatever row has the focus.
    ASSERT_TRUE(Row("Show overlay")->focused);
    Tap(SDLK_SPACE);
    EXPECT_TRUE(ZarnSettings::Get().show_fps);
    Close();
    EXPECT_NE(ReadFile(dir / "zarn.ini").find("\nshow_fps=1\n"), std::string::npos);
}

// The settings file as it was when the quit event was pushed.
struct QuitWatch {
    fs::path file;
    // Stays as it is when no quit event comes, so the failure message tells that apart from an
    // empty file.
    std::string seen = "(no quit event)";
};
// SDL calls a watch as the event is added to the queue, before anyone polls it, so the file is
// read at that moment. A save made after the push would be missed. The return value of a watch is
// ignored.
int WatchQuit(void* watch, SDL_Event* event) {
    if (event->type == SDL_QUIT) {
        auto* w = static_cast<QuitWatch*>(watch);
        w->seen = ReadFile(w->file);
    }
    return 0;
}

TEST_F(Menu, YesQuitSavesBeforeTheQuitEvent) {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
    QuitWatch watch{dir / "zarn.ini"};
    const std::string& seen = watch.seen;
    SDL_AddEventWatch(WatchQuit, &watch);
    Title("Other Game");
    Open(0);
    // Moves from tab 0 to 3, so finding menu_tab=3 in the file shows that quitting saved this
    // session's state.
    Tap(SDLK_q);
    // "Quit game" below the tabs, then "Yes, quit" to the right.
    Tap(SDLK_DOWN);
    Tap(SDLK_SPACE);
    EXPECT_TRUE(ZarnOverlay::LastMenuFrame().quit_asked);
    Tap(SDLK_RIGHT);
    Tap(SDLK_SPACE);
    // The watch points at a local, so it must go before the test returns.
    SDL_DelEventWatch(WatchQuit, &watch);
    EXPECT_FALSE(ZarnOverlay::MenuOpen());
    EXPECT_NE(seen.find("\nmenu_tab=3\n"), std::string::npos) << seen;
    SDL_Event event;
    int quits = 0;
    // Drains the whole queue, so a quit pushed twice would be counted as 2.
    while (SDL_PollEvent(&event)) {
        quits += event.type == SDL_QUIT ? 1 : 0;
    }
    EXPECT_EQ(quits, 1);
    SDL_Quit();
}

TEST_F(Menu, ApplyAndRestartMarksTheChangeUnconfirmed) {
    ZarnOverlay::SetOptions({.restart = true});
    auto& s = ZarnSettings::Get();
    // The setting and its start value agree at 0, so picking 480p, value 1, is exactly one pending
    // change. The closing Space, Down, Space open the list, move one entry and choose it.
    s.render_resolution = 0;
    s.start_render_resolution = 0;
    Open(2);
    // Render resolution: 480p from its list.
    for (SDL_Keycode key :
         {SDLK_DOWN, SDLK_UP, SDLK_UP, SDLK_UP, SDLK_SPACE, SDLK_DOWN, SDLK_SPACE}) {
        Tap(key);
    }
    // The keys that follow rely on this choice and on the restart button being there, so the test
    // stops if either is off.
    ASSERT_EQ(s.render_resolution.load(), 1);
    ASSERT_EQ(ZarnOverlay::LastMenuFrame().restart_line,
              "1 change needs a restart (unsaved progress is lost).");
    // Down past the last rows to the button.
    for (SDL_Keycode key : {SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_SPACE}) {
        Tap(key);
    }
    // The mark must reach the file together with the new resolution, since the flag in memory does
    // not outlive the process.
    EXPECT_TRUE(s.restart_unconfirmed);
    const std::string file = ReadFile(dir / "zarn.ini");
    EXPECT_NE(file.find("\nrender_resolution=480p\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\nrestart_unconfirmed=1\n"), std::string::npos) << file;
    ZarnOverlay::SetOptions({});
}

TEST_F(Menu, MenuIsCentredAtItsSize) {
    Open(1);
    // The read-out is off, so the drawn box is the menu alone. 760x680 at 0.75 is 570x510, under
    // the caps of 1216x648; centring gives 355 = (1280 - 570) / 2 and 105 = (720 - 510) / 2.
    const Box box = Draw().Drawn();
    // 1280x720: scale 0.75, so 760x680 scaled, within 95% x 90% of the view.
    EXPECT_NEAR(box.x0, 355, 1);
    EXPECT_NEAR(box.x1, 925, 1);
    EXPECT_NEAR(box.y0, 105, 1);
    EXPECT_NEAR(box.y1, 615, 1);
}

// The rightmost text pixel of the title bar, left of the close button.
int TitleEnd(const Picture& picture) {
    // The bar's place follows from the centred menu, 355 to 925 across and 105 at the top; the
    // last 20 pixels are left out for the close button.
    const Box bar{355, 106, 925 - 20, 122};
    return picture.Bounds([&](int x, int y) { return picture.Bright(x, y); }, bar).x1;
}

TEST_F(Menu, HeadingShowsTheWholeTitle) {
    int ends[3] = {};
    // ImGui hides what follows "##" in a window label. If that happened, the second heading would
    // lose "##Game" and the key hint and end left of the first. The third title has the same
    // length and serves as the yardstick; 30 pixels allow for the different letter widths.
    const char* titles[3] = {"Other", "Other##Game", "OtherXXGame"};
    for (int i = 0; i < 3; ++i) {
        Title(titles[i]);
        Open(1);
        ends[i] = TitleEnd(Draw());
        Close();
    }
    EXPECT_GT(ends[1], ends[0] + 40);
    EXPECT_NEAR(ends[1], ends[2], 30);

    // Far wider than the bar: the drawn text must stop before the close button while MenuHeading()
    // keeps the full string.
    Title(std::string(300, 'W'));
    Open(1);
    const Picture picture = Draw();
    EXPECT_LE(TitleEnd(picture), 925 - 20);
    EXPECT_EQ(ZarnOverlay::MenuHeading().size(),
              300 + std::strlen("  (Insert or F1 / L2+R2+L3+R3)"));
}

class Readout : public Menu {
  protected:
    // The base SetUp() runs first because its Defaults() would switch the read-out off again.
    void SetUp() override {
        Menu::SetUp();
        auto& s = ZarnSettings::Get();
        s.show_fps = true;
        s.overlay_items = 3;
    }
    // The read-out's box and the rows holding its text.
    std::pair<Box, int> Measure() {
        // The second of two frames is the one read back, so a setting changed just before the call
        // has a frame to take hold.
        const Picture picture = Draw(2);
        const Box box = picture.Drawn();
        const Box text = picture.Bounds([&](int x, int y) { return picture.Bright(x, y); });
        return {box, text.y1 - text.y0};
    }
};

TEST_F(Readout, SitsInItsCorner) {
    struct Case {
        int corner;
        int x0, y0, x1, y1; // -1: not fixed by the corner
    };
    // The margin is 9 pixels: 1280 - 9 = 1271 and 720 - 9 = 711. Corner 9 does not exist and lands
    // at the top right, like corner 1.
    for (const Case c : {Case{1, -1, 9, 1271, -1}, Case{0, 9, 9, -1, -1}, Case{2, 9, -1, -1, 711},
                         Case{3, -1, -1, 1271, 711}, Case{9, -1, 9, 1271, -1}}) {
        SCOPED_TRACE(c.corner);
        ZarnSettings::Get().overlay_corner = c.corner;
        const Box box = Measure().first;
        ASSERT_FALSE(box.Empty());
        EXPECT_LT(box.x1 - box.x0, 400);
        EXPECT_LT(box.y1 - box.y0, 100);
        for (const auto& [want, got] : {std::pair{c.x0, box.x0}, std::pair{c.y0, box.y0},
                                        std::pair{c.x1, box.x1}, std::pair{c.y1, box.y1}}) {
            if (want >= 0) {
                EXPECT_NEAR(got, want, 1);
            }
        }
    }
}

TEST_F(Readout, OpacityAndFontSize) {
    auto& s = ZarnSettings::Get();
    s.overlay_opacity = 100;
    const auto [full, full_text] = Measure();
    s.overlay_opacity = 0;
    const Picture clear = Draw(2);
    const Box box = clear.Drawn();
    // Without a background only the text and the border are drawn.
    EXPECT_LT(clear.Count(box) * 2, static_cast<std::size_t>(box.x1 - box.x0) * (box.y1 - box.y0));
    EXPECT_EQ(box.x1, full.x1);
    const int small = Measure().second;
    s.overlay_scale = 200;
    const int big = Measure().second;
    EXPECT_GT(small, 5);
    // Doubling the scale from 100 to 200 should double the text height; the tolerance absorbs
    // rounding to whole pixels.
    EXPECT_NEAR(static_cast<double>(big) / small, 2.0, 0.3);
    EXPECT_EQ(full_text, small);
}

TEST_F(Readout, NothingSelectedDrawsNothing) {
    ZarnSettings::Get().overlay_items = 0;
    // Visible() stays true with no items chosen, so the empty picture comes from the drawing and
    // not from the read-out being off.
    EXPECT_TRUE(ZarnOverlay::Visible());
    EXPECT_TRUE(Draw(2).Drawn().Empty());
    Open(3);
    EXPECT_EQ(Row("Preview")->value, "(nothing selected)");
}

TEST_F(Readout, SamplerStartsForItsItemsOnly) {
    Draw(2);
    EXPECT_FALSE(ZarnPerfStats::Running());
    // Items 3 left the sampler stopped; this one needs it, and a single frame is enough to start
    // it. TearDown() stops it again, so the first check does not depend on test order.
    ZarnSettings::Get().overlay_items = 0x10;
    Draw(1);
    EXPECT_TRUE(ZarnPerfStats::Running());
}

// Out-of-range settings are shown in range and left alone until changed.
TEST_F(Menu, SettingsPastTheirLimits) {
    auto& s = ZarnSettings::Get();
    s.overlay_scale = 100000;
    s.overlay_opacity = -50;
    s.overlay_corner = -3;
    s.overlay_layout = 7;
    s.upscaler = 42;
    s.render_resolution = 99;
    s.fps_limit = 7;
    s.frames_queued = -3;
    s.overlay_items = -1;
    s.show_fps = true;
    const Picture picture = Draw(2);
    EXPECT_FALSE(picture.Drawn().Empty());
    // Open() stores 9 and -4 unchanged, and opening the menu must bring them into 0 to 3 before a
    // tab is chosen.
    for (int tab : {1, 2, 3, 9, -4}) {
        Open(tab);
        EXPECT_GE(s.menu_tab.load(), 0);
        EXPECT_LT(s.menu_tab.load(), 4);
        Close();
    }
    Open(3);
    EXPECT_EQ(Row("Font size")->value, "300%");
    EXPECT_EQ(Row("Background opacity")->value, "0%");
    EXPECT_EQ(Row("Corner")->value, "Top left");
    EXPECT_EQ(Row("Layout")->value, "One line");
    Close();
    Open(2);
    EXPECT_EQ(Row("Render resolution")->value, "Native (1080p)");
    EXPECT_EQ(Row("Frame rate limit")->value, "30");
    Close();
    // The menu was opened and closed several times above, so neither showing a value in range nor
    // saving may write it back.
    EXPECT_EQ(s.overlay_scale.load(), 100000);
    EXPECT_EQ(s.render_resolution.load(), 99);
    EXPECT_EQ(s.fps_limit.load(), 7);
}

// Closing saves after the overlay's mutex is released: a save stuck on the
// disk (here a pipe nobody reads yet) must not hold up drawing or events.
TEST_F(Menu, SavesOutsideTheOverlayLock) {
    // Must be exactly the temporary name the save writes to; otherwise the save never meets the
    // pipe and nothing blocks.
    const std::string temp = (dir / "zarn.ini").string() + ".tmp" + std::to_string(::getpid());
    ASSERT_EQ(mkfifo(temp.c_str(), 0600), 0);
    // Opening a pipe for writing blocks until a reader appears. O_NONBLOCK lets this side open at
    // once even if no writer came, and about half a second of reading, 50 rounds of 10 ms, keeps
    // the writer from filling the pipe.
    const auto release = [&] {
        const int fd = ::open(temp.c_str(), O_RDONLY | O_NONBLOCK);
        char sink[4096];
        for (int i = 0; i < 50; ++i) {
            while (::read(fd, sink, sizeof(sink)) > 0) {
            }
            std::this_thread::sleep_for(10ms);
        }
        ::close(fd);
    };

    // The read-out keeps the overlay drawing once the menu is closed.
    ZarnSettings::Get().show_fps = true;
    Open(1);
    // Escape: the window thread saves.
    std::thread closing([] { ZarnOverlay::HandleEvent(Key(SDLK_ESCAPE, true)); });
    // Gives the closing thread time to get stuck in its save before a frame is asked for.
    std::this_thread::sleep_for(200ms);
    auto drawn = std::async(std::launch::async, [&] { Draw(1); });
    // Only noted here and checked at the end: the pipe must be released before the join, or the
    // join would wait for a save that cannot finish.
    const bool free = drawn.wait_for(3s) == std::future_status::ready;
    release();
    closing.join();
    drawn.wait();
    EXPECT_TRUE(free);
    EXPECT_FALSE(ZarnOverlay::MenuOpen());
}

TEST(MenuMultiplier, TypedValuesAreStoredInRange) {
    struct Case {
        float typed;
        float stored;
    };
    for (const Case c : {Case{1000.0f, 100.0f}, Case{0.01f, 0.1f}, Case{std::nanf(""), 1.0f},
                         Case{-INFINITY, 1.0f}, Case{2.5f, 2.5f}, Case{-4.0f, 0.1f}}) {
        // Finite values are clamped to 0.1 to 100, so -4 gives 0.1 and 1000 gives 100. NaN and
        // infinity fall back to 1 instead, which is why -INFINITY does not give 0.1.
        EXPECT_EQ(ZarnOverlay::MultiplierValue(c.typed), c.stored) << c.typed;
    }
}

} // namespace
