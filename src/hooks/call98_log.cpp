// Call-98 log: 68 call sites of the first title's virtual call through slot
// 0x98 go through thunks that report each new (site, target) pair once.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hooks/hooks_options.h"
#include "hooks/hook_sites.h"
#include "hooks/hooks.h"
#include "hooks/logging_hooks.h"
#include "platform/memory.h"

namespace {

// Redirects known indirect call sites through generated thunks that log where each call goes.
// install_call98_log checks the image, takes memory near it, then has a thunk written for each
// site that still holds the expected call. A running thunk reads the target into its own cell,
// saves the guest's registers, calls runtime_call98_seen, restores them, makes the original call
// and jumps back behind the site. A thunk takes at most 259 bytes, so it fits the 272-byte stride.
constexpr size_t thunk_memory = 128 * 1024, thunk_stride = 272;
constexpr int max_logged = 256, set_size = 4096;
constexpr uint64_t step = 64 * 1024;

const uint64_t call98_sites[68] = {
    0xDE22,   0x1177B,  0x1479D,  0x2FE51,  0x2FEC9,  0x3040D,  0x3047A,  0x304BC,  0x61C16,
    0x7AB24,  0xE8630,  0xE92DE,  0xE9361,  0x147FBB, 0x148083, 0x148144, 0x254C57, 0x255057,
    0x26408E, 0x2710B2, 0x3193EF, 0x3264CD, 0x44F7A8, 0x450A0A, 0x451F48, 0x4521B6, 0x457AAA,
    0x4657C6, 0x4658B6, 0x465920, 0x465938, 0x472AA1, 0x49CF4B, 0x4EBEE0, 0x4EF03C, 0x519AD6,
    0x51A5A4, 0x545D8B, 0x545F79, 0x64CFFF, 0x64D7E9, 0x64E429, 0x6A0ACB, 0x6B83C4, 0x6BEA17,
    0x6BF110, 0x6C22F0, 0x6D340B, 0x6DD3A6, 0x6E3936, 0x6E4063, 0x6F276D, 0x6F9015, 0x6FD840,
    0x7010F1, 0x702AD9, 0x7039C9, 0x70467A, 0x70D641, 0x71E33B, 0x71E778, 0x71EBA6, 0x72751C,
    0x729441, 0x72AA81, 0x72BBC4, 0x74FAF9, 0x74FD43};

uint64_t cells[max_logged];
uint64_t runtime_image_base = 0;
std::atomic<uint64_t> seen_keys[set_size];

// Committed read-write-execute within jump range: above the image first,
// then below it.
uint8_t* thunk_area(uint64_t image_bytes) {
    const uint64_t base = reinterpret_cast<uint64_t>(image);
    const uint64_t end = base + ((image_bytes + page_size - 1) & ~(page_size - 1));
    const uint32_t rwx = platform::prot_read | platform::prot_write | platform::prot_exec;
    const uint64_t reach = 0x79000000; // about 1.9 GiB
    // Starts 32 MiB past the image on a 64 KiB boundary and takes the first free spot. The reach
    // stays under the 2 GiB of a signed rel32, and the installer still tests each site.
    for (uint64_t at = (end + (32ull << 20) + step - 1) & ~(step - 1); at < end + reach; at += step)
        if (platform::commit_at(at, thunk_memory, rwx)) return reinterpret_cast<uint8_t*>(at);
    // Requiring down + thunk_memory < base keeps the subtraction below from wrapping when the
    // image sits low.
    for (uint64_t down = 2ull << 20; down < reach && down + thunk_memory < base; down += step) {
        const uint64_t at = (base - down - thunk_memory) & ~(step - 1);
        if (platform::commit_at(at, thunk_memory, rwx)) return reinterpret_cast<uint8_t*>(at);
    }
    return nullptr;
}

// The site's call qword [reg+0x98] (optionally with 41): its length, or 0.
size_t call98_length(const uint8_t* p) {
    const size_t prefix = p[0] == 0x41 ? 1 : 0;
    const uint8_t* q = p + prefix;
    // 0x90 to 0x97 are the ModRM bytes of a call through [reg+disp32]. 0x94 is left out because it
    // announces a SIB byte, which makes the instruction longer than the thunk's copy allows for.
    if (q[0] != 0xFF || q[1] < 0x90 || q[1] > 0x97 || q[1] == 0x94) return 0;
    if (q[2] != 0x98 || q[3] || q[4] || q[5]) return 0;
    return 6 + prefix;
}

// Asks for room for 7 bytes, the longest form, so call98_length can read them all. The size test
// comes first because size - 7 would wrap in a shorter segment. With offset 0x1000 and size 0x100
// the last accepted site is 0x10F9.
bool executable_holds(const boot_segment* segments, uint64_t count, uint64_t site) {
    for (uint64_t i = 0; i < count; ++i) {
        const boot_segment& s = segments[i];
        if ((s.flags & SEG_EXEC) && s.offset <= site && s.size >= 7 &&
            site - s.offset <= s.size - 7)
            return true;
    }
    return false;
}

void write_thunk(uint8_t* at, uint64_t site, size_t length, uint64_t* cell) {
    const uint8_t* p = image + site;
    const bool high = length == 7;
    // The ModRM byte is five from the end in both forms, and its low three bits name the base
    // register. FF 90 gives 0, so the load becomes 48 8B 80; a 0x41 prefix turns 48 into 49 for r8
    // to r15.
    const uint8_t reg = p[length - 5] & 7;
    code_writer w{at};
    w.byte(0x50);                                            // push rax
    w.bytes({static_cast<uint8_t>(high ? 0x49 : 0x48), 0x8B, // mov rax, [reg+0x98]
             static_cast<uint8_t>(0x80 | reg), 0x98, 0x00, 0x00, 0x00});
    // This absolute store exists only for rax, hence the push before it. Neither instruction
    // changes the flags, which are saved only afterwards.
    w.bytes({0x48, 0xA3}); // mov [cell], rax
    w.u64(reinterpret_cast<uint64_t>(cell));
    w.bytes({0x58, 0x9C}); // pop rax; pushfq
    w.bytes({0x50, 0x51, 0x52, 0x41, 0x50, 0x41, 0x51, 0x41, 0x52, 0x41, 0x53, 0x53});
    // rbx remembers the unaligned stack pointer; the callee preserves it, so the way back needs no
    // record of the alignment. The 0xA0 bytes are 0x20 of home space plus 8 times 16 for xmm0-7.
    w.bytes({0x48, 0x89, 0xE3});                         // mov rbx, rsp
    w.bytes({0x48, 0x83, 0xE4, 0xF0});                   // and rsp, -16
    w.bytes({0x48, 0x81, 0xEC, 0xA0, 0x00, 0x00, 0x00}); // sub rsp, 0xa0
    for (uint8_t x = 0; x < 8; ++x) { // movdqu [rsp+0x20+16x], xmmx (disp32: past 0x7f)
        w.bytes({0xF3, 0x0F, 0x7F, static_cast<uint8_t>(0x84 | x << 3), 0x24});
        w.u32(0x20u + 16u * x);
    }
    w.bytes({0x48, 0x89, 0xF9, 0x48, 0x89, 0xF2}); // rcx = rdi; rdx = rsi
    w.bytes({0x49, 0xB8});                         // r8 = site
    w.u64(site);
    w.bytes({0x49, 0xB9}); // r9 = [cell]
    w.u64(reinterpret_cast<uint64_t>(cell));
    w.bytes({0x4D, 0x8B, 0x09});
    w.bytes({0x48, 0xB8});
    w.u64(reinterpret_cast<uint64_t>(&runtime_call98_seen));
    w.bytes({0xFF, 0xD0});
    for (uint8_t x = 0; x < 8; ++x) {
        w.bytes({0xF3, 0x0F, 0x6F, static_cast<uint8_t>(0x84 | x << 3), 0x24});
        w.u32(0x20u + 16u * x);
    }
    w.bytes({0x48, 0x89, 0xDC}); // mov rsp, rbx
    // Pops in the reverse order of the pushes, flags last, so the call below sees the guest's
    // state as it was at the site.
    w.bytes({0x5B, 0x41, 0x5B, 0x41, 0x5A, 0x41, 0x59, 0x41, 0x58, 0x5A, 0x59, 0x58, 0x9D});
    // Copied from the site, so this must run before redirect_site overwrites those bytes. The
    // target returns into the thunk, to the jump that follows.
    w.bytes(p, length); // the call itself
    w.byte(0xE9);       // jmp back
    const int32_t d = static_cast<int32_t>(reinterpret_cast<uint64_t>(p + length) -
                                           reinterpret_cast<uint64_t>(w.here() + 4));
    w.u32(static_cast<uint32_t>(d));
}

double monotonic_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace

// Takes the Microsoft convention because the thunk passes its arguments in rcx, rdx, r8 and r9.
extern "C" __attribute__((ms_abi)) void runtime_call98_seen(uint64_t rdi, uint64_t rsi,
                                                            uint64_t site, uint64_t target) {
    // The site fills the upper half and the target's image offset the lower, with bit 0 flipped.
    // Site 0xDE22 calling 0x1000 gives 0xDE2200001001. Zero marks a free slot.
    const uint64_t key = (target - runtime_image_base) ^ (site << 32 | 1);
    // The top 12 bits of the product give a start from 0 to 4095, matching set_size. Probing wraps
    // around; once the set is full, new pairs go unprinted.
    const uint32_t first = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 52);
    for (uint32_t i = 0; i < set_size; ++i) {
        std::atomic<uint64_t>& slot = seen_keys[(first + i) % set_size];
        uint64_t held = slot.load();
        if (held == key) return;
        if (held != 0) continue;
        // On failure held receives the winner's key: the same pair is already being printed by the
        // other thread, a different one sends the search onward.
        if (!slot.compare_exchange_strong(held, key)) {
            if (held == key) return;
            continue;
        }
        printf("Mouse FH1 call98: t=%.4f site %#llx calls %#llx (rdi %#llx rsi %#llx)\n",
               monotonic_seconds(), static_cast<unsigned long long>(site),
               static_cast<unsigned long long>(target - runtime_image_base),
               static_cast<unsigned long long>(rdi), static_cast<unsigned long long>(rsi));
        return;
    }
}

void install_call98_log(const boot_segment* segments, uint64_t count, uint64_t image_bytes) {
    if (!hooks_options().fh1_call98) return;
    static const uint8_t check[8] = {0xFF, 0x90, 0x98, 0x00, 0x00, 0x00, 0x00, 0x00};
    if (image_bytes < 0x7AB30 || memcmp(image + 0x7AB24, check, sizeof check) != 0) {
        printf("Call98: not FH1 1.02, off\n");
        return;
    }
    uint8_t* thunks = thunk_area(image_bytes);
    if (!thunks) {
        printf("Call98: no thunk memory\n");
        return;
    }
    // Must be set before the first redirect, since a patched site may run at once and the logger
    // subtracts this base.
    runtime_image_base = reinterpret_cast<uint64_t>(image);
    int logged = 0, skipped = 0;
    for (uint64_t site : call98_sites) {
        size_t length = 0;
        // The range tests come before call98_length, which reads the site's bytes.
        if (logged < max_logged && executable_holds(segments, count, site) &&
            site + 7 <= image_bytes)
            length = call98_length(image + site);
        // Indexed by logged, so a skipped site uses up neither a thunk nor a cell.
        uint8_t* thunk = thunks + logged * thunk_stride;
        if (!length || !rel32_reaches(image + site, thunk)) {
            ++skipped;
            continue;
        }
        write_thunk(thunk, site, length, &cells[logged]);
        redirect_site(image + site, thunk, length);
        ++logged;
    }
    printf("Call98: %d call sites logged, %d skipped\n", logged, skipped);
}
