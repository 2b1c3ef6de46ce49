// Each test runs in a process of its own (one CTest entry per test), so the
// process-wide record starts from its defaults every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

#include "settings/zarn_settings.h"

namespace {

namespace fs = std::filesystem;
using ZarnSettings::Get;

// Gives each test a directory and settings file of its own and points the process-wide settings at
// that file. Nothing is loaded yet: a test calls Load itself, directly or through LoadOutput, and
// may also call Save without a Load.
class Settings : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("zarn-settings-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        path = (dir / "zarn.ini").string();
        // Values inherited from the shell would otherwise override what a test writes to its file,
        // or lead it to another file.
        for (const char* v :
             {"ZARN_CONFIG", "ZARN_UPSCALER", "ZARN_DISPLAY_MODE", "ZARN_ENGINE_FPS", "ZARN_FSR1",
              "ZARN_RENDER_RES", "ZARN_FRAMES_AHEAD"})
            unsetenv(v);
        ZarnSettings::Configure(Handed());
    }
    // gtest runs this after a failed ASSERT too, so the directory does not outlive the test.
    void TearDown() override { fs::remove_all(dir); }

    // Replaces the whole file. Binary mode keeps line ends as given, which the "\r\n" cases rely
    // on, and the temporary stream is closed before the function returns.
    void Write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string Read() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The switches as start-up hands them: this test's file.
    ZarnSettings::Switches Handed() const {
        ZarnSettings::Switches switches;
        switches.config = path;
        return switches;
    }
    // Writes the text, loads it and returns what Load printed. gtest allows one stdout capture at
    // a time, so don't call it while stdout is being captured; capturing stderr around it is fine.
    std::string LoadOutput(const std::string& text) { return LoadOutput(text, Handed()); }
    // Takes its own copy of the switches and moves it into Load. Overrides such as ZARN_FSR1 or
    // ZARN_DISPLAY_MODE are not part of what is handed in here: tests set them in the environment
    // before the call.
    std::string LoadOutput(const std::string& text, ZarnSettings::Switches switches) {
        Write(text);
        testing::internal::CaptureStdout();
        ZarnSettings::Load(std::move(switches));
        return testing::internal::GetCapturedStdout();
    }

    fs::path dir;
    std::string path;
};

// The exact text Save writes for untouched settings: a header line and 55 keys in a fixed order.
// The number of decimals is part of it, two for sharpness and the reactive values, three for the
// multipliers. The override test also edits a copy of this text, so a new key or a changed default
// has to be entered here.
constexpr const char* default_file = R"(# zarn settings (in-game menu: Insert / L2+R2+L3+R3)
upscaler=fsr3
preset=0
sharpen=1
sharpness=0.30
jitter=1
reactive=0
object_motion=1
reactive_scale=1.00
reactive_threshold=0.20
reactive_max=0.90
debug_view=0
show_fps=0
fsr4_auto_exposure=1
fsr4_invert_jitter=0
output_res=1920x1080
points_multiplier=1.000
damage_dealt=1.000
damage_taken=1.000
health_pickup_multiplier=1.000
magic_pickup_multiplier=1.000
fury_pickup_multiplier=1.000
cheat_health=0
cheat_magic=0
cheat_item=0
cheat_fury=0
cheat_points=0
cheat_very_hard=0
cheat_double_jumps=0
enemy_health_bar=0
overlay_fps=1
overlay_frametime=1
overlay_upscaler=1
overlay_gpu=0
overlay_cpu=0
overlay_ram=0
overlay_vram=0
overlay_scale=100
overlay_corner=1
overlay_opacity=50
overlay_layout=0
menu_tab=0
display_mode=windowed
vsync=1
fps_limit=0
async_shaders=1
fsr1=0
rcas=1
rcas_strength=75
frames_queued=1
render_resolution=native
engine_fps=120
deferred_readback=1
stale_readback=0
restart_unconfirmed=0
live_resolution=0
)";

// With no file to read, Load prints nothing, whereas a file that is read gets a "Settings:" line
// with its path. Save then creates the file.
TEST_F(Settings, WithoutAFileTheDefaultsStandAndSaveWritesThe55Lines) {
    testing::internal::CaptureStdout();
    ZarnSettings::Load(Handed());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ZarnSettings::Save();
    EXPECT_EQ(Read(), default_file);
    // Replaced by a rename: no temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

// Every key with a value other than its default: each lands on its own field
// and is written back as it was read, in the file's order.
TEST_F(Settings, EveryKeyReachesItsOwnFieldAndIsWrittenBackAsRead) {
    // The getters below capture this reference, and since they are called after the load they see
    // the loaded values.
    auto& s = Get();
    // Each line is spelled as Save would print it, such as 4.50 and not 4.5, because the finished
    // file is compared byte for byte. The seven overlay switches share one field with the bits 1,
    // 2, 4, 8, 16, 32 and 64 in line order. Frame time, GPU, CPU and VRAM are on here, so the
    // field must hold 2 + 8 + 16 + 64 = 90.
    const struct {
        const char* line;
        std::function<double()> field;
        double expected;
    } cases[] = {
        {"upscaler=dlss", [&] { return s.upscaler.load(); }, 5},
        {"preset=3", [&] { return s.preset.load(); }, 3},
        {"sharpen=0", [&] { return s.sharpen.load(); }, 0},
        {"sharpness=1.25", [&] { return s.sharpness.load(); }, 1.25},
        {"jitter=0", [&] { return s.jitter.load(); }, 0},
        {"reactive=1", [&] { return s.reactive.load(); }, 1},
        {"object_motion=0", [&] { return s.object_motion.load(); }, 0},
        {"reactive_scale=4.50", [&] { return s.reactive_scale.load(); }, 4.5},
        {"reactive_threshold=0.75", [&] { return s.reactive_threshold.load(); }, 0.75},
        {"reactive_max=0.35", [&] { return s.reactive_max.load(); }, 0.35},
        {"debug_view=2", [&] { return s.debug_view.load(); }, 2},
        {"show_fps=1", [&] { return s.show_fps.load(); }, 1},
        {"fsr4_auto_exposure=0", [&] { return s.fsr4_auto_exposure.load(); }, 0},
        {"fsr4_invert_jitter=1", [&] { return s.fsr4_invert_jitter.load(); }, 1},
        {"output_res=3840x2160", [&] { return s.output_res.load(); }, 3},
        {"points_multiplier=2.500", [&] { return s.points_multiplier.load(); }, 2.5},
        {"damage_dealt=0.250", [&] { return s.damage_dealt.load(); }, 0.25},
        {"damage_taken=42.000", [&] { return s.damage_taken.load(); }, 42},
        {"health_pickup_multiplier=3.125", [&] { return s.health_pickup_multiplier.load(); },
         3.125},
        {"magic_pickup_multiplier=0.500", [&] { return s.magic_pickup_multiplier.load(); }, 0.5},
        {"fury_pickup_multiplier=7.750", [&] { return s.fury_pickup_multiplier.load(); }, 7.75},
        {"cheat_health=1", [&] { return s.cheats[0].load(); }, 1},
        {"cheat_magic=0", [&] { return s.cheats[1].load(); }, 0},
        {"cheat_item=1", [&] { return s.cheats[2].load(); }, 1},
        {"cheat_fury=1", [&] { return s.cheats[3].load(); }, 1},
        {"cheat_points=0", [&] { return s.cheats[4].load(); }, 0},
        {"cheat_very_hard=0", [&] { return s.cheats[5].load(); }, 0},
        {"cheat_double_jumps=1", [&] { return s.cheats[6].load(); }, 1},
        {"enemy_health_bar=1", [&] { return s.enemy_health_bar.load(); }, 1},
        // The seven overlay lines are the bits of one field, checked once below.
        {"overlay_fps=0", nullptr, 0},
        {"overlay_frametime=1", nullptr, 0},
        {"overlay_upscaler=0", nullptr, 0},
        {"overlay_gpu=1", nullptr, 0},
        {"overlay_cpu=1", nullptr, 0},
        {"overlay_ram=0", nullptr, 0},
        {"overlay_vram=1", [&] { return s.overlay_items.load(); }, 2 | 8 | 16 | 64},
        {"overlay_scale=150", [&] { return s.overlay_scale.load(); }, 150},
        {"overlay_corner=3", [&] { return s.overlay_corner.load(); }, 3},
        {"overlay_opacity=80", [&] { return s.overlay_opacity.load(); }, 80},
        {"overlay_layout=1", [&] { return s.overlay_layout.load(); }, 1},
        {"menu_tab=2", [&] { return s.menu_tab.load(); }, 2},
        {"display_mode=borderless", [&] { return s.display_mode.load(); }, 1},
        {"vsync=0", [&] { return s.vsync.load(); }, 0},
        {"fps_limit=60", [&] { return s.fps_limit.load(); }, 60},
        {"async_shaders=0", [&] { return s.async_shaders.load(); }, 0},
        {"fsr1=1", [&] { return s.fsr1.load(); }, 1},
        {"rcas=0", [&] { return s.rcas.load(); }, 0},
        {"rcas_strength=40", [&] { return s.rcas_strength.load(); }, 40},
        {"frames_queued=2", [&] { return s.frames_queued.load(); }, 2},
        {"render_resolution=1800p", [&] { return s.render_resolution.load(); }, 4},
        {"engine_fps=240", [&] { return s.engine_fps.load(); }, 240},
        {"deferred_readback=0", [&] { return s.deferred_readback.load(); }, 0},
        {"stale_readback=1", [&] { return s.stale_readback.load(); }, 1},
        {"restart_unconfirmed=1", [&] { return s.restart_unconfirmed.load(); }, 1},
        {"live_resolution=auto", [&] { return s.live_resolution.load(); }, -1},
    };
    // The header has to match the one Save writes, or the comparison at the end fails even with
    // correct values.
    std::string file = "# zarn settings (in-game menu: Insert / L2+R2+L3+R3)\n";
    for (const auto& c : cases)
        file += std::string(c.line) + "\n";
    LoadOutput(file);
    for (const auto& c : cases) {
        // Overlay lines without a getter are covered by the combined check on the overlay_vram
        // line.
        if (!c.field) continue;
        // Compared as float because the real settings are stored that way: 0.35 as a double is not
        // equal to its float.
        EXPECT_FLOAT_EQ(static_cast<float>(c.field()), static_cast<float>(c.expected)) << c.line;
    }
    ZarnSettings::Save();
    EXPECT_EQ(Read(), file);
}

// Each override variable changes its own key and no other.
TEST_F(Settings, EachOverrideSetsItsOwnKeyAsAFileLineWould) {
    // Pairs each variable with the line it must change in the default file. Values follow the
    // rules of the file: a preset of 9 is cut to 4, and 1.5 is written back as 1.50.
    const struct {
        const char* variable;
        const char* value;
        const char* default_line;
        const char* line;
    } overrides[] = {
        {"ZARN_FSR_SHARPNESS", "1.5", "sharpness=0.30", "sharpness=1.50"},
        {"ZARN_JITTER", "0", "jitter=1", "jitter=0"},
        {"ZARN_REACTIVE", "1", "reactive=0", "reactive=1"},
        {"ZARN_REACTIVE_SCALE", "8", "reactive_scale=1.00", "reactive_scale=8.00"},
        {"ZARN_REACTIVE_THRESHOLD", "0.5", "reactive_threshold=0.20", "reactive_threshold=0.50"},
        {"ZARN_REACTIVE_MAX", "0.25", "reactive_max=0.90", "reactive_max=0.25"},
        {"ZARN_UPSCALE_PRESET", "9", "preset=0", "preset=4"},
        {"ZARN_OBJECT_MOTION", "0", "object_motion=1", "object_motion=0"},
        {"ZARN_ASYNC_SHADERS", "0", "async_shaders=1", "async_shaders=0"},
        {"ZARN_DEFERRED_READBACK", "0", "deferred_readback=1", "deferred_readback=0"},
        {"ZARN_STALE_READBACK", "1", "stale_readback=0", "stale_readback=1"},
        {"ZARN_FSR1", "1", "fsr1=0", "fsr1=1"},
        {"ZARN_RCAS", "0", "rcas=1", "rcas=0"},
        {"ZARN_FRAMES_AHEAD", "0", "frames_queued=1", "frames_queued=0"},
    };
    // Starts from the complete default text, so an override that also touched another key would
    // show up in the final comparison.
    std::string expected = default_file;
    for (const auto& o : overrides) {
        setenv(o.variable, o.value, 1);
        // The line breaks on both sides tie the match to a whole line, so that a key cannot match
        // the tail of a longer key.
        const std::string from = std::string("\n") + o.default_line + "\n";
        const auto at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << o.default_line;
        expected.replace(at, from.size(), std::string("\n") + o.line + "\n");
    }
    // Over the file's own value.
    LoadOutput("frames_queued=2\nfsr1=0\n");
    // Cleared before Save, which shows that Load has put the values into the settings and Save
    // does not need the variables.
    for (const auto& o : overrides)
        unsetenv(o.variable);
    ZarnSettings::Save();
    EXPECT_EQ(Read(), expected);
}

// The integer overrides are number switches: a malformed one says so in one
// line and leaves the file's value in force.
TEST_F(Settings, AMalformedNumberOverrideKeepsTheFilesValue) {
    // The file's values differ from the defaults, 0 against 1 for frames_queued and 3 against 0
    // for preset. Falling back to the default instead of the file's value would therefore be
    // noticed.
    const struct {
        const char* variable;
        const char* value;
        const char* line;
        std::function<int()> field;
        int expected;
    } cases[] = {
        {"ZARN_FRAMES_AHEAD", "2x", "frames_queued=0\n", [] { return Get().frames_queued.load(); },
         0},
        {"ZARN_UPSCALE_PRESET", "x", "preset=3\n", [] { return Get().preset.load(); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        setenv(c.variable, c.value, 1);
        // LoadOutput captures stdout on its own, so the two captures don't collide.
        testing::internal::CaptureStderr();
        LoadOutput(c.line);
        const std::string err = testing::internal::GetCapturedStderr();
        unsetenv(c.variable);
        EXPECT_EQ(c.field(), c.expected);
        // The number at the end of the message is the value that stays in force, here the one from
        // the file: "2x" over frames_queued=0 reports 0.
        EXPECT_EQ(err, "zarn: " + std::string{c.variable} + "=\"" + c.value +
                           "\" is not a number; it keeps its default " +
                           std::to_string(c.expected) + "\n");
    }
}

TEST_F(Settings, EveryKindOfValueIsReadAndOutOfRangeValuesAreReplaced) {
    auto& s = Get();
    // The cases build on each other, because Load does not put keys that the file leaves out back
    // to their defaults. After preset=9 has left 4, the last case still finds 4, and overlay_fps=0
    // takes bit 1 away from the 7 | 32 of the case before. Keep the order when adding cases. Bad
    // values are met in three ways: cut to the range (sharpness=5 gives 2), replaced by the
    // default (overlay_corner=7 gives 1), or ignored (output_res=1920x1200 keeps 2).
    const struct {
        const char* line;
        std::function<double()> field;
        double expected;
    } cases[] = {
        {"upscaler=taa", [&] { return s.upscaler.load(); }, 4},
        {"upscaler=FSR3", [&] { return s.upscaler.load(); }, 4}, // unchanged
        {"preset=9", [&] { return s.preset.load(); }, 4},
        {"sharpness=5", [&] { return s.sharpness.load(); }, 2},
        {"sharpness=-1", [&] { return s.sharpness.load(); }, 0},
        {"reactive_threshold=0.5", [&] { return s.reactive_threshold.load(); }, 0.5},
        {"jitter=0", [&] { return s.jitter.load(); }, 0},
        {"jitter=true", [&] { return s.jitter.load(); }, 0}, // atoi of a word is 0
        {"output_res=2560x1440", [&] { return s.output_res.load(); }, 2},
        {"output_res=1920x1200", [&] { return s.output_res.load(); }, 2}, // unchanged
        {"points_multiplier=0", [&] { return s.points_multiplier.load(); }, 0.1f},
        {"points_multiplier=1e9", [&] { return s.points_multiplier.load(); }, 100},
        {"points_multiplier=inf", [&] { return s.points_multiplier.load(); }, 1},
        {"cheat_fury=1", [&] { return s.cheats[3].load(); }, 1},
        {"cheat_magic=true", [&] { return s.cheats[1].load(); }, 0},
        {"overlay_ram=1", [&] { return s.overlay_items.load(); }, 7 | 32},
        {"overlay_fps=0", [&] { return s.overlay_items.load(); }, 6 | 32},
        {"overlay_scale=10", [&] { return s.overlay_scale.load(); }, 50},
        {"overlay_scale=1000", [&] { return s.overlay_scale.load(); }, 300},
        {"overlay_corner=7", [&] { return s.overlay_corner.load(); }, 1},
        {"menu_tab=-1", [&] { return s.menu_tab.load(); }, 0},
        {"display_mode=fullscreen", [&] { return s.display_mode.load(); }, 2},
        {"display_mode=Fullscreen", [&] { return s.display_mode.load(); }, 0},
        {"fps_limit=144", [&] { return s.fps_limit.load(); }, 0},
        {"fps_limit=240", [&] { return s.fps_limit.load(); }, 240},
        {"rcas_strength=101", [&] { return s.rcas_strength.load(); }, 75},
        {"rcas_strength=-1", [&] { return s.rcas_strength.load(); }, 75},
        {"rcas_strength=", [&] { return s.rcas_strength.load(); }, 75},
        {"rcas_strength=40", [&] { return s.rcas_strength.load(); }, 40},
        {"frames_queued=3", [&] { return s.frames_queued.load(); }, 1},
        {"frames_queued=0", [&] { return s.frames_queued.load(); }, 0},
        {"frames_queued=", [&] { return s.frames_queued.load(); }, 1},
        {"render_resolution=1440p", [&] { return s.render_resolution.load(); }, 3},
        {"render_resolution=2160p", [&] { return s.render_resolution.load(); }, 0},
        {"engine_fps=30", [&] { return s.engine_fps.load(); }, 120},
        {"engine_fps=240", [&] { return s.engine_fps.load(); }, 240},
        {"live_resolution=auto", [&] { return s.live_resolution.load(); }, -1},
        {"live_resolution=5", [&] { return s.live_resolution.load(); }, 1},
        {"preset = 2", [&] { return s.preset.load(); }, 4}, // key "preset " is unknown
    };
    for (const auto& c : cases) {
        // Every case also passes a comment, an empty line, a line without an equals sign and a
        // Windows line end through the parser. The output must be the path line alone, so none of
        // these, nor a bad value, may print a message.
        EXPECT_EQ(LoadOutput(std::string("# comment\n\nno equals sign\n") + c.line + "\r\n"),
                  "Settings: " + path + "\n");
        EXPECT_FLOAT_EQ(static_cast<float>(c.field()), static_cast<float>(c.expected)) << c.line;
    }
}

// Not a number is no amount: every real key refuses it and keeps what it
// had, from a file line or an override; infinities clamp like large values.
TEST_F(Settings, NotANumberIsRefusedByEveryRealKey) {
    auto& s = Get();
    // Holds the value kept after a NaN, then the results for plus and minus infinity. The first
    // four keys go to the ends of their range. The six multipliers go to 1 for either infinity,
    // unlike a large finite number: 1e9 gives 100 in the test above.
    const struct {
        const char* key;
        // A reference to the atomic itself, so each read after a load sees the current value.
        std::atomic<float>& field;
        float kept, inf, minus_inf;
    } cases[] = {
        {"sharpness", s.sharpness, 0.3f, 2, 0},
        {"reactive_scale", s.reactive_scale, 1, 16, 0},
        {"reactive_threshold", s.reactive_threshold, 0.2f, 1, 0},
        {"reactive_max", s.reactive_max, 0.9f, 1, 0},
        {"points_multiplier", s.points_multiplier, 1, 1, 1},
        {"damage_dealt", s.damage_dealt, 1, 1, 1},
        {"damage_taken", s.damage_taken, 1, 1, 1},
        {"health_pickup_multiplier", s.health_pickup_multiplier, 1, 1, 1},
        {"magic_pickup_multiplier", s.magic_pickup_multiplier, 1, 1, 1},
        {"fury_pickup_multiplier", s.fury_pickup_multiplier, 1, 1, 1},
    };
    for (const auto& c : cases) {
        // The NaN spellings run before the infinities because kept is the default: once inf has
        // been loaded, sharpness would hold 2 and no longer 0.3.
        for (const char* nan : {"nan", "-nan", "NAN", "nan(0x1)"}) {
            LoadOutput(std::string(c.key) + "=" + nan + "\n");
            EXPECT_FLOAT_EQ(c.field.load(), c.kept) << c.key << "=" << nan;
        }
        LoadOutput(std::string(c.key) + "=inf\n");
        EXPECT_FLOAT_EQ(c.field.load(), c.inf) << c.key;
        LoadOutput(std::string(c.key) + "=-inf\n");
        EXPECT_FLOAT_EQ(c.field.load(), c.minus_inf) << c.key;
    }
    setenv("ZARN_FSR_SHARPNESS", "nan", 1);
    setenv("ZARN_REACTIVE_MAX", "nan", 1);
    // Neither value is a default, so the checks below show that a refused override leaves the
    // file's value and not the built-in one.
    LoadOutput("sharpness=0.5\nreactive_max=0.25\n");
    unsetenv("ZARN_FSR_SHARPNESS");
    unsetenv("ZARN_REACTIVE_MAX");
    EXPECT_FLOAT_EQ(s.sharpness, 0.5f);
    EXPECT_FLOAT_EQ(s.reactive_max, 0.25f);
}

TEST_F(Settings, ALongLineArrivesAsTwoPieces) {
    // 255 characters of comment fill the buffer; the rest is a line of its own.
    LoadOutput(std::string(255, '#') + "preset=3\n");
    EXPECT_EQ(Get().preset, 3);
}

// The rate override takes whole numbers: 60 and 240, anything else 120; a
// malformed value is no override and prints one line naming the switch.
TEST_F(Settings, TheEngineRateOverrideTakesWholeNumbers) {
    struct Case {
        const char* value; // null: unset
        int in_force;
        bool malformed;
    };
    // The file asks for 60 in each case, so the result tells the outcomes apart: 60 with no
    // message means no override or a matching one, 120 means a whole number that is not a
    // supported rate, and 60 with a message means a malformed value. A number too large to hold
    // counts as malformed, while an empty value counts as unset.
    const Case cases[]{
        {nullptr, 60, false}, {"", 60, false},
        {"240", 240, false},  {"60", 60, false},
        {"90", 120, false},   {"3x", 60, true},
        {"x", 60, true},      {"99999999999999999999", 60, true},
    };
    for (const auto& [value, in_force, malformed] : cases) {
        SCOPED_TRACE(value ? value : "(unset)");
        if (value) {
            setenv("ZARN_ENGINE_FPS", value, 1);
        } else {
            unsetenv("ZARN_ENGINE_FPS");
        }
        testing::internal::CaptureStderr();
        LoadOutput("engine_fps=60\n");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Get().engine_fps_in_force, in_force);
        // Line breaks are counted, so a second message would fail the case as well as a missing
        // one.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), malformed ? 1 : 0) << err;
        EXPECT_EQ(err.find("ZARN_ENGINE_FPS=") != std::string::npos, malformed) << err;
    }
    unsetenv("ZARN_ENGINE_FPS");
}

TEST_F(Settings, OverridesHoldForTheRunAndAreWrittenBackExceptTheDisplayMode) {
    // These three come from the environment, while the upscaler is handed over in the switches;
    // all four must reach the settings in the same Load.
    setenv("ZARN_FSR1", "1", 1);
    setenv("ZARN_DISPLAY_MODE", "fullscreen", 1);
    setenv("ZARN_ENGINE_FPS", "60", 1);
    ZarnSettings::Switches switches = Handed();
    switches.upscaler = "none";
    // The unknown key must not produce any output, as the exact comparison below confirms.
    const std::string out =
        LoadOutput("fsr1=0\ndisplay_mode=windowed\nengine_fps=120\nmystery_key=1\n", switches);
    unsetenv("ZARN_FSR1");
    unsetenv("ZARN_DISPLAY_MODE");
    unsetenv("ZARN_ENGINE_FPS");
    EXPECT_EQ(out, "Settings: " + path +
                       "\nSettings: display mode fullscreen for this run (ZARN_DISPLAY_MODE; "
                       "fhmox.ini keeps windowed)\n");
    auto& s = Get();
    EXPECT_TRUE(s.fsr1);
    // Mode 2 is fullscreen and is in force for this run, yet Save below still writes the windowed
    // mode of the file.
    EXPECT_EQ(s.display_mode, 2);
    // The rate is held in two places: the one in force follows the override, while the setting
    // keeps the file's 120, and that is what Save writes.
    EXPECT_EQ(s.engine_fps_in_force, 60);
    EXPECT_EQ(s.engine_fps, 120);
    EXPECT_EQ(s.upscaler, 0);
    // What is in force after Load is the starting point for the restart test, so overrides by
    // themselves do not ask for a restart.
    EXPECT_FALSE(ZarnSettings::GraphicsNeedRestart());

    ZarnSettings::Save();
    const std::string saved = Read();
    EXPECT_NE(saved.find("\nfsr1=1\n"), std::string::npos);
    EXPECT_NE(saved.find("\ndisplay_mode=windowed\n"), std::string::npos);
    // The switch word "none" leaves method 0, which the file spells "off".
    EXPECT_NE(saved.find("\nupscaler=off\n"), std::string::npos);
    EXPECT_NE(saved.find("\nengine_fps=120\n"), std::string::npos);
    EXPECT_EQ(saved.find("mystery_key"), std::string::npos); // unknown keys are not kept
}

TEST_F(Settings, AMisunderstoodDisplayModeChangesNothing) {
    // Mode words are case-sensitive. The capital B makes this one unknown, so the file's
    // borderless mode, 1, stays and the setting is not marked as overridden.
    setenv("ZARN_DISPLAY_MODE", "Borderless", 1);
    EXPECT_EQ(LoadOutput("display_mode=borderless\n"),
              "Settings: " + path +
                  "\nSettings: ZARN_DISPLAY_MODE=Borderless not understood (windowed, borderless "
                  "or fullscreen)\n");
    unsetenv("ZARN_DISPLAY_MODE");
    EXPECT_EQ(Get().display_mode, 1);
    EXPECT_FALSE(Get().display_mode_overridden);
}

TEST_F(Settings, AFailedSaveSaysSoAndLeavesWhatWasThere) {
    fs::create_directory(path); // the target is a directory: the rename fails
    testing::internal::CaptureStdout();
    // No Load comes first: the path set by Configure in SetUp is enough for Save.
    ZarnSettings::Save();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Settings: cannot write " + path + "\n");
    EXPECT_TRUE(fs::is_directory(path));
    // The one entry left is the directory standing at the target path, so the temporary file has
    // been removed after the failed rename.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

// The switches the draw path takes from the settings keep the draw path's
// rules, which are not the settings keys' override rules.
TEST_F(Settings, DrawPathSwitchesKeepTheirOwnRules) {
    using ZarnSettings::Switches;
    struct Case {
        const char* name;
        const char* value; // null: unset
        bool expected;
        std::function<bool(const Switches&)> read;
    };
    // This answer comes from the process-wide settings, so the switches must be handed to
    // Configure before asking. The same goes for the fixed render size below; the other three
    // readers look straight at the switches.
    const auto off = [](const Switches& s) {
        ZarnSettings::Configure(s);
        return ZarnSettings::UpscalerSwitchedOff();
    };
    const auto motion = [](const Switches& s) { return s.object_motion; };
    const auto fixed = [](const Switches& s) {
        ZarnSettings::Configure(s);
        return ZarnSettings::FixedRenderSize() != nullptr;
    };
    const auto deferred = [](const Switches& s) { return s.deferred_readback; };
    const auto stale = [](const Switches& s) { return s.stale_readback; };
    // Object motion is on unless the value reads as zero: "0x" turns it off, while "no" and an
    // empty value leave it on. The read-back switches work the other way round and need a number:
    // "1" and "10" turn them on, "yes" does not. A render size counts as fixed as soon as the text
    // is not empty, even when it is "abc".
    const Case cases[]{
        {"ZARN_UPSCALER", nullptr, false, off},
        {"ZARN_UPSCALER", "none", true, off},
        {"ZARN_UPSCALER", "nonE", false, off},
        {"ZARN_UPSCALER", "", false, off},
        {"ZARN_OBJECT_MOTION", nullptr, true, motion},
        {"ZARN_OBJECT_MOTION", "0", false, motion},
        {"ZARN_OBJECT_MOTION", "0x", false, motion},
        {"ZARN_OBJECT_MOTION", "", true, motion},
        {"ZARN_OBJECT_MOTION", "no", true, motion},
        {"ZARN_RENDER_RES", nullptr, false, fixed},
        {"ZARN_RENDER_RES", "", false, fixed},
        {"ZARN_RENDER_RES", "abc", true, fixed},
        {"ZARN_DEFERRED_READBACK", nullptr, false, deferred},
        {"ZARN_DEFERRED_READBACK", "1", true, deferred},
        {"ZARN_DEFERRED_READBACK", "yes", false, deferred},
        {"ZARN_STALE_READBACK", "10", true, stale},
        {"ZARN_STALE_READBACK", "0", false, stale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string{c.name} + "=" + (c.value ? c.value : "(unset)"));
        if (c.value) {
            setenv(c.name, c.value, 1);
        } else {
            unsetenv(c.name);
        }
        // The environment is read anew for each case, after its variable has been set or removed.
        EXPECT_EQ(c.read(ZarnSettings::ReadSwitches()), c.expected);
        unsetenv(c.name);
    }
}

// Load reads the switches once: the draw path's answers and the file Save
// writes stay as they were read, whatever the environment says later.
TEST_F(Settings, TheSwitchesAreReadOnceAtLoad) {
    // Each later value would change the answer checked below if it were read again: an empty
    // render size would mean no fixed size, and the later config path would send Save to another
    // file.
    const struct {
        const char* name;
        const char* at_load;
        const char* later;
    } switches[] = {
        {"ZARN_CONFIG", path.c_str(), "/nonexistent/later.ini"},
        {"ZARN_UPSCALER", "none", "fsr3"},
        {"ZARN_OBJECT_MOTION", "0", "1"},
        {"ZARN_DEFERRED_READBACK", "1", "0"},
        {"ZARN_STALE_READBACK", "1", "0"},
        {"ZARN_RENDER_RES", "1280x720", ""},
    };
    for (const auto& s : switches)
        setenv(s.name, s.at_load, 1);
    Write("preset=2\n");
    testing::internal::CaptureStdout();
    // Called without arguments, Load reads the switches from the environment itself, the config
    // path included; the other tests hand them in.
    ZarnSettings::Load();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Settings: " + path + "\n");
    for (const auto& s : switches)
        setenv(s.name, s.later, 1);

    EXPECT_EQ(Get().upscaler, 0); // "none" is no method word: off
    EXPECT_TRUE(ZarnSettings::UpscalerSwitchedOff());
    EXPECT_FALSE(ZarnSettings::ObjectMotionNotSwitchedOff());
    EXPECT_TRUE(ZarnSettings::DeferredReadbackSwitchedOn());
    EXPECT_TRUE(ZarnSettings::StaleReadbackSwitchedOn());
    ASSERT_NE(ZarnSettings::FixedRenderSize(), nullptr);
    EXPECT_STREQ(ZarnSettings::FixedRenderSize(), "1280x720");
    Get().preset = 3;
    ZarnSettings::Save();
    // Finding the new preset in this test's file shows that Save still uses the path read at load.
    EXPECT_NE(Read().find("\npreset=3\n"), std::string::npos);
    for (const auto& s : switches)
        unsetenv(s.name);
}

TEST_F(Settings, RestartTestsAndUpscalerFallbacks) {
    ZarnSettings::Load(Handed());
    auto& s = Get();
    // The restart test compares with the value in force since Load. Going back to 0 therefore
    // clears the need again, as it does not record that a change took place.
    s.render_resolution = 2;
    EXPECT_TRUE(ZarnSettings::GraphicsNeedRestart());
    s.render_resolution = 0;
    EXPECT_FALSE(ZarnSettings::GraphicsNeedRestart());

    s.upscaler = 2; // FSR 3.1 to FSR 4 needs no restart, to TAA does
    EXPECT_FALSE(ZarnSettings::ResolutionNeedsRestart());
    ZarnSettings::Switches fixed = Handed();
    // A fixed render size does not change the rule for the method: FSR 4 still needs no restart,
    // and TAA, method 4, does.
    fixed.fixed_render_size = "1280x720";
    ZarnSettings::Configure(fixed);
    EXPECT_FALSE(ZarnSettings::ResolutionNeedsRestart());
    s.upscaler = 4;
    EXPECT_TRUE(ZarnSettings::ResolutionNeedsRestart());
    s.preset = 3;
    // With a fixed render size, the 3 just stored is not used; the preset from the Load above, 0,
    // stays in force.
    EXPECT_EQ(ZarnSettings::RenderPreset(), 0); // the start-up preset
    ZarnSettings::Configure(Handed());
    // Without the fixed size the method decides: TAA gives 0 whatever is stored, and FSR 3.1,
    // method 1, uses the stored 3.
    EXPECT_EQ(ZarnSettings::RenderPreset(), 0); // TAA
    s.upscaler = 1;
    EXPECT_EQ(ZarnSettings::RenderPreset(), 3);

    testing::internal::CaptureStdout();
    // Each fallback needs its unsupported method selected just before the call. Both end at method
    // 1, and the exact output shows that each prints one message.
    s.upscaler = 3;
    ZarnSettings::ConfigureUpscalerSupport(true, false);
    s.upscaler = 5;
    ZarnSettings::ConfigureDlssSupport(false, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Upscaler: fsr411 unsupported on this GPU; falling back to FSR 3.1 before the "
              "first frame\nUpscaler: DLSS unavailable (libzarn_dlss.so or libnvngx_dlss.so "
              "missing); falling back to FSR 3.1\n");
    EXPECT_EQ(s.upscaler, 1);
}

} // namespace
