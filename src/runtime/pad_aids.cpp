// The pad's diagnostic aids, run by every read under the pad lock: the F9
// recorder, the pad file OR-ed into every read and the replay of a
// recording.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "runtime/host_input.h"
#include "runtime/input.h"
#include "runtime/pad.h"
#include "runtime/runtime_options.h"

namespace {

// What the recorder writes and the replay restores. Touches aren't part of it.
struct pad_sample {
    uint32_t time; // ms since the start of the recording
    uint32_t buttons;
    uint8_t lx, ly, rx, ry, l2, r2;
};

pad_sample sample_of(const PadData& d, uint32_t time) {
    return {time, d.buttons, d.lx, d.ly, d.rx, d.ry, d.l2, d.r2};
}

// Leaves out the time, which would make nearly all samples differ.
bool same_input(const pad_sample& a, const pad_sample& b) {
    return a.buttons == b.buttons && a.lx == b.lx && a.ly == b.ly && a.rx == b.rx && a.ry == b.ry &&
           a.l2 == b.l2 && a.r2 == b.r2;
}

// An options path, null when empty.
const char* path_or_null(const std::string& path) {
    // The pointer belongs to the option's string and is valid as long as that string isn't
    // changed. The aids take null as switched off.
    return path.empty() ? nullptr : path.c_str();
}

// A whole decimal number, clamped to [low, high]; false when text is not one.
bool clamped_number(const char* text, long long low, long long high, long long* out) {
    if (!*text) return false;
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    // Text after the number makes it invalid: "12x" is refused, while "300" with a range of 0 to
    // 255 gives 255.
    if (end == text || *end) return false;
    if (errno == ERANGE) v = v < 0 ? low : high;
    *out = v < low ? low : v > high ? high : v;
    return true;
}

// ---- recorder ----

FILE* record_file = nullptr;
uint64_t record_start = 0;
pad_sample record_last{};
bool record_force = false;
bool f9_was_down = false;

void record(const PadData& d, uint64_t now, const uint8_t* keys, int key_count) {
    const char* path = path_or_null(runtime_options().pad_record);
    // Looked up on the first call and kept. A negative result is caught below, and F9 then does
    // nothing.
    static const int32_t f9 = host_scancode_from_name("F9");
    if (!path) return;
    const bool f9_down = keys && f9 >= 0 && f9 < key_count && keys[f9];
    // Acts on the press and not while the key is held, so one stroke toggles once. If the file
    // can't be opened, the next stroke tries again. A new recording overwrites the last one.
    if (f9_down && !f9_was_down) {
        if (!record_file) {
            record_file = fopen(path, "w");
            if (record_file) {
                record_start = now;
                record_force = true;
                printf("Runtime: pad recording started (%s, F9 stops)\n", path);
            }
        } else {
            fclose(record_file);
            record_file = nullptr;
            printf("Runtime: pad recording stopped (%s)\n", path);
        }
    }
    f9_was_down = f9_down;
    if (!record_file) return;
    const pad_sample s = sample_of(d, static_cast<uint32_t>((now - record_start) / 1000));
    // Writes changes only; the replay holds a sample until the next one is due. record_force gets
    // the first sample written even if it equals the last one of an earlier recording.
    if (!record_force && same_input(s, record_last)) return;
    record_force = false;
    record_last = s;
    fprintf(record_file, "%u %u %u %u %u %u %u %u\n", s.time, s.buttons, s.lx, s.ly, s.rx, s.ry,
            s.l2, s.r2);
    // Flushed line by line, so that a crash of the game loses little of the recording.
    fflush(record_file);
}

// ---- replay ----

enum { replay_idle, replay_running, replay_finished };

pad_sample* replay = nullptr;
size_t replay_count = 0;
size_t replay_next = 0;
// 0 asks play to begin from the first sample on its next call.
uint64_t replay_start = 0;
int32_t replay_armed = replay_idle;
// Set on the first attempt, so the file is read once and later replays reuse the samples in
// memory.
bool replay_loaded = false;

// One line of the recorder's format; false unless it holds 8 numbers.
bool parse_sample(const char* line, pad_sample* s) {
    long long v[8];
    const char* p = line;
    for (long long& value : v) {
        char* end = nullptr;
        while (*p == ' ' || *p == '\t')
            ++p;
        errno = 0;
        value = strtoll(p, &end, 10);
        if (end == p) return false;
        // Out-of-range values are turned into ones the clamp below handles: too low ends as 0, too
        // high as the field's maximum.
        if (errno == ERANGE) value = value < 0 ? -1 : INT64_MAX;
        p = end;
    }
    auto clamp = [](long long x, long long high) { return x < 0 ? 0 : x > high ? high : x; };
    s->time = static_cast<uint32_t>(clamp(v[0], UINT32_MAX));
    s->buttons = static_cast<uint32_t>(clamp(v[1], UINT32_MAX));
    uint8_t* bytes[6] = {&s->lx, &s->ly, &s->rx, &s->ry, &s->l2, &s->r2};
    for (int i = 0; i < 6; ++i)
        *bytes[i] = static_cast<uint8_t>(clamp(v[2 + i], 255));
    return true;
}

void load_replay(const char* path) {
    // Set before the file is opened, so a missing file isn't tried again.
    replay_loaded = true;
    FILE* file = path ? fopen(path, "r") : nullptr;
    if (!file) return;
    size_t capacity = 0;
    char line[256];
    while (fgets(line, sizeof line, file)) {
        pad_sample s;
        // The first bad line ends the load; the samples before it are kept.
        if (!parse_sample(line, &s)) break;
        if (replay_count == capacity) {
            // Room doubles from 1024 samples to 2048 and so on. The result goes to a separate
            // pointer because a failed realloc leaves the old block valid.
            const size_t grown = capacity ? capacity * 2 : 1024;
            void* bigger = capacity ? realloc(replay, grown * sizeof(pad_sample))
                                    : malloc(grown * sizeof(pad_sample));
            if (!bigger) break; // what was read stays
            replay = static_cast<pad_sample*>(bigger);
            capacity = grown;
        }
        replay[replay_count++] = s;
    }
    fclose(file);
}

void play(PadData* d, uint64_t now) {
    if (replay_armed != replay_running) return;
    if (replay_start == 0) {
        const char* path = path_or_null(runtime_options().pad_replay);
        if (!replay_loaded) load_replay(path);
        printf("Runtime: pad replay of %zu samples from %s\n", replay_count,
               path ? path : "(unset)");
        replay_start = now;
        replay_next = 0;
    }
    const uint64_t t = (now - replay_start) / 1000;
    // Moves to the last sample that is due and skips those missed between reads. With samples at
    // 0, 100 and 250 ms and t at 120, sample 1 plays. This relies on times that don't decrease.
    while (replay_next < replay_count && replay[replay_next].time <= t)
        ++replay_next;
    // The last sample is held for 500 ms, then live input returns. An empty replay finishes at
    // once.
    if (replay_count == 0 || t > uint64_t{replay[replay_count - 1].time} + 500) {
        printf("Runtime: pad replay finished\n");
        replay_armed = replay_finished;
        return;
    }
    // Until the first sample is due, the live input passes through.
    if (replay_next == 0) return;
    const pad_sample& s = replay[replay_next - 1];
    // Replaces the live buttons instead of adding to them, so the player can't disturb a replay.
    d->buttons = s.buttons;
    d->lx = s.lx;
    d->ly = s.ly;
    d->rx = s.rx;
    d->ry = s.ry;
    d->l2 = s.l2;
    d->r2 = s.r2;
}

// ---- pad file ----

struct injected_input {
    uint32_t buttons;
    int32_t sticks[4]; // lx, ly, rx, ry; -1 not set
};
injected_input injected{0, {-1, -1, -1, -1}};
uint64_t file_checked = 0;
bool file_known = false;
struct timespec file_mtime {};
off_t file_size = 0;

void read_pad_file(FILE* file) {
    // Starts from nothing, so a word taken out of the file releases its button or stick.
    injected = {0, {-1, -1, -1, -1}};
    static const char* const stick_words[4] = {"lx=", "ly=", "rx=", "ry="};
    char word[64];
    while (fscanf(file, "%63s", word) == 1) {
        if (const uint32_t bit = ps_bit(word, false)) {
            injected.buttons |= bit;
            continue;
        }
        if (strcmp(word, "replay") == 0) {
            // A running replay isn't restarted. After it has finished, a changed file holding the
            // word starts it again.
            if (replay_armed != replay_running) {
                replay_armed = replay_running;
                replay_start = 0;
            }
            continue;
        }
        for (int i = 0; i < 4; ++i) {
            long long v;
            // Out-of-range numbers are clamped, so "lx=300" sets 255; "lx=abc" leaves the stick
            // unset.
            if (strncmp(word, stick_words[i], 3) == 0 && clamped_number(word + 3, 0, 255, &v))
                injected.sticks[i] = static_cast<int32_t>(v);
        }
    }
    printf("Runtime: pad file: buttons 0x%x sticks %d %d %d %d\n", injected.buttons,
           injected.sticks[0], injected.sticks[1], injected.sticks[2], injected.sticks[3]);
}

void check_pad_file(uint64_t now) {
    const char* path = path_or_null(runtime_options().pad_file);
    // Looks at the file at most once in 20 ms, as reads may come far more often.
    if (!path || (file_checked != 0 && now - file_checked < 20000)) return;
    file_checked = now;
    struct stat st;
    if (stat(path, &st) != 0) return; // the last contents stay in force
    // Size and modification time together decide whether the file is read again. They are stored
    // after a successful open, so a failed one is retried at the next check.
    if (file_known && st.st_size == file_size && st.st_mtim.tv_sec == file_mtime.tv_sec &&
        st.st_mtim.tv_nsec == file_mtime.tv_nsec)
        return;
    FILE* file = fopen(path, "r");
    if (!file) return;
    file_known = true;
    file_size = st.st_size;
    file_mtime = st.st_mtim;
    read_pad_file(file);
    fclose(file);
}

void inject(PadData* d) {
    d->buttons |= injected.buttons;
    // Keeps the analog value in step with the button, for games that read only one of them.
    if (injected.buttons & PAD_L2) d->l2 = 255;
    if (injected.buttons & PAD_R2) d->r2 = 255;
    uint8_t* sticks[4] = {&d->lx, &d->ly, &d->rx, &d->ry};
    for (int i = 0; i < 4; ++i)
        if (injected.sticks[i] >= 0) *sticks[i] = static_cast<uint8_t>(injected.sticks[i]);
}

} // namespace

void pad_aids_apply(PadData* data, uint64_t now, const uint8_t* keys, int key_count) {
    // Recording comes first, so the file holds the player's input and not the aids' output. The
    // pad file is checked before play so that its replay word takes effect in this read, and
    // injected input goes last so it also applies on top of a replay.
    record(*data, now, keys, key_count);
    check_pad_file(now);
    play(data, now);
    inject(data);
}
