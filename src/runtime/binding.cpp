/*
 * Turns the boot file's relocations into final addresses written into the image. For an import,
 * bind_imports prefers what runtime_resolve answers, then an export of a linked module, and
 * otherwise leaves a stub that ends in unresolved or an address in a no-access guard page. With
 * counting on, answered functions are reached through a small slot that bumps a counter and jumps
 * on. protect_stubs has to run after bind_imports has written the stubs and before guest code can
 * call one. check_imports asks the same sources but only prints what is missing and exits.
 */
#include "runtime/binding.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "runtime/exports.h"
#include "runtime/runtime.h"
#include "runtime/runtime_options.h"

namespace {

// Both kinds of generated code must fit: a stub takes 20 bytes and a counting slot 27.
constexpr size_t slot_size = 32;

uint8_t* stubs = nullptr;
size_t stubs_size = 0;
uint8_t* guards = nullptr;
uint8_t* counting = nullptr;
size_t counting_size = 0;
uint64_t* import_calls = nullptr; // one counter per 64-byte slot
bool counting_on = false;

// Rounds up to whole pages: with 4096-byte pages 5000 becomes 8192, and 0 stays 0.
size_t round_pages(size_t size) {
    return (size + page_size - 1) / page_size * page_size;
}

void put64(uint8_t* p, uint64_t v) {
    memcpy(p, &v, 8);
}

// The guest's first argument is moved to the second argument register before the index overwrites
// the first, which gives unresolved both values. The stub jumps instead of calling, so the return
// address on the stack is still the guest's own call site.
void write_stub(uint8_t* p, uint32_t index) {
    static const uint8_t mov_rsi_rdi[] = {0x48, 0x89, 0xFE};
    memcpy(p, mov_rsi_rdi, 3);
    p[3] = 0xBF; // mov edi, imm32
    memcpy(p + 4, &index, 4);
    p[8] = 0x48; // mov rax, imm64
    p[9] = 0xB8;
    put64(p + 10, reinterpret_cast<uint64_t>(&unresolved));
    p[18] = 0xFF; // jmp rax
    p[19] = 0xE0;
}

// Only r11 is touched, a scratch register that carries no argument in the System V convention, so
// the target sees the call as the guest made it. The locked increment keeps counts exact when
// several threads call one import.
void write_counting_slot(uint8_t* p, uint64_t* counter, uint64_t target) {
    p[0] = 0x49; // mov r11, counter
    p[1] = 0xBB;
    put64(p + 2, reinterpret_cast<uint64_t>(counter));
    static const uint8_t lock_inc[] = {0xF0, 0x49, 0xFF, 0x03}; // lock inc qword [r11]
    memcpy(p + 10, lock_inc, 4);
    p[14] = 0x49; // mov r11, target
    p[15] = 0xBB;
    put64(p + 16, target);
    static const uint8_t jmp_r11[] = {0x41, 0xFF, 0xE3};
    memcpy(p + 24, jmp_r11, 3);
}

uint64_t stub_of(uint64_t index) {
    return reinterpret_cast<uint64_t>(stubs + index * slot_size);
}
// Each import has a page of its own, and boot_read_records keeps addends below page_size, so a
// faulting address still tells which import was touched.
uint64_t guard_of(uint64_t index) {
    return reinterpret_cast<uint64_t>(guards + index * page_size);
}

// Per-import memo of what the chain answered: every relocation of one import
// asks the same question.
struct answer {
    uint64_t function;
    uint64_t data;
    uint8_t asked; // bit 0 as a function, bit 1 as data
    uint8_t counted;
};
answer* answers = nullptr;

// Function and data answers are cached apart. The asked bit, not the address, marks a cached
// answer, so a null result is remembered too: asked goes from 0 to 1 after a function query and to
// 3 once data is asked as well.
uint64_t resolve_once(uint64_t index, bool data) {
    answer& a = answers[index];
    uint8_t bit = data ? 2 : 1;
    uint64_t& address = data ? a.data : a.function;
    if (!(a.asked & bit)) {
        address = reinterpret_cast<uint64_t>(runtime_resolve(names[index], data));
        a.asked |= bit;
    }
    return address;
}

} // namespace

bool import_counting() {
    return counting_on;
}

// Eight 8-byte words make one 64-byte slot, so import 3 counts at byte 192 and busy imports do not
// share a cache line.
uint64_t* import_call_counter(uint64_t index) {
    return import_calls + index * 8;
}

void bind_imports(boot_file* boot, bool native, bool check_only) {
    // The spare slot keeps the size above zero when there are no imports.
    stubs_size = round_pages((import_count + 1) * slot_size);
    stubs = static_cast<uint8_t*>(allocate(stubs_size));
    size_t guards_size = (import_count + 1) * page_size;
    guards = static_cast<uint8_t*>(allocate(guards_size));
    protect(guards, guards_size, 0);
    for (uint64_t i = 0; i < import_count; ++i)
        write_stub(stubs + i * slot_size, uint32_t(i));

    if (runtime_options().import_count && !check_only) {
        counting_size = stubs_size;
        counting = static_cast<uint8_t*>(allocate(counting_size));
        // aligned_alloc wants a size that is a multiple of the alignment, which whole 64-byte
        // slots give.
        import_calls = static_cast<uint64_t*>(aligned_alloc(64, (import_count + 1) * 64));
        if (!import_calls) fail("allocation failed");
        memset(import_calls, 0, (import_count + 1) * 64);
        counting_on = true;
    }

    answers = static_cast<answer*>(calloc(import_count ? import_count : 1, sizeof(answer)));
    if (!answers) fail("allocation failed");

    const uint64_t base = reinterpret_cast<uint64_t>(image);
    for (uint64_t i = 0; i < boot->reloc_count; ++i) {
        const boot_relocation& r = boot->relocations[i];
        uint64_t value;
        if (r.kind == 0) {
            value = base + r.value;
        } else {
            bool data = r.kind == 2;
            // The fallback comes first; a runtime answer or, failing that, a native export
            // replaces it below.
            value = data ? guard_of(r.value) + r.addend : stub_of(r.value);
            uint64_t hit = resolve_once(r.value, data);
            if (hit) {
                value = hit + r.addend;
            } else if (native && boot->binding_target[r.value]) {
                uint64_t target = boot->binding_target[r.value];
                // The import must be used as the kind it was bound as, and the span from the
                // target up to the addend must stay in one segment: target 0x1000 with addend 0x10
                // needs 0x1000 to 0x1010.
                if (boot->binding_kind[r.value] != r.kind ||
                    !boot_range_in_segment(boot, target, r.addend, 0))
                    fail("native export kind/range mismatch");
                value = base + target + r.addend;
            }
            // Calls still bound to a stub stay uncounted. Function relocations have no addend, so
            // one slot, written once, serves them all.
            if (counting_on && !data && value != stub_of(r.value)) {
                uint8_t* slot = counting + r.value * slot_size;
                if (!answers[r.value].counted) {
                    write_counting_slot(slot, import_call_counter(r.value), value);
                    answers[r.value].counted = 1;
                }
                value = reinterpret_cast<uint64_t>(slot);
            }
        }
        // Copied bytewise because a relocation's offset need not be 8-byte aligned.
        memcpy(image + r.offset, &value, 8);
    }
    // Slots are written during the pass above, so they can become execute-read only now.
    if (counting_on) protect(counting, counting_size, SEG_EXEC | SEG_READ);
}

void check_imports(const boot_file* boot, bool native) {
    auto* seen = static_cast<uint8_t*>(calloc(import_count ? import_count : 1, 1));
    if (!seen) fail("allocation failed");
    unsigned long long missing = 0;
    for (uint64_t i = 0; i < boot->reloc_count; ++i) {
        const boot_relocation& r = boot->relocations[i];
        // For kind 0 the value is an image offset, not an import index, so it must not reach seen
        // or names.
        if (r.kind == 0 || seen[r.value]) continue;
        seen[r.value] = 1;
        bool answered = runtime_resolve(names[r.value], r.kind == 2) != nullptr ||
                        (native && boot->binding_target[r.value] != 0);
        if (!answered) {
            printf("MISSING: %s (%s)\n", names[r.value], runtime_import_name(names[r.value]));
            ++missing;
        }
    }
    printf("Imports: %llu missing\n", missing);
    runtime_exit_now(missing ? 1 : 0);
}

void protect_stubs() {
    protect(stubs, stubs_size, SEG_EXEC | SEG_READ);
}

extern "C" void unresolved(uint32_t index, uint64_t first_argument) {
    uint64_t return_address = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    if (index >= import_count) fail("bad import trap index");
    // Only the first unbound call reports; a racing thread waits for the end.
    static std::atomic<bool> reported{false};
    if (reported.exchange(true))
        for (;;)
            pause();
    const uint64_t base = reinterpret_cast<uint64_t>(image);
    printf("STOP: first unsupported PS4 import: %s (index %u)\n", names[index], index);
    printf("API: %s\n", runtime_import_name(names[index]));
    printf("Caller return offset: 0x%llx; first argument: 0x%llx\n",
           static_cast<unsigned long long>(return_address - base),
           static_cast<unsigned long long>(first_argument));
    // Testing the start first keeps the unsigned subtraction from wrapping for callers below the
    // module.
    for (uint64_t m = 0; m < module_count; ++m) {
        uint64_t start = base + modules[m].base;
        if (return_address >= start && return_address - start < modules[m].size)
            printf("Caller in linked module %llu (%s): +0x%llx\n",
                   static_cast<unsigned long long>(m), m == 0 ? "libc.prx" : "system module",
                   static_cast<unsigned long long>(return_address - start));
    }
    runtime_report();
    puts(entered_game ? "Original guest entry instructions executed; game initialization is "
                        "incomplete."
                      : "Native libc initialization is incomplete; game entry has not run.");
    runtime_exit_now(20);
}
