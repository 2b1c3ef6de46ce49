/* The CPU-bound guest: the work, its checksum, then exit. */
#include "zarn_guest.h"

#include "cpu_work.h"

ZARN_PROCESS_PARAM(0x05508001);

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    printf("cpu: checksum %016llx\n", (unsigned long long)cpu_work(CPU_WORK_ROUNDS));
    exit(0);
}
