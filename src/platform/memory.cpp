#include "platform/memory.h"

#include <cerrno>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

namespace {

int host_prot(uint32_t prot) {
    int p = PROT_NONE;
    if (prot & prot_read) p |= PROT_READ;
    if (prot & prot_write) p |= PROT_WRITE;
    if (prot & prot_exec) p |= PROT_EXEC;
    return p;
}

} // namespace

size_t allocation_page_size() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

bool reserve_fixed(uintptr_t start, size_t size) {
    void* p = mmap(reinterpret_cast<void*>(start), size, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) return false;
    if (reinterpret_cast<uintptr_t>(p) != start) {
        // Kernels that predate the no-replace flag treat it as a hint.
        munmap(p, size);
        return false;
    }
    return true;
}

bool commit_at(uintptr_t address, size_t size, uint32_t prot) {
    void* p = mmap(reinterpret_cast<void*>(address), size, host_prot(prot),
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) return false;
    if (reinterpret_cast<uintptr_t>(p) != address) {
        munmap(p, size);
        return false;
    }
    return true;
}

void* commit_anywhere(size_t size, uint32_t prot) {
    void* p = mmap(nullptr, size, host_prot(prot), MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool protect(void* address, size_t size, uint32_t prot) {
    return mprotect(address, size, host_prot(prot)) == 0;
}

void flush_instruction_cache(void*, size_t) {}

bool safe_read(const void* source, void* destination, size_t len) {
    // The kernel copies on our behalf and reports EFAULT instead of faulting.
    iovec local{destination, len};
    iovec remote{const_cast<void*>(source), len};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    return n == static_cast<ssize_t>(len);
}

} // namespace platform
