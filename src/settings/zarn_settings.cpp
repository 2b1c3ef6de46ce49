/*
 * Turns key=value lines and environment overrides into fields of the shared record and prints the
 * record back, all through one table whose rows pair a key's parser with its printer. Load takes
 * the switches first, since they name the file, then applies the file, then the overrides, and
 * takes the start values that the restart tests compare against. Save prints the same rows to a
 * temporary file under a lock and renames it over the target. The switches stay apart from the
 * record, so the functions that answer from them do not follow later changes to the settings. The
 * two upscaler support checks belong after Load, which would otherwise overwrite the fallback they
 * store.
 */
#include "settings/zarn_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <unistd.h>

#include "platform/switch_number.h"

namespace ZarnSettings {

namespace {

// The position of a word is the number stored in Values::upscaler. The constants below, the
// literals 1, 2 and 3 in the support checks and the clamp in UpscalerName all depend on this
// order.
constexpr std::array<const char*, 6> upscaler_words{"off", "fsr3", "fsr4", "fsr411", "taa", "dlss"};
constexpr std::array<const char*, 5> preset_names{"Native AA", "Quality", "Balanced", "Performance",
                                                  "Ultra Performance"};
// Runs parallel to preset_names: preset 2 is "Balanced" with 1.7. A new preset needs an entry in
// both tables and wider bounds in the "preset" row, PresetName and PresetScale.
constexpr std::array<float, 5> preset_scales{1.0f, 1.5f, 1.7f, 2.0f, 3.0f};
// The leading '#' makes Load skip this line when it reads the file back.
constexpr char header[] = "# zarn settings (in-game menu: Insert / L2+R2+L3+R3)\n";

constexpr int upscaler_taa = 4;
constexpr int upscaler_dlss = 5;

// The match is exact and case-sensitive, so "FSR3" and an empty text both give -1. The callers
// differ in what they make of -1: a file line is ignored, while the environment word selects 0.
int UpscalerOf(std::string_view text) {
    for (std::size_t i = 0; i < upscaler_words.size(); ++i)
        if (text == upscaler_words[i]) return static_cast<int>(i);
    return -1;
}

// Treats a variable that is set but empty like one that is unset. ReadSwitches calls getenv
// directly where an empty value has a meaning of its own.
const char* EnvValue(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Returning data() as a C string works because the tables passed here view whole string literals,
// which end in a null. An index out of range is pulled to the nearest entry, so 7 gives the third
// word.
const char* Word(const std::array<std::string_view, 3>& table, int index) {
    return table[static_cast<std::size_t>(std::clamp(index, 0, 2))].data();
}

// A value as every key's rule sees it: the text, and its readings as the C
// library's atoi and atof give them.
struct Text {
    // Views the string passed to Set, so a rule must not keep it after the read call returns.
    std::string_view raw;
    // atoi stops at the first character that is no digit: "60fps" reads as 60 and "abc" as 0, so a
    // rule cannot tell "abc" from "0" by this field.
    int integer;
    double real;
};

// One line of the settings file. The file's reader and writer and the
// environment overrides all go through these rows, so a key cannot be read
// one way and written another.
struct Key {
    // The exact spelling in the file, on both reading and writing. Renaming a key makes files that
    // carry the old name lose that setting, since unknown keys are ignored.
    std::string_view name;
    void (*read)(Values&, const Text&);
    void (*write)(std::FILE*, const Values&); // the value text, nothing else
    const char* override_variable = nullptr;  // set and non-empty: applies as a line
    // Integer keys: the value in force. Their override is a number switch,
    // which a malformed value does not override.
    int (*integer)(const Values&) = nullptr;
};

// Integer rules.
template <int Lo, int Hi> int Clamped(const Text& t) {
    // Keeps the nearest bound: with 50 and 300, a value of 400 gives 300 and "abc", read as 0,
    // gives 50.
    return std::clamp(t.integer, Lo, Hi);
}
// Unlike Clamped, a value out of range falls back to a fixed choice. With 0, 3 and 1, a corner of
// 7 becomes 1, not 3.
template <int Lo, int Hi, int Else> int Within(const Text& t) {
    return t.integer >= Lo && t.integer <= Hi ? t.integer : Else;
}
// The first argument is the fallback and the rest are the accepted values. With 0, 30, 60, 120,
// 240, a limit of 90 gives 0; a written 0 is not in the list but arrives at the same result.
template <int Else, int... Allowed> int OneOf(const Text& t) {
    return ((t.integer == Allowed) || ...) ? t.integer : Else;
}
// atoi reads an empty value as 0, which some keys keep as a choice of its own.
template <int (*Rule)(const Text&), int Else> int NotEmpty(const Text& t) {
    // For frames_queued, "0" is an accepted choice and stays 0, while a line with nothing after
    // the '=' gives 1. Without the test both would be 0.
    return t.raw.empty() ? Else : Rule(t);
}

// Real rules; no value means the field keeps what it had. Not a number is no
// amount, while infinities clamp like any other value out of range.
template <int Upper> std::optional<float> ClampedReal(const Text& t) {
    const float v = static_cast<float>(t.real);
    if (std::isnan(v)) return std::nullopt;
    // With an upper bound of 2, "5" gives 2 and "-1" gives 0. Text that is no number reads as 0
    // through atof and is stored as 0, so it does not keep the old value.
    return std::clamp(v, 0.0f, static_cast<float>(Upper));
}
// Yields a value in every case, so a line with this rule always overwrites the field. Infinity
// gives the neutral 1 here, not the upper bound, and "0" gives 0.1, so a multiplier never reaches
// zero.
std::optional<float> Multiplier(const Text& t) {
    const float v = static_cast<float>(t.real);
    if (!std::isfinite(v)) return 1.0f;
    return std::clamp(v, 0.1f, 100.0f);
}

// The field is a template argument, not a captured value. The lambdas therefore capture nothing
// and convert to the plain function pointers in Key, which lets the table be constexpr.
template <std::atomic<bool> Values::*Field>
constexpr Key Flag(std::string_view name, const char* variable = nullptr) {
    // Any integer other than 0 is on, so "2" turns the flag on and is saved as "1". A word such as
    // "true" reads as 0 and turns it off.
    return {name, [](Values& s, const Text& t) { s.*Field = t.integer != 0; },
            [](std::FILE* f, const Values& s) { std::fprintf(f, "%d", (s.*Field).load() ? 1 : 0); },
            variable};
}

template <std::atomic<int> Values::*Field, int (*Rule)(const Text&)>
constexpr Key Int(std::string_view name, const char* variable = nullptr) {
    // This is the one builder that fills Key::integer, so the malformed-number check in Load
    // concerns the rows made here. Flags and reals take their override text as it is.
    return {name, [](Values& s, const Text& t) { s.*Field = Rule(t); },
            [](std::FILE* f, const Values& s) { std::fprintf(f, "%d", (s.*Field).load()); },
            variable, [](const Values& s) { return (s.*Field).load(); }};
}

template <std::atomic<float> Values::*Field, std::optional<float> (*Rule)(const Text&),
          int Decimals>
constexpr Key Real(std::string_view name, const char* variable = nullptr) {
    return {name,
            [](Values& s, const Text& t) {
                // An empty optional leaves the field as it was, which is how "nan" is ignored for
                // the keys using ClampedReal.
                if (const auto v = Rule(t)) s.*Field = *v;
            },
            [](std::FILE* f, const Values& s) {
                std::fprintf(f, "%.*f", Decimals, static_cast<double>((s.*Field).load()));
            },
            variable};
}

// Index is the position in Values::cheats, and the same number is the index CheatSwitch takes. The
// order of these rows must agree with the order stated at that array.
template <std::size_t Index> constexpr Key Cheat(std::string_view name) {
    return {name, [](Values& s, const Text& t) { s.cheats[Index] = t.integer != 0; },
            [](std::FILE* f, const Values& s) {
                std::fprintf(f, "%d", s.cheats[Index].load() ? 1 : 0);
            }};
}

// The overlay keys share the one integer overlay_items, one bit per key. Its default of 7 sets
// bits 0, 1 and 2, so fps, frametime and upscaler start on.
template <int Bit> constexpr Key OverlayLine(std::string_view name) {
    return {name,
            [](Values& s, const Text& t) {
                // The atomic or and and change a single bit, so a change to another overlay line
                // made at the same time is not lost. A load followed by a store would not keep
                // that.
                if (t.integer != 0)
                    s.overlay_items.fetch_or(1 << Bit);
                else
                    s.overlay_items.fetch_and(~(1 << Bit));
            },
            [](std::FILE* f, const Values& s) {
                // With overlay_items at 7, bit 2 prints 1 and bit 3 prints 0.
                std::fprintf(f, "%d", (s.overlay_items.load() >> Bit) & 1);
            }};
}

void ReadUpscaler(Values& s, const Text& t) {
    // An unknown word leaves the method already in the record, which is the default unless an
    // earlier line changed it.
    if (int m = UpscalerOf(t.raw); m >= 0) s.upscaler = m;
}
void WriteUpscaler(std::FILE* f, const Values& s) {
    std::fputs(UpscalerName(s.upscaler), f);
}

void ReadOutputRes(Values& s, const Text& t) {
    // Builds the same "1920x1080" form that WriteOutputRes prints and compares the whole text, so
    // that value gives index 1. A size outside the table changes nothing.
    for (std::size_t k = 0; k < OutputWidths.size(); ++k)
        if (t.raw == std::to_string(OutputWidths[k]) + "x" + std::to_string(OutputHeights[k]))
            s.output_res = static_cast<int>(k);
}
void WriteOutputRes(std::FILE* f, const Values& s) {
    // The bound 3 is the last index of both size tables; an index out of range would read past
    // them.
    const auto res = static_cast<std::size_t>(std::clamp(s.output_res.load(), 0, 3));
    std::fprintf(f, "%dx%d", OutputWidths[res], OutputHeights[res]);
}

void ReadDisplayMode(Values& s, const Text& t) {
    // A word that is not recognised sets mode 0, windowed; it does not keep the previous mode.
    s.display_mode = ZarnGraphics::ParseDisplayMode(t.raw);
}
// An override of the mode holds for this run only: the file keeps its own.
void WriteDisplayMode(std::FILE* f, const Values& s) {
    // While the overridden flag is set, later changes to display_mode do not reach the file
    // either.
    const int mode = s.display_mode_overridden ? s.display_mode_file : s.display_mode;
    std::fputs(Word(ZarnGraphics::DisplayModeKeys, mode), f);
}

void ReadRenderResolution(Values& s, const Text& t) {
    // Unlike the output size, an unknown word is not ignored but selects index 0, "native".
    s.render_resolution = ZarnGraphics::IndexOf(ZarnGraphics::Resolutions, t.raw, 0);
}
void WriteRenderResolution(std::FILE* f, const Values& s) {
    // The bound 5 goes with the six entries of Resolutions and must grow with that table.
    const int resolution = std::clamp(s.render_resolution.load(), 0, 5);
    std::fputs(ZarnGraphics::Resolutions[static_cast<std::size_t>(resolution)].data(), f);
}

void ReadLiveResolution(Values& s, const Text& t) {
    // Three states: "auto" is -1, a positive number is 1 and anything else is 0. A written "-1"
    // therefore means off, not auto.
    s.live_resolution = t.raw == "auto" ? -1 : (t.integer > 0 ? 1 : 0);
}
void WriteLiveResolution(std::FILE* f, const Values& s) {
    // Loaded once, so both tests below see the same value even if another thread changes the field
    // in between.
    const int live = s.live_resolution;
    std::fputs(live < 0 ? "auto" : (live ? "1" : "0"), f);
}

// In the file's order.
constexpr Key keys[] = {
    {"upscaler", ReadUpscaler, WriteUpscaler},
    Int<&Values::preset, Clamped<0, 4>>("preset", "ZARN_UPSCALE_PRESET"),
    Flag<&Values::sharpen>("sharpen"),
    Real<&Values::sharpness, ClampedReal<2>, 2>("sharpness", "ZARN_FSR_SHARPNESS"),
    Flag<&Values::jitter>("jitter", "ZARN_JITTER"),
    Flag<&Values::reactive>("reactive", "ZARN_REACTIVE"),
    Flag<&Values::object_motion>("object_motion", "ZARN_OBJECT_MOTION"),
    Real<&Values::reactive_scale, ClampedReal<16>, 2>("reactive_scale", "ZARN_REACTIVE_SCALE"),
    Real<&Values::reactive_threshold, ClampedReal<1>, 2>("reactive_threshold",
                                                         "ZARN_REACTIVE_THRESHOLD"),
    Real<&Values::reactive_max, ClampedReal<1>, 2>("reactive_max", "ZARN_REACTIVE_MAX"),
    Int<&Values::debug_view, Clamped<0, 2>>("debug_view"),
    Flag<&Values::show_fps>("show_fps"),
    Flag<&Values::fsr4_auto_exposure>("fsr4_auto_exposure"),
    Flag<&Values::fsr4_invert_jitter>("fsr4_invert_jitter"),
    {"output_res", ReadOutputRes, WriteOutputRes},
    Real<&Values::points_multiplier, Multiplier, 3>("points_multiplier"),
    Real<&Values::damage_dealt, Multiplier, 3>("damage_dealt"),
    Real<&Values::damage_taken, Multiplier, 3>("damage_taken"),
    Real<&Values::health_pickup_multiplier, Multiplier, 3>("health_pickup_multiplier"),
    Real<&Values::magic_pickup_multiplier, Multiplier, 3>("magic_pickup_multiplier"),
    Real<&Values::fury_pickup_multiplier, Multiplier, 3>("fury_pickup_multiplier"),
    Cheat<0>("cheat_health"),
    Cheat<1>("cheat_magic"),
    Cheat<2>("cheat_item"),
    Cheat<3>("cheat_fury"),
    Cheat<4>("cheat_points"),
    Cheat<5>("cheat_very_hard"),
    Cheat<6>("cheat_double_jumps"),
    Flag<&Values::enemy_health_bar>("enemy_health_bar"),
    OverlayLine<0>("overlay_fps"),
    OverlayLine<1>("overlay_frametime"),
    OverlayLine<2>("overlay_upscaler"),
    OverlayLine<3>("overlay_gpu"),
    OverlayLine<4>("overlay_cpu"),
    OverlayLine<5>("overlay_ram"),
    OverlayLine<6>("overlay_vram"),
    Int<&Values::overlay_scale, Clamped<50, 300>>("overlay_scale"),
    Int<&Values::overlay_corner, Within<0, 3, 1>>("overlay_corner"),
    Int<&Values::overlay_opacity, Clamped<0, 100>>("overlay_opacity"),
    Int<&Values::overlay_layout, Within<1, 1, 0>>("overlay_layout"),
    Int<&Values::menu_tab, Within<0, 3, 0>>("menu_tab"),
    {"display_mode", ReadDisplayMode, WriteDisplayMode},
    Flag<&Values::vsync>("vsync"),
    Int<&Values::fps_limit, OneOf<0, 30, 60, 120, 240>>("fps_limit"),
    Flag<&Values::async_shaders>("async_shaders", "ZARN_ASYNC_SHADERS"),
    Flag<&Values::fsr1>("fsr1", "ZARN_FSR1"),
    Flag<&Values::rcas>("rcas", "ZARN_RCAS"),
    Int<&Values::rcas_strength, NotEmpty<Within<0, 100, 75>, 75>>("rcas_strength"),
    Int<&Values::frames_queued, NotEmpty<OneOf<1, 1, 2, 0>, 1>>("frames_queued",
                                                                "ZARN_FRAMES_AHEAD"),
    {"render_resolution", ReadRenderResolution, WriteRenderResolution},
    Int<&Values::engine_fps, OneOf<120, 60, 240>>("engine_fps"),
    Flag<&Values::deferred_readback>("deferred_readback", "ZARN_DEFERRED_READBACK"),
    Flag<&Values::stale_readback>("stale_readback", "ZARN_STALE_READBACK"),
    Flag<&Values::restart_unconfirmed>("restart_unconfirmed"),
    {"live_resolution", ReadLiveResolution, WriteLiveResolution},
};

// Keys are compared exactly; an unknown key is ignored.
void Set(Values& s, std::string_view key, const std::string& value) {
    // Both numeric readings are made up front for every key, and each rule picks the one it needs.
    // value must outlive the call to read, because raw points into it.
    const Text text{value, std::atoi(value.c_str()), std::atof(value.c_str())};
    for (const Key& k : keys) {
        if (k.name != key) continue;
        k.read(s, text);
        return;
    }
}

const std::string& DefaultPath() {
    static const std::string path = [] {
        for (const char* name : {"fhmox.ini", "zarn.ini"}) {
            if (std::FILE* f = std::fopen(name, "r")) {
                std::fclose(f);
                return std::string(name);
            }
        }
        return std::string("fhmox.ini");
    }();
    return path;
}

// Serialises saves and keeps Configure from replacing the switches while a save is reading the
// path. It is not recursive.
std::mutex save_mutex;
// Written by Configure at start-up, before the threads that read it; Save
// reads the path under the save lock.
Switches switches;

// Takes no lock itself: Save calls it with save_mutex already held, and locking again here would
// deadlock.
std::string Path() {
    return switches.config.empty() ? DefaultPath() : switches.config;
}

// The stream's error flag stays set once a write fails, so one test at the end covers all the
// calls above it. Errors that appear when the buffer is flushed are left to Save.
bool WriteAll(std::FILE* f, const Values& s) {
    std::fputs(header, f);
    for (const Key& k : keys) {
        std::fwrite(k.name.data(), 1, k.name.size(), f);
        std::fputc('=', f);
        k.write(f, s);
        std::fputc('\n', f);
    }
    return std::ferror(f) == 0;
}

} // namespace

// Built on first use, which the language makes safe across threads, and never moved, so addresses
// taken from it stay valid for the run.
Values& Get() {
    static Values values;
    return values;
}

Switches ReadSwitches() {
    Switches read;
    if (const char* v = EnvValue("ZARN_CONFIG")) read.config = v;
    // An empty ZARN_UPSCALER is kept as an empty string, apart from unset. Load then turns the
    // upscaler off, whereas an unset variable leaves the file's choice.
    if (const char* v = std::getenv("ZARN_UPSCALER")) read.upscaler = v;
    const char* motion = std::getenv("ZARN_OBJECT_MOTION");
    // Object motion is on unless the first character is '0', while the two readbacks below are off
    // unless it is '1'. These readings can differ from the keys of the same variables: a deferred
    // readback of "2" turns the key on but leaves the switch off.
    read.object_motion = motion == nullptr || motion[0] != '0';
    const char* deferred = std::getenv("ZARN_DEFERRED_READBACK");
    read.deferred_readback = deferred != nullptr && deferred[0] == '1';
    const char* stale = std::getenv("ZARN_STALE_READBACK");
    read.stale_readback = stale != nullptr && stale[0] == '1';
    if (const char* v = EnvValue("ZARN_RENDER_RES")) read.fixed_render_size = v;
    return read;
}

void Configure(Switches handed) {
    std::lock_guard lock(save_mutex);
    switches = std::move(handed);
}

void Load() {
    Load(ReadSwitches());
}

void Load(Switches handed) {
    // Must come before Path, which looks in the switches for the configured file.
    Configure(std::move(handed));
    Values& s = Get();
    const std::string path = Path();
    // A file that cannot be opened is no error: the record keeps its defaults and the overrides
    // below still apply.
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, f)) {
            std::string line(buffer);
            // Trims the end of the line, including the '\r' of files with Windows line ends.
            // Spaces around '=' are not removed, so "vsync = 1" names the unknown key "vsync " and
            // is ignored.
            while (!line.empty() && std::strchr(" \t\r\n", line.back()))
                line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            // Splits at the first '=', so a value may contain further ones. A line ending in '='
            // passes an empty value, which NotEmpty tells apart from 0.
            Set(s, std::string_view(line).substr(0, eq), line.substr(eq + 1));
        }
        std::fclose(f);
        std::printf("Settings: %s\n", path.c_str());
    }

    // UpscalerOf gives -1 for "none", an empty text or an unknown word, and max turns that into 0,
    // "off". Comes after the file so that the environment wins.
    if (switches.upscaler) s.upscaler = std::max(UpscalerOf(*switches.upscaler), 0);

    // An override passes through the same rule as a file line: ZARN_UPSCALE_PRESET=9 is clamped to
    // 4. It lands in the record itself, so a later Save writes it to the file.
    for (const Key& k : keys) {
        const char* v = k.override_variable ? EnvValue(k.override_variable) : nullptr;
        if (!v) continue;
        // A malformed number says so in one line and leaves the key as it is.
        if (k.integer && !platform::parse_switch_number(v)) {
            // Called for the message alone; the returned number is dropped.
            platform::switch_number(k.override_variable, v, k.integer(s));
            continue;
        }
        Set(s, k.name, v);
    }

    if (const char* mode = EnvValue("ZARN_DISPLAY_MODE")) {
        // The fallback -1 tells an unknown word from "windowed", which is 0. ParseDisplayMode
        // would give 0 for both.
        const int index = ZarnGraphics::IndexOf(ZarnGraphics::DisplayModeKeys, mode, -1);
        if (index >= 0) {
            // The file's mode must be copied before the next line overwrites it, since
            // WriteDisplayMode prints this copy for the rest of the run.
            s.display_mode_file = s.display_mode.load();
            s.display_mode = index;
            s.display_mode_overridden = true;
            std::printf("Settings: display mode %s for this run (ZARN_DISPLAY_MODE; fhmox.ini "
                        "keeps %s)\n",
                        mode, Word(ZarnGraphics::DisplayModeKeys, s.display_mode_file));
        } else {
            std::printf("Settings: ZARN_DISPLAY_MODE=%s not understood (windowed, borderless or "
                        "fullscreen)\n",
                        mode);
        }
    }

    // Taken after the file and the overrides, so a run that has just started compares equal and
    // asks for no restart. Taken earlier, an override would look like a change made by the user.
    s.start_preset = s.preset.load();
    s.start_upscaler = s.upscaler.load();
    s.start_output_res = s.output_res.load();
    s.start_render_resolution = s.render_resolution.load();
    s.start_engine_fps = s.engine_fps.load();
    // A number other than 60 or 240 gives 120; a malformed one is no
    // override (one line says so), and the saved rate stays in force.
    const char* fps = EnvValue("ZARN_ENGINE_FPS");
    if (const std::optional<int64_t> v = fps ? platform::parse_switch_number(fps) : std::nullopt) {
        // The override goes into engine_fps_in_force and leaves engine_fps alone, so it is neither
        // saved nor seen by GraphicsNeedRestart. With 60 in the file and 240 in the environment,
        // the run uses 240 and the file keeps 60.
        s.engine_fps_in_force = *v == 60 || *v == 240 ? static_cast<int>(*v) : 120;
    } else {
        s.engine_fps_in_force =
            static_cast<int>(platform::switch_number("ZARN_ENGINE_FPS", fps, s.engine_fps.load()));
    }
    s.start_deferred_readback = s.deferred_readback.load();
    s.start_stale_readback = s.stale_readback.load();
}

void Save() {
    // Held for the whole save because the temporary name differs by process, not by thread: two
    // saves at once would write into the same file.
    std::lock_guard lock(save_mutex);
    const std::string path = Path();
    // Written beside the target and renamed over it: a crash mid-write must
    // not leave a half-written settings file behind.
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    std::FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) {
        std::printf("Settings: cannot write %s\n", path.c_str());
        return;
    }
    const bool written = WriteAll(f, Get());
    // The data is forced to disk before the rename, so that the new name does not come to refer to
    // contents that were never stored.
    const bool flushed = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    // Closed on its own line, not inside the condition below, so the stream is released even when
    // writing or flushing failed.
    const bool closed = std::fclose(f) == 0;
    // The rename is tried last and is skipped if an earlier step failed. On failure the temporary
    // file is removed and the old settings file stays as it was.
    if (!written || !flushed || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        std::printf("Settings: cannot write %s\n", path.c_str());
    }
}

const char* UpscalerName(int mode) {
    // Accepts any number: -1 gives "off" and 9 gives "dlss". The text is a literal and needs no
    // freeing.
    return upscaler_words[static_cast<std::size_t>(std::clamp(mode, 0, 5))];
}

const char* PresetName(int preset) {
    return preset_names[static_cast<std::size_t>(std::clamp(preset, 0, 4))];
}

float PresetScale(int preset) {
    return preset_scales[static_cast<std::size_t>(std::clamp(preset, 0, 4))];
}

bool GraphicsNeedRestart() {
    const Values& s = Get();
    return s.render_resolution != s.start_render_resolution || s.engine_fps != s.start_engine_fps ||
           s.deferred_readback != s.start_deferred_readback ||
           s.stale_readback != s.start_stale_readback;
}

bool UpscalerSwitchedOff() {
    // An unset variable leaves the optional empty, which compares unequal to "none" and gives
    // false.
    return switches.upscaler == "none";
}

bool ObjectMotionNotSwitchedOff() {
    return switches.object_motion;
}

bool DeferredReadbackSwitchedOn() {
    return switches.deferred_readback;
}

bool StaleReadbackSwitchedOn() {
    return switches.stale_readback;
}

const char* FixedRenderSize() {
    return switches.fixed_render_size.empty() ? nullptr : switches.fixed_render_size.c_str();
}

bool FixedRenderSession() {
    return FixedRenderSize() != nullptr;
}

bool ResolutionNeedsRestart() {
    // Without a fixed render size, none of the changes tested below calls for a restart.
    if (!FixedRenderSession()) return false;
    const Values& s = Get();
    const int now = s.upscaler, then = s.start_upscaler;
    // A change of method counts when it crosses to or from off, or to or from TAA. Starting on 1,
    // a move to 2 needs no restart, while a move to 0 or 4 does.
    return s.preset != s.start_preset || s.output_res != s.start_output_res ||
           ((now == 0) != (then == 0)) || ((now == upscaler_taa) != (then == upscaler_taa));
}

int RenderPreset() {
    const Values& s = Get();
    // Tested before TAA, so a fixed session keeps its starting preset whatever method is chosen
    // later.
    if (FixedRenderSession()) return s.start_preset;
    // TAA runs at preset 0, whose scale is 1. The stored preset is not touched, so it applies
    // again once another method is selected.
    return s.upscaler == upscaler_taa ? 0 : s.preset.load();
}

void ConfigureUpscalerSupport(bool fsr4_supported, bool fsr411_supported) {
    Values& s = Get();
    // Mode 3 needs both answers: with FSR 4 supported but 4.1.1 not, mode 3 falls back while mode
    // 2 stays.
    const bool fsr411 = fsr4_supported && fsr411_supported;
    const int mode = s.upscaler;
    if ((mode == 2 && !fsr4_supported) || (mode == 3 && !fsr411)) {
        // The field holds a bare pointer that may be read at any later time, so the text has to be
        // a literal or otherwise live as long as the process.
        s.upscaler_status.exchange(
            "GPU does not support the selected FSR 4 shaders; using FSR 3.1");
        std::printf("Upscaler: %s unsupported on this GPU; falling back to FSR 3.1 before the "
                    "first frame\n",
                    UpscalerName(mode));
        // Stored in the record, so the next Save writes "fsr3" in place of the rejected method.
        s.upscaler = 1;
    }
}

void ConfigureDlssSupport(bool available, const char* reason) {
    Values& s = Get();
    // Leaves every other method alone, even when DLSS is missing. A null or empty reason is
    // accepted and replaced by a general text below.
    if (available || s.upscaler != upscaler_dlss) return;
    std::printf("Upscaler: DLSS unavailable (%s); falling back to FSR 3.1\n",
                reason && *reason ? reason : "libzarn_dlss.so or libnvngx_dlss.so missing");
    s.upscaler = 1;
}

std::atomic<bool>* CheatSwitch(int index) {
    // Indices 0 to 6 are valid; 7 or a negative number gives null, which the caller has to test.
    if (index < 0 || index >= static_cast<int>(Get().cheats.size())) return nullptr;
    return &Get().cheats[static_cast<std::size_t>(index)];
}

void SetCheatHookReady(int index) {
    // Hooks may report in any order, since each call adds its bit and keeps the others. The index
    // must lie between 0 and 31 for the shift to be defined.
    Get().cheat_hooks_ready.fetch_or(1u << index);
}

std::atomic<float>* DamageMultiplier(int which) {
    // Any number other than 0 selects damage_taken; there is no null result as in CheatSwitch.
    return which == 0 ? &Get().damage_dealt : &Get().damage_taken;
}

std::atomic<float>* PickupMultiplier(int which) {
    Values& s = Get();
    if (which == 0) return &s.health_pickup_multiplier;
    return which == 1 ? &s.magic_pickup_multiplier : &s.fury_pickup_multiplier;
}

} // namespace ZarnSettings

namespace ZarnGraphics {

// The numbers returned are positions in DisplayModeKeys, which WriteDisplayMode uses to print the
// word again. Changing the order of that table means changing them here too.
int ParseDisplayMode(std::string_view text) {
    if (text == "borderless") return 1;
    if (text == "fullscreen") return 2;
    return 0;
}

} // namespace ZarnGraphics
