/*
 * Turns host errno values into guest errors, as result code or errno cell.
 */
#include "runtime/kernel_error.h"

#include "runtime/thread.h"

int32_t host_result(int host_errno) {
    return host_errno ? orbis_code(runtime_guest_errno(host_errno)) : 0;
}

int host_posix_fail(int host_errno) {
    *runtime_errno() = runtime_guest_errno(host_errno);
    return -1;
}
