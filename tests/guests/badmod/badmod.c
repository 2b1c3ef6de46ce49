/* A linked module whose initialiser calls an import nothing implements. */
#include "zarn_guest.h"

int sceKernelZarnTestMissing(unsigned value);

ZARN_EXPORT int module_start(void) {
    int r = sceKernelZarnTestMissing(77);
    return r + 1; /* not a tail call: the caller is this module */
}
