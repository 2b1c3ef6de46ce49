// What the command processor's own sources share and nobody else uses.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/log.h"
#include "common/stats.h"
#include "amdgpu/liverpool.h"

namespace AmdGpu::Detail {

using Op = PM4ItOpcode;

inline constexpr u64 NoSubmission = ~u64{0};
// Disable bits the walkers pass to the in-order runner.
inline constexpr u32 FlipDisableBit = 42;
inline constexpr u32 FenceDisableBit = 38;
// Fences on the recording thread are written at once, after waiting for the
// host copies, instead of travelling in the record stream.
inline constexpr u32 RecordedFenceDisableBit = 41;
inline constexpr u64 StuckWaitNs = 2'000'000'000;
// Salt of the stream hash for a compute queue's SH register packets.
inline constexpr u64 ComputeShHashSalt = 0xA5C0A5C0A5C0ull;

inline bool OptimizationDisabled(u32 bit) {
    return (DisabledOptimizations() >> bit) & 1;
}

// True the first time a site meets a kind of guest value it refuses, so that
// a hostile stream logs each once and cannot flood the log. Any thread.
bool FirstRefusal(const char* file, int line, u32 kind);

// The error line of a guest packet a walker refuses, once per site and kind;
// the caller then skips the packet.
#define CP_REFUSE_ONCE(kind, ...)                                                                  \
    do {                                                                                           \
        if (::AmdGpu::Detail::FirstRefusal(__FILE__, __LINE__, (kind))) {                          \
            LOG_ERROR(Render, __VA_ARGS__);                                                        \
        }                                                                                          \
    } while (0)

enum class Walker : u32 { Graphics, ConstantEngine, Compute };

// The dwords a walker skips for a header of type 0, 1 or 2, at most
// remaining: type 0 by its count, the others by one. Types 0 and 1 are logged.
u32 SkipNonType3(u32 header, u32 remaining, Walker walker);

// False, logged, for a DmaData whose selects no walker supports.
bool CheckDmaData(const PacketView& p);
// False, logged, for end-of-pipe and release selects no walker supports.
bool CheckEventWriteEop(const PacketView& p);
bool CheckReleaseMem(const PacketView& p);

// The walk's length error; named so that the log shows where it arose.
void NextPacket(u32 length, u32 remaining);

// A fence body runs only after the draw pipe is empty and the host copies
// and deferred fence signals before it are complete.
void DrainForFence(DrawPath* draw_path, u32 line);

// A DmaData's transfer, handed to the draw path; fatal for a combination of
// selects no walker supports.
void ExecuteDma(DrawPath* draw_path, const PacketView& p);

// The first N dwords of a packet, zero past its end.
template <u32 N> std::array<u32, N> PacketWords(const PacketView& p) {
    std::array<u32, N> words{};
    const u32 present = std::min(N, p.length);
    std::memcpy(words.data(), p.words, present * 4);
    return words;
}

// In-order body arguments that need the command processor itself.
struct EopRecord {
    Liverpool* self;
    std::array<u32, 6> words;
};

struct EosRecord {
    Liverpool* self;
    u64 address;
    // The label value (command 2), or the GDS dword index and count
    // (command 1).
    u32 value;
    u32 command;
};

struct ReleaseRecord {
    Liverpool* self;
    std::array<u32, 7> words;
    u32 pipe;
};

struct DmaRecord {
    Liverpool* self;
    std::array<u32, 7> words;
};

struct FlipRecord {
    Liverpool* self;
    // The tag of the marker's flip, which only its own flip's handler holds.
    u32 tag;
};

// The steady-clock time of a flip packet reached, in the statistics' flip
// ring at the entry its count names.
template <typename Count>
void NoteFlipReached(std::array<std::atomic<s64>, ZarnStats::FlipRing::Size>& times, Count& count) {
    const u64 n = count++;
    times[n % ZarnStats::FlipRing::Size].store(static_cast<s64>(SteadyNs()),
                                               std::memory_order_relaxed);
}

// A refused WriteData's error line, once per kind and walker, out of line: a
// log call kept in the walk costs its loop a register. It bears the check's
// name, which the line shows.
[[gnu::noinline, gnu::cold]] void CheckWriteData(u32 count, u32 length, bool compute);
[[gnu::noinline, gnu::cold]] void RefuseWriteData(u32 control, bool compute);

// Whether a WriteData's control names a memory destination (2 or 5) without
// write-one-address: the select and the flag compared at once.
[[gnu::always_inline]] inline bool WritesMemory(u32 control) {
    const u32 destination = control & 0x10F00;
    return destination == 0x200 || destination == 0x500;
}

// The checks both walkers make of a WriteData; false: refused.
[[gnu::always_inline]] inline bool CheckWriteData(const PacketView& p, bool compute) {
    if (!WritesMemory(p[1])) [[unlikely]] {
        RefuseWriteData(p[1], compute);
        return false;
    }
    // A count below 2 carries no address. The one count whose length wraps
    // (0x3FFF, one dword) holds none of the data it claims.
    if (p.Count() < 2 || p.length < p.Count() + 2) [[unlikely]] {
        CheckWriteData(p.Count(), p.length, compute);
        return false;
    }
    return true;
}

// Runs a draw or dispatch inside a host scope marker "<prefix>:<address>:
// <name>" when the draw path asks for them.
template <typename Call>
void Marked(DrawPath* path, const char* prefix, const void* at, std::string_view name,
            Call&& call) {
    const bool host_markers = path->HostMarkers();
    if (host_markers) {
        path->ScopeMarkerBegin(fmt::format("{}:{}:{}", prefix, fmt::ptr(at), name), false);
    }
    call();
    if (host_markers) path->ScopeMarkerEnd(false);
}

} // namespace AmdGpu::Detail
