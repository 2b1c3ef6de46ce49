// Pattern search over the executable segments, the thunk block near the
// image and the thunks themselves.
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "hooks/guest_callbacks.h"
#include "hooks/hook_sites.h"
#include "hooks/pair_scan.h"
#include "platform/memory.h"
#include "runtime/services.h"

extern "C" {
uint64_t runtime_guest_ret, runtime_guest_rbp, runtime_guest_r14;
}

namespace {

constexpr int max_pattern = 64;
constexpr uint64_t block_size = 0x4000;
// A thunk is at most 320 bytes, with the step to an entry thunk's line:
// below this much used, one more always fits.
constexpr uint64_t block_budget = 16065;
constexpr uint64_t step = 0x10000;

struct pattern {
    uint8_t value[max_pattern];
    uint8_t mask[max_pattern];
    uint64_t count = 0;
};

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse(const char* text, pattern* p) {
    for (;;) {
        while (*text == ' ')
            ++text;
        if (!*text) break;
        if (!text[1] || p->count == max_pattern) return false;
        if (text[0] == '?' && text[1] == '?') {
            p->value[p->count] = p->mask[p->count] = 0;
        } else {
            const int a = hex(text[0]), b = hex(text[1]);
            if (a < 0 || b < 0) return false;
            p->value[p->count] = static_cast<uint8_t>(a << 4 | b);
            p->mask[p->count] = 0xFF;
        }
        ++p->count;
        text += 2;
    }
    return p->count > 0;
}

bool matches(const uint8_t* at, const pattern& p) {
    for (uint64_t i = 0; i < p.count; ++i)
        if ((at[i] & p.mask[i]) != p.value[i]) return false;
    return true;
}

bool executable(const boot_segment& s, uint64_t image_bytes) {
    return (s.flags & SEG_EXEC) && s.size <= image_bytes && s.offset <= image_bytes - s.size;
}

// The context range [at, at + n) inside one executable segment.
bool context_fits(const boot_segment* segments, uint64_t count, int64_t at, uint64_t n,
                  uint64_t image_bytes) {
    if (at < 0) return false;
    const uint64_t start = static_cast<uint64_t>(at);
    for (uint64_t i = 0; i < count; ++i) {
        const boot_segment& s = segments[i];
        if (!executable(s, image_bytes)) continue;
        if (start >= s.offset && n <= s.size && start - s.offset <= s.size - n) return true;
    }
    return false;
}

struct search {
    uint64_t found = 0;
    uint64_t site = 0;
};

// The pattern's fixed byte rarest in the segment, per its sampled counts,
// other than the one at index `besides`; -1 when there is none.
int rarest_fixed(const pattern& p, const uint32_t counts[256], int besides = -1) {
    int lead = -1;
    for (uint64_t i = 0; i < p.count; ++i)
        if (p.mask[i] && static_cast<int>(i) != besides &&
            (lead < 0 || counts[p.value[i]] < counts[p.value[lead]]))
            lead = static_cast<int>(i);
    return lead;
}

// Byte counts sampled once per executable segment, on its first search, for
// all of a table's searches.
struct segment_counts {
    explicit segment_counts(uint64_t segments) : counts(segments) {}

    const uint32_t* of(const boot_segment& s, uint64_t i) {
        if (!counts[i]) {
            counts[i] = std::make_unique<std::array<uint32_t, 256>>();
            sample_byte_counts(image + s.offset, s.size, counts[i]->data());
        }
        return counts[i]->data();
    }

  private:
    std::vector<std::unique_ptr<std::array<uint32_t, 256>>> counts;
};

search find_site(const pattern& p, const pattern* context, int64_t context_offset,
                 const boot_segment* segments, uint64_t count, uint64_t image_bytes,
                 segment_counts& sampled) {
    search r;
    const auto found_at = [&](const uint8_t* at) {
        if (!matches(at, p)) return;
        const uint64_t k = static_cast<uint64_t>(at - image);
        if (context) {
            const int64_t c = static_cast<int64_t>(k) + context_offset;
            if (!context_fits(segments, count, c, context->count, image_bytes) ||
                !matches(image + c, *context))
                return;
        }
        ++r.found;
        r.site = k;
    };
    for (uint64_t i = 0; i < count; ++i) {
        const boot_segment& s = segments[i];
        if (!executable(s, image_bytes) || s.size < p.count) continue;
        const uint8_t* begin = image + s.offset;
        const uint8_t* end = begin + (s.size - p.count) + 1; // past the last start
        const uint32_t* counts = sampled.of(s, i);
        const int lead = rarest_fixed(p, counts);
        if (lead < 0) {
            for (const uint8_t* at = begin; at < end; ++at)
                found_at(at);
            continue;
        }
        // The two rarest fixed bytes pick the candidates, the full compare
        // decides; with a single fixed byte, memchr finds them.
        const int second = rarest_fixed(p, counts, lead);
        if (second >= 0) {
            scan_pair(begin, end, static_cast<uint64_t>(lead), p.value[lead],
                      static_cast<uint64_t>(second), p.value[second], found_at);
            continue;
        }
        const uint8_t* at = begin + lead;
        const uint8_t* stop = end + lead;
        while (at < stop) {
            const auto* hit = static_cast<const uint8_t*>(
                memchr(at, p.value[lead], static_cast<size_t>(stop - at)));
            if (!hit) break;
            found_at(hit - lead);
            at = hit + 1;
        }
    }
    return r;
}

// 16 KiB read-write-execute within rel32 reach of the image: above it first,
// then below, 64 KiB apart.
uint8_t* take_block(uint64_t image_bytes) {
    const uint64_t base = reinterpret_cast<uint64_t>(image);
    const uint64_t page = platform::allocation_page_size();
    const uint64_t top =
        (base + ((image_bytes + page - 1) & ~(page - 1)) + (32u << 20) + step - 1) & ~(step - 1);
    constexpr uint32_t rwx = platform::prot_read | platform::prot_write | platform::prot_exec;
    for (uint64_t i = 0; i * step <= 1992228864ull; ++i) {
        if (platform::commit_at(top + i * step, block_size, rwx))
            return reinterpret_cast<uint8_t*>(top + i * step);
        if (i * step + (2u << 20) < base) {
            const uint64_t below = ((base - i * step) & ~(step - 1)) - (2u << 20);
            if (platform::commit_at(below, block_size, rwx))
                return reinterpret_cast<uint8_t*>(below);
        }
    }
    return nullptr;
}

} // namespace

namespace {

// xmm0-5 to or from [rsp+0x20+16i]: movups with op 0x11 stores, 0x10 loads.
// The callback keeps xmm6-15 itself (Microsoft x64 convention).
void volatile_xmm(code_writer& w, uint8_t op) {
    for (uint8_t i = 0; i < 6; ++i) {
        const uint32_t disp = 0x20 + 16u * i;
        const uint8_t reg = static_cast<uint8_t>(i << 3);
        if (disp < 0x80) {
            w.bytes({0x0F, op, static_cast<uint8_t>(0x44 | reg), 0x24, static_cast<uint8_t>(disp)});
        } else {
            w.bytes({0x0F, op, static_cast<uint8_t>(0x84 | reg), 0x24});
            w.u32(disp);
        }
    }
}

// rel32 from the end of an instruction at next to target, when in reach.
bool rel32_from(const uint8_t* next, const void* target, uint32_t* rel) {
    const int64_t d =
        static_cast<int64_t>(reinterpret_cast<uint64_t>(target) - reinterpret_cast<uint64_t>(next));
    if (d < INT32_MIN || d > INT32_MAX) return false;
    *rel = static_cast<uint32_t>(d);
    return true;
}

// The callback's arguments by kind, with rbx at the saved block whose
// qword at top is the guest's stack top, which is also recorded; the
// image base rip-relative when near and in reach.
void callback_arguments(code_writer& w, uint64_t kind, uint8_t top, bool near) {
    w.bytes({0x48, 0x8B, 0x43, top}); // mov rax, [rbx+top]
    w.bytes({0x48, 0xA3});            // mov [runtime_guest_ret], rax
    w.u64(reinterpret_cast<uint64_t>(&runtime_guest_ret));
    if (kind == kind_rdx) w.bytes({0x49, 0x89, 0xD1}); // mov r9, rdx
    w.bytes({0x48, 0x89, 0xF9, 0x48, 0x89, 0xF2});     // mov rcx, rdi; mov rdx, rsi
    uint32_t rel;
    if (near && rel32_from(w.here() + 7, image, &rel)) {
        w.bytes({0x4C, 0x8D, 0x05}); // lea r8, [rip+rel]
        w.u32(rel);
    } else {
        w.bytes({0x49, 0xB8}); // mov r8, image
        w.u64(reinterpret_cast<uint64_t>(image));
    }
    switch (kind) {
    case kind_r14:
        w.bytes({0x4D, 0x89, 0xF1});
        break; // mov r9, r14
    case kind_return:
        w.bytes({0x4C, 0x8B, 0x4B, top});        // mov r9, [rbx+top]
        w.bytes({0x48, 0x89, 0xE8, 0x48, 0xA3}); // mov rax, rbp; mov [cell], rax
        w.u64(reinterpret_cast<uint64_t>(&runtime_guest_rbp));
        break;
    case kind_rbx:
        w.bytes({0x4C, 0x8B, 0x0B});
        break; // mov r9, [rbx]
    case kind_r12:
        w.bytes({0x4D, 0x89, 0xE1});
        break; // mov r9, r12
    case kind_save:
        w.bytes({0x49, 0x89, 0xD9});
        break; // mov r9, rbx
    case kind_save_r14:
        w.bytes({0x49, 0x89, 0xD9});             // mov r9, rbx
        w.bytes({0x4C, 0x89, 0xF0, 0x48, 0xA3}); // mov rax, r14; mov [cell], rax
        w.u64(reinterpret_cast<uint64_t>(&runtime_guest_r14));
        break;
    default:
        break;
    }
}

// The xmm saves and the callback's arguments.
void call_callback(code_writer& w, uint64_t kind, uint8_t top) {
    volatile_xmm(w, 0x11); // movups [rsp+0x20+16i], xmm_i
    callback_arguments(w, kind, top, false);
}

void call_and_return(code_writer& w) {
    w.bytes({0xFF, 0xD0});       // call rax
    volatile_xmm(w, 0x10);       // movups xmm_i, [rsp+0x20+16i]
    w.bytes({0x48, 0x89, 0xDC}); // mov rsp, rbx
}

// The flags and the registers the host callee may change, then rbx at
// the saved block and rsp aligned below the xmm save area.
void save_registers(code_writer& w) {
    w.bytes({0x9C, 0x50, 0x51, 0x52});                               // pushfq; push rax, rcx, rdx
    w.bytes({0x41, 0x50, 0x41, 0x51, 0x41, 0x52, 0x41, 0x53, 0x53}); // push r8-r11, rbx
    w.bytes({0x48, 0x89, 0xE3});                                     // mov rbx, rsp
    w.bytes({0x48, 0x83, 0xE4, 0xF0});                               // and rsp, -16
    w.bytes({0x48, 0x81, 0xEC, 0x80, 0x00, 0x00, 0x00});             // sub rsp, 0x80
}

// The registers save_registers pushed, the flags' slot left on the stack.
void restore_registers(code_writer& w) {
    w.bytes({0x5B});                                           // pop rbx
    w.bytes({0x41, 0x5B, 0x41, 0x5A, 0x41, 0x59, 0x41, 0x58}); // pop r11-r8
    w.bytes({0x5A, 0x59, 0x58});                               // pop rdx, rcx, rax
}

// The host callee expects DF clear; cld only when the guest set it.
void call_host(code_writer& w, guest_callback_fn callback) {
    w.bytes({0xF6, 0x43, 0x41, 0x04, 0x74, 0x01, 0xFC}); // test byte [rbx+0x41], 4; jz +1; cld
    w.bytes({0x48, 0xB8});                               // mov rax, callback
    w.u64(reinterpret_cast<uint64_t>(callback));
    call_and_return(w);
}

void moved_and_back(code_writer& w, const uint8_t* site, const uint8_t* moved, uint64_t length) {
    w.bytes(moved, length);
    const uint8_t* back = site + length;
    w.byte(0xE9);
    w.u32(static_cast<uint32_t>(reinterpret_cast<uint64_t>(back) -
                                reinterpret_cast<uint64_t>(w.here() + 4)));
}

// A function's first instruction, reached by a call. The System V
// convention carries nothing in the status flags, r10, r11 or xmm8-15 into
// a function and has DF clear at its entry, so the thunk keeps only what
// the function may read that the callee may change: rax (al for varargs),
// rcx, rdx, r8, r9 and xmm0-5; the callee keeps the rest. The five are
// pushed; xmm0-5 wait in xmm8-13, which the callee keeps itself, so they
// never go through memory. DF is cleared for the callee without reading
// the flags: pushfq to put DF back afterwards cost as much as all the
// thunk's saves together.
// Each 64-byte line the path from the entry to the call, or from the
// return to the jump back, runs into costs a cycle: the thunk starts a
// line (entry_line) and is short enough that only the path to the call
// crosses into a second one.
constexpr uint64_t entry_line = 64;

// movaps xmm(8+i), xmm(i) for i < 6 with REX 0x44; back with REX 0x41.
void entry_xmms(code_writer& w, uint8_t rex) {
    for (uint8_t i = 0; i < 6; ++i)
        w.bytes({rex, 0x0F, 0x28, static_cast<uint8_t>(0xC0 | i << 3 | i)});
}

uint64_t emit_entry_thunk(uint8_t* thunk, const uint8_t* site, const uint8_t* moved,
                          uint64_t length, uint64_t kind, guest_callback_fn callback) {
    code_writer w{thunk};
    // rbx keeps the rsp of the pushes whatever its alignment: the callee
    // finds its stack aligned, with its home space, and keeps rbx.
    w.bytes({0x50, 0x51, 0x52, 0x41, 0x50, 0x41, 0x51}); // push rax, rcx, rdx, r8, r9
    w.bytes({0x53, 0x48, 0x89, 0xE3});                   // push rbx; mov rbx, rsp
    w.bytes({0x48, 0x83, 0xE4, 0xF0});                   // and rsp, -16
    w.bytes({0x48, 0x83, 0xEC, 0x20});                   // sub rsp, 0x20
    entry_xmms(w, 0x44);
    callback_arguments(w, kind, 0x30, true); // the return address above the pushes
    w.bytes({0xFC, 0xFF, 0x15});             // cld; call [rip+slot]
    const size_t call_end = w.size + 4;
    w.u32(0);
    entry_xmms(w, 0x41);
    w.bytes({0x48, 0x89, 0xDC, 0x5B});                   // mov rsp, rbx; pop rbx
    w.bytes({0x41, 0x59, 0x41, 0x58, 0x5A, 0x59, 0x58}); // pop r9, r8, rdx, rcx, rax
    moved_and_back(w, site, moved, length);
    // The callback's address after the code, read by the call.
    while (w.size % 8)
        w.byte(0xCC);
    const uint32_t slot = static_cast<uint32_t>(w.size - call_end);
    memcpy(thunk + call_end - 4, &slot, 4);
    w.u64(reinterpret_cast<uint64_t>(callback));
    return w.size;
}

bool entry_form(uint64_t kind) {
    return (kind & callback_at_entry) && (kind & ~uint64_t{callback_at_entry}) < kind_save;
}

} // namespace

uint64_t emit_callback_thunk(uint8_t* thunk, const uint8_t* site, const uint8_t* moved,
                             uint64_t length, uint64_t kind, guest_callback_fn callback) {
    const uint64_t base = kind & ~uint64_t{callback_at_entry};
    if (entry_form(kind)) return emit_entry_thunk(thunk, site, moved, length, base, callback);
    code_writer w{thunk};
    // The site may sit mid-function with live data in the red zone: step
    // over it, then keep a copy of the guest's stack top as slot 72.
    w.bytes({0x48, 0x8D, 0x64, 0x24, 0x80});             // lea rsp, [rsp-0x80]
    w.bytes({0xFF, 0xB4, 0x24, 0x80, 0x00, 0x00, 0x00}); // push qword [rsp+0x80]
    save_registers(w);
    call_callback(w, base, 0x48);
    call_host(w, callback);
    // The flags come back from slot 64 without popfq, which costs more than
    // the rest of the thunk: DF by a branch, OF by an add that overflows
    // exactly when it was set, the others by sahf. rax and rcx are popped
    // afterwards.
    w.bytes({0x48, 0x8B, 0x4B, 0x40});       // mov rcx, [rbx+0x40]
    w.bytes({0x0F, 0xBA, 0xE1, 0x0A});       // bt ecx, 10
    w.bytes({0x73, 0x01, 0xFD});             // jnc +1; std
    w.bytes({0x0F, 0xBA, 0xE1, 0x0B});       // bt ecx, 11
    w.bytes({0x0F, 0x92, 0xC0, 0x04, 0x7F}); // setc al; add al, 0x7f
    w.bytes({0x88, 0xCC, 0x9E});             // mov ah, cl; sahf
    restore_registers(w);
    w.bytes({0x48, 0x8D, 0xA4, 0x24, 0x90, 0x00, 0x00, 0x00}); // lea rsp, [rsp+0x90]
    moved_and_back(w, site, moved, length);
    return w.size;
}

uint64_t install_callback_table(const guest_callback* table, uint64_t entries,
                                const boot_segment* segments, uint64_t segment_count,
                                uint64_t image_bytes) {
    uint8_t* block = nullptr;
    uint64_t used = 0, written = 0;
    segment_counts sampled{segment_count};
    for (uint64_t e = 0; e < entries; ++e) {
        const guest_callback& entry = table[e];
        if (!entry.pattern) continue; // a site whose bytes this build does not know
        pattern p, context;
        const bool good = parse(entry.pattern, &p) &&
                          (!entry.context || parse(entry.context, &context)) && entry.length >= 5 &&
                          entry.length <= p.count;
        if (!good) {
            printf("Callbacks: %s: bad pattern\n", entry.name);
            continue;
        }
        const search s = find_site(p, entry.context ? &context : nullptr, entry.context_offset,
                                   segments, segment_count, image_bytes, sampled);
        if (s.found == 0) continue;
        if (s.found > 1) {
            printf("Callbacks: %s: found %llu times, left alone\n", entry.name,
                   static_cast<unsigned long long>(s.found));
            continue;
        }
        if (!block) {
            block = take_block(image_bytes);
            if (!block) {
                printf("Callbacks: no thunk memory, mouse uses the stick\n");
                fflush(stdout);
                return written;
            }
        }
        if (used >= block_budget) break;
        uint8_t* site = image + s.site;
        if (entry_form(entry.kind))
            for (; used % entry_line; ++used)
                block[used] = 0xCC;
        uint8_t* thunk = block + used;
        // The block lies near the image; a site beyond rel32 reach of it
        // (an image over 2 GiB) stays as it is.
        if (!rel32_reaches(site, thunk) || !rel32_reaches(thunk + 0x120, site)) continue;
        const uint64_t n =
            emit_callback_thunk(thunk, site, site, entry.length, entry.kind, entry.callback);
        used += (n + 15) & ~uint64_t{15};
        platform::flush_instruction_cache(thunk, n);
        redirect_site(site, thunk, entry.length);
        platform::flush_instruction_cache(site, entry.length);
        ++written;
        printf("Callbacks: %s at %#llx\n", entry.name, static_cast<unsigned long long>(s.site));
    }
    if (written == 0) printf("Callbacks: no mouse camera code found, mouse uses the stick\n");
    fflush(stdout);
    return written;
}

void install_game_callbacks(const boot_segment* segments, uint64_t count, uint64_t bytes) {
    uint64_t entries = 0;
    const guest_callback* table = runtime_guest_callbacks(&entries);
    install_callback_table(table, entries, segments, count, bytes);
}
