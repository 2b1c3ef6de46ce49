// The settings file: whatever loads, saves, and the saved file reloads to
// the same values (the same file when saved again).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fuzz_input.h"
#include "settings/zarn_settings.h"

namespace {

// A plain array: the exit handler runs after static objects are destroyed.
char path[64];

const char* Path() {
    if (!path[0]) {
        // In memory: every save syncs the file.
        snprintf(path, sizeof path, "/dev/shm/zarn-fuzz-settings-%d.ini", getpid());
        atexit([] { unlink(path); });
    }
    return path;
}

void Write(const uint8_t* data, size_t size) {
    FILE* f = fopen(Path(), "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Write(data, size);
    ZarnSettings::Switches switches;
    switches.config = Path();
    ZarnSettings::Load(switches);
    ZarnSettings::Save();
    const std::string first = fuzz::read_file(Path());
    ZarnSettings::Load(switches);
    ZarnSettings::Save();
    const std::string second = fuzz::read_file(Path());
    if (first.empty() || first != second) {
        fprintf(stderr, "saved settings do not reload to the same values:\n%s---\n%s",
                first.c_str(), second.c_str());
        abort();
    }
    // The writer's own output, for the seed corpus.
    if (const char* keep = getenv("ZARN_FUZZ_SAVED")) {
        FILE* f = fopen(keep, "wb");
        if (f) {
            fwrite(first.data(), 1, first.size(), f);
            fclose(f);
        }
    }
    return 0;
}
