/* With capabilities 0 even the imports the runtime implements land on their
 * stubs: the first call stops. */
#include "zarn_guest.h"

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    char copy[16];
    memcpy(copy, args, sizeof copy);
    exit(copy[0]);
}
