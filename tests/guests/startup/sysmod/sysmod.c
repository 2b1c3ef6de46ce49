/* A second linked module: its own TLS, its own initialiser. */
#include "zarn_guest.h"

__thread int sysmod_value = 6;
static int started;

ZARN_EXPORT int module_start(void) {
    started = 1;
    sysmod_value *= 7;
    return 0;
}

ZARN_EXPORT int sysmod_answer(void) {
    return started ? sysmod_value : -1;
}
