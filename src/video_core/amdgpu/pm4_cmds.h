// The PM4 wire format: packet headers, opcodes, markers and the few packet
// bodies whose fields are tested in more than one place.
#pragma once

#include "common/enum_names.h"
#include "common/types.h"

namespace AmdGpu {

// The values are what PM4Header::Opcode() extracts from bits 8-15. A raw opcode is cast to this
// type without a check, so it may match no enumerator and a switch needs a default.
// RegisterPacketOps and SetRegisterOps in regs.h repeat some of these values as plain numbers and
// have to be kept in step.
enum class PM4ItOpcode : u32 {
    Nop = 0x10,
    SetBase = 0x11,
    ClearState = 0x12,
    IndexBufferSize = 0x13,
    DispatchDirect = 0x15,
    DispatchIndirect = 0x16,
    AtomicGds = 0x1D,
    Atomic = 0x1E,
    OcclusionQuery = 0x1F,
    SetPredication = 0x20,
    RegRmw = 0x21,
    CondExec = 0x22,
    PredExec = 0x23,
    DrawIndirect = 0x24,
    DrawIndexIndirect = 0x25,
    IndexBase = 0x26,
    DrawIndex2 = 0x27,
    ContextControl = 0x28,
    IndexType = 0x2A,
    DrawIndirectMulti = 0x2C,
    DrawIndexAuto = 0x2D,
    NumInstances = 0x2F,
    DrawIndexMultiAuto = 0x30,
    IndirectBufferConst = 0x33,
    StrmoutBufferUpdate = 0x34,
    DrawIndexOffset2 = 0x35,
    WriteData = 0x37,
    DrawIndexIndirectMulti = 0x38,
    MemSemaphore = 0x39,
    WaitRegMem = 0x3C,
    IndirectBuffer = 0x3F,
    CopyData = 0x40,
    CommandProcessorDma = 0x41,
    PfpSyncMe = 0x42,
    SurfaceSync = 0x43,
    CondWrite = 0x45,
    EventWrite = 0x46,
    EventWriteEop = 0x47,
    EventWriteEos = 0x48,
    ReleaseMem = 0x49,
    PreambleCntl = 0x4A,
    DmaData = 0x50,
    ContextRegRmw = 0x51,
    AcquireMem = 0x58,
    Rewind = 0x59,
    LoadShReg = 0x5F,
    LoadConfigReg = 0x60,
    LoadContextReg = 0x61,
    SetConfigReg = 0x68,
    SetContextReg = 0x69,
    SetContextRegIndirect = 0x73,
    SetShReg = 0x76,
    SetShRegOffset = 0x77,
    SetQueueReg = 0x78,
    SetUconfigReg = 0x79,
    WriteConstRam = 0x81,
    DumpConstRam = 0x83,
    IncrementCeCounter = 0x84,
    IncrementDeCounter = 0x85,
    WaitOnCeCounter = 0x86,
    WaitOnDeCounterDiff = 0x88,
    GetLodStats = 0x8E,
    DrawIndirectCountMulti = 0x9C,
    DrawIndexIndirectCountMulti = 0x9D,
};

// The values share the upper half 0x6875 and are told apart by the lower half. They leave gaps,
// 0x68750003 being followed by 0x6875000E, so a range test would let unnamed values through.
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
// The six-bit field has 64 possible values and two are named, so a cast often yields a value
// without a name. ApplyRegisterPacket tests for 0x1F, the streamout flush, as a plain number.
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

struct PM4Header {
    // For example 0xC0016900 splits into type 3, count 1 and opcode 0x69. The count is the number
    // of body dwords less one, so this packet has two of them after the header.
    u32 raw;
    constexpr u32 Type() const { return raw >> 30; }
    constexpr u32 Count() const { return (raw >> 16) & 0x3FFF; }
    constexpr u32 Opcode() const { return (raw >> 8) & 0xFF; }
    // Overlaps the bits Opcode() reads, so only one of the two is meaningful for a given header;
    // Type() decides which.
    constexpr u32 BaseReg() const { return raw & 0xFFFF; }
};

// NumWords counts the header as well: a stored count of 1 gives 3. The mask after the addition
// drops the type bits and any carry, so an upper half of 0xFFFF becomes 0x10000, then 0, then a
// length of 1.
struct PM4Type3Header : PM4Header {
    // Formed from the whole upper half, type bits included; a count of
    // 0x3FFF wraps to a one-dword packet.
    constexpr u32 NumWords() const { return (((raw >> 16) + 1) & 0x3FFF) + 1; }
};

// The result lies between 1 and 0x4000, never 0, so a walk that steps by it moves forward on each
// packet. The type bits are not checked here.
constexpr u32 PacketLength(u32 header) {
    return PM4Type3Header{{header}}.NumWords();
}

// A packet as the walkers see it: reads past its end yield 0, so a packet
// whose count is too small for its format never reads its neighbours.
struct PacketView {
    // Borrowed, not owned: the dwords must outlive the view. Count() and Opcode() read words[0]
    // without the bounds check, so a view needs at least one dword.
    const u32* words;
    u32 length;
    constexpr u32 operator[](u32 i) const { return i < length ? words[i] : 0; }
    constexpr u32 Count() const { return PM4Header{words[0]}.Count(); }
    constexpr u32 Opcode() const { return PM4Header{words[0]}.Opcode(); }
    // Takes dword indexes, not values. The upper 16 bits of the high dword are dropped because
    // packets keep other fields there, such as the data selector SrtNotePacketRange reads from
    // p[3].
    constexpr u64 Addr48(u32 lo, u32 hi) const {
        return (*this)[lo] | (u64((*this)[hi] & 0xFFFF) << 32);
    }
    // The high half is the dword after lo, used whole. Each half is bounds-checked by itself, so a
    // packet cut between them yields a high half of 0.
    constexpr u64 Addr64(u32 lo) const { return (*this)[lo] | (u64((*this)[lo + 1]) << 32); }
};

// Dword 2 has two readings: the low half of an address when IsMemory() is true, a register offset
// otherwise. Callers test IsMemory() before picking Address() or RegOffset().
struct PM4CmdWaitRegMem {
    PacketView p;
    u32 Function() const { return p[1] & 7; }
    bool IsMemory() const { return (p[1] >> 4) & 1; }
    u32 Engine() const { return (p[1] >> 8) & 1; }
    // The low two bits are cleared to give a dword-aligned address: p[2] = 0x1003 with p[3] = 2
    // gives 0x200001000.
    u64 Address() const { return (p[2] & ~3u) | (u64(p[3]) << 32); }
    u32 RegOffset() const { return p[2] & 0xFFFF; }
    u32 Reference() const { return p[4]; }
    u32 Mask() const { return p[5]; }
    // Fatal for the reserved function 7.
    static bool TestValue(u32 function, u32 value, u32 mask, u32 reference);
};

} // namespace AmdGpu
