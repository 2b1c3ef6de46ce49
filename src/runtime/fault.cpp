/*
 * Decides what happens when a thread faults and, if nothing absorbs the fault, prints a report and
 * ends the process. vectored_fault sorts faults by kind; memory faults with a known address go
 * through access_fault, which may let a handler resolve them or send the thread to its recovery
 * point. What is left reaches fatal_test, which judges by the address of the faulting code. The
 * report is written from stack buffers with raw writes, since the faulting thread may hold a stdio
 * or heap lock.
 */
#include "runtime/fault.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include "runtime/backend.h"
#include "runtime/title_hooks.h"
#include "platform/memory.h"
#include "platform/thread_name.h"
#include "platform/watch_slots.h"
#include "runtime/runtime.h"
#include "runtime/thread.h"
#include "runtime/runtime_options.h"

thread_local zarn_jmp_buf* runtime_fault_recover = nullptr;

namespace {

using platform::fault_action;
using platform::fault_kind;
using platform::fault_record;

// Faulting code this far above the image base is guest code.
constexpr uint64_t guest_span = 0x20000000;
constexpr int backtrace_frames = 24;
// Skips the interrupted code's red zone and leaves the stack as at a call.
constexpr uint64_t redirect_gap = 168;

std::atomic<bool> fatal_reported{false};
// The main program's link map: faults in its code are ours to report.
link_map* main_program = nullptr;

// The report goes straight to the descriptor: no stream lock, no allocation.
void put(const char* text) {
    size_t left = strlen(text);
    while (left) {
        ssize_t n = write(STDERR_FILENO, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

__attribute__((format(printf, 1, 2))) void putf(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    put(line);
}

void sleep_ns(long ns) {
    timespec t{ns / 1000000000, ns % 1000000000};
    // nanosleep stores the time left back into t, so a signal neither cuts the sleep short nor
    // starts it over.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// A thread that blocks forever on a fault may hold the stream's lock: give
// up after a while rather than hang the report.
void flush_stream(FILE* stream) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (ftrylockfile(stream) == 0) {
            fflush(stream);
            funlockfile(stream);
            return;
        }
        sleep_ns(1000000);
    }
}

// Windows exception codes, so reports read the same on every host.
unsigned long exception_code(const fault_record& r) {
    switch (r.kind) {
    case fault_kind::access:
        return 0xC0000005;
    case fault_kind::breakpoint:
        return 0x80000003;
    case fault_kind::single_step:
        return 0x80000004;
    case fault_kind::illegal_instruction:
        return 0xC000001D;
    case fault_kind::divide:
        return 0xC0000094;
    case fault_kind::privileged:
        return 0xC0000096;
    case fault_kind::misaligned:
        return 0x80000002;
    case fault_kind::other:
        break;
    }
    // A positive code means the kernel raised the signal; a SIGFPE sent by kill has none and ends
    // up in the prefix form, 0xE0000008.
    if (r.signal == SIGFPE && r.code > 0) {
        switch (r.code) {
        case FPE_INTOVF:
            return 0xC0000095;
        case FPE_FLTDIV:
            return 0xC000008E;
        case FPE_FLTRES:
            return 0xC000008F;
        case FPE_FLTINV:
            return 0xC0000090;
        case FPE_FLTOVF:
            return 0xC0000091;
        case FPE_FLTUND:
            return 0xC0000093;
        default:
            break;
        }
    }
    // No equivalent (a signal sent by a process, say): the host signal
    // number under the customer-code prefix.
    return 0xE0000000ul | static_cast<unsigned long>(r.signal);
}

// The lower bound is tested first because the unsigned subtraction would wrap for an address below
// the base. The end is exclusive: base + 0x1FFFFFFF is inside, base + 0x20000000 is not.
bool in_guest_image(uint64_t address) {
    uint64_t base = reinterpret_cast<uint64_t>(image);
    return image && address >= base && address - base < guest_span;
}

// Faults inside host libraries are left to their own handlers.
fault_action fatal_test(fault_record& r) {
    if (in_guest_image(r.pc)) fatal_exception(r);
    Dl_info info;
    link_map* map = nullptr;
    // Code that belongs to no loaded object has no library to answer for it, so a fault there
    // counts as fatal too.
    if (!dladdr1(reinterpret_cast<void*>(r.pc), &info, reinterpret_cast<void**>(&map),
                 RTLD_DL_LINKMAP) ||
        !map || map == main_program)
        fatal_exception(r);
    return fault_action::continue_search;
}

// The order matters: the title hook goes first, and the GPU page handler is passed over while a
// recovery point is armed, so a probing access to unmapped guest memory goes back to its
// zarn_setjmp instead.
fault_action access_fault(fault_record& r) {
    if (runtime_title_hooks().fbr_handle(r.context, r.access, r.address))
        return fault_action::continue_execution;
    if (!runtime_fault_recover && gpu_enabled && runtime_backend_fault(r.context, r.address))
        return fault_action::continue_execution;
    if (zarn_jmp_buf* buffer = runtime_fault_recover) {
        // Disarmed before resuming, so that a second fault cannot jump back into the same buffer.
        runtime_fault_recover = nullptr;
        greg_t* gregs = r.context->uc_mcontext.gregs;
        uint64_t sp = static_cast<uint64_t>(gregs[REG_RSP]);
        // The context is edited to look like a call of zarn_longjmp(buffer, 1), which runs once
        // the handler has returned. For rsp 0x7008: rounded down to 0x7000, less 168 gives 0x6F58,
        // which is 8 past a multiple of 16, as the ABI has it on function entry.
        gregs[REG_RSP] = static_cast<greg_t>((sp & ~uint64_t{15}) - redirect_gap);
        gregs[REG_RIP] = reinterpret_cast<greg_t>(&zarn_longjmp);
        gregs[REG_RDI] = reinterpret_cast<greg_t>(buffer);
        gregs[REG_RSI] = 1;
        return fault_action::continue_execution;
    }
    return fatal_test(r);
}

void thread_description(char* out, size_t size) {
    // Stays empty for an unnamed thread; otherwise the text starts with a space, as it is printed
    // straight after the thread id.
    out[0] = '\0';
    const char* name = platform::current_thread_name();
    if (name && name[0]) {
        snprintf(out, size, " \"%s\"", name);
        return;
    }
    if (guest_thread* t = runtime_thread_peek(); t && t->name[0])
        snprintf(out, size, " \"%.*s\"", static_cast<int>(sizeof t->name), t->name);
}

// Follows the chain of saved frame pointers, so it depends on code that keeps one in rbp. Entry #0
// is already a return address; the faulting address itself stands in the first line of the report.
void print_backtrace(const greg_t* gregs) {
    uint64_t frame = static_cast<uint64_t>(gregs[REG_RBP]);
    char where[describe_buffer_size];
    for (int i = 0; i < backtrace_frames; ++i) {
        uint64_t pair[2]; // saved frame pointer, return address
        // rbp may hold anything at a fault; an unreadable frame ends the walk instead of faulting
        // again.
        if (!platform::safe_read(reinterpret_cast<const void*>(frame), pair, sizeof pair)) break;
        describe_address(where, pair[1]);
        putf("  #%d %s\n", i, where);
        // Callers' frames lie higher on a stack that grows down, so a link that does not rise is
        // the end of the chain or a loop.
        if (pair[0] <= frame) break;
        frame = pair[0];
    }
}

void hold_for_debugger() {
    int64_t seconds = runtime_options().fault_hold_s;
    if (seconds <= 0) return;
    // Keeps the value within the int printed below and its product with 1000000000 within 64 bits.
    if (seconds > 0x7FFFFFFF) seconds = 0x7FFFFFFF;
    putf("Fault: holding the process %d s for a debugger (ZARN_FAULT_HOLD)\n",
         static_cast<int>(seconds));
    flush_stream(stderr);
    sleep_ns(seconds * 1000000000);
}

} // namespace

void runtime_fault_install() {
    if (!main_program) {
        if (void* self = dlopen(nullptr, RTLD_LAZY)) dlinfo(self, RTLD_DI_LINKMAP, &main_program);
    }
    platform::install_fault_handlers(vectored_fault, unhandled_fault);
}

fault_action vectored_fault(fault_record& r) {
    switch (r.kind) {
    case fault_kind::breakpoint:
        // The CB watch's breakpoints emulate the instruction they replaced.
        if (runtime_title_hooks().cbw_breakpoint(r.context, r.pc))
            return fault_action::continue_execution;
        return fault_action::continue_search;
    case fault_kind::single_step:
        // Write-watch hits of the aim watch and the CB watch.
        if (uint32_t hits = platform::watch_hits(r);
            hits && runtime_title_hooks().single_step(r.context, hits))
            return fault_action::continue_execution;
        return fault_action::continue_search;
    case fault_kind::access:
        // The page handlers and the recovery point are tried only with a known address; without
        // one the fault goes straight to the fatal test.
        if (r.has_address) return access_fault(r);
        return fatal_test(r);
    case fault_kind::illegal_instruction:
    case fault_kind::divide:
    case fault_kind::privileged:
    case fault_kind::misaligned:
        return fatal_test(r);
    case fault_kind::other:
        break;
    }
    return fault_action::continue_search;
}

void unhandled_fault(fault_record& r) {
    fatal_exception(r);
}

void fatal_exception(fault_record& r) {
    if (fatal_reported.exchange(true))
        for (;;)
            pause();

    // Writing to a closed pipe would otherwise raise SIGPIPE and could end the process before the
    // report is done and exit code 3 is given.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    char where[describe_buffer_size];
    describe_address(where, r.pc);
    char description[128];
    thread_description(description, sizeof description);
    unsigned long tid = platform::current_thread_id();

    if (r.kind == fault_kind::access && r.has_address) {
        const char* type = r.access == platform::access_write     ? "write"
                           : r.access == platform::access_execute ? "execute"
                                                                  : "read";
        putf("Fault: %s access to %p at %s (thread %lu%s)\n", type,
             reinterpret_cast<void*>(r.address), where, tid, description);
    } else {
        putf("Fault: exception 0x%08lx at %s (thread %lu%s)\n", exception_code(r), where, tid,
             description);
    }
    const greg_t* g = r.context->uc_mcontext.gregs;
    auto reg = [g](int index) { return static_cast<unsigned long long>(g[index]); };
    putf("  rax=%016llx rbx=%016llx rcx=%016llx rdx=%016llx\n"
         "  rsi=%016llx rdi=%016llx rbp=%016llx rsp=%016llx\n",
         reg(REG_RAX), reg(REG_RBX), reg(REG_RCX), reg(REG_RDX), reg(REG_RSI), reg(REG_RDI),
         reg(REG_RBP), reg(REG_RSP));

    if (gpu_enabled) runtime_backend().dump_guest_writes(r.context);

    if (runtime_title_hooks().cbw_armed()) runtime_title_hooks().cbw_fatal_report();

    print_backtrace(g);

    flush_stream(stdout);
    flush_stream(stderr);
    hold_for_debugger();
    // _exit runs no exit handlers or destructors, which could block on something the faulting
    // thread holds, and it flushes no streams; hence the flushes above.
    _exit(3);
}

void describe_address(char* buffer, uint64_t address) {
    if (in_guest_image(address)) {
        snprintf(buffer, describe_buffer_size, "guest offset 0x%llx",
                 static_cast<unsigned long long>(address - reinterpret_cast<uint64_t>(image)));
        return;
    }
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(address), &info) && info.dli_fname && info.dli_fname[0]) {
        // Leaves the bare file name: an object /lib/x.so loaded at 0x7000 prints address 0x7123 as
        // x.so+0x123.
        const char* slash = strrchr(info.dli_fname, '/');
        snprintf(
            buffer, describe_buffer_size, "%s+0x%llx", slash ? slash + 1 : info.dli_fname,
            static_cast<unsigned long long>(address - reinterpret_cast<uint64_t>(info.dli_fbase)));
        return;
    }
    snprintf(buffer, describe_buffer_size, "%p", reinterpret_cast<void*>(address));
}
