// FH1 binding retry: a shader binding whose handler is not registered yet
// makes the game's binding loop call an invalid address; the fault waits up
// to 16 ms for the handler and runs the entry again, or skips it.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "hooks/fh1_fault.h"
#include "hooks/hook_output.h"
#include "hooks/hooks.h"
#include "platform/memory.h"
#include "platform/thread_name.h"

namespace {

// Recovers from one kind of fault by editing the saved registers in the signal context, so the
// interrupted thread resumes inside the game's loop. fbr_set_loop_bytes supplies the expected
// bytes, and fbr_install compares them with the image and sets fbr_loop on a match; until then
// fbr_handle returns 0 at once. The bytes therefore have to be set before the install. fbr_handle
// polls the handler table through handler_valid and logs the list through fbr_dump.
constexpr uint64_t loop_offset = 0x6400E0;
constexpr uint64_t call_offset = 0x3D;   // call rcx
constexpr uint64_t return_offset = 0x3F; // the instruction after it
constexpr uint64_t entry_header = 0x28, entry_size = 48;
constexpr int wait_ms = 16;

uint8_t known_loop[fbr_loop_size];
bool loop_known = false;

uint64_t fbr_loop = 0;
uint64_t fbr_image_size = 0;
std::atomic<long> fbr_count{0};

template <typename T> bool peek(uint64_t address, T* out) {
    return platform::safe_read(reinterpret_cast<const void*>(address), out, sizeof *out);
}

// A slot is 16 bytes, so type 3 is looked up at table + 48, and its first word decides. An odd
// word passes when it is below 0x10000; an even one must be non-zero and point into the game's
// image.
bool handler_valid(uint64_t table, uint32_t type) {
    if (type > 255) return false;
    uint64_t word = 0;
    if (!peek(table + type * 16ull, &word)) return false;
    if (word & 1) return word < 0x10000;
    const uint64_t base = reinterpret_cast<uint64_t>(image);
    return word != 0 && word >= base && word - base < fbr_image_size;
}

void sleep_ms(long ms) {
    timespec t{0, ms * 1000000};
    // nanosleep writes the unslept rest back into t, so a signal does not shorten the wait. ms
    // must stay below 1000 to keep the nanoseconds in range.
    while (nanosleep(&t, &t) != 0) {
    }
}

void fbr_dump(const char* label, uint64_t list) {
    uint64_t words[34];
    if (!peek(list, &words)) {
        hook_print(2, "FH1 binding retry: the list at %p %s: unreadable\n",
                   reinterpret_cast<void*>(list), label);
        return;
    }
    char text[1024];
    int n = snprintf(text, sizeof text, "FH1 binding retry: the list at %p %s:\n  +%03x:",
                     reinterpret_cast<void*>(list), label, 0);
    for (unsigned i = 0; i < 34; ++i) {
        const unsigned offset = i * 8;
        // Rows break where the header ends and at the 48-byte entries after it: entry 2 starts at
        // 0x28 + 2 * 48 = 0x88. The last row holds five of entry 4's six words.
        if (offset == 0x28 || offset == 0x58 || offset == 0x88 || offset == 0xB8 || offset == 0xE8)
            n += snprintf(text + n, sizeof text - static_cast<size_t>(n), "\n  +%03x:", offset);
        n += snprintf(text + n, sizeof text - static_cast<size_t>(n), " %016llx",
                      static_cast<unsigned long long>(words[i]));
    }
    hook_print(2, "%s\n", text);
}

} // namespace

void fbr_set_loop_bytes(const uint8_t* bytes) {
    loop_known = bytes != nullptr;
    if (loop_known) memcpy(known_loop, bytes, sizeof known_loop);
}

void fbr_install(uint64_t image_bytes) {
    // The loop's 69 bytes are not built in (nothing names them yet): asked
    // for, the retry says so rather than looking for a loop it cannot know.
    if (!loop_known) {
        printf("FH1 binding retry: the binding loop's bytes are not built into this version, "
               "off\n");
        return;
    }
    // 0x640125 is the loop's offset plus its 69 bytes; testing the size first keeps memcmp inside
    // the image.
    if (image_bytes < 0x640125 || memcmp(image + loop_offset, known_loop, sizeof known_loop) != 0) {
        printf("FH1 binding retry: the Farhollow 1.02 binding loop at 0x6400e0 is not in this "
               "executable, off\n");
        return;
    }
    fbr_image_size = image_bytes;
    fbr_loop = reinterpret_cast<uint64_t>(image + loop_offset);
    printf("FH1 binding retry: a shader binding with no handler (0x64011d) waits for its entry, "
           "else is skipped (ZARN_FH1_BIND_RETRY)\n");
}

int fbr_handle(void* context, int access, uint64_t address) {
    if (!fbr_loop) return 0;
    greg_t* g = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    const uint64_t rip = static_cast<uint64_t>(g[REG_RIP]);
    const uint64_t rsp = static_cast<uint64_t>(g[REG_RSP]);
    const uint64_t rcx = static_cast<uint64_t>(g[REG_RCX]);
    const bool execute = access == 8;
    // On an execute fault the call has already pushed its return address, so the top of the stack
    // must hold the loop's and rip must equal the target in rcx. In the other case the call itself
    // faults, with nothing pushed yet.
    if (execute) {
        uint64_t back = 0;
        if (!peek(rsp, &back) || back != fbr_loop + return_offset || rip != rcx) return 0;
    } else if (address != ~0ull || rip != fbr_loop + call_offset) {
        return 0;
    }
    const uint64_t list = static_cast<uint64_t>(g[REG_R14]);
    const uint64_t table = static_cast<uint64_t>(g[REG_RBX]);
    const uint32_t index = static_cast<uint32_t>(g[REG_R12]);
    uint32_t count = 0;
    uint16_t type = 0;
    const uint64_t entry = list + entry_header + index * entry_size;
    // The registers are the game's: a list that cannot be read, or an index
    // past its count, is not the race this waits out.
    if (!peek(list + 0x24, &count) || index >= count || !peek(entry, &type)) return 0;

    const long n = ++fbr_count;
    const bool print = n <= 8 || n % 100 == 0;
    if (print) {
        hook_print(2,
                   "FH1 binding retry #%ld (thread %lu): entry %u of %u has type %#x, no handler "
                   "(call to %#llx)\n",
                   n, platform::current_thread_id(), index, count, type,
                   static_cast<unsigned long long>(rcx));
        fbr_dump("at the fault", list);
    }
    const uint16_t first_type = type;
    int waited = 0;
    bool valid = false;
    // Type and slot are read afresh on each pass, since either may change during the sleep. An
    // entry that becomes unreadable ends the wait with valid still false, so it is skipped.
    for (; waited < wait_ms; ++waited) {
        if (!peek(entry, &type)) break;
        if ((valid = handler_valid(table, type))) break;
        sleep_ms(1);
    }
    // Drops the pushed return address, because both ways out resume in the loop's own frame;
    // otherwise the stack would stay 8 bytes low.
    if (execute) g[REG_RSP] = static_cast<greg_t>(rsp + 8);
    if (valid) {
        // The restart puts the list into r11 as well; r12 is left alone and still holds this
        // entry's index.
        g[REG_R11] = g[REG_R14];
        g[REG_RIP] = static_cast<greg_t>(fbr_loop);
    } else {
        g[REG_RIP] = static_cast<greg_t>(fbr_loop + return_offset);
    }
    if (print) {
        hook_print(2, "FH1 binding retry #%ld: after %d ms the type is %#x: %s\n", n, waited, type,
                   valid ? "run again" : "skipped");
        if (type != first_type) fbr_dump("after the wait", list);
    }
    return 1;
}
