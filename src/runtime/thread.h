// Guest thread records, the guest thread control block and its host slot,
// the guest errno cell and the guest floating-point setting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "runtime/services.h"

struct guest_thread;

// The guest's thread attribute record; the copy embedded in a thread record
// always has `link` cleared.
struct guest_thread_attr {
    uint32_t magic;
    uint32_t detach_state;
    uint32_t policy;
    int32_t priority;
    uint32_t inherit;
    uint64_t stack_size;
    uint64_t guard_size;
    uint64_t affinity;
    guest_thread_attr* link;
};

struct guest_tcb {
    guest_tcb* self; // the guest's thread pointer reads as a pointer to itself
    uint64_t* dtv;   // process-wide dynamic thread vector
    guest_thread* thread;
};

// The guest's thread handle; never freed.
struct guest_thread {
    guest_tcb* tcb;
    void* tls_block;
    pthread_t host;
    uint64_t entry;
    uint64_t arg;
    uint64_t result;
    guest_thread_attr attr;
    char name[32];
    uint32_t detached;
    uint32_t has_exited;
    uint32_t joined;
    uint32_t host_owned;
    uint32_t host_tid;
    uint8_t exit_point[256]; // a recovery-point buffer; not 16-byte aligned
    guest_thread* next;
};
static_assert(sizeof(guest_thread_attr) == 56);
static_assert(sizeof(guest_thread) == 424);

inline constexpr uint32_t guest_attr_magic = 0x41545452;

void runtime_set_main_tls(const void* image, uint64_t filesz, uint64_t memsz, uint64_t align);
// Offset of the control-block slot in the per-thread block behind GS.
uint32_t runtime_thread_tcb_offset();
guest_thread* runtime_thread_current();
// The calling thread's record, or null when it was never attached; safe in
// a fault handler.
guest_thread* runtime_thread_peek();
void runtime_thread_attach_main();
void runtime_set_guest_fpu();
uint32_t runtime_guest_mxcsr();
size_t runtime_thread_snapshot(uint32_t* ids, char (*names)[32], size_t max);
// Makes a guest thread running entry(arg). The record is listed and the
// handle stored only once the host thread exists, and the entry runs only
// after both. Returns 0 or a console error code.
int32_t runtime_thread_create(guest_thread** out, guest_thread_attr** attr, uint64_t entry,
                              uint64_t arg, const char* name);
int runtime_guest_errno(int host_errno);
void* runtime_thread_resolve(const char* import_name);
void runtime_thread_report();
