// The PM4 wire format: packet headers, opcodes, markers and the few packet
// bodies whose fields are tested in more than one place.
#pragma once

#include "common/enum_names.h"
#include "common/types.h"
#include "amdgpu/pm4_opcodes.h"

namespace AmdGpu {

enum class PM4CmdNopPayloadType : u32 {
    MarkerPush = 0x68750001,
    MarkerPop = 0x68750002,
    MarkerSet = 0x68750003,
    MarkerPushColor = 0x6875000E,
    PatchedFlip = 0x68750776,
    PrepareFlip = 0x68750777,
    PrepareFlipLabel = 0x68750778,
    PrepareFlipInterrupt = 0x68750780,
    PrepareFlipInterruptLabel = 0x68750781,
};

// EventWrite dw1 bits 0-5; only the events the command processor acts on
// are named.
#define ZARN_PM4_EVENT_TYPES(X)                                                                    \
    X(SoVgtStreamoutFlush, 0x1F)                                                                   \
    X(PixelPipeStatDump, 0x39)
ZARN_DEFINE_ENUM(EventType, u32, ZARN_PM4_EVENT_TYPES)

// EventWrite dw1 bits 8-11.
#define ZARN_PM4_EVENT_INDEXES(X)                                                                  \
    X(Other, 0)                                                                                    \
    X(ZpassDone, 1)                                                                                \
    X(SamplePipelineStat, 2)                                                                       \
    X(SampleStreamoutStat, 3)                                                                      \
    X(CsVsPsPartialFlush, 4)                                                                       \
    X(EopEvent, 5)                                                                                 \
    X(EosEvent, 6)                                                                                 \
    X(CacheFlushEvent, 7)
ZARN_DEFINE_ENUM(EventIndex, u32, ZARN_PM4_EVENT_INDEXES)

// StrmoutBufferUpdate dw1 bits 1-2.
#define ZARN_PM4_SOURCE_SELECTS(X)                                                                 \
    X(BufferOffset, 0)                                                                             \
    X(VgtStrmoutBufferFilledSize, 1)                                                               \
    X(SrcAddress, 2)                                                                               \
    X(None, 3)
ZARN_DEFINE_ENUM(SourceSelect, u32, ZARN_PM4_SOURCE_SELECTS)

// The dword after a one-dword Nop of this header is a resource extent hint
// that the guest places after render-target setups.
inline constexpr u32 ExtentHintNop = 0xC0000000u | (static_cast<u32>(PM4ItOpcode::Nop) << 8);
// A DmaData whose dw4 holds this value is the driver's placeholder, never run.
inline constexpr u32 DmaDataPlaceholder = 0x3022C;

struct PM4Header {
    u32 raw;
    constexpr u32 Type() const { return raw >> 30; }
    constexpr u32 Count() const { return (raw >> 16) & 0x3FFF; }
    constexpr u32 Opcode() const { return (raw >> 8) & 0xFF; }
    constexpr u32 BaseReg() const { return raw & 0xFFFF; }
};

struct PM4Type3Header : PM4Header {
    // Formed from the whole upper half, type bits included; a count of
    // 0x3FFF wraps to a one-dword packet.
    constexpr u32 NumWords() const { return (((raw >> 16) + 1) & 0x3FFF) + 1; }
};

constexpr u32 PacketLength(u32 header) {
    return PM4Type3Header{{header}}.NumWords();
}

// A packet as the walkers see it: reads past its end yield 0, so a packet
// whose count is too small for its format never reads its neighbours.
struct PacketView {
    const u32* words;
    u32 length;
    constexpr u32 operator[](u32 i) const { return i < length ? words[i] : 0; }
    constexpr u32 Count() const { return PM4Header{words[0]}.Count(); }
    constexpr u32 Opcode() const { return PM4Header{words[0]}.Opcode(); }
    constexpr u64 Addr48(u32 lo, u32 hi) const {
        return (*this)[lo] | (u64((*this)[hi] & 0xFFFF) << 32);
    }
    constexpr u64 Addr64(u32 lo) const { return (*this)[lo] | (u64((*this)[lo + 1]) << 32); }
};

struct PM4CmdWaitRegMem {
    PacketView p;
    u32 Function() const { return p[1] & 7; }
    bool IsMemory() const { return (p[1] >> 4) & 1; }
    u32 Engine() const { return (p[1] >> 8) & 1; }
    u64 Address() const { return (p[2] & ~3u) | (u64(p[3]) << 32); }
    u32 RegOffset() const { return p[2] & 0xFFFF; }
    u32 Reference() const { return p[4]; }
    u32 Mask() const { return p[5]; }
    // Fatal for the reserved function 7.
    static bool TestValue(u32 function, u32 value, u32 mask, u32 reference);
};

} // namespace AmdGpu
