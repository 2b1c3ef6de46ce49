// The back end's environment switches, read once into EmulatorSwitches by
// ReadEmulatorSwitches and held by the settings for the run.
#pragma once

#include <optional>

#include "common/types.h"
#include "amdgpu/liverpool_options.h"

// The switches' readings. The defaults are the values when unset.
struct EmulatorSwitches {
    // ZARN_READBACKS: 0 no readbacks, 1 relaxed, 2 precise.
    s64 readbacks_mode = 1;
    // ZARN_VBLANK_HZ as a number (60 when malformed); unset: none.
    std::optional<s32> vblank_hz;
    // ZARN_FPS_LIMIT as a number (0 when malformed); unset: none.
    std::optional<s32> fps_limit;
    s32 internal_width = 1920;  // ZARN_INTERNAL_WIDTH
    s32 internal_height = 1080; // ZARN_INTERNAL_HEIGHT
    // The command processor's switches, ZARN_COPY_GPU_BUFFERS among them.
    AmdGpu::LiverpoolOptions command_processor;
};

// Reads every switch above from the environment, each malformed number
// saying so in one line; each call reads afresh.
EmulatorSwitches ReadEmulatorSwitches();

class EmulatorSettingsImpl {
  public:
    // The process-wide settings, read from the environment at first call.
    static EmulatorSettingsImpl& Instance();

    explicit EmulatorSettingsImpl(const EmulatorSwitches& switches);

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
    // ZARN_VBLANK_HZ, default 60; 0 or less: 480.
    s32 GetVblankFrequency() const;
    // ZARN_FPS_LIMIT when set and not negative; else, with a vblank of 0 or
    // less, the display's rate up to 120; else 0.
    s32 GetFrameLimit() const;
    // ZARN_FPS_LIMIT set: its frame limit holds for the run.
    bool IsFrameLimitSet() const;
    s32 GetInternalScreenWidth() const;
    s32 GetInternalScreenHeight() const;
    bool IsCopyGpuBuffers() const;

    // The command processor's switches, as the record it is built with.
    AmdGpu::LiverpoolOptions CommandProcessorOptions() const;

  private:
    EmulatorSwitches switches;
};

// The primary display's refresh rate, rounded, never below 60; needs SDL's
// video subsystem started. Computed once.
u32 ZarnDisplayRefreshHz();
