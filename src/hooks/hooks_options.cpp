// The hooks' options reader: the only hooks file that reads the environment.
#include "hooks/hooks_options.h"

#include <cmath>
#include <cstdlib>

#include "hooks/hooks.h"
#include "hooks/mouse_cameras.h"

namespace {

// A function-local static is built on first use, so callers get the defaults even before the
// switches are read.
HooksOptions& current() {
    static HooksOptions options;
    return options;
}

// With a lookup function set, values come from it instead of the environment; it answers null for
// an unset name.
struct reader {
    const char* (*lookup)(const char*);
    const char* text(const char* name) const { return lookup ? lookup(name) : std::getenv(name); }
    // Only the first character counts: "1" and "10" switch on, while "true" and an unset name do
    // not.
    bool on(const char* name) const {
        const char* v = text(name);
        return v && v[0] == '1';
    }
    // Not the reverse of on: an unset name is neither on nor off, so what this controls stays
    // enabled unless the text begins with '0'.
    bool off(const char* name) const {
        const char* v = text(name);
        return v && v[0] == '0';
    }
    // An empty value counts as unset.
    std::string file(const char* name, const char* fallback) const {
        const char* v = text(name);
        return v && *v ? v : fallback;
    }
    // The fallback when unset, unparsable or not above 0 (positive_only) /
    // below 0.
    float real(const char* name, float fallback, bool positive_only) const {
        const char* v = text(name);
        if (!v || !*v) return fallback;
        char* end = nullptr;
        // Text after the number is ignored, so "4.5x" reads as 4.5; text with no number at all
        // leaves end at v.
        const float f = strtof(v, &end);
        // strtof also accepts "inf" and "nan" and overflows to infinity; none of these may become
        // an option.
        if (end == v || !std::isfinite(f)) return fallback;
        // Zero is where the two modes differ: ZARN_MOUSE_CLAMP=0 falls back to 4, while
        // ZARN_MOUSE_PUSH=0 is kept as 0.
        if (positive_only ? !(f > 0.0f) : f < 0.0f) return fallback;
        return f;
    }
};

} // namespace

// Builds a fresh set and leaves the current options alone, so it can be called with a lookup of
// its own without affecting the running hooks.
HooksOptions hooks_read_options(const char* (*lookup)(const char* name)) {
    const reader r{lookup};
    HooksOptions o;
    o.mouse_camera_off = r.off("ZARN_MOUSE_CAMERA");
    o.aim_off = r.off("ZARN_MOUSE_AIM");
    o.cover_off = r.off("ZARN_MOUSE_COVER");
    o.aim_fh1_all = r.on("ZARN_MOUSE_AIM_FH1_ALL");
    // The raw text is passed on, null when unset, so aim_settle_ms decides the default.
    o.aim_settle_ms = aim_settle_ms(r.text("ZARN_MOUSE_AIM_FH1_SETTLE_MS"));
    o.aim_watch = r.on("ZARN_MOUSE_AIM_WATCH");
    o.fh2_gun = r.on("ZARN_MOUSE_FH2_GUN");
    o.edge_aim = r.on("ZARN_MOUSE_EDGE_AIM");
    o.discover = r.on("ZARN_MOUSE_DISCOVER");
    o.steady = r.on("ZARN_MOUSE_STEADY");
    o.aim_fh1_post = r.on("ZARN_MOUSE_AIM_FH1_POST");
    o.aim_fh1_abs = r.on("ZARN_MOUSE_AIM_FH1_ABS");
    o.fh1_aim_phase = r.on("ZARN_MOUSE_FH1_AIM_PHASE");
    o.fh1_aim_seed_follow = r.on("ZARN_MOUSE_FH1_AIM_SEED_FOLLOW");
    o.fh1_aimsrc = r.on("ZARN_MOUSE_FH1_AIMSRC");
    o.fh1_aim_gap = r.on("ZARN_MOUSE_FH1_AIM_GAP");
    o.fh1_gun = r.on("ZARN_MOUSE_FH1_GUN");
    o.fh1_gun_log = r.on("ZARN_MOUSE_FH1_GUN_LOG");
    o.fh1_camlist = r.on("ZARN_MOUSE_FH1_CAMLIST");
    o.fh1_freelook_log = r.on("ZARN_MOUSE_FH1_FREELOOK_LOG");
    o.fh1_car = r.on("ZARN_MOUSE_FH1_CAR");
    o.fh1_call98 = r.on("ZARN_MOUSE_FH1_CALL98");
    o.camera_log = r.on("ZARN_MOUSE_CAMERA_LOG");
    o.fh1_census = r.on("ZARN_MOUSE_FH1_CENSUS");
    o.fh2_census = r.on("ZARN_MOUSE_FH2_CENSUS");
    o.clamp = r.real("ZARN_MOUSE_CLAMP", 4.0f, true);
    o.push = r.real("ZARN_MOUSE_PUSH", 0.3f, false);
    o.fh1_blend_log = r.on("ZARN_MOUSE_FH1_BLEND_LOG");
    o.fh1_leash = r.on("ZARN_MOUSE_FH1_LEASH");
    o.fh1_swap_snap = r.on("ZARN_MOUSE_FH1_SWAP_SNAP");
    o.fh1_per_obj = r.on("ZARN_MOUSE_FH1_PER_OBJ");
    o.judge_min = r.real("ZARN_MOUSE_JUDGE_MIN", 0.3f, false);
    o.fh1_hold_input = r.on("ZARN_MOUSE_FH1_HOLD_INPUT");
    o.fh1_hold_ms = r.real("ZARN_MOUSE_FH1_HOLD_MS", 150.0f, false);
    o.fh1_rewrite_log = r.on("ZARN_MOUSE_FH1_REWRITE_LOG");
    o.fh1_fast_stick = r.on("ZARN_MOUSE_FH1_FAST_STICK");
    o.discover_file = r.file("ZARN_MOUSE_DISCOVER_FILE", "mouse_discover.bin");
    o.fh1_census_file = r.file("ZARN_MOUSE_FH1_CENSUS_FILE", "mouse_fh1_census.bin");
    o.fh2_census_file = r.file("ZARN_MOUSE_FH2_CENSUS_FILE", "mouse_fh2_census.bin");
    o.rip_sample_filter = r.file("ZARN_RIP_SAMPLE_FILTER", "JobWorker");
    // Unset becomes empty text, so later readers need no null test and cannot tell the two apart.
    const char* heap = r.text("ZARN_FH3_RTHEAP_MB");
    o.fh3_rtheap_mb = heap ? heap : "";
    const char* targets = r.text("ZARN_FH3_RT_MB");
    o.fh3_rt_mb = targets ? targets : "";
    return o;
}

// The reference is to the live object: a later hooks_set_options shows through it.
const HooksOptions& hooks_options() {
    return current();
}

// A plain assignment with no lock, so it must not run while another thread reads the options.
void hooks_set_options(const HooksOptions& options) {
    current() = options;
}

void hooks_read_switches() {
    hooks_set_options(hooks_read_options());
}
