/*
 * Gives a thread a zeroed block of words and points its GS base at it. Slot indexes come from one
 * process-wide counter, while the block pointer is thread-local.
 */
#include "platform/gs_slot.h"

#include <asm/prctl.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<unsigned> next_slot{0};
thread_local uint64_t* block = nullptr;

void set_gs_base(uint64_t value) {
    syscall(SYS_arch_prctl, ARCH_SET_GS, value);
}

} // namespace

unsigned gs_slot_alloc() {
    return next_slot.fetch_add(1);
}

void gs_attach_thread() {
    if (!block) {
        // Never freed: guest code of an exiting thread may still read it.
        block = static_cast<uint64_t*>(calloc(gs_slot_count, sizeof(uint64_t)));
        if (!block) {
            fputs("Cannot allocate the thread slot block\n", stderr);
            _exit(1);
        }
    }
    set_gs_base(reinterpret_cast<uint64_t>(block));
}

void gs_clear_thread() {
    set_gs_base(0);
}

void gs_clear_inherited() {
    // A new thread inherits its creator's GS base but starts with a null block, which is how the
    // inherited case is recognised.
    if (!block) set_gs_base(0);
}

void gs_slot_set(unsigned index, uint64_t value) {
    gs_attach_thread();
    block[index] = value;
}

uint64_t gs_slot_get(unsigned index) {
    // Reads through the pointer, not GS, so it still works after gs_clear_thread.
    return block ? block[index] : 0;
}

} // namespace platform
