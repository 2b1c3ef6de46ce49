// The runtime's switches, read once at start-up (runtime_read_options) and
// set once (runtime_set_options) before the guest or any runtime thread
// runs; the runtime's files take them from runtime_options(). Tests set
// them directly. docs/switches.md says what each one does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct RuntimeOptions {
    // Start-up.
    bool strict_handles = false; // ZARN_STRICT_HANDLES set
    bool low_image = false;      // ZARN_LOW_IMAGE set, not empty, not '0'
    int64_t hang_watch_s = 0;    // ZARN_HANG_WATCH, seconds; 0 or less: off
    bool rip_sample = false;     // ZARN_RIP_SAMPLE
    bool eop_tick_wait = false;  // ZARN_EOP_TICK_WAIT
    bool sound_log = false;      // ZARN_SOUND_LOG
    bool script_trace = false;   // ZARN_SCRIPT_TRACE
    bool player_pos = false;     // ZARN_PLAYER_POS
    bool dt_scan = false;        // ZARN_DT_SCAN
    std::string job_spin;        // ZARN_JOB_SPIN; empty: the default
    bool job_sleep = false;      // ZARN_JOB_SLEEP
    bool cb_watch = false;       // ZARN_CB_WATCH
    bool fh1_bind_retry = false; // ZARN_FH1_BIND_RETRY
    std::string fh3_res;         // ZARN_FH3_RES; empty: off
    bool fh3_res_all = false;    // ZARN_FH3_RES_ALL
    bool fh3_res_log = false;    // ZARN_FH3_RES_LOG
    bool import_count = false;   // ZARN_IMPORT_COUNT
    bool test_imports = false;   // ZARN_TEST_IMPORTS
    bool run_stats = false;      // ZARN_RUN_STATS
    bool time_callers = false;   // ZARN_TIME_CALLERS
    std::string restart_command; // ZARN_RESTART_COMMAND; empty: no restart

    // What the guest is told: its executable's name and its arguments.
    std::string executable = "eboot.bin"; // ZARN_EXECUTABLE
    std::vector<std::string> guest_args;  // ZARN_GUEST_ARG_COUNT / _N or ZARN_GUEST_ARGS
    bool guest_args_are_argv = false;     // the count form: the list is the whole argv
    std::optional<std::string> user_name; // ZARN_USER_NAME
    int64_t language = 1;                 // ZARN_LANGUAGE, the system language parameter
    std::optional<std::string> ime_text;  // ZARN_IME_TEXT: every text dialog answers it

    // Memory, threads, faults.
    uint64_t dmem_size = 5056ull << 20;     // ZARN_DMEM_MB, 5056 to 16384 MiB
    std::optional<std::string> toggle_file; // ZARN_TOGGLE_FILE
    uint32_t guest_mxcsr = 0;               // ZARN_GUEST_MXCSR, hexadecimal; 0: the host's
    int64_t fault_hold_s = 0;               // ZARN_FAULT_HOLD, seconds
    bool trace_sema = false;                // ZARN_TRACE_SEMA set

    // Files.
    bool file_trace = false;               // ZARN_FILE_TRACE
    bool mod_trace = false;                // ZARN_MOD_TRACE
    std::optional<std::string> mods_dir;   // ZARN_MODS_DIR
    std::optional<std::string> icon_root;  // ZARN_ICON_ROOT
    std::optional<std::string> icon_files; // ZARN_ICON_FILES
    std::string icon_error;                // ZARN_ICON_ERROR

    // Input.
    std::string input_config;           // ZARN_INPUT_CONFIG; empty: the default file
    std::optional<std::string> pad_map; // ZARN_PAD_MAP
    std::optional<std::string> key_map; // ZARN_KEY_MAP
    std::string pad_record;             // ZARN_PAD_RECORD; empty: off
    std::string pad_replay;             // ZARN_PAD_REPLAY; empty: unset
    std::string pad_file;               // ZARN_PAD_FILE; empty: off
    bool mouse_debug = false;           // ZARN_MOUSE_DEBUG set

    // Audio and video.
    enum class Surround { stereo, eight, automatic };
    Surround audio_surround = Surround::stereo; // ZARN_AUDIO_SURROUND: '1', "auto"
    bool audio_silent = false;                  // ZARN_AUDIO "none": the timer sink
    bool audio_stats = false;                   // ZARN_AUDIO_STATS set
    std::optional<std::string> audio_dump;      // ZARN_AUDIO_DUMP, the dump files' prefix
    int audio_trace = 0;                        // ZARN_AUDIO_TRACE's leading '1' or '2'
    bool ajm_end_rules = false;                 // ZARN_AJM_END_RULES
    bool video_invalidate = false;              // ZARN_VIDEO_INVALIDATE
};

// The switches as lookup(name) gives their texts (null: unset); the
// process environment without a lookup.
RuntimeOptions runtime_read_options(const char* (*lookup)(const char* name) = nullptr);

// The options every runtime file reads; the defaults until set.
const RuntimeOptions& runtime_options();
void runtime_set_options(const RuntimeOptions& options);
