// The controls file and the binding tables of the pad reader.
#include "runtime/input.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "runtime/backend.h"
#include "runtime/host_input.h"
#include "runtime/runtime_options.h"

// Holds the tables that turn host keys, mouse buttons and controller buttons into console button
// bits, and builds them in layers: built-in layout, controls file, then override strings, where a
// later layer replaces what an earlier one bound to the same button. load_button_maps drives this
// under the pad lock and returns early unless a reload was marked. The key=value lines of the file
// are kept separately behind input_lock for the runtime_input functions. runtime_input_set changes
// a line there, rewrites the file and marks a reload, so a new binding reaches the tables through
// the next load.
const ps_name ps_names[ps_name_count] = {
    {"cross", PAD_CROSS},
    {"circle", PAD_CIRCLE},
    {"square", PAD_SQUARE},
    {"triangle", PAD_TRIANGLE},
    {"l1", PAD_L1},
    {"r1", PAD_R1},
    {"l2", PAD_L2},
    {"r2", PAD_R2},
    {"l3", PAD_L3},
    {"r3", PAD_R3},
    {"options", PAD_OPTIONS},
    {"touchpad", PAD_TOUCH_LEFT},
    {"touchpad_left", PAD_TOUCH_LEFT},
    {"touchpad_right", PAD_TOUCH_RIGHT},
    {"up", PAD_UP},
    {"down", PAD_DOWN},
    {"left", PAD_LEFT},
    {"right", PAD_RIGHT},
};

ButtonMap pad_map;
ButtonMap key_map;
stick_key stick_keys[stick_direction_count];
mouse_config mouse_cfg;

namespace {

// The first 17 rows are buttons, the last 8 the stick directions in
// stick_keys order. Their default keys are the layout every read of the
// controls file starts from.
const RuntimeInputAction input_actions[] = {
    {"cross", "Cross", "Space", "a"},
    {"circle", "Circle", "Left Ctrl|Q", "b"},
    {"square", "Square", "F", "x"},
    {"triangle", "Triangle", "E", "y"},
    {"l1", "L1", "G", "leftshoulder"},
    {"r1", "R1", "R", "rightshoulder"},
    {"l2", "L2 (aim)", "Mouse Right", "lefttrigger"},
    {"r2", "R2 (fire)", "Mouse Left", "righttrigger"},
    {"l3", "L3", "V", "leftstick"},
    {"r3", "R3", "Mouse Middle", "rightstick"},
    {"options", "Options", "Escape|Return", "start"},
    {"touchpad_left", "Touchpad, left side", "Tab", "none"},
    {"touchpad_right", "Touchpad, right side", "Backspace", "back"},
    {"up", "D-pad up", "4", "dpup"},
    {"down", "D-pad down", "3", "dpdown"},
    {"left", "D-pad left", "1|Wheel Up", "dpleft"},
    {"right", "D-pad right", "2|Wheel Down", "dpright"},
    {"ls_up", "Move forward", "W", nullptr},
    {"ls_down", "Move back", "S", nullptr},
    {"ls_left", "Move left", "A", nullptr},
    {"ls_right", "Move right", "D", nullptr},
    {"rs_up", "Look up", "I", nullptr},
    {"rs_down", "Look down", "K", nullptr},
    {"rs_left", "Look left", "J", nullptr},
    {"rs_right", "Look right", "L", nullptr},
};
constexpr size_t action_count = sizeof input_actions / sizeof input_actions[0];
constexpr size_t first_stick_action = 17;
// 17 buttons and 8 directions make 25 rows. The check catches a row added without moving
// first_stick_action, but not rows in the wrong order, which would give a direction another one's
// keys.
static_assert(action_count == first_stick_action + stick_direction_count);

// The source is a name, not a code; fill resolves it with the keyboard or the pad parser, so one
// type serves both layouts.
struct named_binding {
    const char* source;
    uint32_t target;
};

// The triggers have no binding: their analog values feed l2 and r2.
const named_binding builtin_pad[] = {
    {"a", PAD_CROSS},          {"b", PAD_CIRCLE},          {"x", PAD_SQUARE},
    {"y", PAD_TRIANGLE},       {"leftshoulder", PAD_L1},   {"rightshoulder", PAD_R1},
    {"leftstick", PAD_L3},     {"rightstick", PAD_R3},     {"start", PAD_OPTIONS},
    {"back", PAD_TOUCH_RIGHT}, {"touchpad", PAD_TOUCHPAD}, {"dpup", PAD_UP},
    {"dpdown", PAD_DOWN},      {"dpleft", PAD_LEFT},       {"dpright", PAD_RIGHT},
};

// The keyboard layout in force until a controls file was read once.
const named_binding builtin_keys[] = {
    {"Space", PAD_CROSS},
    {"Left Shift", PAD_CIRCLE},
    {"E", PAD_SQUARE},
    {"Q", PAD_TRIANGLE},
    {"1", PAD_L1},
    {"3", PAD_R1},
    {"R", PAD_L2},
    {"F", PAD_R2},
    {"Z", PAD_L3},
    {"C", PAD_R3},
    {"Return", PAD_OPTIONS},
    {"Tab", PAD_TOUCH_LEFT},
    {"Backspace", PAD_TOUCH_RIGHT},
    {"I", PAD_UP},
    {"K", PAD_DOWN},
    {"J", PAD_LEFT},
    {"L", PAD_RIGHT},
};
const char* const builtin_sticks[stick_direction_count] = {"W",  "S",    "A",    "D",
                                                           "Up", "Down", "Left", "Right"};

struct mouse_name {
    const char* name;
    int32_t source;
};
// A mouse button is a bit on top of SOURCE_MOUSE, so Mouse Right is 0x1000 | 0x2 = 0x1002. The
// wheel directions are plain codes, not bits.
const mouse_name mouse_names[] = {
    {"Mouse Left", SOURCE_MOUSE | 0x1},   {"Mouse Right", SOURCE_MOUSE | 0x2},
    {"Mouse Middle", SOURCE_MOUSE | 0x4}, {"Mouse 4", SOURCE_MOUSE | 0x8},
    {"Mouse 5", SOURCE_MOUSE | 0x10},     {"Wheel Up", SOURCE_WHEEL_UP},
    {"Wheel Down", SOURCE_WHEEL_DOWN},
};

constexpr size_t line_capacity = 96;
// With the terminators, a stored key has at most 47 characters and a stored value 95.
constexpr size_t key_size = 48;
constexpr size_t value_size = 96;
const char file_header[] =
    "# Farhollow controls (written by the launcher's Controls window or the port menu)\n";

struct input_line {
    char key[key_size];
    char value[value_size];
};

// Guards input_lines, input_count and input_overflow. The binding tables are not under it; they
// belong to the pad lock.
std::mutex input_lock;
input_line input_lines[line_capacity];
size_t input_count = 0;
// Lines the table had no room for, as read, so that a rewrite keeps them.
std::vector<std::string> input_overflow;

// Atomic because input_mark_reload sets it without taking a lock, while load_button_maps tests and
// clears it.
std::atomic<int32_t> input_reload{0};
bool loaded = false;
// The controller layout before the file and the overrides. A reload starts from this copy, so that
// a binding since taken out of the file does not linger.
ButtonMap pad_defaults;

// Null stands for no configured controls file: loading then skips the file and runtime_input_set
// returns 0.
const char* config_path() {
    const std::string& path = runtime_options().input_config;
    return path.empty() ? nullptr : path.c_str();
}

// Cuts text that does not fit and terminates it either way. The size must be at least 1, since
// size - 1 would wrap around at 0; runtime_input_get tests for that before it calls.
void copy_text(char* out, size_t size, const char* text) {
    const size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = '\0';
}

// Leading spaces and tabs; trailing spaces, tabs, CR and LF.
char* trim(char* s) {
    while (*s == ' ' || *s == '\t')
        ++s;
    size_t n = strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n'))
        s[--n] = '\0';
    // Points into the caller's buffer, which was shortened in place, so the result lives as long
    // as that buffer.
    return s;
}

// Closes the gaps in place and keeps the order of the rest. Removing 0x2000 from the targets
// 0x4000, 0x2000, 0x8000 leaves 0x4000, 0x8000 and a count of 2.
void remove_target(ButtonMap* map, uint32_t bit) {
    uint64_t kept = 0;
    for (uint64_t i = 0; i < map->count; ++i)
        if (map->bindings[i].target != bit) map->bindings[kept++] = map->bindings[i];
    map->count = kept;
}

// A full map drops the row silently. The callers here stay below 48: at most two rows for each of
// the 17 named button bits, and one more for PAD_TOUCHPAD in the pad map.
void append(ButtonMap* map, int32_t source, uint32_t target) {
    if (map->count < button_map_capacity) map->bindings[map->count++] = {source, target};
}

void fill(ButtonMap* map, const named_binding* rows, size_t count, bool keyboard) {
    map->count = 0;
    for (size_t i = 0; i < count; ++i)
        append(map, keyboard ? parse_key_source(rows[i].source) : parse_pad_source(rows[i].source),
               rows[i].target);
}

// A binding value: primary, '|', secondary; both trimmed, each at most 127
// characters of the value.
struct key_pair {
    // first and second point into this buffer, so a copied key_pair would still refer to the
    // original's text.
    char buffer[128];
    char* first;
    char* second;
};

void split_pair(const char* value, key_pair* pair) {
    copy_text(pair->buffer, sizeof pair->buffer, value);
    // Without a '|', second stays on the terminator and is an empty string rather than null.
    char* second = pair->buffer + strlen(pair->buffer);
    if (char* bar = strchr(pair->buffer, '|')) {
        *bar = '\0';
        second = bar + 1;
    }
    pair->first = trim(pair->buffer);
    pair->second = trim(second);
}

// The index follows stick_direction, so "ls_left" gives 2, the slot in stick_keys; -1 means no
// stick action.
int stick_of(const char* action) {
    static const char* const names[stick_direction_count] = {
        "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
    for (int i = 0; i < stick_direction_count; ++i)
        if (strcasecmp(action, names[i]) == 0) return i;
    return -1;
}

// Keyboard layout and options every read of the controls file starts from.
void reset_for_file() {
    // pad_map is left alone here: load_button_maps has already set it to the built-in layout
    // before the file is read.
    key_map.count = 0;
    for (size_t i = 0; i < first_stick_action; ++i) {
        key_pair pair;
        split_pair(input_actions[i].keys, &pair);
        const uint32_t bit = ps_bit(input_actions[i].name, false);
        append(&key_map, parse_key_source(pair.first), bit);
        // An empty secondary would add a row without a source, so it is skipped. "Escape|Return"
        // becomes two rows, both with target 0x8.
        if (*pair.second) append(&key_map, parse_key_source(pair.second), bit);
    }
    for (int d = 0; d < stick_direction_count; ++d) {
        key_pair pair;
        split_pair(input_actions[first_stick_action + static_cast<size_t>(d)].keys, &pair);
        stick_keys[d] = {parse_key_source(pair.first), parse_key_source(pair.second)};
    }
    mouse_cfg.mouse_look = 0;
    mouse_cfg.mouse_invert_y = 0;
    mouse_cfg.pad_invert_y = 0;
    mouse_cfg.vibration = 1;
    mouse_cfg.mouse_sensitivity = 1.0f;
    mouse_cfg.mouse_aim_sensitivity = 1.0f;
}

void bind_button(const char* value, uint32_t bit, bool keyboard) {
    ButtonMap* map = keyboard ? &key_map : &pad_map;
    // The value replaces all earlier bindings of the button, so "none" or an empty value leaves it
    // unbound, and a repeated line overrides the one before.
    remove_target(map, bit);
    key_pair pair;
    split_pair(value, &pair);
    for (const char* text : {pair.first, pair.second}) {
        if (strcasecmp(text, "none") == 0) continue;
        const int32_t code = keyboard ? parse_key_source(text) : parse_pad_source(text);
        if (code >= 0)
            append(map, code, bit);
        else if (*text)
            printf("Runtime: input.ini: unknown %s '%s'\n", keyboard ? "key" : "pad button", text);
    }
}

// Acts on one key=value line of the controls file.
void apply_line(const char* key, const char* value) {
    // Flags go through atoi, so "2" turns one on and "yes" turns it off. Option names and the
    // "key." and "pad." prefixes match by exact case; the action name after a prefix matches in
    // any case.
    if (!strcmp(key, "mouse_look"))
        mouse_cfg.mouse_look = atoi(value) != 0;
    else if (!strcmp(key, "mouse_invert_y"))
        mouse_cfg.mouse_invert_y = atoi(value) != 0;
    else if (!strcmp(key, "pad_invert_y"))
        mouse_cfg.pad_invert_y = atoi(value) != 0;
    else if (!strcmp(key, "vibration"))
        mouse_cfg.vibration = atoi(value) != 0;
    else if (!strcmp(key, "mouse_sensitivity"))
        mouse_cfg.mouse_sensitivity = static_cast<float>(atof(value));
    else if (!strcmp(key, "mouse_aim_sensitivity"))
        mouse_cfg.mouse_aim_sensitivity = static_cast<float>(atof(value));
    else if (!strncmp(key, "key.", 4) || !strncmp(key, "pad.", 4)) {
        const bool keyboard = key[0] == 'k';
        const char* action = key + 4;
        if (const uint32_t bit = ps_bit(action, true)) {
            bind_button(value, bit, keyboard);
        } else if (const int d = stick_of(action); d >= 0) {
            // Stick directions take keys but no controller button, so a pad line for one is
            // ignored without a message.
            if (!keyboard) return;
            key_pair pair;
            split_pair(value, &pair);
            stick_keys[d] = {parse_key_source(pair.first), parse_key_source(pair.second)};
        } else {
            printf("Runtime: input.ini: unknown action '%s'\n", key);
        }
    }
}

// A sensitivity of 0 or below, or not a number at all, is the default.
float usable_sensitivity(float value) {
    // The comparison is false for NaN; isfinite is needed for "inf", which atof turns into
    // infinity.
    return value > 0.0f && std::isfinite(value) ? value : 1.0f;
}

void read_file(FILE* file, const char* path) {
    reset_for_file();
    {
        std::lock_guard lock(input_lock);
        input_count = 0;
        input_overflow.clear();
    }
    char line[256];
    while (fgets(line, sizeof line, file)) {
        // Copied before trim and the split write terminators into the line, so that an overflow
        // line can be written back unchanged.
        std::string as_read(line, strcspn(line, "\r\n"));
        char* text = trim(line);
        if (*text == '#' || *text == ';') continue;
        // The first '=' splits, so the value may hold one itself: "key.l1==" gives the key name
        // "=".
        char* eq = strchr(text, '=');
        if (!eq) continue;
        *eq = '\0';
        const char* key = trim(text);
        const char* value = trim(eq + 1);
        {
            std::lock_guard lock(input_lock);
            if (input_count < line_capacity) {
                copy_text(input_lines[input_count].key, key_size, key);
                copy_text(input_lines[input_count].value, value_size, value);
                ++input_count;
            } else {
                input_overflow.push_back(std::move(as_read));
            }
        }
        // Lines beyond the table's capacity take effect too; they are kept in input_overflow,
        // where runtime_input_get does not look.
        apply_line(key, value);
    }
    // Checked after the last line, since atof gives 0 for text that is no number and a later line
    // may replace an earlier one.
    mouse_cfg.mouse_sensitivity = usable_sensitivity(mouse_cfg.mouse_sensitivity);
    mouse_cfg.mouse_aim_sensitivity = usable_sensitivity(mouse_cfg.mouse_aim_sensitivity);
    printf("Runtime: controls from %s (mouse look %s, sensitivity %.2f, aiming x%.2f)\n", path,
           mouse_cfg.mouse_look ? "on" : "off", static_cast<double>(mouse_cfg.mouse_sensitivity),
           static_cast<double>(mouse_cfg.mouse_aim_sensitivity));
}

// Writes the table (and what it had no room for) to a file beside the
// controls file and renames it over: a reload never sees half a file, and a
// failed write leaves the old one.
bool write_file(const char* path) {
    // Beside the file a link points to, so that the link stays one; with
    // the file's own permissions.
    char real[PATH_MAX];
    // realpath fails while the file does not exist yet; the given path is then used as it stands.
    const std::string target = realpath(path, real) ? real : path;
    const std::string temporary = target + ".tmp";
    FILE* file = fopen(temporary.c_str(), "w");
    if (!file) return false;
    struct stat old;
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    if (stat(target.c_str(), &old) == 0) fchmod(fileno(file), old.st_mode & 07777);
    bool ok = fputs(file_header, file) >= 0;
    for (size_t i = 0; i < input_count && ok; ++i)
        ok = fprintf(file, "%s=%s\n", input_lines[i].key, input_lines[i].value) >= 0;
    for (const std::string& line : input_overflow)
        if (ok) ok = fprintf(file, "%s\n", line.c_str()) >= 0;
    // fclose stands first so that it runs after a failed write too. It can also be the call that
    // reports an error in data still buffered.
    ok = fclose(file) == 0 && ok;
    if (ok && rename(temporary.c_str(), target.c_str()) == 0) return true;
    remove(temporary.c_str());
    return false;
}

} // namespace

uint32_t ps_bit(const char* name, bool ignore_case) {
    for (const ps_name& row : ps_names)
        if ((ignore_case ? strcasecmp(name, row.name) : strcmp(name, row.name)) == 0)
            return row.bit;
    return 0;
}

int32_t parse_key_source(const char* text) {
    if (!text || !*text) return -1;
    for (const mouse_name& m : mouse_names)
        if (strcasecmp(text, m.name) == 0) return m.source;
    return host_scancode_from_name(text);
}

int32_t parse_pad_source(const char* text) {
    if (!text || !*text) return -1;
    // To SDL the triggers are axes, not buttons, so they get codes of their own ahead of the
    // button lookup.
    if (strcasecmp(text, "lefttrigger") == 0) return SOURCE_TRIGGER_LEFT;
    if (strcasecmp(text, "righttrigger") == 0) return SOURCE_TRIGGER_RIGHT;
    return host_gamepad_button_from_name(text);
}

// A bad item is reported and skipped, and the rest still apply. With keyboard set, "l2=Mouse
// Left,cross=X" binds source 0x1001 to 0x100 and the X key to 0x4000, and returns 2. There is no
// '|' here: an accepted item leaves its button one source.
int apply_button_map(ButtonMap* map, const char* text, bool keyboard) {
    if (!text || !*text) return 0;
    char buffer[1024];
    copy_text(buffer, sizeof buffer, text);
    int accepted = 0;
    char* rest = buffer;
    while (rest) {
        char* item = rest;
        char* comma = strchr(item, ',');
        rest = comma ? comma + 1 : nullptr;
        if (comma) *comma = '\0';
        char* eq = strchr(item, '=');
        if (!eq) {
            // An empty item, as after a trailing comma, passes without a message.
            item = trim(item);
            if (*item) printf("Runtime: pad map: ignored '%s' (expected button=name)\n", item);
            continue;
        }
        *eq = '\0';
        const char* button = trim(item);
        const char* source = trim(eq + 1);
        const uint32_t bit = ps_bit(button, true);
        const int32_t code = keyboard ? parse_key_source(source) : parse_pad_source(source);
        if (!*source || !bit || code < 0) {
            printf("Runtime: pad map: ignored '%s=%s'\n", button, source);
            continue;
        }
        // Reached after the checks, so a rejected item leaves the old binding in force.
        remove_target(map, bit);
        append(map, code, bit);
        ++accepted;
    }
    return accepted;
}

void load_button_maps() {
    if (loaded && input_reload.load() == 0) return;
    if (!loaded) {
        fill(&pad_map, builtin_pad, sizeof builtin_pad / sizeof builtin_pad[0], false);
        fill(&key_map, builtin_keys, sizeof builtin_keys / sizeof builtin_keys[0], true);
        for (int d = 0; d < stick_direction_count; ++d)
            stick_keys[d] = {parse_key_source(builtin_sticks[d]), -1};
        pad_defaults = pad_map;
    } else {
        // key_map is not restored here. read_file resets it, and if the file cannot be opened on a
        // reload, the keys in force stay.
        pad_map = pad_defaults;
    }
    loaded = true;
    // Cleared before the file is read: a mark set during the read survives and causes another
    // load, where clearing afterwards would lose it.
    input_reload = 0;

    if (const char* path = config_path()) {
        FILE* file = fopen(path, "r");
        struct stat st;
        // A directory can be opened for reading as well, so only a regular file goes on. fstat
        // looks at the opened file itself, not at what the path names by now.
        if (file && (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode))) {
            fclose(file);
            file = nullptr;
        }
        if (file) {
            read_file(file, path);
            fclose(file);
        } else {
            printf("Runtime: input.ini not found (%s), default controls\n", path);
        }
    }
    // Comes after the file, so that the backend gets the mouse_look read from it.
    runtime_backend().mouse_configure(mouse_cfg.mouse_look);
    const RuntimeOptions& options = runtime_options();
    // The overrides come last and so win over the file, on a reload too.
    const int pads =
        apply_button_map(&pad_map, options.pad_map ? options.pad_map->c_str() : nullptr, false);
    const int keys =
        apply_button_map(&key_map, options.key_map ? options.key_map->c_str() : nullptr, true);
    if (pads || keys)
        printf("Runtime: pad map: %d gamepad and %d keyboard buttons remapped\n", pads, keys);
}

void input_mark_reload() {
    input_reload = 1;
}

const RuntimeInputAction* runtime_input_actions(uint64_t* count) {
    if (count) *count = action_count;
    return input_actions;
}

int runtime_input_available() {
    if (!config_path()) return 0;
    std::lock_guard lock(input_lock);
    return input_count > 0;
}

// A null buffer or a size of 0 makes this a test for the key. A value that does not fit is cut,
// and the result is still 1.
int runtime_input_get(const char* key, char* buffer, uint64_t size) {
    if (!key) return 0;
    std::lock_guard lock(input_lock);
    for (size_t i = 0; i < input_count; ++i) {
        if (strcmp(input_lines[i].key, key) != 0) continue;
        if (buffer && size > 0) copy_text(buffer, size, input_lines[i].value);
        return 1;
    }
    return 0;
}

int runtime_input_set(const char* key, const char* value) {
    const char* path = config_path();
    if (!path || !key || !value) return 0;
    bool written;
    {
        std::lock_guard lock(input_lock);
        input_line* line = nullptr;
        for (size_t i = 0; i < input_count && !line; ++i)
            if (strcmp(input_lines[i].key, key) == 0) line = &input_lines[i];
        if (!line && input_count < line_capacity) {
            line = &input_lines[input_count++];
            copy_text(line->key, key_size, key);
        }
        if (line) copy_text(line->value, value_size, value);
        written = write_file(path);
    }
    // Marked after a failed write as well; the next load then reads the table back from the file
    // on disk.
    input_mark_reload();
    return written ? 1 : 0;
}
