/*
 * Gathers the environment switches into one record and answers the settings' getters from it.
 * Instance reads the environment at its first call, so a variable changed later has no effect on
 * that object. The vblank rate and frame limit are worked out from the stored values on request,
 * and the display is queried only if the frame limit needs it.
 */
#include "core/emulator_settings.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <SDL.h>

#include "common/stats.h"
#include "common/env.h"
#include "platform/switch_number.h"

EmulatorSwitches ReadEmulatorSwitches() {
    using Settings = EmulatorSettingsImpl;
    EmulatorSwitches s;
    // Stays 64 bits wide instead of going through Number, because one getter returns it clamped
    // and the other as read.
    s.readbacks_mode = platform::switch_number("ZARN_READBACKS", std::getenv("ZARN_READBACKS"), 1);
    // The presence test keeps "unset" apart from a value that equals the default. A variable that
    // is set but empty still fills the optional, with the fallback.
    if (std::getenv("ZARN_VBLANK_HZ")) s.vblank_hz = Settings::Number("ZARN_VBLANK_HZ", 60);
    if (std::getenv("ZARN_FPS_LIMIT")) s.fps_limit = Settings::Number("ZARN_FPS_LIMIT", 0);
    s.internal_width = Settings::Number("ZARN_INTERNAL_WIDTH", 1920);
    s.internal_height = Settings::Number("ZARN_INTERNAL_HEIGHT", 1080);

    // Most of the command processor's switches are on only for a leading '1'.
    const auto one = [](const char* name) { return Common::EnvBeginsWith(name, '1'); };
    AmdGpu::LiverpoolOptions& o = s.command_processor;
    o.guest_markers = Settings::Flag("ZARN_VK_MARKERS", false);
    o.copy_gpu_buffers = Settings::Flag("ZARN_COPY_GPU_BUFFERS", false);
    // Works the other way round from its neighbours: on unless the value begins with '0'.
    o.wait_work_retired = !Common::EnvBeginsWith("ZARN_WORK_RETIRED", '0');
    o.in_order_commands = one("ZARN_CMD_INORDER");
    o.compute_pipe = one("ZARN_COMPUTE_PIPE");
    o.compute_in_order = one("ZARN_HLE_INORDER");
    o.compute_drain_lazy = one("ZARN_COMPUTE_DRAIN_LAZY");
    o.note_compute_fences = one("ZARN_ACB_FENCE_NOTE");
    o.indirect_ib_fix = one("ZARN_INDIRECT_IB_FIX");
    o.srt_trust_ranges = one("ZARN_PREP_TRUST_A1");
    o.vo_skip_drain = one("ZARN_VO_SKIP_DRAIN");
    // Presence alone counts here, so even ZARN_FRAME_STATS=0 turns these on.
    o.vo_wait_stats = ZarnStats::frame_stats.set;
    o.dcb_stats = Settings::Flag("ZARN_DCB_STATS", false);
    o.frame_gate = one("ZARN_FRAME_GATE");
    o.timestamp_intervals = one("ZARN_TIMESTAMP_DIAG");
    // Any base the standard conversion takes; unset or empty keeps the
    // default.
    const char* step = std::getenv("ZARN_OCCLUSION_STEP");
    // Base 0 lets the prefix decide: "0x10" gives 16, "010" gives 8 and "10" gives 10. Text
    // without a leading number gives 0, not the default.
    if (step && *step) o.occlusion_step = std::strtoull(step, nullptr, 0);
    return s;
}

EmulatorSettingsImpl& EmulatorSettingsImpl::Instance() {
    // A function-local static is initialised once, even when several threads arrive together.
    static EmulatorSettingsImpl instance{ReadEmulatorSwitches()};
    return instance;
}

EmulatorSettingsImpl::EmulatorSettingsImpl(const EmulatorSwitches& switches_)
    : switches{switches_} {}

bool EmulatorSettingsImpl::Flag(const char* name, bool fallback) {
    return Common::EnvFlag(name, fallback);
}

s32 EmulatorSettingsImpl::Number(const char* name, s32 fallback) {
    const s64 value = platform::switch_number(name, std::getenv(name), fallback);
    // Clamping before the narrowing turns 3000000000 into 2147483647; the cast alone would make it
    // negative.
    return static_cast<s32>(std::clamp<s64>(value, INT_MIN, INT_MAX));
}

s32 EmulatorSettingsImpl::GetReadbacksMode() const {
    return static_cast<s32>(std::clamp<s64>(switches.readbacks_mode, INT_MIN, INT_MAX));
}

s64 EmulatorSettingsImpl::GetStrictReadbacksMode() const {
    return switches.readbacks_mode;
}

s32 EmulatorSettingsImpl::GetVblankFrequency() const {
    if (!switches.vblank_hz) return 60;
    return *switches.vblank_hz > 0 ? *switches.vblank_hz : 480;
}

s32 EmulatorSettingsImpl::GetFrameLimit() const {
    // A negative limit falls through to the vblank rule, yet IsFrameLimitSet still reports it as
    // set.
    if (switches.fps_limit && *switches.fps_limit >= 0) return *switches.fps_limit;
    if (!switches.vblank_hz || *switches.vblank_hz > 0) return 0;
    // Asked only here, once video out runs: the display needs SDL's video.
    const u32 display = ZarnDisplayRefreshHz();
    // A 144 Hz display gives 120, a 75 Hz one gives 75.
    return static_cast<s32>(display < 120 ? display : 120);
}

bool EmulatorSettingsImpl::IsFrameLimitSet() const {
    return switches.fps_limit.has_value();
}

s32 EmulatorSettingsImpl::GetInternalScreenWidth() const {
    return switches.internal_width;
}

s32 EmulatorSettingsImpl::GetInternalScreenHeight() const {
    return switches.internal_height;
}

bool EmulatorSettingsImpl::IsCopyGpuBuffers() const {
    return switches.command_processor.copy_gpu_buffers;
}

AmdGpu::LiverpoolOptions EmulatorSettingsImpl::CommandProcessorOptions() const {
    return switches.command_processor;
}

u32 ZarnDisplayRefreshHz() {
    // The lambda runs at the first call only, so its line is printed once and a later change of
    // display mode goes unnoticed.
    static const u32 hz = [] {
        SDL_DisplayMode mode{};
        u32 rate = 0;
        // SDL reports 0 for an unspecified rate; that and a failed query both leave rate at 0 for
        // the fallback below.
        if (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0)
            rate = static_cast<u32>(mode.refresh_rate);
        if (rate == 0) rate = 60;
        std::printf("GPU: vblank follows the display refresh rate, %u Hz\n", rate);
        return rate < 60 ? 60u : rate;
    }();
    return hz;
}
