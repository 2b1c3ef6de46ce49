// The PM4 opcodes and what each walker does with them, in one list: the
// enumeration, the names and every per-opcode property the walkers test are
// generated from it, so they cannot drift apart. A new opcode, or a walker
// that starts handling one, changes its row here and nowhere else.
#pragma once

#include <array>
#include <string_view>

#include "common/types.h"

namespace AmdGpu {

// The graphics walk's own cases, dense so that its switch becomes a jump
// table. Suspend: the packet may wait or run a child, so the task itself
// executes it; Other: the packets off the walk's hot path.
enum class WalkCase : u8 {
    Other,
    SetContextReg,
    SetShReg,
    SetUconfigReg,
    SetConfigReg,
    IndexType,
    NumInstances,
    IndexBase,
    DrawIndexAuto,
    DrawIndex2,
    DrawIndexOffset2,
    EventWrite,
    Nop,
    WriteData,
    Suspend,
};

// The walkers that handle an opcode; every other walker stops the process on
// it as an unknown opcode.
namespace PM4Walker {
inline constexpr u8 Graphics = 1;
inline constexpr u8 Compute = 2;
inline constexpr u8 Constant = 4;
} // namespace PM4Walker

// Properties of an opcode.
namespace PM4Prop {
// The graphics walker waits for the draw pipe before it runs the packet.
inline constexpr u8 DrainsFirst = 1;
// A compute packet that may run in draw order in the in-order mode.
inline constexpr u8 InOrder = 2;
// A compute packet that touches no memory the draw pipe uses: the lazy mode
// runs it without a drain.
inline constexpr u8 Lazy = 4;
// A compute packet the pipelined mode runs without a drain.
inline constexpr u8 Pipelined = 8;
// A draw, for the command-buffer statistics.
inline constexpr u8 Draw = 16;
// A packet that writes guest memory: the resource-table bookkeeping follows
// it.
inline constexpr u8 Writes = 32;
} // namespace PM4Prop

// X(name, value, graphics walk case, walkers, properties)
// clang-format off
#define ZARN_PM4_OPCODES(X)                                                                        \
    X(Nop,                         0x10, Nop,              G | C | E, InOrder | Lazy | Pipelined)  \
    X(SetBase,                     0x11, Other,            G,         0)                           \
    X(ClearState,                  0x12, Other,            G,         0)                           \
    X(IndexBufferSize,             0x13, Other,            G,         0)                           \
    X(DispatchDirect,              0x15, Other,            G | C,     InOrder | Pipelined)         \
    X(DispatchIndirect,            0x16, Other,            G | C,     Pipelined)                   \
    X(AtomicGds,                   0x1D, Other,            0,         DrainsFirst)                 \
    X(Atomic,                      0x1E, Other,            0,         DrainsFirst)                 \
    X(OcclusionQuery,              0x1F, Other,            0,         DrainsFirst)                 \
    X(SetPredication,              0x20, Other,            G,         0)                           \
    X(RegRmw,                      0x21, Other,            0,         DrainsFirst)                 \
    X(CondExec,                    0x22, Other,            G,         DrainsFirst)                 \
    X(PredExec,                    0x23, Other,            0,         DrainsFirst)                 \
    X(DrawIndirect,                0x24, Other,            G,         Draw)                        \
    X(DrawIndexIndirect,           0x25, Other,            G,         Draw)                        \
    X(IndexBase,                   0x26, IndexBase,        G,         0)                           \
    X(DrawIndex2,                  0x27, DrawIndex2,       G,         Draw)                        \
    X(ContextControl,              0x28, Other,            G,         0)                           \
    X(IndexType,                   0x2A, IndexType,        G,         0)                           \
    X(DrawIndirectMulti,           0x2C, Other,            G,         Draw)                        \
    X(DrawIndexAuto,               0x2D, DrawIndexAuto,    G,         Draw)                        \
    X(NumInstances,                0x2F, NumInstances,     G,         0)                           \
    X(DrawIndexMultiAuto,          0x30, Other,            0,         DrainsFirst)                 \
    X(IndirectBufferConst,         0x33, Other,            E,         DrainsFirst)                 \
    X(StrmoutBufferUpdate,         0x34, Other,            G,         DrainsFirst)                 \
    X(DrawIndexOffset2,            0x35, DrawIndexOffset2, G,         Draw)                        \
    X(WriteData,                   0x37, WriteData,        G | C,     Writes)                      \
    X(DrawIndexIndirectMulti,      0x38, Other,            G,         Draw)                        \
    X(MemSemaphore,                0x39, Suspend,          G | C,     DrainsFirst)                 \
    X(WaitRegMem,                  0x3C, Suspend,          G | C,     Pipelined)                   \
    X(IndirectBuffer,              0x3F, Suspend,          G | C,     InOrder | Lazy | Pipelined)  \
    X(CopyData,                    0x40, Other,            G,         DrainsFirst | Writes)        \
    X(CommandProcessorDma,         0x41, Other,            0,         DrainsFirst)                 \
    X(PfpSyncMe,                   0x42, Other,            G,         0)                           \
    X(SurfaceSync,                 0x43, Other,            0,         DrainsFirst)                 \
    X(CondWrite,                   0x45, Other,            0,         DrainsFirst)                 \
    X(EventWrite,                  0x46, EventWrite,       G | C,     Pipelined)                   \
    X(EventWriteEop,               0x47, Other,            G,         Writes)                      \
    X(EventWriteEos,               0x48, Other,            G,         Writes)                      \
    X(ReleaseMem,                  0x49, Other,            C,         DrainsFirst | InOrder | Pipelined | Writes) \
    X(PreambleCntl,                0x4A, Other,            0,         DrainsFirst)                 \
    X(DmaData,                     0x50, Other,            G | C,     Writes)                      \
    X(ContextRegRmw,               0x51, Other,            0,         DrainsFirst)                 \
    X(AcquireMem,                  0x58, Other,            G | C,     Pipelined)                   \
    X(Rewind,                      0x59, Suspend,          G | C,     DrainsFirst | InOrder | Lazy | Pipelined) \
    X(LoadShReg,                   0x5F, Other,            0,         DrainsFirst)                 \
    X(LoadConfigReg,               0x60, Other,            0,         DrainsFirst)                 \
    X(LoadContextReg,              0x61, Other,            0,         DrainsFirst)                 \
    X(SetConfigReg,                0x68, SetConfigReg,     G,         0)                           \
    X(SetContextReg,               0x69, SetContextReg,    G,         0)                           \
    X(SetContextRegIndirect,       0x73, Other,            0,         DrainsFirst)                 \
    X(SetShReg,                    0x76, SetShReg,         G | C,     InOrder | Lazy | Pipelined)  \
    X(SetShRegOffset,              0x77, Other,            0,         DrainsFirst)                 \
    X(SetQueueReg,                 0x78, Other,            C,         DrainsFirst | InOrder | Lazy | Pipelined) \
    X(SetUconfigReg,               0x79, SetUconfigReg,    G,         0)                           \
    X(WriteConstRam,               0x81, Other,            E,         DrainsFirst)                 \
    X(DumpConstRam,                0x83, Other,            E,         DrainsFirst)                 \
    X(IncrementCeCounter,          0x84, Other,            E,         DrainsFirst)                 \
    X(IncrementDeCounter,          0x85, Other,            G,         0)                           \
    X(WaitOnCeCounter,             0x86, Suspend,          G,         0)                           \
    X(WaitOnDeCounterDiff,         0x88, Other,            E,         DrainsFirst)                 \
    X(GetLodStats,                 0x8E, Other,            G,         DrainsFirst)                 \
    X(DrawIndirectCountMulti,      0x9C, Other,            G,         DrainsFirst)                 \
    X(DrawIndexIndirectCountMulti, 0x9D, Other,            G,         Draw)
// clang-format on

#define ZARN_PM4_DETAIL_ENTRY(name, value, walk, walkers, props) name = value,
enum class PM4ItOpcode : u32 { ZARN_PM4_OPCODES(ZARN_PM4_DETAIL_ENTRY) };
#undef ZARN_PM4_DETAIL_ENTRY

struct PM4OpcodeInfo {
    // Empty for a value with no row.
    std::string_view name;
    WalkCase walk = WalkCase::Other;
    u8 walkers = 0;
    // An opcode with no row is handled by no walker, and the graphics walker
    // drains before it stops on it.
    u8 props = PM4Prop::DrainsFirst;

    constexpr bool HandledBy(u8 walker) const { return (walkers & walker) != 0; }
    constexpr bool Has(u8 prop) const { return (props & prop) != 0; }
};

namespace Detail {
constexpr std::array<PM4OpcodeInfo, 256> MakeOpcodeTable() {
    using namespace PM4Prop;
    constexpr u8 G = PM4Walker::Graphics;
    constexpr u8 C = PM4Walker::Compute;
    constexpr u8 E = PM4Walker::Constant;
    std::array<PM4OpcodeInfo, 256> table{};
#define ZARN_PM4_DETAIL_ROW(name, value, walk, walkers, props)                                     \
    table[value] =                                                                                 \
        PM4OpcodeInfo{#name, WalkCase::walk, static_cast<u8>(walkers), static_cast<u8>(props)};
    ZARN_PM4_OPCODES(ZARN_PM4_DETAIL_ROW)
#undef ZARN_PM4_DETAIL_ROW
    (void)G;
    (void)C;
    (void)E;
    return table;
}
} // namespace Detail

// Indexed by the header's 8-bit opcode field.
inline constexpr std::array<PM4OpcodeInfo, 256> PM4Opcodes = Detail::MakeOpcodeTable();

constexpr const PM4OpcodeInfo& OpcodeInfo(u32 opcode) {
    return PM4Opcodes[opcode & 0xFF];
}
constexpr const PM4OpcodeInfo& OpcodeInfo(PM4ItOpcode opcode) {
    return OpcodeInfo(static_cast<u32>(opcode));
}

// A dense table of one property, for a walker that looks it up per packet
// and wants it in few cache lines.
template <typename T, typename Property> constexpr std::array<T, 256> OpcodeColumn(Property get) {
    std::array<T, 256> column{};
    for (u32 op = 0; op < 256; ++op) {
        column[op] = get(PM4Opcodes[op]);
    }
    return column;
}

// Why the command processor or the draw path waits for the draw pipe. A
// reason below 256 is the PM4 opcode whose packet needed the wait; the
// walkers' own reasons follow the opcodes as pseudo-opcodes, so one counter
// array indexed by reason holds both.
// X(name, value, printed name)
// clang-format off
#define ZARN_DRAIN_REASONS(X)                                                                      \
    X(ConstRam,      256, "ConstRam")       /* the constant engine dumps its RAM */                \
    X(Commands,      257, "commands")       /* a queue's walk begins */                            \
    X(Compute,       258, "compute")        /* compute work that cannot run behind the pipe */     \
    X(SubmissionEnd, 259, "submission end") /* the processor's loop, between submissions */        \
    X(Draw,          260, "draw")           /* a draw recorded at once, not posted */              \
    X(Rasterizer,    261, "rasterizer")     /* the draw path's own waits; larger values too */
// clang-format on

namespace DrainReason {
// A drain that names no packet: it is counted under 0, which no opcode has.
inline constexpr u32 Untagged = 0;
#define ZARN_DRAIN_DETAIL_VALUE(name, value, printed) inline constexpr u32 name = value;
ZARN_DRAIN_REASONS(ZARN_DRAIN_DETAIL_VALUE)
#undef ZARN_DRAIN_DETAIL_VALUE
// The first pseudo-opcode and one past the last.
inline constexpr u32 FirstOwn = ConstRam;
inline constexpr u32 Count = Rasterizer + 1;
// The printed names of the pseudo-opcodes, from FirstOwn on.
inline constexpr std::array<std::string_view, Count - FirstOwn> OwnNames = {
#define ZARN_DRAIN_DETAIL_NAME(name, value, printed) printed,
    ZARN_DRAIN_REASONS(ZARN_DRAIN_DETAIL_NAME)
#undef ZARN_DRAIN_DETAIL_NAME
};

// The reason of a drain a packet of that opcode needed.
constexpr u32 For(PM4ItOpcode opcode) {
    return static_cast<u32>(opcode);
}
} // namespace DrainReason
static_assert(DrainReason::FirstOwn == PM4Opcodes.size());

} // namespace AmdGpu
