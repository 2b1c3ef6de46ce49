// The runtime services the movie player's sources reach; the target serves
// files through the guest callbacks only.
#include <cerrno>
#include <cstddef>

#include "core/memory.h"
#include "runtime/services.h"

int runtime_file_translate(const char*, char*, size_t) {
    return ENOENT;
}

// Probing starts no pipeline thread.
void runtime_thread_attach_host(const char*) {}

// Decoded frames are never handed to the guest here: nothing to invalidate.
namespace Core {

MemoryManager& MemoryManager::Instance() {
    static MemoryManager manager;
    return manager;
}

void MemoryManager::InvalidateMemory(u64, u64) {}

} // namespace Core
