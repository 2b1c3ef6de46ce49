// The run time of the resource-table walkers: running a shader's walker into
// its flat buffer, the hooks through which the resource caches read guest
// memory for it, recording what a walk read, reading a dword of guest memory
// the way walkers do, taking walker code back from the shader cache, and the
// access-fault handler of walker code.
//
// A walker is host code called with the user data in RDI, the flat buffer in
// RSI and an SrtWalkCtx in RDX (System V). Every table it reads is resolved
// through the runtime's region queries: a pointer outside guest mappings
// reads zeros, and no load leaves the region of its table.
#pragma once

#include <span>
#include <vector>

#include "common/types.h"

namespace Shader {

struct SrtGpuLeaf;

// A range a walk read, kept for a later draw to prove unchanged: a host
// address of one copy of the bytes and where the other starts in the
// data compared against. Bit 31 of the length marks an optional range. A
// source of 0 stands for bytes no view could hold: it never holds.
struct SrtCheck {
    u64 source = 0;
    u32 offset = 0;
    u32 length = 0;
};

// A guest range a walk read.
struct SrtGuestRun {
    u64 address = 0;
    u32 length = 0;
};

// A loaded pointer: the host address to read its table through, then its
// guest address (48 bits). Returned in RAX and RDX to walker code.
struct SrtPtr {
    u64 read_at = 0;
    u64 value = 0;
};

// The pointer-load hook: reads the 64-bit pointer at host_base + offset, the
// table at guest_base holding it (0 for the user data). The run time has
// checked that the eight bytes lie inside what host_base may be read for.
using SrtLoadPtrHook = SrtPtr (*)(const u8* host_base, u64 guest_base, u64 offset);
// After every walk: the guest address each flat dword came from (0 for
// none), the flat buffer, its dword count and the caller's leaf list.
using SrtFixupHook = void (*)(const u64* sources, u32* flat, u64 count,
                              std::vector<SrtGpuLeaf>* leaves);
using SrtReadDwordHook = void (*)(u64 address, u32* destination);

// Built by the runner for one walk; walker code reads and writes its
// fields by their offsets, which are fixed.
struct SrtWalkCtx {
    void* load_table = nullptr;      // +0: called by the walker, see SrtLoadTable
    u64* sources = nullptr;          // +8: one guest address per flat dword, line-aligned
    u64 limit = 0;                   // +16: bytes readable at the last table loaded
    u64 zero_value = 0;              // +24: always 0
    const u32* zero_dword = nullptr; // +32: a readable 0
    u64 lanes[4] = {0, 4, 8, 12};    // +40: the byte offsets of four dwords
    u64 step[4] = {16, 16, 16, 16};  // +72: the bytes of four dwords
    void* bounce = nullptr;          // the runner's copies of short tables
    bool recording = false;
    // The mapping the last table was found in, from the last view looked
    // up: its guest bounds and where its backing view holds its start.
    u64 view_start = 0;
    u64 view_end = 0;
    const u8* view_backing = nullptr;
};

// The decoded form of a faulting walker load.
struct SrtWalkerLoad {
    bool is_qword = false;  // 64 bits into RDI, else 32 bits into R10D
    bool is_vector = false; // 128 or 256 bits into XMM0 or YMM0 instead
    u32 width = 0;          // 32, 16, 8 or 4 bytes
    u32 length = 0;         // of the instruction
    s32 displacement = 0;   // a vector load's, from RDI
};

// Replaces the three hooks, each on its own; a null pointer-load hook is the
// default (the pointer read in place), null others are none.
void SetSrtWalkerHooks(SrtLoadPtrHook load_ptr, SrtFixupHook fixup, SrtReadDwordHook read_dword);

// Runs a walker over the user data into the flat buffer of flat_dwords
// dwords, whose first 16 hold the user data already; reads that fell on
// GPU-written memory are appended to leaves by the fixup hook.
void RunSrtWalker(const void* walker, const u32* user_data, u32* flat, u32 flat_dwords,
                  bool allow_sync, std::vector<SrtGpuLeaf>& leaves);
// Whether the walk running on this thread may wait for GPU data.
[[nodiscard]] bool SrtWalkerSyncAllowed();
// Reads the guest dword at address into destination; 0 where no guest
// mapping holds it.
void SrtReadDword(u64 address, u32* destination);

// Places walker code from the shader cache among this process's walkers
// and returns its address; null when the code is refused: a stored hash
// that does not match, an instruction the generator never emits, or no
// room left. The code ends with its ret and the 8-byte hash of what
// precedes it.
const void* RegisterWalkerCode(const u8* code, u64 size);
// The hash sealing walker code of size bytes, as the code's last 8 bytes.
[[nodiscard]] u64 SrtWalkerCodeHash(const u8* code, u64 size);

// True, with the load described, when the instruction lies in walker code
// and is one of the walker's loads.
bool DecodeSrtWalkerLoad(const void* instruction, SrtWalkerLoad& out);
// The access-fault handler of walker code (Core::SignalDispatch key 1): a
// faulting walker load yields 0 and the walk goes on past it.
bool SrtWalkerSignalHandler(void* context, u64 fault_address);
// Logs the faults the handler recorded since the last call, once per load;
// the walk run calls it after the walker returns.
void LogWalkerFaults();

// The recording of the walk on this thread: active while t_srt_read_pages
// is set; the others are optional, t_srt_check_bytes is required with
// t_srt_checks. The caller owns, clears and resets all of them.
extern thread_local std::vector<u64>* t_srt_read_pages;
extern thread_local std::vector<u64>* t_srt_ptr_pages;
extern thread_local std::vector<SrtGuestRun>* t_srt_guest_runs;
extern thread_local std::vector<SrtCheck>* t_srt_checks;
extern thread_local std::vector<u8>* t_srt_check_bytes;
// Records a read of length bytes at a guest address into the runs and
// checks in force.
void SrtRecordCheck(u64 address, u32 length);

// Whether, check by check in order, the bytes at its source equal those of
// data at its offset, skipping the optional ones when nonnegative_only. The
// bytes compared, the differing range included, go to compared_bytes when
// it is not null. A check whose range leaves data does not hold.
bool SrtChecksHold(std::span<const SrtCheck> checks, std::span<const u8> data,
                   bool nonnegative_only, u32* compared_bytes);

} // namespace Shader
