#include "platform/reservation.h"

#include <sys/mman.h>

namespace platform {

void* reserve_anywhere(size_t size) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool commit_in_reservation(void* address, size_t size) {
    // Replacing the reserved pages, rather than changing their protection,
    // charges the commit to this range only.
    void* p =
        mmap(address, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    return p == address;
}

bool release_reservation(void* address, size_t size) {
    return munmap(address, size) == 0;
}

} // namespace platform
