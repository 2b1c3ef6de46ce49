/* With capabilities 0 a data import stays on its no-access guard page: the
 * first read faults and is reported at the reading instruction. */
#include "zarn_guest.h"

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    volatile uint64_t value = __stack_chk_guard;
    (void)value;
    __stack_chk_fail();
}
