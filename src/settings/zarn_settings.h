// The user settings: one process-wide record of atomics, the settings file it
// is loaded from and saved to, the environment overrides for one run, and the
// restart tests of the menu.
//
// Every field may be read and written from any thread without a lock; each
// field is consistent by itself, there is none between fields. The record's
// address is fixed for the whole run: code patched into the game reads the
// cheat switches and multipliers in place.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/types.h"

namespace ZarnSettings {

struct Values {
    std::atomic<int> upscaler{1};
    std::atomic<int> preset{0};
    std::atomic<bool> sharpen{true};
    std::atomic<float> sharpness{0.3f};
    std::atomic<bool> jitter{true};
    std::atomic<bool> reactive{false};
    std::atomic<bool> object_motion{true};
    std::atomic<float> reactive_scale{1.0f};
    std::atomic<float> reactive_threshold{0.2f};
    std::atomic<float> reactive_max{0.9f};
    std::atomic<int> debug_view{0};
    std::atomic<bool> show_fps{false};
    std::atomic<int> overlay_items{7};
    std::atomic<int> overlay_scale{100};
    std::atomic<int> overlay_corner{1};
    std::atomic<int> overlay_opacity{50};
    std::atomic<int> overlay_layout{0};
    std::atomic<int> menu_tab{0};
    std::atomic<float> points_multiplier{1.0f};
    std::atomic<bool> points_hook_ready{false};
    std::atomic<float> damage_dealt{1.0f};
    std::atomic<float> damage_taken{1.0f};
    std::atomic<float> health_pickup_multiplier{1.0f};
    std::atomic<float> magic_pickup_multiplier{1.0f};
    std::atomic<float> fury_pickup_multiplier{1.0f};
    std::atomic<bool> damage_hook_ready{false};
    std::atomic<bool> pickup_hook_ready{false};
    // health, magic, item, fury, points, very hard, double jumps; each a
    // single byte holding 0 or 1.
    std::array<std::atomic<bool>, 7> cheats{};
    std::atomic<u32> cheat_hooks_ready{0};
    std::atomic<bool> enemy_health_bar{false};
    std::atomic<bool> health_bar_hook_ready{false};
    std::atomic<int> display_mode{0};
    std::atomic<bool> display_mode_overridden{false};
    std::atomic<int> display_mode_file{0};
    std::atomic<bool> vsync{true};
    std::atomic<int> fps_limit{0};
    std::atomic<bool> async_shaders{true};
    std::atomic<bool> fsr1{false};
    std::atomic<bool> rcas{true};
    std::atomic<int> rcas_strength{75};
    std::atomic<bool> rcas_applied{false};
    std::atomic<int> frame_input_width{0};
    std::atomic<int> frame_input_height{0};
    std::atomic<int> frame_output_width{0};
    std::atomic<int> frame_output_height{0};
    std::atomic<int> frames_queued{1};
    std::atomic<int> render_resolution{0};
    std::atomic<int> engine_fps{120};
    std::atomic<bool> deferred_readback{true};
    std::atomic<bool> stale_readback{false};
    std::atomic<bool> restart_unconfirmed{false};
    std::atomic<int> start_render_resolution{0};
    std::atomic<int> start_engine_fps{120};
    std::atomic<int> engine_fps_in_force{120};
    std::atomic<bool> start_deferred_readback{true};
    std::atomic<bool> start_stale_readback{false};
    std::atomic<bool> fsr4_auto_exposure{true};
    std::atomic<bool> fsr4_invert_jitter{false};
    // Shown with the upscaler's status; null for none. Points to a text
    // that lives for the process.
    std::atomic<const char*> upscaler_status{nullptr};
    std::atomic<int> render_width{1920};
    std::atomic<int> render_height{1080};
    std::atomic<int> output_res{1};
    std::atomic<int> live_resolution{0};
    std::atomic<int> start_preset{0};
    std::atomic<int> start_upscaler{1};
    std::atomic<int> start_output_res{1};

    Values() = default;
    Values(const Values&) = delete;
    Values& operator=(const Values&) = delete;
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<float>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free && sizeof(std::atomic<bool>) == 1);

inline constexpr std::array<int, 4> OutputWidths{1280, 1920, 2560, 3840};
inline constexpr std::array<int, 4> OutputHeights{720, 1080, 1440, 2160};

Values& Get();

// The settings' switches besides the keys' overrides, read once at Load and
// kept for the run: the file, and the draw path's readings of the keys it
// takes by rules of its own.
struct Switches {
    std::string config; // ZARN_CONFIG when set and not empty; empty: the default path
    // ZARN_UPSCALER as set, even empty; its word is the method for this run.
    std::optional<std::string> upscaler;
    bool object_motion = true;      // ZARN_OBJECT_MOTION unset or not beginning with '0'
    bool deferred_readback = false; // ZARN_DEFERRED_READBACK beginning with '1'
    bool stale_readback = false;    // ZARN_STALE_READBACK beginning with '1'
    std::string fixed_render_size;  // ZARN_RENDER_RES; empty: none
};
// The switches as the environment sets them now.
Switches ReadSwitches();
// Hands the switches over without reading the file: the file Save writes and
// the answers below come from here. Load hands over the environment's reading;
// a run that never loads (a test) hands its own.
void Configure(Switches switches);

// Reads the switches from the environment, then as Load(switches).
void Load();
// Takes the switches, reads the file they name, then applies the
// environment overrides and takes the start-up values. Once, before the back
// end's threads exist.
void Load(Switches switches);
// Rewrites the whole file from the record. Concurrent saves are serialised;
// the file is replaced by a rename, so a crash leaves the old or the new one.
void Save();

const char* UpscalerName(int mode);
const char* PresetName(int preset);
float PresetScale(int preset);
bool GraphicsNeedRestart();
// The handed-over switches, as the draw path reads them.
// ZARN_UPSCALER exactly "none": the draw path runs without an upscaler
// (the settings' method still follows the word, as for any other value).
bool UpscalerSwitchedOff();
// The object motion may run (the settings' key follows its own override rule).
bool ObjectMotionNotSwitchedOff();
// The texture cache defers its readbacks (the settings' key follows its own
// override rule).
bool DeferredReadbackSwitchedOn();
// With the deferred readback, CPU reads use the previous frame's copy.
bool StaleReadbackSwitchedOn();
// The fixed render size when one is set (the run keeps one render size),
// else null; the upscaler takes the size from here. The text lives until the
// switches are handed over again.
const char* FixedRenderSize();
bool FixedRenderSession();
bool ResolutionNeedsRestart();
int RenderPreset();
void ConfigureUpscalerSupport(bool fsr4_supported, bool fsr411_supported);
void ConfigureDlssSupport(bool available, const char* reason);

// For the title hooks: addresses and readiness bits that generated code uses.
std::atomic<bool>* CheatSwitch(int index);
void SetCheatHookReady(int index);
std::atomic<float>* DamageMultiplier(int which);
std::atomic<float>* PickupMultiplier(int which);

} // namespace ZarnSettings

namespace ZarnGraphics {

inline constexpr std::array<std::string_view, 3> DisplayModeKeys{"windowed", "borderless",
                                                                 "fullscreen"};
inline constexpr std::array<const char*, 3> DisplayModeNames{"Windowed", "Borderless",
                                                             "Fullscreen"};
inline constexpr std::array<std::string_view, 6> Resolutions{"native", "480p",  "720p",
                                                             "1440p",  "1800p", "4K"};
inline constexpr std::array<int, 5> FpsLimits{30, 60, 120, 240, 0};
inline constexpr std::array<int, 3> FramesQueued{1, 2, 0};
inline constexpr std::array<int, 3> EngineFps{60, 120, 240};

int ParseDisplayMode(std::string_view text);

template <std::size_t N>
int IndexOf(const std::array<std::string_view, N>& table, std::string_view text, int fallback) {
    for (std::size_t i = 0; i < N; ++i)
        if (table[i] == text) return static_cast<int>(i);
    return fallback;
}

} // namespace ZarnGraphics
