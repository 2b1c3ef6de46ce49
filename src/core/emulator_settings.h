// The back end's environment switches. Each accessor reads its variable once,
// on first call, and keeps the value for the run.
#pragma once

#include "common/types.h"
#include "amdgpu/liverpool_options.h"

class EmulatorSettingsImpl {
  public:
    static EmulatorSettingsImpl& Instance();

    // On when the value begins with '1', 't' or 'y' (lower case only).
    static bool Flag(const char* name, bool fallback);
    // A whole base-10 number (platform/switch_number.h), clamped to the
    // 32-bit range; unset or empty keeps the fallback, and a malformed value
    // prints one line naming the switch and keeps it too.
    static s32 Number(const char* name, s32 fallback);

    // ZARN_READBACKS: 0 no readbacks, 1 relaxed, 2 precise; a malformed value
    // prints one line naming it and gives 1. The buffer cache's and the
    // texture cache's views of the one reading.
    s32 GetReadbacksMode() const;
    s64 GetStrictReadbacksMode() const;
    s32 GetVblankFrequency() const;
    s32 GetFrameLimit() const;
    // ZARN_FPS_LIMIT set: its frame limit holds for the run.
    bool IsFrameLimitSet() const;
    s32 GetInternalScreenWidth() const;
    s32 GetInternalScreenHeight() const;
    bool IsCopyGpuBuffers() const;

    // The command processor's switches, as the record it is built with.
    AmdGpu::LiverpoolOptions CommandProcessorOptions() const;
};

// The primary display's refresh rate, rounded, never below 60; needs SDL's
// video subsystem started. Computed once.
u32 ZarnDisplayRefreshHz();
