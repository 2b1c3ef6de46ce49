#include "core/emulator_settings.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <SDL.h>

#include "common/env.h"

EmulatorSettingsImpl& EmulatorSettingsImpl::Instance() {
    static EmulatorSettingsImpl instance;
    return instance;
}

bool EmulatorSettingsImpl::Flag(const char* name, bool fallback) {
    return Common::EnvFlag(name, fallback);
}

s32 EmulatorSettingsImpl::ParseNumber(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Capped just past the range, so long digit runs cannot wrap.
    constexpr long long cap = static_cast<long long>(INT_MAX) + 2;
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::min(value * 10 + (*p - '0'), cap);
    if (negative) value = -value;
    return static_cast<s32>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

s32 EmulatorSettingsImpl::Number(const char* name, s32 fallback) {
    const char* v = std::getenv(name);
    return v ? ParseNumber(v) : fallback;
}

s32 EmulatorSettingsImpl::GetReadbacksMode() const {
    static const s32 mode = Number("ZARN_READBACKS", 1);
    return mode;
}

s32 EmulatorSettingsImpl::GetVblankFrequency() const {
    static const s32 hz = [] {
        const char* v = std::getenv("ZARN_VBLANK_HZ");
        if (!v) return 60;
        const s32 n = ParseNumber(v);
        return n > 0 ? n : 480;
    }();
    return hz;
}

s32 EmulatorSettingsImpl::GetFrameLimit() const {
    static const s32 limit = [] {
        if (std::getenv("ZARN_FPS_LIMIT")) {
            const s32 n = Number("ZARN_FPS_LIMIT", 0);
            if (n >= 0) return n;
        }
        const char* vblank = std::getenv("ZARN_VBLANK_HZ");
        if (!vblank || ParseNumber(vblank) > 0) return 0;
        const u32 display = ZarnDisplayRefreshHz();
        return static_cast<s32>(display < 120 ? display : 120);
    }();
    return limit;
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
