#include "runtime/thread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/fault.h"
#include "platform/gs_slot.h"
#include "platform/thread_name.h"
#include "runtime/exports.h"

namespace {

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
guest_thread* threads = nullptr;
size_t created = 0, exited = 0, joined_count = 0;

int tls_slot = -1;
const void* tls_template = nullptr;
uint64_t tls_filesz = 0, tls_memsz = 0, tls_align = 16;

// Shared by every thread's control block: guest code only ever reads it.
uint64_t attach_dtv[3];

thread_local guest_thread* current = nullptr;
thread_local int guest_errno = 0;

[[noreturn]] void stop(const char* format, unsigned long value) {
    fprintf(stderr, format, value);
    fflush(stdout);
    fflush(stderr);
    _exit(21);
}

void ensure_slot() {
    if (tls_slot >= 0) return;
    unsigned slot = platform::gs_slot_alloc();
    if (slot >= platform::gs_slot_count) stop("STOP: no TEB TLS slot below 64 (got %lu)\n", slot);
    tls_slot = static_cast<int>(slot);
}

void write_defaults(guest_thread* t) {
    t->attr.magic = guest_attr_magic;
    t->attr.policy = 1;
    t->attr.priority = 700;
    t->attr.stack_size = 0x100000;
    t->attr.affinity = 0x7F;
}

void attach(guest_thread* t) {
    uint64_t align = tls_align ? tls_align : 16;
    uint64_t image_bytes = (tls_memsz + align - 1) / align * align;
    uint64_t total = (image_bytes + 256 + 63) / 64 * 64;
    void* block = aligned_alloc(64, total);
    if (!block) {
        fputs("Cannot allocate guest TLS\n", stderr);
        exit(1);
    }
    memset(block, 0, image_bytes + 256);
    if (tls_filesz) memcpy(block, tls_template, tls_filesz);
    guest_tcb* tcb = reinterpret_cast<guest_tcb*>(static_cast<uint8_t*>(block) + image_bytes);
    tcb->self = tcb;
    tcb->dtv = attach_dtv;
    tcb->thread = t;
    t->tcb = tcb;
    t->tls_block = block;
    ensure_slot();
    platform::ensure_alt_stack();
    platform::gs_slot_set(static_cast<unsigned>(tls_slot), reinterpret_cast<uint64_t>(tcb));
    current = t;
    t->host_tid = static_cast<uint32_t>(platform::current_thread_id());
}

uint32_t guest_mxcsr_value() {
    static const uint32_t value = [] {
        const char* v = getenv("ZARN_GUEST_MXCSR");
        uint32_t m = v ? static_cast<uint32_t>(strtoul(v, nullptr, 16)) & 0xFFFF : 0;
        if (m) printf("Runtime: game code runs with MXCSR %#x (ZARN_GUEST_MXCSR)\n", m);
        return m;
    }();
    return value;
}

void* guest_pthread_self() { return runtime_thread_current(); }
int* guest_error() { return &guest_errno; }

const runtime_export exports[] = {
    {"scePthreadSelf", reinterpret_cast<void*>(guest_pthread_self)},
    {"pthread_self", reinterpret_cast<void*>(guest_pthread_self)},
    {"__error", reinterpret_cast<void*>(guest_error)},
};

} // namespace

void runtime_set_main_tls(const void* image, uint64_t filesz, uint64_t memsz, uint64_t align) {
    tls_template = image;
    tls_filesz = filesz;
    tls_memsz = memsz;
    tls_align = align ? align : 16;
}

uint32_t runtime_thread_tcb_offset() {
    ensure_slot();
    return static_cast<uint32_t>(8 * tls_slot);
}

guest_thread* runtime_thread_peek() { return current; }

guest_thread* runtime_thread_current() {
    if (current) return current;
    auto* t = static_cast<guest_thread*>(calloc(1, sizeof(guest_thread)));
    if (!t) {
        fputs("Cannot allocate guest thread\n", stderr);
        exit(1);
    }
    write_defaults(t);
    t->host = pthread_self();
    t->host_owned = 1;
    strcpy(t->name, "host");
    attach(t);
    pthread_mutex_lock(&lock);
    t->next = threads;
    threads = t;
    pthread_mutex_unlock(&lock);
    return t;
}

void runtime_set_guest_fpu() {
    uint32_t m = guest_mxcsr_value();
    if (!m) return;
    __builtin_ia32_ldmxcsr(m);
    uint16_t cw = 0x37F;
    __asm__ volatile("fldcw %0" : : "m"(cw));
}

uint32_t runtime_guest_mxcsr() { return guest_mxcsr_value(); }

void runtime_thread_attach_main() {
    guest_thread* t = runtime_thread_current();
    strcpy(t->name, "main");
    runtime_set_guest_fpu();
}

void runtime_thread_attach_host(const char* name) {
    guest_thread* t = runtime_thread_current();
    snprintf(t->name, sizeof t->name, "%s", name ? name : "host");
    runtime_set_guest_fpu();
}

size_t runtime_thread_snapshot(uint32_t* ids, char (*out_names)[32], size_t max) {
    size_t n = 0;
    pthread_mutex_lock(&lock);
    for (guest_thread* t = threads; t && n < max; t = t->next) {
        if (!t->host_tid || t->has_exited) continue;
        ids[n] = t->host_tid;
        memcpy(out_names[n], t->name, 32);
        out_names[n][31] = '\0';
        ++n;
    }
    pthread_mutex_unlock(&lock);
    return n;
}

int* runtime_errno() { return &guest_errno; }

int runtime_guest_errno(int e) {
    switch (e) {
    case EPERM: return 1;
    case ENOENT: return 2;
    case ESRCH: return 3;
    case EINTR: return 4;
    case EIO: return 5;
    case ENXIO: return 6;
    case E2BIG: return 7;
    case ENOEXEC: return 8;
    case EBADF: return 9;
    case ECHILD: return 10;
    case ENOMEM: return 12;
    case EACCES: return 13;
    case EFAULT: return 14;
    case EBUSY: return 16;
    case EEXIST: return 17;
    case EXDEV: return 18;
    case ENODEV: return 19;
    case ENOTDIR: return 20;
    case EISDIR: return 21;
    case EINVAL: return 22;
    case ENFILE: return 23;
    case EMFILE: return 24;
    case ENOTTY: return 25;
    case EFBIG: return 27;
    case ENOSPC: return 28;
    case ESPIPE: return 29;
    case EROFS: return 30;
    case EMLINK: return 31;
    case EPIPE: return 32;
    case ERANGE: return 34;
    case EAGAIN: return 35;
    case EDEADLK: return 11;
    case ENAMETOOLONG: return 63;
    case ENOSYS: return 78;
    case ENOTEMPTY: return 66;
    case ECANCELED: return 85;
    case ELOOP: return 62;
    case EOVERFLOW: return 84;
    case ETIMEDOUT: return 60;
    default: return 5;
    }
}

void* runtime_thread_resolve(const char* import_name) {
    return runtime_lookup(exports, sizeof exports / sizeof exports[0], import_name);
}

void runtime_thread_report() {
    pthread_mutex_lock(&lock);
    size_t c = created, e = exited, j = joined_count;
    pthread_mutex_unlock(&lock);
    printf("Runtime: guest threads created=%zu, exited=%zu, joined=%zu\n", c, e, j);
}
