// The mouse camera's guest callback table and its installer: each entry
// names one site of the game's code by a byte pattern; the installer diverts
// the site through a thunk that saves the guest's volatile registers, calls
// the entry's host callback and then runs the moved bytes.
#pragma once

#include <cstdint>

#include "runtime/runtime.h"

// Host callbacks are Windows x64 functions: their callee-saved set (rbx,
// rbp, rdi, rsi, r12-r15, xmm6-15) together with what the thunk saves
// keeps every guest register and the flags (at a function's entry, what
// the function may read: see callback_at_entry). Arguments: the guest's
// rdi and rsi, the image base and a value chosen by the entry's kind.
typedef void(__attribute__((ms_abi)) * guest_callback_fn)(uint64_t, uint64_t, uint64_t, uint64_t);

// What the fourth argument is and which cell the thunk fills.
enum callback_kind : uint64_t {
    kind_r14 = 0,      // the guest's r14
    kind_rdx = 1,      // the guest's rdx
    kind_return = 2,   // the guest's stack top; rbp into runtime_guest_rbp
    kind_rbx = 3,      // the guest's rbx
    kind_r12 = 4,      // the guest's r12
    kind_save = 5,     // the save block
    kind_save_r14 = 6, // the save block; r14 into runtime_guest_r14
};
// Or'd into a kind below kind_save: the site is a function's first
// instruction, reached by a call, where the calling convention carries no
// status flag, r10, r11 or xmm8-15 into the function and has DF clear. Its
// thunk keeps every other register, leaves DF clear, the status flags, r10
// and r11 as the callback left them and copies of xmm0-5 in xmm8-13, and
// steps over no red zone.
inline constexpr uint64_t callback_at_entry = 0x100;

struct guest_callback {
    const char* name;
    const char* pattern; // null: the site's bytes are not known, never installed
    uint64_t length;     // bytes moved into the thunk, 5 up to the pattern's length
    guest_callback_fn callback;
    const char* context; // null, or a second pattern at context_offset
    int64_t context_offset;
    uint64_t kind; // a callback_kind, with callback_at_entry or not
};
static_assert(sizeof(guest_callback) == 56);

// The save block the thunk leaves on the guest's stack, by byte offset:
// values written into the register slots become the guest's registers.
enum save_slot : uint64_t {
    save_rbx = 0,
    save_r11 = 8,
    save_r10 = 16,
    save_r9 = 24,
    save_r8 = 32,
    save_rdx = 40,
    save_rcx = 48,
    save_rax = 56,
    save_rflags = 64,
    save_stack_top = 72, // a copy of the qword at the guest's rsp
};
// The guest's rsp at the site, relative to the save block: the thunk steps
// over the guest's 128-byte red zone before it pushes.
inline constexpr uint64_t save_guest_rsp = 0x50 + 0x80;

// Written by every thunk (ret), kind 2 (rbp) and kind 6 (r14), on any
// thread; a callback reads them at once.
extern "C" uint64_t runtime_guest_ret, runtime_guest_rbp, runtime_guest_r14;

// The run's table: the base entries, then the groups the environment asks
// for. Refilled on each call; count receives the number of entries.
guest_callback* runtime_guest_callbacks(uint64_t* count);

// Installs the entries of table into the image's executable segments and
// prints the "Callbacks: " lines. Returns the number of thunks written.
uint64_t install_callback_table(const guest_callback* table, uint64_t entries,
                                const boot_segment* segments, uint64_t segment_count,
                                uint64_t image_bytes);

// One thunk's bytes for a site at site with the given moved bytes, written
// at thunk; returns its length. The emitter alone, for the golden test.
uint64_t emit_callback_thunk(uint8_t* thunk, const uint8_t* site, const uint8_t* moved,
                             uint64_t length, uint64_t kind, guest_callback_fn callback);

// The FH1 car switch, decided once from ZARN_MOUSE_FH1_CAR.
bool fh1_car_on();
