// The runtime's options reader: the only runtime file that reads its
// switches from the environment.
#include "runtime/runtime_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/switch_number.h"
#include "runtime/memory.h"

namespace {

// Built on first use: a test's static initialiser may set options before
// this unit's own statics exist.
RuntimeOptions& current() {
    // A function-local static is constructed on the first call, once even when threads race for
    // it, so the defaults exist whenever someone asks.
    static RuntimeOptions options;
    return options;
}

// The reader's source of texts while it runs: the environment, or a test's
// lookup.
const char* (*source)(const char*) = nullptr;

// Null means unset; an empty string is a set switch. The pointer belongs to the environment or the
// lookup, so callers copy what they keep.
const char* text(const char* name) {
    return source ? source(name) : std::getenv(name);
}

// Presence alone counts: an empty value, or "0", also turns such a switch on.
bool set(const char* name) {
    return text(name) != nullptr;
}

// Set and beginning with '1'.
bool on(const char* name) {
    const char* v = text(name);
    return v && v[0] == '1';
}

// Keeps unset (no value) apart from set but empty (an empty string); value_or_empty folds the two
// together.
std::optional<std::string> value(const char* name) {
    const char* v = text(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string value_or_empty(const char* name) {
    const char* v = text(name);
    return v ? v : "";
}

// A number switch by the one rule the back end shares: unset or empty keeps
// the default silently, anything else says so in one line.
int64_t number(const char* name, int64_t fallback) {
    return platform::switch_number(name, text(name), fallback);
}

// The count form (ZARN_GUEST_ARG_COUNT and ZARN_GUEST_ARG_0..) is the whole
// argv; else the words of ZARN_GUEST_ARGS follow the program's name.
void read_guest_args(RuntimeOptions* o) {
    // Bounds on the guest's list: further arguments are dropped and longer ones are cut.
    constexpr size_t most = 16, longest = 255;
    if (const char* n = text("ZARN_GUEST_ARG_COUNT")) {
        // The count's mere presence selects this form: zero, a negative number or one that falls
        // back to 0 returns with an empty list, and ZARN_GUEST_ARGS is not consulted.
        int64_t count = platform::switch_number("ZARN_GUEST_ARG_COUNT", n, 0);
        if (count <= 0) return;
        o->guest_args_are_argv = true;
        if (count > static_cast<int64_t>(most)) count = most;
        for (int64_t i = 0; i < count; ++i) {
            char name[48];
            snprintf(name, sizeof name, "ZARN_GUEST_ARG_%lld", static_cast<long long>(i));
            // A gap in the numbering becomes an empty argument, so the later ones keep their
            // positions.
            std::string arg = value_or_empty(name);
            if (arg.size() > longest) arg.resize(longest);
            o->guest_args.push_back(std::move(arg));
        }
        return;
    }
    const char* v = text("ZARN_GUEST_ARGS");
    if (!v) return;
    // The words of the first 511 bytes, as the argument block always took.
    const std::string words(v, strnlen(v, 511));
    // Runs of spaces separate words and there is no quoting: " a  bc " gives "a" and "bc".
    for (size_t p = 0; p < words.size() && o->guest_args.size() < most;) {
        while (p < words.size() && words[p] == ' ')
            ++p;
        // Only trailing spaces were left; without this an empty last word would be added.
        if (p == words.size()) break;
        const size_t start = p;
        while (p < words.size() && words[p] != ' ')
            ++p;
        // p is already past the whole word, so the tail of an overlong one is dropped and does not
        // start another argument.
        o->guest_args.push_back(words.substr(start, std::min(p - start, longest)));
    }
}

// The first test looks at one character, so "10" also selects eight; "auto" must match exactly.
RuntimeOptions::Surround surround(const char* v) {
    if (v && v[0] == '1') return RuntimeOptions::Surround::eight;
    if (v && strcmp(v, "auto") == 0) return RuntimeOptions::Surround::automatic;
    return RuntimeOptions::Surround::stereo;
}

} // namespace

// The ZARN_DMEM_MB rule (runtime/memory.h).
uint64_t runtime_dmem_size_of(const char* megabytes) {
    constexpr uint64_t fallback = 5056ull << 20;
    if (!megabytes || !*megabytes) return fallback;
    char* end = nullptr;
    unsigned long long mb = strtoull(megabytes, &end, 10);
    // Text without digits parses as 0 and an overflowing number as the type's maximum, so both
    // land outside the range and give the fallback.
    if (mb < 5056 || mb > 16384) return fallback;
    // Mebibytes to bytes: 8192 becomes 8589934592.
    return static_cast<uint64_t>(mb) << 20;
}

RuntimeOptions runtime_read_options(const char* (*lookup)(const char* name)) {
    // text() and every helper built on it read through this pointer, so it is set before the first
    // switch and cleared after the last.
    source = lookup;
    RuntimeOptions o;
    o.strict_handles = set("ZARN_STRICT_HANDLES");
    const char* low = text("ZARN_LOW_IMAGE");
    // Looser than on(): "yes" turns it on, while "0" and "01" leave it off.
    o.low_image = low && low[0] != '\0' && low[0] != '0';
    o.hang_watch_s = number("ZARN_HANG_WATCH", 0);
    o.rip_sample = on("ZARN_RIP_SAMPLE");
    o.eop_tick_wait = on("ZARN_EOP_TICK_WAIT");
    o.sound_log = on("ZARN_SOUND_LOG");
    o.script_trace = on("ZARN_SCRIPT_TRACE");
    o.player_pos = on("ZARN_PLAYER_POS");
    o.dt_scan = on("ZARN_DT_SCAN");
    o.job_spin = value_or_empty("ZARN_JOB_SPIN");
    o.job_sleep = on("ZARN_JOB_SLEEP");
    o.cb_watch = on("ZARN_CB_WATCH");
    o.fh1_bind_retry = on("ZARN_FH1_BIND_RETRY");
    o.fh3_res = value_or_empty("ZARN_FH3_RES");
    o.fh3_res_all = on("ZARN_FH3_RES_ALL");
    o.fh3_res_log = on("ZARN_FH3_RES_LOG");
    o.import_count = on("ZARN_IMPORT_COUNT");
    o.test_imports = on("ZARN_TEST_IMPORTS");
    o.run_stats = on("ZARN_RUN_STATS");
    o.time_callers = on("ZARN_TIME_CALLERS");
    o.restart_command = value_or_empty("ZARN_RESTART_COMMAND");

    const std::string executable = value_or_empty("ZARN_EXECUTABLE");
    // An empty name counts as unset and keeps the default from the struct.
    if (!executable.empty()) o.executable = executable;
    read_guest_args(&o);
    o.user_name = value("ZARN_USER_NAME");
    o.language = number("ZARN_LANGUAGE", 1);
    o.ime_text = value("ZARN_IME_TEXT");

    // The number goes through the shared rule first and then back to text for the range rule. Zero
    // or less passes null, which selects the fallback size; 6000 passes "6000". The temporary
    // string lives until the call returns.
    const int64_t dmem_mb = number("ZARN_DMEM_MB", 0);
    o.dmem_size = runtime_dmem_size_of(dmem_mb > 0 ? std::to_string(dmem_mb).c_str() : nullptr);
    o.toggle_file = value("ZARN_TOGGLE_FILE");
    if (const char* m = text("ZARN_GUEST_MXCSR"))
        o.guest_mxcsr = static_cast<uint32_t>(strtoul(m, nullptr, 16)) & 0xFFFF;
    o.fault_hold_s = number("ZARN_FAULT_HOLD", 0);
    o.trace_sema = set("ZARN_TRACE_SEMA");

    o.file_trace = on("ZARN_FILE_TRACE");
    o.mod_trace = on("ZARN_MOD_TRACE");
    o.mods_dir = value("ZARN_MODS_DIR");
    o.icon_root = value("ZARN_ICON_ROOT");
    o.icon_files = value("ZARN_ICON_FILES");
    o.icon_error = value_or_empty("ZARN_ICON_ERROR");

    o.input_config = value_or_empty("ZARN_INPUT_CONFIG");
    o.pad_map = value("ZARN_PAD_MAP");
    o.key_map = value("ZARN_KEY_MAP");
    o.pad_record = value_or_empty("ZARN_PAD_RECORD");
    o.pad_replay = value_or_empty("ZARN_PAD_REPLAY");
    o.pad_file = value_or_empty("ZARN_PAD_FILE");
    o.mouse_debug = set("ZARN_MOUSE_DEBUG");

    o.audio_surround = surround(text("ZARN_AUDIO_SURROUND"));
    const char* audio = text("ZARN_AUDIO");
    o.audio_silent = audio && strcmp(audio, "none") == 0;
    o.audio_stats = set("ZARN_AUDIO_STATS");
    o.audio_dump = value("ZARN_AUDIO_DUMP");
    const char* trace = text("ZARN_AUDIO_TRACE");
    // The digit itself is the level: "2" gives 2, and "3" or unset gives 0.
    o.audio_trace = trace && (trace[0] == '1' || trace[0] == '2') ? trace[0] - '0' : 0;
    o.ajm_end_rules = on("ZARN_AJM_END_RULES");
    o.video_invalidate = on("ZARN_VIDEO_INVALIDATE");
    source = nullptr;
    return o;
}

// The reference stays valid for the whole run, but its contents change with runtime_set_options.
const RuntimeOptions& runtime_options() {
    return current();
}

// Assigns into the one shared object without a lock, so it must not overlap a reader in another
// thread. Pointers taken into the old strings may dangle afterwards.
void runtime_set_options(const RuntimeOptions& options) {
    current() = options;
}
