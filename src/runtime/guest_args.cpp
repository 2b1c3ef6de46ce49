// The guest's argument list, from ZARN_GUEST_ARG_COUNT and its numbered
// variables or else from the words of ZARN_GUEST_ARGS.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/startup.h"

namespace {

bool args_built = false;
bool args_are_argv = false;
char arg_text[16][256];
const char* arg_list[16];
size_t arg_count = 0;

void build_guest_args() {
    args_built = true;
    if (const char* n = getenv("ZARN_GUEST_ARG_COUNT")) {
        long count = strtol(n, nullptr, 10);
        if (count <= 0) return;
        args_are_argv = true;
        if (count > 16) count = 16;
        for (long i = 0; i < count; ++i) {
            char name[32];
            snprintf(name, sizeof name, "ZARN_GUEST_ARG_%ld", i);
            const char* v = getenv(name);
            snprintf(arg_text[i], sizeof arg_text[i], "%s", v ? v : "");
            arg_list[arg_count++] = arg_text[i];
        }
        return;
    }
    const char* v = getenv("ZARN_GUEST_ARGS");
    if (!v) return;
    char text[512];
    snprintf(text, sizeof text, "%s", v);
    for (char* p = text; *p && arg_count < 16;) {
        while (*p == ' ')
            ++p;
        if (!*p) break;
        char* start = p;
        while (*p && *p != ' ')
            ++p;
        size_t len = static_cast<size_t>(p - start);
        if (len > 255) len = 255;
        memcpy(arg_text[arg_count], start, len);
        arg_text[arg_count][len] = '\0';
        arg_list[arg_count] = arg_text[arg_count];
        ++arg_count;
    }
}

} // namespace

size_t runtime_guest_args(const char** out, size_t max) {
    if (!args_built) build_guest_args();
    size_t n = arg_count < max ? arg_count : max;
    for (size_t i = 0; i < n; ++i)
        out[i] = arg_list[i];
    return n;
}

bool runtime_guest_args_are_argv() {
    if (!args_built) build_guest_args();
    return args_are_argv;
}
