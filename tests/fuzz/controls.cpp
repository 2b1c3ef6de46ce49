// The controls file and the pad/key map overrides. Whatever loads fills the
// binding tables within their capacity; a file rewritten through
// runtime_input_set reloads with every other line's value unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "gpu/shim/zarngpu.h"
#include "runtime/input.h"

bool zarngpu_mouse_configure(int) {
    return true;
}

namespace {

// Plain arrays: the exit handler runs after static objects are destroyed.
char path[64];
char temporary[72];

const char* Path() {
    if (!path[0]) {
        snprintf(path, sizeof path, "/dev/shm/zarn-fuzz-controls-%d.ini", getpid());
        snprintf(temporary, sizeof temporary, "%s.tmp", path);
        setenv("ZARN_INPUT_CONFIG", path, 1);
        atexit([] {
            unlink(path);
            unlink(temporary);
        });
    }
    return path;
}

void Load() {
    input_mark_reload();
    load_button_maps();
    if (pad_map.count > button_map_capacity || key_map.count > button_map_capacity) abort();
}

std::string Value(const char* key) {
    char buffer[256];
    memset(buffer, 0x55, sizeof buffer);
    if (!runtime_input_get(key, buffer, sizeof buffer)) return "<absent>";
    if (!memchr(buffer, 0, sizeof buffer)) abort();
    return buffer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(Path(), "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) abort();
    Load();

    uint64_t count = 0;
    const RuntimeInputAction* actions = runtime_input_actions(&count);
    std::string before[128];
    if (count > 128) abort();
    for (uint64_t i = 0; i < count; ++i)
        before[i] = Value(actions[i].name);
    if (count && runtime_input_set(actions[0].name, "Space")) {
        Load();
        // A full table takes no new line: only a key already there must change.
        if (before[0] != "<absent>" && Value(actions[0].name) != "Space") abort();
        // Keys longer than the table holds are stored cut, and written back
        // cut: a cut key may name an action the file did not. Lines that
        // named an action keep their values.
        for (uint64_t i = 1; i < count; ++i)
            if (before[i] != "<absent>" && Value(actions[i].name) != before[i]) abort();
    }

    // The same bytes as a ZARN_PAD_MAP / ZARN_KEY_MAP override string.
    const std::string text(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
    ButtonMap map{};
    const int taken = apply_button_map(&map, text.c_str(), size & 1);
    if (taken < 0 || map.count > button_map_capacity) abort();
    return 0;
}
