/*
 * Reads, writes and fills guest buffers, answering false for a bad range instead of crashing. The
 * entry points pack their arguments into a job for guest_access, which checks the range and then
 * calls the job directly or under a recovery point that the fault path jumps back to. The memory
 * map is checked under its shared lock, which is released before the job runs.
 */
#include "runtime/guest_copy.h"

#include <cstring>

#include "runtime/fault.h"
#include "runtime/memory_internal.h"
#include "runtime/services.h"

namespace {

using namespace guest_memory;

// The guest protections whose host pages allow the access: the fault path
// only ever narrows host protection below these for the back end's page
// tracking, and its handler answers those faults.
constexpr uint32_t read_prot =
    guest_cpu_read | guest_cpu_exec | guest_gpu_read | guest_cpu_write | guest_gpu_write;
constexpr uint32_t write_prot = guest_cpu_write | guest_gpu_write;

// Steps from region to region until end is reached. A gap, a reserved region or one with none of
// the bits in need fails the whole range; a single bit of need is enough.
bool mapped_with(uint64_t address, uint64_t end, uint32_t need) {
    memory_lock_shared();
    bool ok = true;
    uint64_t at = address;
    for (size_t i = vma_first_ending_above(address); at < end; ++i) {
        if (i >= vma_count || vmas[i].start > at || vmas[i].kind == vma_reserved ||
            !(vmas[i].prot & need)) {
            ok = false;
            break;
        }
        at = vmas[i].end;
    }
    memory_unlock_shared();
    return ok;
}

// Kept out of line so that nothing of the caller's frame lives across the
// jump back.
__attribute__((noinline)) bool guarded(void (*fn)(void*), void* ctx) {
    zarn_jmp_buf buffer;
    if (zarn_setjmp(&buffer)) return false; // the fault path disarmed it
    // buffer lives in this frame, so the pointer must be cleared before the function returns.
    runtime_fault_recover = &buffer;
    fn(ctx);
    runtime_fault_recover = nullptr;
    return true;
}

struct copy_job {
    void* to;
    const void* from;
    size_t length;
};

void do_copy(void* p) {
    auto* c = static_cast<copy_job*>(p);
    memcpy(c->to, c->from, c->length);
}

struct fill_job {
    void* to;
    int byte;
    size_t length;
};

void do_fill(void* p) {
    auto* f = static_cast<fill_job*>(p);
    memset(f->to, f->byte, f->length);
}

} // namespace

bool guest_access(uint64_t address, uint64_t length, bool write, void (*fn)(void*), void* ctx) {
    if (length == 0) return true;
    // Written as a subtraction so that the sum below cannot wrap.
    if (length > UINT64_MAX - address) return false;
    uint64_t end = address + length;
    if (end <= guest_range_start || address >= guest_range_end) return guarded(fn, ctx);
    // A range that straddles an edge of the guest range is refused whole.
    if (address < guest_range_start || end > guest_range_end) return false;
    if (!mapped_with(address, end, write ? write_prot : read_prot)) return false;
    fn(ctx);
    return true;
}

bool guest_read(void* host, uint64_t guest, uint64_t length) {
    copy_job c{host, reinterpret_cast<const void*>(guest), length};
    return guest_access(guest, length, false, do_copy, &c);
}

bool guest_write(uint64_t guest, const void* host, uint64_t length) {
    copy_job c{reinterpret_cast<void*>(guest), host, length};
    return guest_access(guest, length, true, do_copy, &c);
}

bool guest_fill(uint64_t guest, int byte, uint64_t length) {
    fill_job f{reinterpret_cast<void*>(guest), byte, length};
    return guest_access(guest, length, true, do_fill, &f);
}

bool runtime_guest_read(void* host, uint64_t guest, uint64_t length) {
    return guest_read(host, guest, length);
}

bool runtime_guest_write(uint64_t guest, const void* host, uint64_t length) {
    return guest_write(guest, host, length);
}
