// The controls file and the pad/key map overrides. Whatever loads fills the
// binding tables within their capacity; a file rewritten through
// runtime_input_set reloads with every other line's value unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "runtime/input.h"
#include "runtime/runtime_options.h"

namespace {

// Plain arrays: the exit handler runs after static objects are destroyed.
char path[64];
char temporary[72];

const char* Path() {
    if (!path[0]) {
        snprintf(path, sizeof path, "/dev/shm/zarn-fuzz-controls-%d.ini", getpid());
        snprintf(temporary, sizeof temporary, "%s.tmp", path);
        RuntimeOptions options;
        options.input_config = path;
        runtime_set_options(options);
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

// True when a line of the file, read as the loader reads it (pieces of at
// most 255 characters, each up to its first NUL), has a key or value too long
// for the line table. The table keeps such a text cut, and a rewrite writes
// it cut, so the rewritten line may name another key or value: the round
// trip is not checked then.
bool HasCutText(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && end - at < 255 && data[end] != '\n')
            ++end;
        if (end < size && data[end] == '\n' && end - at < 255) ++end;
        std::string piece(reinterpret_cast<const char*>(data + at), end - at);
        piece.resize(strnlen(piece.c_str(), piece.size()));
        const size_t first = piece.find_first_not_of(" \t");
        const size_t eq = piece.find('=');
        if (first != std::string::npos && eq != std::string::npos && first < eq &&
            piece[first] != '#' && piece[first] != ';') {
            std::string key = piece.substr(first, eq - first);
            while (!key.empty() && strchr(" \t\r\n", key.back()))
                key.pop_back();
            std::string value = piece.substr(eq + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            while (!value.empty() && strchr(" \t\r\n", value.back()))
                value.pop_back();
            if (key.size() >= 47 || value.size() >= 95) return true;
        }
        at = end;
    }
    return false;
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
    if (count && !HasCutText(data, size) && runtime_input_set(actions[0].name, "Space")) {
        Load();
        // A full table takes no new line: only a key already there must change.
        if (before[0] != "<absent>" && Value(actions[0].name) != "Space") abort();
        for (uint64_t i = 1; i < count; ++i)
            if (Value(actions[i].name) != before[i]) abort();
    }

    // The same bytes as a ZARN_PAD_MAP / ZARN_KEY_MAP override string.
    const std::string text(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
    ButtonMap map{};
    const int taken = apply_button_map(&map, text.c_str(), size & 1);
    if (taken < 0 || map.count > button_map_capacity) abort();
    return 0;
}
