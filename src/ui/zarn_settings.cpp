/*
 * Holds the process-wide settings in one shared object and moves them between memory, a file of
 * key=value lines and environment variables. Load reads the file, lets the environment override it
 * and then records start values; the restart questions further down compare the current fields
 * with those. Set turns text into values for both the file and the table of overrides, so the same
 * limits apply to either source. Save writes the current fields back in the form Set understands.
 * The support checks can move the chosen upscaler to mode 1 after loading.
 */
#include "ui/zarn_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <unistd.h>

namespace ZarnSettings {

namespace {

// A word's position is the mode number kept in the settings, so the order must agree with the
// numbers used below: 1 to 3 in the support check, 4 and 5 in the constants. The file stores the
// word, not the number.
constexpr std::array<const char*, 6> upscaler_words{"off", "fsr3", "fsr4", "fsr411", "taa", "dlss"};
constexpr std::array<const char*, 5> preset_names{"Native AA", "Quality", "Balanced", "Performance",
                                                  "Ultra Performance"};
constexpr std::array<float, 5> preset_scales{1.0f, 1.5f, 1.7f, 2.0f, 3.0f};
constexpr std::array<const char*, 7> cheat_keys{
    "cheat_health", "cheat_magic",     "cheat_item",        "cheat_fury",
    "cheat_points", "cheat_very_hard", "cheat_double_jumps"};
// A key's position is its bit in overlay_items: overlay_gpu stands at 3, so it owns the value 8.
constexpr std::array<const char*, 7> overlay_keys{
    "overlay_fps", "overlay_frametime", "overlay_upscaler", "overlay_gpu",
    "overlay_cpu", "overlay_ram",       "overlay_vram"};
constexpr char header[] = "# zarn settings (in-game menu: Insert / L2+R2+L3+R3)\n";

constexpr int upscaler_taa = 4;
constexpr int upscaler_dlss = 5;

// Gives -1 for an unknown word. Set then keeps the old mode, while Load turns the same answer from
// ZARN_UPSCALER into 0, which is off.
int UpscalerOf(std::string_view text) {
    for (std::size_t i = 0; i < upscaler_words.size(); ++i)
        if (text == upscaler_words[i]) return static_cast<int>(i);
    return -1;
}

// A variable that is set but empty counts as unset, so clearing one in a launcher script does not
// override the file.
const char* EnvValue(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Not a number is no amount: the field keeps what it had. Infinities clamp
// like any other value out of range.
void SetClamped(std::atomic<float>& field, double value, float upper) {
    const float v = static_cast<float>(value);
    if (std::isnan(v)) return;
    field = std::clamp(v, 0.0f, upper);
}

// Infinities and NaN fall back to the neutral 1.0; finite values are held between 0.1 and 100, so
// a written 0 becomes 0.1.
float Multiplier(double value) {
    float v = static_cast<float>(value);
    if (!std::isfinite(v)) return 1.0f;
    return std::clamp(v, 0.1f, 100.0f);
}

// For settings with a few legal values: a number outside the list gives the fallback, not its
// nearest neighbour. A frame limit of 75 becomes 0, not 60.
int OneOf(int value, std::initializer_list<int> allowed, int fallback) {
    for (int a : allowed)
        if (value == a) return value;
    return fallback;
}

// Applies one key. The value is read as whole number, real number and truth value up front, and
// the branch picks the form it needs. Text without leading digits reads as 0, so a switch set to
// "true" is off and one set to "2" is on. Unknown keys match nothing and are ignored.
void Set(Values& s, std::string_view key, const std::string& value) {
    const int i = std::atoi(value.c_str());
    const double r = std::atof(value.c_str());
    const bool b = i != 0;
    if (key == "upscaler") {
        if (int m = UpscalerOf(value); m >= 0) s.upscaler = m;
    } else if (key == "preset") {
        s.preset = std::clamp(i, 0, 4);
    } else if (key == "sharpen") {
        s.sharpen = b;
    } else if (key == "sharpness") {
        SetClamped(s.sharpness, r, 2.0f);
    } else if (key == "jitter") {
        s.jitter = b;
    } else if (key == "reactive") {
        s.reactive = b;
    } else if (key == "object_motion") {
        s.object_motion = b;
    } else if (key == "reactive_scale") {
        SetClamped(s.reactive_scale, r, 16.0f);
    } else if (key == "reactive_threshold") {
        SetClamped(s.reactive_threshold, r, 1.0f);
    } else if (key == "reactive_max") {
        SetClamped(s.reactive_max, r, 1.0f);
    } else if (key == "debug_view") {
        s.debug_view = std::clamp(i, 0, 2);
    } else if (key == "show_fps") {
        s.show_fps = b;
    } else if (key == "fsr4_auto_exposure") {
        s.fsr4_auto_exposure = b;
    } else if (key == "fsr4_invert_jitter") {
        s.fsr4_invert_jitter = b;
    } else if (key == "output_res") {
        // The text must equal one of the width-by-height pairs exactly, as WriteAll prints them;
        // otherwise the previous choice stays.
        for (std::size_t k = 0; k < OutputWidths.size(); ++k)
            if (value == std::to_string(OutputWidths[k]) + "x" + std::to_string(OutputHeights[k]))
                s.output_res = static_cast<int>(k);
    } else if (key == "points_multiplier") {
        s.points_multiplier = Multiplier(r);
    } else if (key == "damage_dealt") {
        s.damage_dealt = Multiplier(r);
    } else if (key == "damage_taken") {
        s.damage_taken = Multiplier(r);
    } else if (key == "health_pickup_multiplier") {
        s.health_pickup_multiplier = Multiplier(r);
    } else if (key == "magic_pickup_multiplier") {
        s.magic_pickup_multiplier = Multiplier(r);
    } else if (key == "fury_pickup_multiplier") {
        s.fury_pickup_multiplier = Multiplier(r);
    } else if (key == "enemy_health_bar") {
        s.enemy_health_bar = b;
    } else if (key == "overlay_scale") {
        s.overlay_scale = std::clamp(i, 50, 300);
    } else if (key == "overlay_corner") {
        // A corner outside 0 to 3 falls back to 1. Clamping would silently turn a wrong number
        // into a neighbouring corner.
        s.overlay_corner = i >= 0 && i <= 3 ? i : 1;
    } else if (key == "overlay_opacity") {
        s.overlay_opacity = std::clamp(i, 0, 100);
    } else if (key == "overlay_layout") {
        s.overlay_layout = i == 1 ? 1 : 0;
    } else if (key == "menu_tab") {
        s.menu_tab = i >= 0 && i <= 3 ? i : 0;
    } else if (key == "display_mode") {
        s.display_mode = ZarnGraphics::ParseDisplayMode(value);
    } else if (key == "vsync") {
        s.vsync = b;
    } else if (key == "fps_limit") {
        s.fps_limit = OneOf(i, {30, 60, 120, 240}, 0);
    } else if (key == "async_shaders") {
        s.async_shaders = b;
    } else if (key == "fsr1") {
        s.fsr1 = b;
    } else if (key == "rcas") {
        s.rcas = b;
    } else if (key == "rcas_strength") {
        // An empty value would read as 0, which is a legal strength, so it is caught first and
        // gives 75. The key after this one guards its own legal 0 in the same way.
        s.rcas_strength = !value.empty() && i >= 0 && i <= 100 ? i : 75;
    } else if (key == "frames_queued") {
        s.frames_queued = value.empty() ? 1 : OneOf(i, {1, 2, 0}, 1);
    } else if (key == "render_resolution") {
        s.render_resolution = ZarnGraphics::IndexOf(ZarnGraphics::Resolutions, value, 0);
    } else if (key == "engine_fps") {
        s.engine_fps = OneOf(i, {60, 240}, 120);
    } else if (key == "deferred_readback") {
        s.deferred_readback = b;
    } else if (key == "stale_readback") {
        s.stale_readback = b;
    } else if (key == "restart_unconfirmed") {
        s.restart_unconfirmed = b;
    } else if (key == "live_resolution") {
        s.live_resolution = value == "auto" ? -1 : (i > 0 ? 1 : 0);
    } else {
        for (std::size_t k = 0; k < cheat_keys.size(); ++k)
            if (key == cheat_keys[k]) s.cheats[k] = b;
        for (std::size_t k = 0; k < overlay_keys.size(); ++k)
            if (key == overlay_keys[k]) {
                // One atomic operation per key changes just this key's bit, so the bits of the
                // other keys survive. For overlay_ram, k is 5 and the mask is 32.
                if (b)
                    s.overlay_items.fetch_or(1 << k);
                else
                    s.overlay_items.fetch_and(~(1 << k));
            }
    }
}

// The choice is made once per process: the first of the two names that can be opened, or the first
// name if neither can. A session that started from zarn.ini therefore also saves to it.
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

std::string Path() {
    if (const char* v = EnvValue("ZARN_CONFIG")) return v;
    return DefaultPath();
}

const char* Word(const std::array<std::string_view, 3>& table, int index) {
    return table[static_cast<std::size_t>(std::clamp(index, 0, 2))].data();
}

// Writes each setting in a form Set reads back, with words or sizes where Set compares text. Reals
// are rounded to two or three decimals. The result is false once any write to the stream has
// failed.
bool WriteAll(std::FILE* f, const Values& s) {
    auto w = [f](const char* key, int value) { std::fprintf(f, "%s=%d\n", key, value); };
    auto wf = [f](const char* key, const char* format, float value) {
        std::fprintf(f, "%s=", key);
        std::fprintf(f, format, static_cast<double>(value));
        std::fputc('\n', f);
    };
    std::fputs(header, f);
    std::fprintf(f, "upscaler=%s\n", UpscalerName(s.upscaler));
    w("preset", s.preset);
    w("sharpen", s.sharpen);
    wf("sharpness", "%.2f", s.sharpness);
    w("jitter", s.jitter);
    w("reactive", s.reactive);
    w("object_motion", s.object_motion);
    wf("reactive_scale", "%.2f", s.reactive_scale);
    wf("reactive_threshold", "%.2f", s.reactive_threshold);
    wf("reactive_max", "%.2f", s.reactive_max);
    w("debug_view", s.debug_view);
    w("show_fps", s.show_fps);
    w("fsr4_auto_exposure", s.fsr4_auto_exposure);
    w("fsr4_invert_jitter", s.fsr4_invert_jitter);
    const auto res = static_cast<std::size_t>(std::clamp(s.output_res.load(), 0, 3));
    std::fprintf(f, "output_res=%dx%d\n", OutputWidths[res], OutputHeights[res]);
    wf("points_multiplier", "%.3f", s.points_multiplier);
    wf("damage_dealt", "%.3f", s.damage_dealt);
    wf("damage_taken", "%.3f", s.damage_taken);
    wf("health_pickup_multiplier", "%.3f", s.health_pickup_multiplier);
    wf("magic_pickup_multiplier", "%.3f", s.magic_pickup_multiplier);
    wf("fury_pickup_multiplier", "%.3f", s.fury_pickup_multiplier);
    for (std::size_t k = 0; k < cheat_keys.size(); ++k)
        w(cheat_keys[k], s.cheats[k]);
    w("enemy_health_bar", s.enemy_health_bar);
    // The mask is loaded once, so the lines printed from it agree with one another even if the
    // menu changes a bit meanwhile.
    const int items = s.overlay_items;
    for (std::size_t k = 0; k < overlay_keys.size(); ++k)
        w(overlay_keys[k], (items >> k) & 1);
    w("overlay_scale", s.overlay_scale);
    w("overlay_corner", s.overlay_corner);
    w("overlay_opacity", s.overlay_opacity);
    w("overlay_layout", s.overlay_layout);
    w("menu_tab", s.menu_tab);
    // An override from the environment holds for one run: the file gets the mode it had before,
    // not the one in use.
    const int mode = s.display_mode_overridden ? s.display_mode_file : s.display_mode;
    std::fprintf(f, "display_mode=%s\n", Word(ZarnGraphics::DisplayModeKeys, mode));
    w("vsync", s.vsync);
    w("fps_limit", s.fps_limit);
    w("async_shaders", s.async_shaders);
    w("fsr1", s.fsr1);
    w("rcas", s.rcas);
    w("rcas_strength", s.rcas_strength);
    w("frames_queued", s.frames_queued);
    const int resolution = std::clamp(s.render_resolution.load(), 0, 5);
    std::fprintf(f, "render_resolution=%s\n",
                 ZarnGraphics::Resolutions[static_cast<std::size_t>(resolution)].data());
    w("engine_fps", s.engine_fps);
    w("deferred_readback", s.deferred_readback);
    w("stale_readback", s.stale_readback);
    w("restart_unconfirmed", s.restart_unconfirmed);
    const int live = s.live_resolution;
    std::fprintf(f, "live_resolution=%s\n", live < 0 ? "auto" : (live ? "1" : "0"));
    return std::ferror(f) == 0;
}

// The temporary file's name differs per process but not per thread, so two saves in one process
// would write into the same file without this lock.
std::mutex save_mutex;

} // namespace

// The object is built on the first call and lives to the end of the process, which is why pointers
// to its fields can be handed out below.
Values& Get() {
    static Values values;
    return values;
}

// The order matters: file, then environment, then the start values, which must describe what this
// session really began with. Without a readable file the fields keep their defaults and the
// environment still applies.
void Load() {
    Values& s = Get();
    const std::string path = Path();
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, f)) {
            std::string line(buffer);
            // Only trailing white space goes, including the carriage return of files edited on
            // other systems. A space before the equals sign stays part of the key, which then
            // matches nothing.
            while (!line.empty() && std::strchr(" \t\r\n", line.back()))
                line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            Set(s, std::string_view(line).substr(0, eq), line.substr(eq + 1));
        }
        std::fclose(f);
        std::printf("Settings: %s\n", path.c_str());
    }

    // This uses getenv directly, so a variable that is present but holds no known word selects
    // mode 0 and does not leave the file's choice in place.
    if (const char* up = std::getenv("ZARN_UPSCALER")) s.upscaler = std::max(UpscalerOf(up), 0);

    static constexpr std::pair<const char*, const char*> overrides[] = {
        {"ZARN_FSR_SHARPNESS", "sharpness"},
        {"ZARN_JITTER", "jitter"},
        {"ZARN_REACTIVE", "reactive"},
        {"ZARN_REACTIVE_SCALE", "reactive_scale"},
        {"ZARN_REACTIVE_THRESHOLD", "reactive_threshold"},
        {"ZARN_REACTIVE_MAX", "reactive_max"},
        {"ZARN_UPSCALE_PRESET", "preset"},
        {"ZARN_OBJECT_MOTION", "object_motion"},
        {"ZARN_ASYNC_SHADERS", "async_shaders"},
        {"ZARN_DEFERRED_READBACK", "deferred_readback"},
        {"ZARN_STALE_READBACK", "stale_readback"},
        {"ZARN_FSR1", "fsr1"},
        {"ZARN_RCAS", "rcas"},
        {"ZARN_FRAMES_AHEAD", "frames_queued"},
    };
    // These pass through Set and get the same limits as the file. They replace the live values, so
    // a later Save writes them out, unlike the display mode below.
    for (const auto& [variable, key] : overrides)
        if (const char* v = EnvValue(variable)) Set(s, key, v);

    if (const char* mode = EnvValue("ZARN_DISPLAY_MODE")) {
        const int index = ZarnGraphics::IndexOf(ZarnGraphics::DisplayModeKeys, mode, -1);
        if (index >= 0) {
            // The file's mode has to be kept before it is overwritten, as WriteAll needs it for
            // the saved line.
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

    s.start_preset = s.preset.load();
    s.start_upscaler = s.upscaler.load();
    s.start_output_res = s.output_res.load();
    s.start_render_resolution = s.render_resolution.load();
    s.start_engine_fps = s.engine_fps.load();
    // The variable changes only the rate in force. The start value above stays the saved setting,
    // so GraphicsNeedRestart compares setting with setting and does not report the override as a
    // change.
    if (const char* fps = EnvValue("ZARN_ENGINE_FPS")) {
        const int v = std::atoi(fps);
        s.engine_fps_in_force = v == 60 || v == 240 ? v : 120;
    } else {
        s.engine_fps_in_force = s.engine_fps.load();
    }
    s.start_deferred_readback = s.deferred_readback.load();
    s.start_stale_readback = s.stale_readback.load();
}

// Reports a failure on standard output and leaves the previous file as it was, since the target
// name is touched by the final rename alone.
void Save() {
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
    // The data must reach the disk before the rename; otherwise a power loss could leave the new
    // name pointing at an empty file. fileno needs the stream open, hence before fclose.
    const bool flushed = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    const bool closed = std::fclose(f) == 0;
    // The three results were gathered first, so the stream is closed even after a failed write.
    // Any failure drops the temporary file.
    if (!written || !flushed || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        std::printf("Settings: cannot write %s\n", path.c_str());
    }
}

const char* UpscalerName(int mode) {
    return upscaler_words[static_cast<std::size_t>(std::clamp(mode, 0, 5))];
}

const char* PresetName(int preset) {
    return preset_names[static_cast<std::size_t>(std::clamp(preset, 0, 4))];
}

float PresetScale(int preset) {
    return preset_scales[static_cast<std::size_t>(std::clamp(preset, 0, 4))];
}

// Compares with the values from Load, so setting an option back to what it was clears the answer
// again.
bool GraphicsNeedRestart() {
    const Values& s = Get();
    return s.render_resolution != s.start_render_resolution || s.engine_fps != s.start_engine_fps ||
           s.deferred_readback != s.start_deferred_readback ||
           s.stale_readback != s.start_stale_readback;
}

bool FixedRenderSession() {
    return EnvValue("ZARN_RENDER_RES") != nullptr;
}

// Matters only when the render size was fixed at start. Between upscalers, just two borders count:
// off against on, and mode 4 against the others. Going from 1 to 2 needs no restart; from 1 to 4
// or to 0 does.
bool ResolutionNeedsRestart() {
    if (!FixedRenderSession()) return false;
    const Values& s = Get();
    const int now = s.upscaler, then = s.start_upscaler;
    return s.preset != s.start_preset || s.output_res != s.start_output_res ||
           ((now == 0) != (then == 0)) || ((now == upscaler_taa) != (then == upscaler_taa));
}

// In a fixed session a changed preset waits for the next start. Otherwise mode 4 renders at preset
// 0, scale 1.0, whatever preset is stored.
int RenderPreset() {
    const Values& s = Get();
    if (FixedRenderSession()) return s.start_preset;
    return s.upscaler == upscaler_taa ? 0 : s.preset.load();
}

// Mode 3 needs both flags, mode 2 only the first. The stored choice itself changes, so a later
// Save keeps the fallback.
void ConfigureUpscalerSupport(bool fsr4_supported, bool fsr411_supported) {
    Values& s = Get();
    const bool fsr411 = fsr4_supported && fsr411_supported;
    const int mode = s.upscaler;
    if ((mode == 2 && !fsr4_supported) || (mode == 3 && !fsr411)) {
        std::printf("Upscaler: %s unsupported on this GPU; falling back to FSR 3.1 before the "
                    "first frame\n",
                    UpscalerName(mode));
        s.upscaler = 1;
    }
}

// Does nothing unless mode 5 is selected, so it may be called whatever the user chose. A null or
// empty reason prints the default text.
void ConfigureDlssSupport(bool available, const char* reason) {
    Values& s = Get();
    if (available || s.upscaler != upscaler_dlss) return;
    std::printf("Upscaler: DLSS unavailable (%s); falling back to FSR 3.1\n",
                reason && *reason ? reason : "zarn_dlss.dll or nvngx_dlss.dll missing");
    s.upscaler = 1;
}

// Returns the live switch, not a copy, or null for an index outside the table.
std::atomic<bool>* CheatSwitch(int index) {
    if (index < 0 || index >= static_cast<int>(Get().cheats.size())) return nullptr;
    return &Get().cheats[static_cast<std::size_t>(index)];
}

// Records one bit per cheat. The index must be below 32 and not negative, or the shift is
// undefined.
void SetCheatHookReady(int index) {
    Get().cheat_hooks_ready.fetch_or(1u << index);
}

std::atomic<float>* DamageMultiplier(int which) {
    return which == 0 ? &Get().damage_dealt : &Get().damage_taken;
}

// Any number other than 0 and 1 selects the last multiplier, so the result is never null.
std::atomic<float>* PickupMultiplier(int which) {
    Values& s = Get();
    if (which == 0) return &s.health_pickup_multiplier;
    return which == 1 ? &s.magic_pickup_multiplier : &s.fury_pickup_multiplier;
}

} // namespace ZarnSettings

namespace ZarnGraphics {

// Unknown text gives 0, so a misspelt mode in the file resets the mode. Load checks the
// environment variable by another route, where such text is refused.
int ParseDisplayMode(std::string_view text) {
    if (text == "borderless") return 1;
    if (text == "fullscreen") return 2;
    return 0;
}

} // namespace ZarnGraphics
