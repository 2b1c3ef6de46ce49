#include "platform/guest_write.h"

#include <sys/uio.h>
#include <unistd.h>

namespace platform {

bool safe_write(void* destination, const void* source, size_t len) {
    // The kernel copies on our behalf and reports EFAULT instead of faulting.
    iovec local{const_cast<void*>(source), len};
    iovec remote{destination, len};
    return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(len);
}

} // namespace platform
