// The controls file over real files: the loader's tables and messages, the
// override strings and the rewrite by runtime_input_set.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <SDL.h>

#include "hooks/hooks.h"
#include "hooks/hooks_options.h"
#include "runtime/compat.h"
#include "runtime/input.h"
#include "runtime/pad.h"
#include "runtime/runtime_options.h"

namespace {

std::string temp_dir() {
    static std::string dir = [] {
        char pattern[] = "/tmp/zarn-input-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<int32_t> sources(const ButtonMap& map, uint32_t bit) {
    std::vector<int32_t> out;
    for (uint64_t i = 0; i < map.count; ++i)
        if (map.bindings[i].target == bit) out.push_back(map.bindings[i].source);
    return out;
}

using Sources = std::vector<int32_t>;

class ControlsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        path = temp_dir() + "/input.ini";
        RuntimeOptions options;
        options.input_config = path;
        runtime_set_options(options);
    }
    void TearDown() override {
        runtime_set_options(RuntimeOptions{});
        unlink(path.c_str());
    }
    static void WithoutControlsFile() {
        RuntimeOptions options = runtime_options();
        options.input_config.clear();
        runtime_set_options(options);
    }
    static void TearDownTestSuite() { compat_remove_tree(temp_dir().c_str()); }

    // Loads as the pad reader does; returns what the loader printed.
    static std::string Reload() {
        testing::internal::CaptureStdout();
        {
            std::lock_guard lock(pad_lock());
            input_mark_reload();
            load_button_maps();
        }
        return testing::internal::GetCapturedStdout();
    }
    std::string Load(const std::string& text) {
        write_text(path, text);
        return Reload();
    }
    std::string Header() const {
        return "Runtime: controls from " + path +
               " (mouse look off, sensitivity 1.00, aiming x1.00)\n";
    }

    std::string path;
};

TEST_F(ControlsFile, WithoutAFileTheBuiltInKeyboardLayoutHolds) {
    WithoutControlsFile();
    EXPECT_EQ(Reload(), "");
    EXPECT_EQ(sources(key_map, PAD_CROSS), Sources{SDL_SCANCODE_SPACE});
    EXPECT_EQ(sources(key_map, PAD_CIRCLE), Sources{SDL_SCANCODE_LSHIFT});
    EXPECT_EQ(stick_keys[RS_UP].primary, SDL_SCANCODE_UP);
    EXPECT_EQ(stick_keys[RS_RIGHT].primary, SDL_SCANCODE_RIGHT);
    EXPECT_EQ(sources(pad_map, PAD_TOUCHPAD), Sources{SDL_CONTROLLER_BUTTON_TOUCHPAD});
    EXPECT_EQ(sources(pad_map, PAD_L2), Sources{});
}

// An empty file starts from the actions' default keys.
TEST_F(ControlsFile, EmptyFileGivesTheActionDefaults) {
    EXPECT_EQ(Load(""), Header());
    EXPECT_EQ(key_map.count, 21u);
    EXPECT_EQ(sources(key_map, PAD_CIRCLE), (Sources{SDL_SCANCODE_LCTRL, SDL_SCANCODE_Q}));
    EXPECT_EQ(sources(key_map, PAD_L2), Sources{SOURCE_MOUSE | 0x2});
    EXPECT_EQ(sources(key_map, PAD_LEFT), (Sources{SDL_SCANCODE_1, SOURCE_WHEEL_UP}));
    const stick_key ij{SDL_SCANCODE_I, -1};
    EXPECT_EQ(stick_keys[RS_UP].primary, ij.primary);
    EXPECT_EQ(stick_keys[RS_UP].secondary, ij.secondary);
    EXPECT_EQ(stick_keys[RS_RIGHT].primary, SDL_SCANCODE_L);
    EXPECT_EQ(runtime_input_available(), 0); // no line loaded
}

struct LineCase {
    const char* text;
    uint32_t bit;
    bool keyboard;
    Sources expected;
    const char* message; // after the header
};

TEST_F(ControlsFile, BindingLines) {
    const LineCase cases[] = {
        {"key.cross = Space | Return",
         PAD_CROSS,
         true,
         {SDL_SCANCODE_SPACE, SDL_SCANCODE_RETURN},
         ""},
        {"key.cross=none", PAD_CROSS, true, {}, ""},
        {"KEY.cross=Return", PAD_CROSS, true, {SDL_SCANCODE_SPACE}, ""},
        {"key.CROSS=Return", PAD_CROSS, true, {SDL_SCANCODE_RETURN}, ""},
        {"key.circle=Mouse 4|wheel down",
         PAD_CIRCLE,
         true,
         {SOURCE_MOUSE | 0x8, SOURCE_WHEEL_DOWN},
         ""},
        // SDL answers 0 for a name it does not know: nothing is bound.
        {"key.cross=Bogus Key|Return",
         PAD_CROSS,
         true,
         {SDL_SCANCODE_RETURN},
         "Runtime: input.ini: unknown key 'Bogus Key'\n"},
        {"pad.l2=a", PAD_L2, false, {SDL_CONTROLLER_BUTTON_A}, ""},
        {"pad.cross=lefttrigger", PAD_CROSS, false, {SOURCE_TRIGGER_LEFT}, ""},
        {"pad.cross=trigger",
         PAD_CROSS,
         false,
         {},
         "Runtime: input.ini: unknown pad button 'trigger'\n"},
        {"pad.ls_up=a", PAD_CROSS, false, {SDL_CONTROLLER_BUTTON_A}, ""},
        {"key.jump=Space",
         PAD_CROSS,
         true,
         {SDL_SCANCODE_SPACE},
         "Runtime: input.ini: unknown action 'key.jump'\n"},
        {"  # key.cross=Return", PAD_CROSS, true, {SDL_SCANCODE_SPACE}, ""},
        {"; key.cross=Return", PAD_CROSS, true, {SDL_SCANCODE_SPACE}, ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string out = Load(std::string(c.text) + "\n");
        EXPECT_EQ(out, c.message + Header());
        EXPECT_EQ(sources(c.keyboard ? key_map : pad_map, c.bit), c.expected);
    }
}

TEST_F(ControlsFile, OptionsAndSensitivities) {
    EXPECT_EQ(Load("mouse_look=1\nmouse_invert_y=7\npad_invert_y=0\nvibration=0\n"
                   "mouse_sensitivity=2.5\nmouse_aim_sensitivity = 0.5\n"),
              "Runtime: controls from " + path +
                  " (mouse look on, sensitivity 2.50, aiming x0.50)\n");
    EXPECT_EQ(mouse_cfg.mouse_invert_y, 1);
    EXPECT_EQ(mouse_cfg.vibration, 0);
    for (const char* bad : {"0", "-2", "abc", "nan", "inf"}) {
        SCOPED_TRACE(bad);
        Load(std::string("mouse_sensitivity=") + bad + "\nmouse_aim_sensitivity=" + bad + "\n");
        EXPECT_EQ(mouse_cfg.mouse_sensitivity, 1.0f);
        EXPECT_EQ(mouse_cfg.mouse_aim_sensitivity, 1.0f);
    }
    // A new read starts from the defaults.
    Load("\n");
    EXPECT_EQ(mouse_cfg.vibration, 1);
    EXPECT_EQ(mouse_cfg.mouse_look, 0);
}

TEST_F(ControlsFile, LongLinesAreReadInPiecesOf255) {
    // The first 255 characters are a comment; the rest is a line of its own.
    Load("#" + std::string(254, 'x') + "key.circle=F\n");
    EXPECT_EQ(sources(key_map, PAD_CIRCLE), Sources{SDL_SCANCODE_F});
    char value[8];
    ASSERT_EQ(runtime_input_get("key.circle", value, sizeof value), 1);
    EXPECT_STREQ(value, "F");
}

TEST_F(ControlsFile, UnreadableFileKeepsTheLastBindings) {
    Load("key.cross=Return\nmouse_look=1\n");
    unlink(path.c_str());
    EXPECT_EQ(Reload(), "Runtime: input.ini not found (" + path + "), default controls\n");
    // A directory in its place cannot be read either.
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    EXPECT_EQ(Reload(), "Runtime: input.ini not found (" + path + "), default controls\n");
    rmdir(path.c_str());
    EXPECT_EQ(sources(key_map, PAD_CROSS), Sources{SDL_SCANCODE_RETURN});
    EXPECT_EQ(mouse_cfg.mouse_look, 1);
    char value[8];
    EXPECT_EQ(runtime_input_get("key.cross", value, sizeof value), 1);
}

// The rewrite goes to the file a link names, and keeps its permissions.
TEST_F(ControlsFile, RewriteKeepsLinkAndPermissions) {
    const std::string real = path + ".real";
    write_text(real, "key.cross=Space\n");
    chmod(real.c_str(), 0640);
    ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
    Reload();
    EXPECT_EQ(runtime_input_set("key.cross", "K"), 1);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(read_text(real).substr(read_text(real).find('\n') + 1), "key.cross=K\n");
    unlink(real.c_str());
}

TEST_F(ControlsFile, OverrideStrings) {
    RuntimeOptions options = runtime_options();
    options.key_map = "cross=Return, circle=Mouse 4,bogus";
    options.pad_map = "square=lefttrigger,=a,jump=b,l1=";
    runtime_set_options(options);
    EXPECT_EQ(Load(""), Header() + "Runtime: pad map: ignored '=a'\n"
                                   "Runtime: pad map: ignored 'jump=b'\n"
                                   "Runtime: pad map: ignored 'l1='\n"
                                   "Runtime: pad map: ignored 'bogus' (expected button=name)\n"
                                   "Runtime: pad map: 1 gamepad and 2 keyboard buttons remapped\n");
    EXPECT_EQ(sources(key_map, PAD_CROSS), Sources{SDL_SCANCODE_RETURN});
    EXPECT_EQ(sources(key_map, PAD_CIRCLE), Sources{SOURCE_MOUSE | 0x8});
    EXPECT_EQ(sources(pad_map, PAD_SQUARE), Sources{SOURCE_TRIGGER_LEFT});
    // The pad map restarts from the built-in one on every load.
    options.key_map.reset();
    options.pad_map.reset();
    runtime_set_options(options);
    Load("");
    EXPECT_EQ(sources(pad_map, PAD_SQUARE), Sources{SDL_CONTROLLER_BUTTON_X});
}

TEST_F(ControlsFile, FullMapsDropFurtherBindings) {
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "key.cross=Space|Return\nkey.circle=A|B\n";
    Load(text);
    EXPECT_LE(key_map.count, button_map_capacity);
}

TEST_F(ControlsFile, GetTruncatesAndSetWritesTheTable) {
    Load("# mine\nkey.cross=Space\n\nmouse_look = 1\ncustom=kept\n");
    char value[4] = "xyz";
    EXPECT_EQ(runtime_input_get("KEY.cross", value, sizeof value), 0);
    EXPECT_STREQ(value, "xyz");
    ASSERT_EQ(runtime_input_get("custom", value, sizeof value), 1);
    EXPECT_STREQ(value, "kep");
    EXPECT_EQ(runtime_input_available(), 1);

    EXPECT_EQ(runtime_input_set("key.cross", "K"), 1);
    EXPECT_EQ(runtime_input_set(std::string(60, 'k').c_str(), std::string(120, 'v').c_str()), 1);
    EXPECT_EQ(read_text(path),
              "# Farhollow controls (written by the launcher's Controls window or the port "
              "menu)\n"
              "key.cross=K\nmouse_look=1\ncustom=kept\n" +
                  std::string(47, 'k') + "=" + std::string(95, 'v') + "\n");
    // The next read loads the new file.
    EXPECT_EQ(Reload(), "Runtime: controls from " + path +
                            " (mouse look on, sensitivity 1.00, aiming x1.00)\n");
    EXPECT_EQ(sources(key_map, PAD_CROSS), Sources{SDL_SCANCODE_K});

    WithoutControlsFile();
    EXPECT_EQ(runtime_input_set("key.cross", "L"), 0);
    EXPECT_EQ(runtime_input_available(), 0);
}

TEST_F(ControlsFile, FullTableKeepsEveryLine) {
    std::string lines;
    for (int i = 0; i < 96; ++i)
        lines += "line" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    const std::string header =
        "# Farhollow controls (written by the launcher's Controls window or the port menu)\n";
    Load(header + lines);
    EXPECT_EQ(runtime_input_set("key.cross", "F"), 1);
    EXPECT_EQ(read_text(path), header + lines);

    // Lines the table cannot hold are written back as read.
    Load(header + lines + "  extra=1 \nkey.cross=Return\n");
    EXPECT_EQ(sources(key_map, PAD_CROSS), Sources{SDL_SCANCODE_RETURN});
    EXPECT_EQ(runtime_input_set("line3", "x"), 1);
    std::string expected = header + lines;
    expected.replace(expected.find("line3=3"), 7, "line3=x");
    EXPECT_EQ(read_text(path), expected + "  extra=1 \nkey.cross=Return\n");
}

// A failed write leaves the file as it was; the value stays stored and the
// next read still reloads.
TEST_F(ControlsFile, FailedRewriteKeepsTheFile) {
    Load("key.cross=Space\n");
    const std::string blocker = path + ".tmp";
    ASSERT_EQ(mkdir(blocker.c_str(), 0755), 0);
    EXPECT_EQ(runtime_input_set("key.cross", "K"), 0);
    rmdir(blocker.c_str());
    EXPECT_EQ(read_text(path), "key.cross=Space\n");
    char value[8];
    ASSERT_EQ(runtime_input_get("key.cross", value, sizeof value), 1);
    EXPECT_STREQ(value, "K");
}

// A reload reads the file without the input lock while the menu rewrites
// it: it must only ever see a whole file.
TEST_F(ControlsFile, ReadersNeverSeeHalfAFile) {
    std::string text;
    for (int i = 0; i < 90; ++i)
        text += "line" + std::to_string(i) + "=" + std::string(40, 'v') + "\n";
    Load(text);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const std::string seen = read_text(path);
            if (seen.find("line89=") == std::string::npos) ++torn;
        }
    });
    for (int i = 0; i < 300; ++i)
        runtime_input_set("line0", i % 2 ? "a" : "b");
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

// Random lines of the file's own words and random bytes: the tables stay in
// bounds, the options clamped, and a rewrite reads back as what was stored.
TEST_F(ControlsFile, FuzzedFiles) {
    std::mt19937 rng(20261219);
    const char* const keys[] = {"key.cross",
                                "pad.l2",
                                "key.ls_up",
                                "pad.rs_down",
                                "mouse_look",
                                "mouse_sensitivity",
                                "mouse_aim_sensitivity",
                                "vibration",
                                "pad_invert_y",
                                "KEY.circle",
                                "key.",
                                "pad.",
                                "key.jump",
                                ""};
    const char* const values[] = {"Space",
                                  "Space|Return",
                                  "|",
                                  "none|none",
                                  "Mouse 4",
                                  "lefttrigger",
                                  "a|b|x",
                                  "1e39",
                                  "-1e39",
                                  "nan",
                                  "-0",
                                  "0x10",
                                  "99999999999999999999",
                                  "Wheel Up | Bogus",
                                  ""};
    auto pick = [&](auto& table) { return table[rng() % std::size(table)]; };
    testing::internal::CaptureStdout();
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int lines = static_cast<int>(rng() % 200);
        for (int i = 0; i < lines; ++i) {
            if (rng() % 5 == 0) {
                const int n = static_cast<int>(rng() % 400);
                for (int b = 0; b < n; ++b)
                    text += static_cast<char>(rng() % 256);
            } else {
                text += std::string(pick(keys)) + (rng() % 3 ? "=" : " = ") + pick(values);
            }
            text += rng() % 7 ? "\n" : "\r\n";
        }
        write_text(path, text);
        {
            std::lock_guard lock(pad_lock());
            input_mark_reload();
            load_button_maps();
        }
        ASSERT_LE(key_map.count, button_map_capacity);
        ASSERT_LE(pad_map.count, button_map_capacity);
        for (const float v :
             {mouse_cfg.mouse_sensitivity.load(), mouse_cfg.mouse_aim_sensitivity.load()})
            ASSERT_TRUE(std::isfinite(v) && v > 0.0f) << v;
        for (const int32_t v : {mouse_cfg.mouse_look.load(), mouse_cfg.vibration.load(),
                                mouse_cfg.pad_invert_y.load(), mouse_cfg.mouse_invert_y.load()})
            ASSERT_TRUE(v == 0 || v == 1);
        for (uint64_t i = 0; i < key_map.count; ++i)
            ASSERT_GE(key_map.bindings[i].source, 0);
        if (round % 10 == 0) {
            ASSERT_EQ(runtime_input_set("key.cross", "Return"), 1);
            char value[128];
            if (runtime_input_get("key.cross", value, sizeof value)) {
                EXPECT_STREQ(value, "Return");
            }
        }
    }
    testing::internal::GetCapturedStdout();
}

TEST_F(ControlsFile, MouseCameraAsksTheControlsFile) {
    write_text(path, "mouse_look=1\n");
    {
        std::lock_guard lock(pad_lock());
        input_mark_reload();
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(runtime_pad_mouse_camera(), 1);
    HooksOptions off;
    off.mouse_camera_off = true;
    hooks_set_options(off);
    EXPECT_EQ(runtime_pad_mouse_camera(), 0);
    hooks_set_options(HooksOptions{});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              Header().replace(Header().find("off"), 3, "on"));
}

} // namespace
