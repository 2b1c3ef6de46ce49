/*
 * Backs the reserved mode of SlotVector with platform calls: address space is reserved first,
 * chunks are committed inside it, and the whole range is released at the end.
 */
#include "common/slot_vector.h"

#include "platform/reservation.h"

namespace Common {

void* ReserveMemoryPages(std::size_t size) {
    void* address = platform::reserve_anywhere(size);
    ASSERT(address != nullptr);
    return address;
}

void CommitMemoryPages(void* address, std::size_t size) {
    ASSERT(platform::commit_in_reservation(address, size));
}

void ReleaseMemoryPages(void* address, std::size_t size) {
    if (address == nullptr) return;
    ASSERT(platform::release_reservation(address, size));
}

} // namespace Common
