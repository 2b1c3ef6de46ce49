// param.sfo lookups: every key start-up and save data ask for, as text and
// as an integer, with small and large buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "runtime/sfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = fuzz::scratch_file(data, size);
    static const char* const keys[] = {
        "TITLE_ID", "INSTALL_DIR_SAVEDATA", "TITLE", "APP_VER", "ATTRIBUTE", ""};
    for (const char* key : keys) {
        char text[64];
        memset(text, 0x55, sizeof text);
        uint32_t integer = 0;
        if (sfo_value(path, key, text, sizeof text, &integer) && !memchr(text, 0, sizeof text) &&
            text[0] != 0x55)
            abort(); // a copied value is always terminated inside the buffer
        char one[1] = {'x'};
        sfo_value(path, key, one, sizeof one, nullptr);
        if (one[0] != 'x' && one[0] != 0) abort();
        char component[16];
        if (sfo_value(path, key, text, sizeof text, nullptr)) {
            sfo_path_component(text, component, sizeof component);
            if (!memchr(component, 0, sizeof component)) abort();
        }
    }
    return 0;
}
