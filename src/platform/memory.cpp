/*
 * Maps, protects and gives back host memory through mmap and its relatives, in three kinds:
 * private anonymous ranges, views of a shared section, and reservations without access. A function
 * that takes an address either refuses a range already in use (reserve_fixed, commit_at) or
 * replaces what lies there (section_map_fixed, rereserve), so picking the wrong one loses a
 * mapping. No record of the ranges is kept: the caller remembers each address and size.
 */
#include "platform/memory.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

namespace {

// Translates bit by bit, so prot_read | prot_write (3) becomes PROT_READ | PROT_WRITE. Bits other
// than the three are dropped without an error.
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
    // As in reserve_fixed, a range that landed elsewhere is undone, so false leaves no mapping
    // behind.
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

void* commit_anywhere_lazily(size_t size, uint32_t prot) {
    void* p =
        mmap(nullptr, size, host_prot(prot), MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void* commit_anywhere_huge(size_t size) {
    void* p = commit_anywhere_lazily(size, prot_read | prot_write);
    // Only a hint: without huge pages the range works the same, on small ones.
    if (p != nullptr) (void)madvise(p, size, MADV_HUGEPAGE);
    return p;
}

bool release(void* address, size_t size) {
    return munmap(address, size) == 0;
}

bool populate(void* address, size_t size) {
    return madvise(address, size, MADV_POPULATE_WRITE) == 0;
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
    // A copy that runs into an unmapped page can end short. That counts as a failure too, and the
    // destination may then hold some of the bytes.
    return n == static_cast<ssize_t>(len);
}

int section_create(uint64_t size) {
    int fd = memfd_create("zarn-guest-memory", MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // close may change errno, and the caller is to see the value ftruncate set.
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool section_map_fixed(uintptr_t address, size_t size, int section, uint64_t offset,
                       uint32_t prot) {
    // MAP_SHARED makes a write through this view show in the section's other views; a private
    // mapping would keep it to itself.
    void* p = mmap(reinterpret_cast<void*>(address), size, host_prot(prot), MAP_SHARED | MAP_FIXED,
                   section, static_cast<off_t>(offset));
    return p != MAP_FAILED;
}

void* section_map_anywhere(int section, uint64_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, section, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// The section keeps its length, so views of the cleared bytes stay within the object and can still
// be touched.
bool section_clear(int section, uint64_t offset, uint64_t size) {
    // Punching a hole zeroes the bytes and frees their pages, where writing
    // zeros would commit them.
    return fallocate(section, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                     static_cast<off_t>(offset), static_cast<off_t>(size)) == 0;
}

// The range is still mapped when this is called, so reserve_fixed would refuse it; MAP_FIXED swaps
// the mapping without a gap in between.
bool rereserve(uintptr_t address, size_t size) {
    void* p = mmap(reinterpret_cast<void*>(address), size, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    return p != MAP_FAILED;
}

} // namespace platform
