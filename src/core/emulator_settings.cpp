#include "core/emulator_settings.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <SDL.h>

#include "common/stats.h"
#include "common/env.h"
#include "platform/switch_number.h"

EmulatorSettingsImpl& EmulatorSettingsImpl::Instance() {
    static EmulatorSettingsImpl instance;
    return instance;
}

bool EmulatorSettingsImpl::Flag(const char* name, bool fallback) {
    return Common::EnvFlag(name, fallback);
}

s32 EmulatorSettingsImpl::Number(const char* name, s32 fallback) {
    const s64 value = platform::switch_number(name, std::getenv(name), fallback);
    return static_cast<s32>(std::clamp<s64>(value, INT_MIN, INT_MAX));
}

namespace {

// ZARN_READBACKS, taken once: each reading below parses this text.
const std::optional<std::string>& ReadbacksText() {
    static const std::optional<std::string> text = []() -> std::optional<std::string> {
        const char* v = std::getenv("ZARN_READBACKS");
        if (!v) return std::nullopt;
        return std::string{v};
    }();
    return text;
}

// ZARN_VBLANK_HZ, taken once: the vblank rate and the frame limit both
// follow it. Unset: none.
const std::optional<s32>& VblankSwitch() {
    static const std::optional<s32> hz = []() -> std::optional<s32> {
        if (!std::getenv("ZARN_VBLANK_HZ")) return std::nullopt;
        return EmulatorSettingsImpl::Number("ZARN_VBLANK_HZ", 60);
    }();
    return hz;
}

} // namespace

s32 EmulatorSettingsImpl::GetReadbacksMode() const {
    // The texture cache's reading, so that a malformed value says so once
    // and both caches keep the same default.
    static const s32 mode =
        static_cast<s32>(std::clamp<s64>(GetStrictReadbacksMode(), INT_MIN, INT_MAX));
    return mode;
}

s64 EmulatorSettingsImpl::GetStrictReadbacksMode() const {
    static const s64 mode = platform::switch_number(
        "ZARN_READBACKS", ReadbacksText() ? ReadbacksText()->c_str() : nullptr, 1);
    return mode;
}

s32 EmulatorSettingsImpl::GetVblankFrequency() const {
    static const s32 hz = [] {
        if (!VblankSwitch()) return 60;
        return *VblankSwitch() > 0 ? *VblankSwitch() : 480;
    }();
    return hz;
}

s32 EmulatorSettingsImpl::GetFrameLimit() const {
    static const s32 limit = [] {
        if (EmulatorSettingsImpl::Instance().IsFrameLimitSet()) {
            const s32 n = Number("ZARN_FPS_LIMIT", 0);
            if (n >= 0) return n;
        }
        if (!VblankSwitch() || *VblankSwitch() > 0) return 0;
        const u32 display = ZarnDisplayRefreshHz();
        return static_cast<s32>(display < 120 ? display : 120);
    }();
    return limit;
}

bool EmulatorSettingsImpl::IsFrameLimitSet() const {
    static const bool set = std::getenv("ZARN_FPS_LIMIT") != nullptr;
    return set;
}

s32 EmulatorSettingsImpl::GetInternalScreenWidth() const {
    static const s32 width = Number("ZARN_INTERNAL_WIDTH", 1920);
    return width;
}

s32 EmulatorSettingsImpl::GetInternalScreenHeight() const {
    static const s32 height = Number("ZARN_INTERNAL_HEIGHT", 1080);
    return height;
}

bool EmulatorSettingsImpl::IsCopyGpuBuffers() const {
    static const bool copy = Flag("ZARN_COPY_GPU_BUFFERS", false);
    return copy;
}

AmdGpu::LiverpoolOptions EmulatorSettingsImpl::CommandProcessorOptions() const {
    // Read once: the processor's switches, like the others, are fixed for
    // the run. Most are on only for a leading '1'.
    static const AmdGpu::LiverpoolOptions options = [this] {
        const auto one = [](const char* name) { return Common::EnvBeginsWith(name, '1'); };
        AmdGpu::LiverpoolOptions o;
        o.guest_markers = Flag("ZARN_VK_MARKERS", false);
        o.copy_gpu_buffers = IsCopyGpuBuffers();
        o.wait_work_retired = !Common::EnvBeginsWith("ZARN_WORK_RETIRED", '0');
        o.in_order_commands = one("ZARN_CMD_INORDER");
        o.compute_pipe = one("ZARN_COMPUTE_PIPE");
        o.compute_in_order = one("ZARN_HLE_INORDER");
        o.compute_drain_lazy = one("ZARN_COMPUTE_DRAIN_LAZY");
        o.note_compute_fences = one("ZARN_ACB_FENCE_NOTE");
        o.indirect_ib_fix = one("ZARN_INDIRECT_IB_FIX");
        o.srt_trust_ranges = one("ZARN_PREP_TRUST_A1");
        o.vo_skip_drain = one("ZARN_VO_SKIP_DRAIN");
        o.vo_wait_stats = ZarnStats::frame_stats.set;
        o.dcb_stats = Flag("ZARN_DCB_STATS", false);
        o.frame_gate = one("ZARN_FRAME_GATE");
        o.timestamp_intervals = one("ZARN_TIMESTAMP_DIAG");
        // Any base the standard conversion takes; unset or empty keeps the
        // default.
        const char* step = std::getenv("ZARN_OCCLUSION_STEP");
        if (step && *step) o.occlusion_step = std::strtoull(step, nullptr, 0);
        return o;
    }();
    return options;
}

u32 ZarnDisplayRefreshHz() {
    static const u32 hz = [] {
        SDL_DisplayMode mode{};
        u32 rate = 0;
        if (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0)
            rate = static_cast<u32>(mode.refresh_rate);
        if (rate == 0) rate = 60;
        std::printf("GPU: vblank follows the display refresh rate, %u Hz\n", rate);
        return rate < 60 ? 60u : rate;
    }();
    return hz;
}
