/* The CPU-bound guest's work built as a host program, for the reference. */
#include <stdio.h>

#include "cpu_work.h"

int main(void) {
    printf("cpu: checksum %016llx\n", (unsigned long long)cpu_work(CPU_WORK_ROUNDS));
    return 0;
}
