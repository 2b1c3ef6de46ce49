/*
 * Decodes the command packets of submitted graphics and compute buffers and carries them out:
 * registers, draws, dispatches, memory writes, fences and waits. Submit calls queue a coroutine
 * per buffer; one thread, in Process, resumes the front task of each queue in turn, and a task
 * that must wait suspends so that the other queues go on. Draws go to the draw path, and graphics
 * fences are posted behind them in draw order. Values of posted but unwritten fences are kept, so
 * that a wait can be answered early. Once the queues are empty, the pipe is drained and idle is
 * signalled.
 */
#include "video_core/amdgpu/liverpool.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_map>

#include <x86intrin.h>

#include "common/assert.h"
#include "common/env.h"
#include "common/log.h"
#include "common/small_vector.h"
#include "common/singleton.h"
#include "common/stats.h"
#include "common/thread.h"
#include "core/platform/irq_controller.h"
#include "video_core/amdgpu/pm4_cmds.h"

#include <unistd.h>
#include <sys/syscall.h>

namespace AmdGpu {

namespace {

using Op = PM4ItOpcode;
constexpr u64 NoSubmission = ~u64{0};
// Bit positions in the mask given to RunInOrder. This one goes with memory writes, DMA and flips,
// the next with fences and host commands.
constexpr u32 FlipDisableBit = 42;
constexpr u32 FenceDisableBit = 38;
// After two seconds a wait is reported once; the wait itself goes on.
constexpr u64 StuckWaitNs = 2'000'000'000;

u64 SteadyNs() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

using Common::EnvBeginsWith;

bool SettingsFlag(const char* name) {
    return Common::EnvFlag(name, false);
}

// The environment is read at the first call and the answer kept. When on, ProcessCompute drops its
// general drain before each packet and drains only ahead of opcodes outside IsPipelinedOpcode, and
// compute releases are posted in order.
bool ComputePipeOn() {
    static const bool on = EnvBeginsWith("ZARN_COMPUTE_PIPE", '1');
    return on;
}

// Matters only while the compute pipe is off: the opcodes of IsLazyOpcode may then pass without a
// drain, provided the packet is not being completed from the partial store.
bool ComputeDrainLazy() {
    static const bool on = EnvBeginsWith("ZARN_COMPUTE_DRAIN_LAZY", '1');
    return on;
}

// When on, posted compute releases also enter pending_fences, so a graphics wait on such a label
// can be answered before the label is written.
bool NoteAcbFences() {
    static const bool on = EnvBeginsWith("ZARN_ACB_FENCE_NOTE", '1');
    return on;
}

// Compute packets that need no drain while in-order execution is enabled. The dispatch among them
// is given the in-order flag, and the release is posted through RunInOrder.
constexpr bool IsInOrderOpcode(u32 op) {
    return op == 0x10 || op == 0x15 || op == 0x3F || op == 0x49 || op == 0x59 || op == 0x76 ||
           op == 0x78;
}

// Packets that cannot touch memory the draw pipe uses.
constexpr bool IsLazyOpcode(u32 op) {
    // This is the in-order list without 0x15 and 0x49, the two entries with work of their own to
    // order.
    return op == 0x10 || op == 0x3F || op == 0x59 || op == 0x76 || op == 0x78;
}

// Consulted only with the compute pipe on. It holds the whole in-order list and four more opcodes;
// an opcode left out costs a drain, which is the cautious answer for a new one.
constexpr bool IsPipelinedOpcode(u32 op) {
    switch (op) {
    case 0x10:
    case 0x15:
    case 0x16:
    case 0x3C:
    case 0x3F:
    case 0x46:
    case 0x49:
    case 0x58:
    case 0x59:
    case 0x76:
    case 0x78:
        return true;
    default:
        return false;
    }
}

std::array<std::atomic<u64>, 256> g_compute_drained_by{};
std::atomic<u64> g_compute_drained{0};

// A diagnostic tally of why ProcessCompute had to drain. A line appears at each 131,072nd drain
// and lists opcodes with more than 1,000. The counters are not reset, so the numbers are totals
// since the process began. Packets that are not type 3 are counted under opcode 0.
void CountComputeDrain(u32 type, u32 opcode, u32 partial_dwords) {
    g_compute_drained_by[opcode & 0xFF].fetch_add(1, std::memory_order_relaxed);
    const u64 total = g_compute_drained.fetch_add(1, std::memory_order_relaxed) + 1;
    if (total % 131072 != 0) return;
    std::string counts;
    for (u32 i = 0; i < 256; ++i) {
        const u64 n = g_compute_drained_by[i].load(std::memory_order_relaxed);
        if (n > 1000) counts += fmt::format(" {:#x}={}", i, n);
    }
    std::printf("fh3: compute drains by opcode (type %u last, tmp %u):%s\n", type, partial_dwords,
                counts.c_str());
}

// A 12-byte copy from memory into the counts of a DispatchDirect later in the
// same span: the dispatch then reads its counts from the copy's source. A
// packet the transfer refuses is no patch. The destination comes from the
// guest: it is bounded by its distance from the span's end, as its own end
// may wrap past the top of the address space.
bool IsDispatchPatch(const PacketView& p, u64 span_begin, u64 span_end) {
    if (p[4] == 0x3022C || ((p[6] >> 27) & 1) != 0) return false;
    const u32 src_sel = (p[1] >> 29) & 3;
    const u32 dst_sel = (p[1] >> 20) & 3;
    if ((src_sel != 0 && src_sel != 3) || (dst_sel != 0 && dst_sel != 3)) return false;
    // Twelve bytes are the three group counts that follow a dispatch header, no more and no less.
    if ((p[6] & 0x1FFFFF) != 12) return false;
    const u64 dst = p.Addr64(4);
    // The header must fit before the destination, and the copy before the end. Testing against
    // span_end first keeps the subtraction from wrapping. With a span from 0x1000 to 0x1040,
    // destinations from 0x1004 to 0x1034 pass.
    if (dst < span_begin + 4 || dst > span_end || span_end - dst < 12 || (dst & 3) != 0) {
        return false;
    }
    // The checks above place this dword inside the span, so it can be read without asking whether
    // it is mapped.
    const u32 before = *reinterpret_cast<const u32*>(dst - 4);
    return (before >> 30) == 3 && PM4Header{before}.Opcode() == 0x15;
}

// The amount by which the occlusion counter grows per dump. An unset or empty variable gives the
// default; base 0 lets it be written in decimal or with a 0x prefix. Text without a number gives
// 0, and the counter then stands still.
u64 OcclusionCounterStep() {
    static const u64 step = [] {
        const char* v = std::getenv("ZARN_OCCLUSION_STEP");
        if (!v || !*v) return u64{0x2FFFFFF};
        return static_cast<u64>(std::strtoull(v, nullptr, 0));
    }();
    return step;
}

Platform::IrqController& Irq() {
    return *Common::Singleton<Platform::IrqController>::Instance();
}

void SignalIrq(u32 id) {
    Irq().Signal(static_cast<Platform::InterruptId>(id));
}

// The walk's length error; named so that the log shows where it arose.
void NextPacket(u32 length, u32 remaining) {
    LOG_ERROR(Lib_GnmDriver,
              ": packet length exceeds remaining submission size. Packet dword count={}, "
              "remaining submission dwords={}",
              length, remaining);
}

// Measured once, by spinning for 10 ms of the steady clock, so the first caller pays that time. At
// 3 GHz about 30,000,000 ticks pass; times 10^9 that is 3 * 10^16, which fits 64 bits, and
// dividing by 10,000,000 ns gives 3 * 10^9.
u64 TscFrequency() {
    static const u64 frequency = [] {
        const u64 t0 = SteadyNs();
        const u64 c0 = __rdtsc();
        while (SteadyNs() - t0 < 10'000'000) {
        }
        const u64 t1 = SteadyNs();
        const u64 c1 = __rdtsc();
        return (c1 - c0) * 1'000'000'000ull / (t1 - t0);
    }();
    return frequency;
}

// Selector 3 is host time in nanoseconds; the callers pass only 3 or 4, and 4 is the GPU clock.
// The scale differs, which is why NoteGpuTimestamp is told which one it gets.
u64 MemoryTimestampValue(u32 data_select) {
    return data_select == 3 ? SteadyNs() : GpuClockValue();
}

// In-order body arguments that need the command processor itself.
struct EopRecord {
    // The records below are posted as raw bytes and copied back out with memcpy, so they must stay
    // trivially copyable. The object pointer travels along because the bodies are handed only the
    // draw path.
    Liverpool* self;
    std::array<u32, 6> words;
};

struct EosRecord {
    Liverpool* self;
    u64 address;
    u32 value;
};

struct ReleaseRecord {
    Liverpool* self;
    std::array<u32, 7> words;
    u32 pipe;
};

// The two selectors choose the ends: 0 and 3 are memory, 1 is the GDS, and 2 as a source means the
// value in p[2] fills the target. The flags passed on say which end is the GDS. A control dword of
// 0x40100000 has source 2 and destination 1, so it fills GDS at the offset in p[4].
void ExecuteDma(DrawPath* draw_path, const PacketView& p) {
    ASSERT(((p[6] >> 27) & 1) == 0);
    const u32 src_sel = (p[1] >> 29) & 3;
    const u32 dst_sel = (p[1] >> 20) & 3;
    const u32 bytes = p[6] & 0x1FFFFF;
    const bool src_memory = src_sel == 0 || src_sel == 3;
    const bool dst_memory = dst_sel == 0 || dst_sel == 3;
    if (src_sel == 2 && dst_sel == 1) {
        draw_path->FillBuffer(p[4], bytes, p[2], true);
    } else if (src_memory && dst_sel == 1) {
        draw_path->CopyBuffer(p[4], p.Addr64(2), bytes, true, false);
    } else if (src_sel == 1 && dst_memory) {
        draw_path->CopyBuffer(p.Addr64(4), p[2], bytes, false, true);
    } else if (src_sel == 2 && dst_memory) {
        draw_path->FillBuffer(p.Addr64(4), bytes, p[2], false);
    } else if (src_memory && dst_memory) {
        draw_path->CopyBuffer(p.Addr64(4), p.Addr64(2), bytes, false, false);
    } else {
        UNREACHABLE_MSG("WriteData src_sel = {}, dst_sel = {}", src_sel, dst_sel);
    }
}

// A fence body runs only after the draw pipe is empty and the host copies
// and deferred fence signals before it are complete.
void DrainForFence(DrawPath* draw_path, u32 line) {
    draw_path->DrainDrawPipe(261, line, "WaitHostCopies");
    draw_path->WaitHostCopies();
    draw_path->WaitDeferredSignals();
}

// Returns quietly for type 2, a one-dword filler which WalkGraphics then steps over. Types 0 and 1
// have no handling and end in an unreachable report.
[[gnu::noinline, gnu::cold]] void RefuseNonType3(u32 header) {
    const u32 type = header >> 30;
    if (type == 0) {
        UNREACHABLE_MSG("Unimplemented PM4 type 0, base reg: {}, size: {}", header & 0xFFFF,
                        PM4Header{header}.Count() + 1);
    }
    if (type == 1) UNREACHABLE_MSG("Wrong PM4 type {}", type);
}

// The graphics walk's cases, dense so that its switch becomes a jump table.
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

constexpr std::array<WalkCase, 256> WalkCaseTable() {
    // Opcodes that are not set below stay 0, which is WalkCase::Other, so Other must remain the
    // first enumerator.
    std::array<WalkCase, 256> table{};
    const auto set = [&table](Op op, WalkCase c) { table[static_cast<u32>(op)] = c; };
    set(Op::SetContextReg, WalkCase::SetContextReg);
    set(Op::SetShReg, WalkCase::SetShReg);
    set(Op::SetUconfigReg, WalkCase::SetUconfigReg);
    set(Op::SetConfigReg, WalkCase::SetConfigReg);
    set(Op::IndexType, WalkCase::IndexType);
    set(Op::NumInstances, WalkCase::NumInstances);
    set(Op::IndexBase, WalkCase::IndexBase);
    set(Op::DrawIndexAuto, WalkCase::DrawIndexAuto);
    set(Op::DrawIndex2, WalkCase::DrawIndex2);
    set(Op::DrawIndexOffset2, WalkCase::DrawIndexOffset2);
    set(Op::EventWrite, WalkCase::EventWrite);
    set(Op::Nop, WalkCase::Nop);
    set(Op::WriteData, WalkCase::WriteData);
    set(Op::MemSemaphore, WalkCase::Suspend);
    set(Op::WaitRegMem, WalkCase::Suspend);
    set(Op::IndirectBuffer, WalkCase::Suspend);
    set(Op::Rewind, WalkCase::Suspend);
    set(Op::WaitOnCeCounter, WalkCase::Suspend);
    return table;
}
constexpr std::array<WalkCase, 256> WalkCases = WalkCaseTable();

// The graphics packets that run with the draw pipe still busy: the ones that
// only program state, post their work in draw order or wait on their own.
// Every other one, unhandled opcodes included, waits for the pipe first.
constexpr std::array<bool, 256> GraphicsNoDrainTable() {
    std::array<bool, 256> table{};
    for (u32 op : {0x10, 0x11, 0x12, 0x13, 0x15, 0x16, 0x20, 0x24, 0x25, 0x26, 0x27, 0x28,
                   0x2A, 0x2C, 0x2D, 0x2F, 0x35, 0x37, 0x38, 0x3C, 0x3F, 0x42, 0x46, 0x47,
                   0x48, 0x50, 0x58, 0x68, 0x69, 0x76, 0x79, 0x85, 0x86, 0x9D}) {
        table[op] = true;
    }
    return table;
}
constexpr std::array<bool, 256> GraphicsNoDrain = GraphicsNoDrainTable();

// The no-op payloads the graphics walker acts on; every other one is
// ignored.
constexpr bool IsActingMarker(u32 id) {
    // Must list the same payloads as the switch in ExecuteNopMarker: the walk does not call that
    // function for an id missing here.
    switch (static_cast<PM4CmdNopPayloadType>(id)) {
    case PM4CmdNopPayloadType::MarkerPush:
    case PM4CmdNopPayloadType::MarkerPop:
    case PM4CmdNopPayloadType::MarkerPushColor:
    case PM4CmdNopPayloadType::PatchedFlip:
        return true;
    default:
        return false;
    }
}

// The first N dwords of a packet, zero past its end.
template <u32 N> std::array<u32, N> PacketWords(const PacketView& p) {
    std::array<u32, N> words{};
    const u32 present = std::min(N, p.length);
    std::memcpy(words.data(), p.words, present * 4);
    return words;
}

// A refused WriteData's error line, out of line: a log call kept in the walk
// costs its loop a register. It bears the check's name, which the line shows.
[[gnu::noinline, gnu::cold]] void CheckWriteData(u32 count, u32 length) {
    if (count < 2) {
        LOG_ERROR(Render, "WriteData with count {} carries no address; refused", count);
        return;
    }
    LOG_ERROR(Render, "WriteData of {} dwords is shorter than its count {}; refused", length,
              count);
}

// The checks both walkers make of a WriteData; false: refused.
[[gnu::always_inline]] inline bool CheckWriteData(const PacketView& p, bool compute) {
    // Both accepted selectors are treated by the callers as a memory address in dwords 2 and 3.
    const u32 dst_sel = (p[1] >> 8) & 0xF;
    ASSERT(dst_sel == 2 || dst_sel == 5);
    // Write-one-address is not supported; the compute walker treats it as
    // unreachable, the graphics walker as a failed assertion.
    if (compute) {
        if ((p[1] >> 16) & 1) UNREACHABLE();
    } else {
        ASSERT(((p[1] >> 16) & 1) == 0);
    }
    // A count below 2 carries no address. The one count whose length wraps
    // (0x3FFF, one dword) holds none of the data it claims.
    if (p.Count() < 2 || p.length < p.Count() + 2) [[unlikely]] {
        CheckWriteData(p.Count(), p.length);
        return false;
    }
    return true;
}

// The valid bit is polled in the packet itself, which the guest rewrites. A
// Rewind cut to its header has no bit to wait for: refused.
bool RewindValid(const PacketView& p) {
    if (p.length < 2) [[unlikely]] {
        LOG_ERROR(Render, "Rewind without its control dword; refused");
        return true;
    }
    // Volatile, so that each poll reads the dword again. For the short packet above, true means
    // that the caller's wait ends at once.
    return (*reinterpret_cast<const volatile u32*>(p.words + 1) >> 31) != 0;
}

// The sums cover one report period and are cleared after it, while the last value stays, so that
// the first interval of the next period is not lost. The minimum starts at the largest number,
// which any interval replaces.
struct TimestampEntry {
    u64 last = 0;
    u64 writes = 0;
    u64 sum = 0;
    u64 min = ~u64{0};
    u64 max = 0;
    bool gpu_clock = false;
};

// Runs one graphics draw or dispatch inside a host scope marker when the draw
// path asks for them.
template <typename Call> void Marked(DrawPath* path, const char* name, const u32* at, Call&& call) {
    // Asked once, so that the begin and the end stay paired even if the answer changes while the
    // call runs.
    const bool host_markers = path->HostMarkers();
    if (host_markers) {
        path->ScopeMarkerBegin(fmt::format("gfx:{}:{}", fmt::ptr(at), name), false);
    }
    call();
    if (host_markers) path->ScopeMarkerEnd(false);
}

} // namespace

// Intervals between timestamps written to the same address, reported once a
// second.
void NoteGpuTimestamp(u64 address, u64 value, bool gpu_clock) {
    static const bool enabled = EnvBeginsWith("ZARN_TIMESTAMP_DIAG", '1');
    if (!enabled) return;
    static std::mutex mutex;
    static std::unordered_map<u64, TimestampEntry> entries;
    static u64 last_report = SteadyNs();
    std::scoped_lock lock{mutex};
    TimestampEntry& e = entries[address];
    // The first stamp at an address and one that does not move forward give no interval; they only
    // become the base for the next.
    if (e.last != 0 && e.last < value) {
        const u64 delta = value - e.last;
        e.sum += delta;
        ++e.writes;
        e.min = std::min(e.min, delta);
        e.max = std::max(e.max, delta);
    }
    e.last = value;
    e.gpu_clock = gpu_clock;
    const u64 now = SteadyNs();
    if (now - last_report <= 999'999'999) return;
    const double seconds = double(now - last_report) * 1e-9;
    last_report = now;
    u32 printed = 0;
    // Prints at most eight addresses but resets the sums of all of them, so the next report again
    // covers a single period.
    for (auto& [addr, entry] : entries) {
        if (entry.writes != 0 && printed < 8) {
            // Turns either unit into milliseconds: clock ticks by the GPU clock rate, nanoseconds
            // by 10^-6.
            const double scale = entry.gpu_clock ? 1000.0 / GpuCoreClock : 1e-6;
            std::printf("fh3: GPU timestamp %#llx (%s): %llu writes/s, delta avg %.3f ms, min "
                        "%.3f, max %.3f\n",
                        static_cast<unsigned long long>(addr), entry.gpu_clock ? "perf" : "clock",
                        static_cast<unsigned long long>(double(entry.writes) / seconds + 0.5),
                        double(entry.sum) / double(entry.writes) * scale, double(entry.min) * scale,
                        double(entry.max) * scale);
            ++printed;
        }
        entry.writes = 0;
        entry.sum = 0;
        entry.min = ~u64{0};
        entry.max = 0;
    }
}

// Compares unsigned, and masks only the value read, not the reference: reference bits outside the
// mask can never match. With value 0x1234, mask 0xFF and reference 0x34, function 3 compares 0x34
// with 0x34 and holds.
bool PM4CmdWaitRegMem::TestValue(u32 function, u32 value, u32 mask, u32 reference) {
    const u32 v = value & mask;
    switch (function) {
    case 0:
        return true;
    case 1:
        return v < reference;
    case 2:
        return v <= reference;
    case 3:
        return v == reference;
    case 4:
        return v != reference;
    case 5:
        return v >= reference;
    case 6:
        return v > reference;
    default:
        UNREACHABLE();
    }
}

// Computes t * c / f in parts, because the direct product of a large tick count and the clock rate
// overflows 64 bits. With t = 7,500, f = 3,000 and c = 800 the parts are 2 * 800 = 1,600, then 0,
// then 1,500 * 800 / 3,000 = 400: together 2,000, the same as the direct formula.
u64 GpuClockValue() {
    const u64 t = __rdtsc();
    const u64 f = TscFrequency();
    const u64 c = GpuCoreClock;
    return (t / f) * c + (t % f) * (c / f) + (t % f) * (c % f) / f;
}

// The fence bodies signal at once after the waits: the forms that hand the
// signal to the copy threads or to the render scheduler need those from the
// draw path first. OnFence is the draw path's processing of pending image
// downloads.
void Liverpool::RunEventWriteEop(DrawPath* draw_path, const u8* bytes) {
    EopRecord r;
    // Copied out rather than cast, so that nothing depends on how the byte buffer is aligned.
    std::memcpy(&r, bytes, sizeof(r));
    draw_path->OnFence();
    DrainForFence(draw_path, __LINE__);
    r.self->SignalEop(r.words.data());
}

// Writes a four-byte label and raises no interrupt. The walker posts this body for command 2
// alone.
void Liverpool::RunEventWriteEos(DrawPath* draw_path, const u8* bytes) {
    EosRecord r;
    std::memcpy(&r, bytes, sizeof(r));
    DrainForFence(draw_path, __LINE__);
    draw_path->OnFence();
    r.self->WriteLabel(r.address, r.value, 4);
}

// The pipe stored in the record is used as the interrupt id, so that the interrupt goes to the
// queue that released.
void Liverpool::RunReleaseMem(DrawPath* draw_path, const u8* bytes) {
    ReleaseRecord r;
    std::memcpy(&r, bytes, sizeof(r));
    draw_path->OnFence();
    DrainForFence(draw_path, __LINE__);
    r.self->SignalReleaseMem(r.words.data(), r.pipe);
}

// Layout of the bytes: the object pointer, then the packet with its header at 0, control at 4,
// address at 8 and data from 16. A count of 3 gives (3 - 2) * 4 = 4 bytes of data; the walker has
// already refused counts below 2.
void Liverpool::RunWriteData(DrawPath* draw_path, const u8* bytes) {
    // This object, then the packet, which the walker checked before posting
    // it.
    Liverpool* self;
    std::memcpy(&self, bytes, sizeof(self));
    const u8* packet = bytes + sizeof(self);
    u32 head;
    std::memcpy(&head, packet, 4);
    const u32 size = (PM4Header{head}.Count() - 2) * 4;
    u64 address;
    std::memcpy(&address, packet + 8, 8);
    DrainForFence(draw_path, __LINE__);
    // The destination may have been unmapped since: the store checks again.
    self->StoreWriteData(address, reinterpret_cast<const u32*>(packet + 16), size);
    if (Vulkan::SrtA1() && size != 0) Vulkan::SrtNoteWrite(address, size, 4);
}

// Needs no object pointer, since the transfer goes through the draw path alone. A write into
// memory is noted after the transfer; one into the GDS has no guest address to note.
void Liverpool::RunDmaData(DrawPath* draw_path, const u8* bytes) {
    std::array<u32, 7> words;
    std::memcpy(words.data(), bytes, sizeof(words));
    const PacketView p{words.data(), 7};
    ExecuteDma(draw_path, p);
    const u32 dst_sel = (p[1] >> 20) & 3;
    const u32 size = p[6] & 0x1FFFFF;
    if ((dst_sel == 0 || dst_sel == 3) && Vulkan::SrtA1() && size != 0) {
        Vulkan::SrtNoteWrite(p.Addr64(4), size, 4);
    }
}

// Waits for the deferred signals first, so that the flip interrupt does not overtake fences issued
// before it. The bytes are not read.
void Liverpool::SignalFlip(DrawPath* draw_path, const u8*) {
    if (draw_path) draw_path->WaitDeferredSignals();
    SignalIrq(static_cast<u32>(Platform::InterruptId::Flip));
}

namespace {

// Names for the statistics of the in-order function packets.
[[maybe_unused]] const bool g_task_names = [] {
    // The body's address is the key under which its statistics are kept, so each new in-order body
    // needs a line here to appear by name.
    const auto name = [](DrawPath::InOrderBody body, const char* text) {
        ZarnStats::NameTaskStat(reinterpret_cast<std::uint64_t>(body), text);
    };
    name(&Liverpool::RunEventWriteEop, "EOP");
    name(&Liverpool::RunEventWriteEos, "EOS");
    name(&Liverpool::RunReleaseMem, "ReleaseMem");
    name(&Liverpool::RunWriteData, "WriteData");
    name(&Liverpool::RunDmaData, "DmaData");
    name(&Liverpool::SignalFlip, "flip");
    name(&RunCommandTask, "readback command");
    return true;
}();

} // namespace

namespace {

std::atomic<DisabledOptimizationsGetter> g_disabled_optimizations{nullptr};

bool OptimizationDisabled(u32 bit) {
    return (DisabledOptimizations() >> bit) & 1;
}

constexpr bool IsDrawOpcode(u32 op) {
    switch (op) {
    case 0x24:
    case 0x25:
    case 0x27:
    case 0x2C:
    case 0x2D:
    case 0x35:
    case 0x38:
    case 0x9D:
        return true;
    default:
        return false;
    }
}

bool DcbStatsOn() {
    static const bool on = SettingsFlag("ZARN_DCB_STATS");
    return on;
}

struct DcbStats {
    std::array<DcbStatsRow, 2> rows{};
    u64 period_start = 0;
};

// Only the command-processor thread touches it.
DcbStats g_dcb_stats;

// Buffers at depth 0 count as submitted, deeper ones as indirect. The report comes before the
// count and only at depth 0, so a top-level buffer and its children fall into the same period
// unless they are still running.
void NoteDcbStats(std::span<const u32> dcb, u32 depth) {
    const u64 now = SteadyNs();
    if (g_dcb_stats.period_start == 0) g_dcb_stats.period_start = now;
    if (depth == 0 && now - g_dcb_stats.period_start >= 5'000'000'000ull) {
        const double seconds = double(now - g_dcb_stats.period_start) * 1e-9;
        std::printf("%s", g_dcb_stats.rows[0].Format("submitted", seconds).c_str());
        std::printf("%s", g_dcb_stats.rows[1].Format("indirect", seconds).c_str());
        g_dcb_stats = DcbStats{};
        g_dcb_stats.period_start = now;
    }
    g_dcb_stats.rows[depth >= 1 ? 1 : 0].Note(dcb);
}

} // namespace

// The release store pairs with the acquire load in DisabledOptimizations: whatever the caller
// prepared before installing the getter is visible to the thread that calls it.
void SetDisabledOptimizationsGetter(DisabledOptimizationsGetter getter) {
    g_disabled_optimizations.store(getter, std::memory_order_release);
}

// Without a getter the mask is 0, meaning that nothing is disabled.
u64 DisabledOptimizations() {
    const auto getter = g_disabled_optimizations.load(std::memory_order_acquire);
    return getter ? getter() : 0;
}

// Steps over the headers of one buffer without following indirect buffers, which are counted when
// they run themselves. A type 2 dword is skipped singly; any other type than 3 ends the scan, as
// the next header could not be found.
void DcbStatsRow::Note(std::span<const u32> dcb) {
    u64 buffer_draws = 0;
    bool clear_state = false;
    u64 ctx = 0;
    u64 sh = 0;
    std::size_t at = 0;
    while (at < dcb.size()) {
        const u32 header = dcb[at];
        const u32 type = header >> 30;
        if (type == 2) {
            ++at;
            continue;
        }
        if (type != 3) break;
        const PM4Header h{header};
        const u32 op = h.Opcode();
        if (IsDrawOpcode(op)) {
            ++buffer_draws;
        } else if (op == 0x15 || op == 0x16) {
            ++dispatches;
        } else if (op == 0x3F) {
            ++indirect_buffers;
        } else if (buffer_draws == 0) {
            // Reached only while no draw has been seen, so the register counts describe the state
            // set up ahead of the first draw.
            if (op == 0x12) clear_state = true;
            if (op == 0x69) ctx += h.Count();
            if (op == 0x76) sh += h.Count();
        }
        at += PacketLength(header);
    }
    ++buffers;
    dwords += dcb.size();
    draws += buffer_draws;
    max_draws = std::max(max_draws, buffer_draws);
    // Buffers without draws stay out of these sums, which Format divides by draw_buffers.
    if (buffer_draws != 0) {
        ++draw_buffers;
        clear_state_buffers += clear_state;
        ctx_values += ctx;
        sh_values += sh;
    }
    // The histogram bins must match the labels in Format: a buffer of 42 draws is not below 10 but
    // below 100, so it lands in bin 2, "10-99".
    const u32 bin = buffer_draws == 0     ? 0
                    : buffer_draws < 10   ? 1
                    : buffer_draws < 100  ? 2
                    : buffer_draws < 500  ? 3
                    : buffer_draws < 2000 ? 4
                                          : 5;
    ++hist[bin];
}

std::string DcbStatsRow::Format(const char* name, double seconds) const {
    const double per_s = seconds > 0 ? 1.0 / seconds : 0.0;
    // Zero when no buffer had draws, which makes the averages print as 0 instead of dividing by
    // zero.
    const double per_draw_buffer = draw_buffers != 0 ? 1.0 / double(draw_buffers) : 0.0;
    const auto ull = [](u64 v) { return static_cast<unsigned long long>(v); };
    char line[512];
    std::snprintf(
        line, sizeof(line),
        "DCB stats %s: %.0f buffers/s (%.0f with draws), %.0f draws/s, %.0f "
        "dispatches/s, max %llu draws in one buffer, %.0f IBs/s, %.0f kdw/s; draw "
        "buffers: %.0f%% start with ClearState, %.0f ctx + %.0f sh reg writes before "
        "first draw; draws/buffer hist 0:%llu 1-9:%llu 10-99:%llu 100-499:%llu "
        "500-1999:%llu 2000+:%llu\n",
        name, double(buffers) * per_s, double(draw_buffers) * per_s, double(draws) * per_s,
        double(dispatches) * per_s, ull(max_draws), double(indirect_buffers) * per_s,
        double(dwords) / 1000.0 * per_s, double(clear_state_buffers) * per_draw_buffer * 100.0,
        double(ctx_values) * per_draw_buffer, double(sh_values) * per_draw_buffer, ull(hist[0]),
        ull(hist[1]), ull(hist[2]), ull(hist[3]), ull(hist[4]), ull(hist[5]));
    return line;
}

// An exception that leaves a packet task has no caller to handle it. It is thrown again here only
// so that its type can be told and its text reported.
void Liverpool::Task::promise_type::unhandled_exception() {
    try {
        std::rethrow_exception(std::current_exception());
    } catch (const std::exception& e) {
        UNREACHABLE_MSG("Unhandled exception: {}", e.what());
    } catch (...) {
        UNREACHABLE_MSG("Unhandled exception: {}", "unknown");
    }
}

// The thread starts last, in the body: it uses the members at once, so they must be initialised
// and guest_markers set before it runs.
Liverpool::Liverpool(const MemoryChecker& checker) : memory{checker} {
    guest_markers = SettingsFlag("ZARN_VK_MARKERS");
    cp_thread = std::jthread{[this](std::stop_token stop) { Process(stop); }};
}

// The tasks left in the queues are destroyed only after the join, as the thread could otherwise
// still resume one of them.
Liverpool::~Liverpool() {
    cp_thread.request_stop();
    {
        std::scoped_lock lock{wake_mutex};
        wake_cv.notify_all();
    }
    if (cp_thread.joinable()) cp_thread.join();
    for (auto& queue : queues) {
        for (auto handle : queue.tasks) {
            handle.destroy();
        }
    }
}

// The returned number is the slot index plus one, because queue 0 is the graphics queue: slot 0
// becomes queue 1, and SubmitAsc subtracts the one again. The cut-packet state is cleared so that
// a reused slot does not continue a packet of its former ring.
u32 Liverpool::MapComputeQueue(u64 ring_base, u32* read_pointer, u32 ring_dwords, u32 pipe) {
    const Common::SlotId id = compute_queues.Insert();
    auto& info = compute_queues[id];
    info.ring_base = ring_base;
    info.read_pointer = read_pointer;
    info.ring_dwords = ring_dwords;
    info.pipe = pipe;
    info.partial_dwords = 0;
    info.skip_dwords = 0;
    return id.index + 1;
}

void Liverpool::RefuseUnmapped(u64 address, u64 size, const char* what) const {
    LOG_ERROR(Render, "{} at {:#x} (+{:#x}) is not mapped guest memory; refused", what, address,
              size);
}

// The count changes under the same lock as the list, so the two agree for whoever holds it. The
// graphics walk reads the count without the lock, with an acquire load that pairs with this
// release.
void Liverpool::PostCommand(Common::UniqueFunction<void> func) {
    std::scoped_lock lock{wake_mutex};
    host_commands.push_back(std::move(func));
    pending_commands.fetch_add(1, std::memory_order_release);
    wake_cv.notify_one();
}

// Measures where a frame's time goes when ZARN_FRAME_GATE starts with 1. The stages arrive from
// different places, so the sums sit behind one lock, and each stage adds the time since the stage
// it follows.
void NoteGateStage(GateStage stage) {
    static const bool enabled = EnvBeginsWith("ZARN_FRAME_GATE", '1');
    if (!enabled) return;
    struct Sums {
        u64 last_submit = 0, decoded_at = 0, wait_begin = 0, report_at = 0;
        u64 frames = 0, waits = 0;
        u64 guest_ns = 0, decode_ns = 0, drain_ns = 0, idle_ns = 0, blocked_ns = 0;
    };
    static std::mutex mutex;
    static Sums g;
    std::scoped_lock lock{mutex};
    const u64 now = SteadyNs();
    if (g.report_at == 0) g.report_at = now;
    switch (stage) {
    case GateStage::SubmitDone:
        if (g.last_submit != 0) g.guest_ns += now - g.last_submit;
        g.last_submit = now;
        break;
    case GateStage::Decoded:
        g.decoded_at = now;
        if (g.last_submit != 0) g.decode_ns += now - g.last_submit;
        break;
    case GateStage::Drained:
        if (g.decoded_at != 0) g.drain_ns += now - g.decoded_at;
        if (g.last_submit != 0) g.idle_ns += now - g.last_submit;
        ++g.frames;
        break;
    case GateStage::GuestWaitBegin:
        g.wait_begin = now;
        break;
    case GateStage::GuestWaitEnd:
        // Waits of up to 20 microseconds count as not blocked, so that a check which finds the GPU
        // idle does not add to the number of waits.
        if (g.wait_begin != 0 && now - g.wait_begin > 20'000) {
            g.blocked_ns += now - g.wait_begin;
            ++g.waits;
        }
        break;
    }
    // The frame count is a divisor below, so a period without a drained frame is simply prolonged.
    if (now - g.report_at < 5'000'000'000ull || g.frames == 0) return;
    // Dividing nanoseconds by this gives milliseconds per frame: 4.8 * 10^9 ns over 300 frames is
    // 16 ms.
    const double f = double(g.frames) * 1e6;
    std::printf("fh3 frame gate (5 s, %llu frames): guest frame %.2f ms; SubmitDone -> decoded "
                "(stage A) %.2f ms, decoded -> drained (stage B + deferred fences) %.2f ms, "
                "SubmitDone -> GpuIdle %.2f ms; guest blocked in WaitGpuIdle %.2f ms/frame "
                "(%llu waits)\n",
                static_cast<unsigned long long>(g.frames), g.guest_ns / f, g.decode_ns / f,
                g.drain_ns / f, g.idle_ns / f, g.blocked_ns / f,
                static_cast<unsigned long long>(g.waits));
    // Kept across the reset, so that the frame running now is still measured from its start.
    const u64 last_submit = g.last_submit;
    g = Sums{};
    g.last_submit = last_submit;
    g.report_at = now;
}

// The bytes hold a pointer to a command made by RunHostCommands. Ownership came with it: the
// command is deleted here after its single run.
void RunCommandTask(DrawPath*, const u8* bytes) {
    Common::UniqueFunction<void>* func;
    std::memcpy(&func, bytes, sizeof(func));
    (*func)();
    delete func;
}

// Carries out the posted commands by one of two ways: posted behind the earlier draws, or run on
// this thread after the pipe is empty. In both, the lock covers only taking a command off the
// list, not running it, so a command may itself post another.
void Liverpool::RunHostCommands() {
    static const bool in_order = EnvBeginsWith("ZARN_CMD_INORDER", '1');
    if (rasterizer && in_order) {
        // The command then runs in draw order, behind the work posted so far.
        for (;;) {
            Common::UniqueFunction<void>* func;
            {
                std::scoped_lock lock{wake_mutex};
                if (host_commands.empty()) break;
                // A command cannot be copied as raw bytes, so it moves to the heap and only its
                // pointer is posted; RunCommandTask frees it.
                func = new Common::UniqueFunction<void>(std::move(host_commands.front()));
                host_commands.pop_front();
                pending_commands.fetch_sub(1, std::memory_order_release);
            }
            rasterizer->RunInOrder(RunCommandTask, &func, sizeof(func), u64{1} << FenceDisableBit);
            cmd_count.fetch_add(1, std::memory_order_relaxed);
        }
        return;
    }
    // The commands run directly below and may touch what earlier draws still use, so the pipe is
    // emptied once before the first of them.
    if (rasterizer) rasterizer->DrainDrawPipe(257, __LINE__, "ProcessCommands");
    for (;;) {
        Common::UniqueFunction<void> func;
        {
            std::scoped_lock lock{wake_mutex};
            if (host_commands.empty()) break;
            func = std::move(host_commands.front());
            host_commands.pop_front();
            pending_commands.fetch_sub(1, std::memory_order_release);
        }
        const u64 t0 = ZarnStats::enabled ? SteadyNs() : 0;
        func();
        cmd_count.fetch_add(1, std::memory_order_relaxed);
        if (ZarnStats::enabled) cmd_ns.fetch_add(SteadyNs() - t0, std::memory_order_relaxed);
    }
}

// The loop of the command-processor thread: sleep until there is work, serve the queues until none
// is left, then finish the frame, drain and announce idle. Tasks are resumed on this thread alone,
// so the packet walkers need no lock for the register file.
void Liverpool::Process(std::stop_token stop) {
    Common::SetCurrentThreadName("Ostrane:GpuCommandProcessor");
    cp_thread_id.store(static_cast<u64>(::syscall(SYS_gettid)), std::memory_order_release);
    while (!stop.stop_requested()) {
        {
            const u64 t0 = SteadyNs();
            std::unique_lock lock{wake_mutex};
            // The submit-done flag is part of the condition, so that a frame without any buffer
            // still reaches the flush and the idle interrupt.
            wake_cv.wait(lock, stop, [this] {
                return pending_commands.load() != 0 || pending_submissions.load() != 0 ||
                       submit_done_flag.load();
            });
            gpu_idle_ns.fetch_add(SteadyNs() - t0, std::memory_order_relaxed);
            if (stop.stop_requested()) return;
        }
        current_queue = -1;
        while (pending_submissions.load() != 0 || pending_commands.load() != 0) {
            if (stop.stop_requested()) return;
            ProcessCommands();
            const u32 count = active_queue_count.load();
            // Round robin over the queues in use. From -1 the first turn goes to queue 0; with
            // three active queues the order is 0, 1, 2, 0. The active count must be at least 1, as
            // it is the divisor.
            const s32 index = static_cast<s32>((current_queue + 1) % static_cast<s32>(count));
            current_queue = index;
            auto& queue = queues[index];
            std::unique_lock slot_lock{queue.lock};
            if (queue.tasks.empty()) continue;
            Task::Handle task = queue.tasks.front();
            // The lock is released while the task runs, so that submitters can append meanwhile.
            // The front stays valid, because only this thread removes tasks.
            slot_lock.unlock();
            task.resume();
            // A suspended task keeps its place at the front. Later submissions of the same queue
            // therefore wait behind it, which keeps their order, and the loop moves on to the next
            // queue.
            if (!task.done()) continue;
            task.destroy();
            slot_lock.lock();
            queue.tasks.pop_front();
            pending_submissions.fetch_sub(1);
            // Taking the lock before the notification keeps a waiter from missing it between
            // testing the count and going to sleep.
            std::scoped_lock wake{wake_mutex};
            wake_cv.notify_all();
        }
        // Comes after the last task, so that OnSubmit and Flush see everything the frame queued.
        if (submit_done_flag.load()) {
            NoteGateStage(GateStage::Decoded);
            if (rasterizer) {
                rasterizer->OnSubmit();
                rasterizer->Flush();
            }
            submit_done_flag = false;
        }
        if (rasterizer) {
            // Finished tasks only mean decoded packets: the draws may still be in the pipe and
            // fences deferred. Both are waited for, so that idle is not signalled early.
            rasterizer->DrainDrawPipe(259, __LINE__, "Process");
            rasterizer->WaitDeferredSignals();
        }
        NoteGateStage(GateStage::Drained);
        {
            std::scoped_lock lock{wake_mutex};
            // Tested under the lock that submitters hold while they raise the count and clear this
            // flag, so a submission arriving now cannot be marked as retired.
            if (pending_submissions.load() == 0) work_retired = true;
        }
        SignalIrq(static_cast<u32>(Platform::InterruptId::GpuIdle));
    }
}

std::span<const u32> Liverpool::CopyToBuffer(std::vector<u32>& buffer, std::atomic<u32>& offset,
                                             std::span<const u32> span, const char* which) {
    const u32 at = offset.load();
    // The buffer must not grow past its reserve: queued tasks hold spans into it, and a
    // reallocation would leave them pointing at freed memory. Running out of space is therefore an
    // assertion, not a resize.
    if (buffer.capacity() - at < span.size()) {
        Common::Detail::AssertFail(__FILE__, __LINE__, __func__,
                                   "Assertion Failed!\n{} copy buffer out of reserved space",
                                   which);
    }
    // Stays within the checked capacity, so the data does not move. A copy of 50 dwords at offset
    // 100 fills 100 to 149 and leaves the offset at 150.
    if (buffer.size() < at + span.size()) buffer.resize(at + span.size());
    std::memcpy(buffer.data() + at, span.data(), span.size_bytes());
    offset.store(at + static_cast<u32>(span.size()));
    return {buffer.data() + at, span.size()};
}

// Gives each copy buffer of the graphics queue 2 MiB, or 524,288 dwords. Reserving moves a buffer
// that is too small, so the first call belongs before the first copied submission; later calls
// find enough capacity and change nothing.
void Liverpool::ReserveCopyBufferSpace() {
    constexpr std::size_t dwords = 2 * 1024 * 1024 / 4;
    auto& queue = queues[0];
    std::scoped_lock lock{queue.lock};
    if (queue.ccb_copy.capacity() * 4 <= 2 * 1024 * 1024 - 1) queue.ccb_copy.reserve(dwords);
    if (queue.dcb_copy.capacity() * 4 <= 2 * 1024 * 1024 - 1) queue.dcb_copy.reserve(dwords);
}

// Without the copy option the task reads the caller's buffers in place, so they must stay intact
// until it has finished. With it, both are copied first and the task sees the copies.
void Liverpool::SubmitGfx(std::span<const u32> dcb, std::span<const u32> ccb) {
    static const bool copy_buffers = SettingsFlag("ZARN_COPY_GPU_BUFFERS");
    auto& queue = queues[0];
    if (copy_buffers) {
        dcb = CopyToBuffer(queue.dcb_copy, queue.dcb_copy_offset, dcb, "dcb");
        ccb = CopyToBuffer(queue.ccb_copy, queue.ccb_copy_offset, ccb, "ccb");
    }
    {
        std::scoped_lock lock{queue.lock};
        // The task is queued before the count is raised, so Process does not count a submission
        // whose task is not there yet.
        queue.tasks.push_back(ProcessGraphics(dcb, ccb, NoSubmission, 0).Release());
    }
    std::scoped_lock lock{wake_mutex};
    pending_submissions.fetch_add(1);
    work_retired = false;
    wake_cv.notify_one();
}

// The number is the one MapComputeQueue returned: it picks the queue directly, and the walker gets
// it less one as its slot.
void Liverpool::SubmitAsc(u32 vqid, std::span<const u32> acb) {
    ASSERT_MSG(vqid >= 1 && vqid <= MaxComputeQueues, "Invalid virtual ASC queue index");
    auto& queue = queues[vqid];
    {
        std::scoped_lock lock{queue.lock};
        queue.tasks.push_back(ProcessCompute(acb, vqid - 1, true, 0).Release());
    }
    std::scoped_lock lock{wake_mutex};
    // Only grows, so that the round robin reaches this queue: number 3 needs a count of 4, for
    // queues 0 to 3.
    if (active_queue_count.load() < vqid + 1) active_queue_count.store(vqid + 1);
    pending_submissions.fetch_add(1);
    work_retired = false;
    wake_cv.notify_one();
}

// Marks the end of a frame: the copy buffers are used from the front again, and Process is woken
// even if nothing was submitted.
void Liverpool::SubmitDone() {
    std::scoped_lock lock{wake_mutex};
    queues[0].dcb_copy_offset = 0;
    queues[0].ccb_copy_offset = 0;
    submit_done_flag = true;
    wake_cv.notify_one();
}

// No pending submissions only says that the packets were decoded. The retired flag adds that the
// pipe was drained and the deferred signals are done; ZARN_WORK_RETIRED starting with 0 leaves
// that part out.
bool Liverpool::IsGpuIdle() const {
    static const bool use_retired = !EnvBeginsWith("ZARN_WORK_RETIRED", '0');
    return pending_submissions.load() == 0 && (!use_retired || work_retired.load());
}

// Handles the signalling form and returns true; false tells the caller that the packet is a wait.
// Bit 20 stores a 1 instead of counting up.
bool Liverpool::SignalSemaphore(const PacketView& p, volatile u64* sem) const {
    if ((p[2] >> 29) != 6) return false;
    StoreSemaphore(sem, ((p[2] >> 20) & 1) ? 1 : *sem + 1);
    return true;
}

void Liverpool::StoreSemaphore(volatile u64* sem, u64 value) const {
    StoreGuest(reinterpret_cast<u64>(sem), &value, 8, "MemSemaphore");
}

// Stores first and notes afterwards. A refused store leaves no trace in the write log or the
// resource table, which would otherwise report a change that did not happen.
bool Liverpool::WriteLabel(u64 address, u64 value, u32 size) {
    if (!StoreGuest(address, &value, size, "Label")) return false;
    WriteLogNote(address, &value, size, 2);
    if (Vulkan::SrtA1()) Vulkan::SrtNoteWrite(address, size, 4);
    return true;
}

// Finishes an end-of-pipe event: the label first, the interrupt second, so that a guest handler
// woken by the interrupt finds the new value.
void Liverpool::SignalEop(const u32* packet) {
    const PacketView p{packet, 6};
    const u32 data_select = p[3] >> 29;
    const u32 int_select = (p[3] >> 24) & 3;
    const u64 address = p.Addr48(2, 3);
    switch (data_select) {
    case 0:
        break;
    case 1:
        WriteLabel(address, p[4], 4);
        break;
    case 2:
        WriteLabel(address, p[4] | (u64(p[5]) << 32), 8);
        break;
    case 3:
    case 4: {
        const u64 stamp = MemoryTimestampValue(data_select);
        NoteGpuTimestamp(address, stamp, data_select == 4);
        WriteLabel(address, stamp, 8);
    } break;
    default:
        UNREACHABLE();
    }
    switch (int_select) {
    case 0:
        break;
    case 1:
        // Selector 1 is an interrupt without data, so a data selector beside it would contradict
        // the packet.
        ASSERT(data_select == 0);
        [[fallthrough]];
    case 2:
        SignalIrq(static_cast<u32>(Platform::InterruptId::GraphicsEndOfPipe));
        break;
    default:
        UNREACHABLE();
    }
}

// The compute counterpart of SignalEop, with the fields one dword further on and the interrupt
// given by the caller. Again the store comes before the interrupt. A release without data,
// selector 0, is not among the handled cases.
void Liverpool::SignalReleaseMem(const u32* packet, u32 interrupt_id, bool plain) {
    const PacketView p{packet, 7};
    const u32 data_select = p[2] >> 29;
    const u32 int_select = (p[2] >> 24) & 7;
    const u64 address = p.Addr64(3);
    // The direct release stores plainly: no write log and no resource-table
    // note.
    const auto store = [&](u64 value, u32 size) {
        if (!plain) {
            WriteLabel(address, value, size);
        } else {
            StoreGuest(address, &value, size, "Label");
        }
    };
    switch (data_select) {
    case 1:
        store(p[5], 4);
        break;
    case 2:
        store(p[5] | (u64(p[6]) << 32), 8);
        break;
    case 3:
    case 4: {
        const u64 stamp = MemoryTimestampValue(data_select);
        NoteGpuTimestamp(address, stamp, data_select == 4);
        store(stamp, 8);
    } break;
    case 5: {
        // The GDS area lives in the draw path; without it there is nothing to
        // copy from.
        const u32 bytes = (p[5] >> 16) * 4;
        if (rasterizer) rasterizer->CopyBuffer(address, p[5] & 0xFFFF, bytes, false, true);
        if (Vulkan::SrtA1() && bytes != 0) Vulkan::SrtNoteWrite(address, bytes, 4);
    } break;
    default:
        UNREACHABLE();
    }
    switch (int_select) {
    case 0:
        break;
    case 2:
    case 3:
        SignalIrq(interrupt_id);
        break;
    default:
        UNREACHABLE();
    }
}

// Records are appended as their work is posted, so the sequence numbers rise and the first
// unfinished record ends the search. Without a draw pipe nothing is pending and the list empties.
void Liverpool::PrunePendingFences() {
    while (!pending_fences.empty()) {
        if (rasterizer && rasterizer->HasDrawPipe() &&
            rasterizer->CompletedSequence() < pending_fences.front().pipe_sequence) {
            break;
        }
        pending_fences.pop_front();
    }
}

// Called after the write was posted, so the published sequence covers it: once that sequence has
// completed, the value is in memory and the record is no longer needed.
void Liverpool::NotePendingFence(u64 address, u64 value, u32 size) {
    const u64 sequence =
        rasterizer && rasterizer->HasDrawPipe() ? rasterizer->PublishedSequence() : 0;
    pending_fences.push_back({address, value, size, sequence});
}

void Liverpool::NotePendingLabel(u64 address, u64 value, u32 size, u32 log_source) {
    WriteLogNoteIntent(address, &value, size, log_source);
    NotePendingFence(address, value, size);
    rasterizer->NotePendingGpuWrite(address, size);
}

// Mirrors SignalEop and RunEventWriteEos for a fence that was posted but has not run: it records
// what they will write, not the write itself. Needs the draw path, which the callers have used
// just before.
void Liverpool::NotePendingFences(const u32* packet) {
    // The copied head of the packet: six dwords of an end-of-pipe event, five
    // of an end-of-shader one.
    const u32 op = PM4Header{packet[0]}.Opcode();
    const PacketView p{packet, op == static_cast<u32>(Op::EventWriteEop) ? 6u : 5u};
    const u64 address = p.Addr48(2, 3);
    switch (static_cast<Op>(op)) {
    case Op::EventWriteEop: {
        PrunePendingFences();
        const u32 sel = p[3] >> 29;
        switch (sel) {
        case 0:
            break;
        case 1:
            NotePendingLabel(address, p[4], 4, 3);
            break;
        case 2:
            NotePendingLabel(address, p[4] | (u64(p[5]) << 32), 8, 3);
            break;
        case 3:
        case 4: {
            const u64 stamp = MemoryTimestampValue(sel);
            NoteGpuTimestamp(address, stamp, sel == 4);
            NotePendingLabel(address, stamp, 8, 3);
        } break;
        default:
            UNREACHABLE();
        }
        const u32 int_select = (p[3] >> 24) & 3;
        if (int_select == 1) ASSERT(sel == 0);
        if (int_select == 3) UNREACHABLE();
        break;
    }
    case Op::EventWriteEos: {
        PrunePendingFences();
        const u32 command = p[3] >> 29;
        if (command == 2) {
            NotePendingLabel(address, p[4], 4, 5);
        } else if (command != 1) {
            UNREACHABLE_MSG("Unknown command {}", command);
        }
        break;
    }
    default:
        break;
    }
}

// Records immediate values only; time stamps and GDS copies have no value known in advance, so a
// wait on those reads memory.
void Liverpool::NotePendingReleaseMem(const u32* record) {
    PrunePendingFences();
    const u32 sel = record[2] >> 29;
    if (sel != 1 && sel != 2) return;
    const u64 address = record[3] | (u64(record[4]) << 32);
    const u32 size = sel == 1 ? 4 : 8;
    NotePendingFence(address, sel == 1 ? record[5] : record[5] | (u64(record[6]) << 32), size);
    rasterizer->NotePendingGpuWrite(address, size);
}

bool Liverpool::CheckIndirectBuffer(const PacketView& p, u32 depth, const char* what,
                                    std::span<const u32>& span) const {
    const u64 address = p.Addr48(1, 2);
    // The size counts dwords: 0x100 makes 1,024 bytes for the mapping check. The span is set only
    // after that check, so a refused packet leaves it empty.
    const u32 size = p[3] & 0xFFFFF;
    // Real hardware chains a few levels; a deeper chain is a loop. The child
    // runs at depth + 1.
    if (depth >= MaxIndirectDepth) {
        LOG_ERROR(Render, "{} nested deeper than {} levels; dropped", what, MaxIndirectDepth);
        return false;
    }
    if (!CheckMapped(address, u64{size} * 4, what)) return false;
    span = {reinterpret_cast<const u32*>(address), size};
    return true;
}

volatile u64* Liverpool::MappedSemaphore(const PacketView& p) const {
    // The low three bits are cleared, which gives the eight-byte alignment a 64-bit semaphore
    // needs.
    const u64 address = (p[1] & ~7u) | (u64(p[2] & 0xFF) << 32);
    if (!CheckMapped(address, 8, "MemSemaphore")) return nullptr;
    return reinterpret_cast<volatile u64*>(address);
}

// Answers a wait with the value a posted fence is going to write. The newest record is looked at
// first, since it holds what memory will contain last.
bool Liverpool::PendingFenceValue(u64 address, u32& value) const {
    const bool pipe = rasterizer && rasterizer->HasDrawPipe();
    for (auto it = pending_fences.rbegin(); it != pending_fences.rend(); ++it) {
        // Sequences fall from here on: if this record is complete, the older ones are too, and
        // memory already has their values. The caller then reads memory.
        if (!pipe || rasterizer->CompletedSequence() >= it->pipe_sequence) return false;
        // By distance from the record's start, so that neither end wraps; a
        // record of no bytes covers nothing.
        if (address >= it->address && it->size >= 4 && address - it->address <= it->size - 4) {
            // A wait may look at the upper half of an eight-byte label. With a record at 0x1000
            // holding 0x1122334455667788, address 0x1004 shifts by 32 bits and gives 0x11223344.
            value = static_cast<u32>(it->value >> (8 * (address - it->address)));
            return true;
        }
    }
    return false;
}

// Records labels whose value stands in the packet itself: one or two dwords of data, which for
// WriteData are counts 3 and 4. Time stamps and longer writes are passed over.
void Liverpool::SrtNoteGpuLabelPacket(const u32* header, u64 sequence) {
    const u32 length = PacketLength(header[0]);
    const PacketView p{header, length};
    switch (static_cast<Op>(p.Opcode())) {
    case Op::WriteData:
        if (p.Count() == 3) gpu_labels.Write(p.Addr64(2), p[4], sequence);
        if (p.Count() == 4) gpu_labels.Write(p.Addr64(2), p[4] | (u64(p[5]) << 32), sequence);
        break;
    case Op::EventWriteEop: {
        const u32 sel = p[3] >> 29;
        if (sel == 1) gpu_labels.Write(p.Addr48(2, 3), p[4], sequence);
        if (sel == 2) gpu_labels.Write(p.Addr48(2, 3), p[4] | (u64(p[5]) << 32), sequence);
        break;
    }
    case Op::EventWriteEos:
        if ((p[3] >> 29) == 2) gpu_labels.Write(p.Addr48(2, 3), p[4], sequence);
        break;
    case Op::ReleaseMem: {
        const u32 sel = p[2] >> 29;
        if (sel == 1) gpu_labels.Write(p.Addr64(3), p[5], sequence);
        if (sel == 2) gpu_labels.Write(p.Addr64(3), p[5] | (u64(p[6]) << 32), sequence);
        break;
    }
    default:
        break;
    }
}

// False means that the value cannot be read, not that the test failed. The wait loops take it as
// the end of the wait, since polling a refused address would never finish.
bool Liverpool::ReadWaitValue(const PacketView& packet, u32& value) const {
    const PM4CmdWaitRegMem wait{packet};
    if (wait.IsMemory()) {
        if (!CheckMapped(wait.Address(), 4, "WaitRegMem address")) return false;
        // Volatile, because the guest or another queue changes the value while this thread polls
        // it.
        value = *reinterpret_cast<const volatile u32*>(wait.Address());
        return true;
    }
    if (wait.RegOffset() >= NumRegs) {
        LOG_ERROR(Render, "WaitRegMem register {:#x} lies outside the register file; refused",
                  wait.RegOffset());
        return false;
    }
    value = regs[wait.RegOffset()];
    return true;
}

// Prints what is needed to see why a wait does not end: the current value, a pending fence for the
// same address, the queued work and the state of the pipe. It does not change or end the wait.
void Liverpool::ReportStuckWait(const char* name, const PacketView& packet) {
    const PM4CmdWaitRegMem wait{packet};
    u32 now = 0;
    ReadWaitValue(packet, now);
    u32 pending = 0;
    const bool has_pending = wait.IsMemory() && PendingFenceValue(wait.Address(), pending);
    std::size_t gfx_tasks;
    {
        // Process releases the queue's lock before it resumes a task, so taking it here from
        // inside one cannot deadlock.
        std::scoped_lock lock{queues[0].lock};
        gfx_tasks = queues[0].tasks.size();
    }
    std::printf(
        "fh3: %s WaitRegMem stuck 2 s: %s 0x%llx function %u ref 0x%x mask 0x%x, now 0x%x, "
        "pending fence %s0x%x; %u submits queued (gfx %zu)",
        name, wait.IsMemory() ? "memory" : "register",
        static_cast<unsigned long long>(wait.IsMemory() ? wait.Address() : wait.RegOffset()),
        wait.Function(), wait.Reference(), wait.Mask(), now, has_pending ? "" : "none ",
        has_pending ? pending : 0u, pending_submissions.load(), gfx_tasks);
    if (rasterizer) {
        const SchedulerStatus sched = rasterizer->GetSchedulerStatus();
        std::printf("; draw pipe %s, tick %llu (previous %s), deferred signals %llu issued %llu "
                    "done, %zu chunks queued",
                    rasterizer->PublishedSequence() != rasterizer->CompletedSequence() ? "busy"
                                                                                       : "idle",
                    static_cast<unsigned long long>(sched.tick),
                    sched.tick >= 2 && sched.previous_done ? "done" : "not done",
                    static_cast<unsigned long long>(sched.deferred_issued),
                    static_cast<unsigned long long>(sched.deferred_done), sched.chunks_queued);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// The event's debug line, out of line for the walk's registers; it bears the
// event's own name, which the line shows.
void Liverpool::ExecuteEventWrite(u32 type, u32 index) {
    // An unnamed value prints empty, not as its number.
    LOG_DEBUG(Render, "Encountered EventWrite: event_type = {}, event_index = {}",
              EnumName(static_cast<EventType>(type)), EnumName(static_cast<EventIndex>(index)));
}

// Inline in the walk: a frame's events take this path.
[[gnu::always_inline]] inline void Liverpool::ExecuteEventWrite(const u32* packet, u32 length) {
    const PacketView p{packet, length};
    const u32 type = p[1] & 0x3F;
    const u32 index = (p[1] >> 8) & 0xF;
    if (Common::Log::Admits(Common::Log::Class::Render, Common::Log::Level::Debug)) [[unlikely]] {
        ExecuteEventWrite(type, index);
    }
    // Of the events, only the occlusion dump with index 1 has an effect here.
    if (static_cast<EventType>(type) != EventType::PixelPipeStatDump || index != 1) return;
    const u64 address = p.Addr64(2);
    // The whole range is checked once: results lie 16 bytes apart, so 8 slots would need 128
    // bytes.
    if (!CheckMapped(address, u64{occlusion_slots} * 16, "Occlusion results")) return;
    // Bit 63 is set in each stored result. The counter grows after a dump, so a query's end value
    // exceeds its begin value by one step and the guest sees samples as having passed.
    const u64 value = occlusion_counter | (u64{1} << 63);
    for (u32 i = 0; i < occlusion_slots; ++i) {
        memory.Write(address + 16 * i, &value, 8);
    }
    occlusion_counter += OcclusionCounterStep();
}

// ---- constant engine ----

Liverpool::Task Liverpool::ProcessCeUpdate(std::span<const u32> ccb, u32 depth,
                                           const bool* de_finished) {
    // Walks the constant buffer beside the draw buffer, as a task that ProcessGraphics resumes. It
    // moves data into the constant RAM, dumps it to guest memory and keeps pace through the two
    // counters.
    const u32* cur = ccb.data();
    u32 remaining = static_cast<u32>(ccb.size());
    while (remaining > 0) {
        ProcessCommands();
        const u32 header = cur[0];
        if ((header >> 30) != 3) UNREACHABLE_MSG("Invalid PM4 type {}", header >> 30);
        const u32 length = PacketLength(header);
        if (remaining < length) {
            NextPacket(length, remaining);
            break;
        }
        const PacketView p{cur, length};
        switch (static_cast<Op>(p.Opcode())) {
        case Op::Nop:
            break;
        case Op::IndirectBufferConst: {
            std::span<const u32> span;
            if (!CheckIndirectBuffer(p, depth, "Constant indirect buffer", span)) break;
            Task child = ProcessCeUpdate(span, depth + 1, de_finished);
            // A child runs inside its parent: when it suspends, the parent suspends as well, so
            // the thread gets back to Process, and the next resume passes down through the parent.
            child.handle.resume();
            while (!child.handle.done()) {
                co_await std::suspend_always{};
                child.handle.resume();
            }
            break;
        }
        case Op::WriteConstRam: {
            const u32 offset = p[1] & 0xFFFF;
            // The data a one-dword packet claims by its wrapped count is not
            // there.
            const u32 bytes = std::min(p.Count(), length > 2 ? length - 2 : 0) * 4;
            // An offset at or past the end is caught first, so the subtraction cannot wrap. What
            // fits is still copied; the rest is reported.
            const u32 fit =
                offset >= ConstantRamBytes ? 0 : std::min(bytes, ConstantRamBytes - offset);
            if (fit < bytes) {
                LOG_ERROR(Render, "WriteConstRam of {} bytes at {:#x} clipped to the constant RAM",
                          bytes, offset);
            }
            if (fit != 0) std::memcpy(constants_heap.data() + offset, cur + 2, fit);
            break;
        }
        case Op::DumpConstRam: {
            const u32 offset = p[1] & 0xFFFF;
            const u32 bytes = (p[2] & 0x7FFF) * 4;
            const u64 destination = p.Addr64(3);
            const u32 fit =
                offset >= ConstantRamBytes ? 0 : std::min(bytes, ConstantRamBytes - offset);
            if (fit < bytes) {
                LOG_ERROR(Render, "DumpConstRam of {} bytes at {:#x} clipped to the constant RAM",
                          bytes, offset);
            }
            if (fit == 0 || !CheckMapped(destination, fit, "DumpConstRam destination")) break;
            // Draws already posted may still read the old constants at this address, so the pipe
            // must be empty before the memory changes.
            if (rasterizer) {
                rasterizer->DrainDrawPipe(256, __LINE__, "ProcessCeUpdate");
                rasterizer->NoteGuestWrite(destination, fit);
            }
            StoreGuest(destination, constants_heap.data() + offset, fit,
                       "DumpConstRam destination");
            Vulkan::SrtNoteWrite(destination, fit, 6);
            break;
        }
        case Op::IncrementCeCounter:
            ce_counter.fetch_add(1);
            break;
        case Op::WaitOnDeCounterDiff: {
            // The finished flag is a local of the top-level ProcessGraphics, which sets it after
            // its last packet and then runs this task to its end, so the pointer stays valid
            // throughout.
            const u32 diff = p[1];
            // Once the draw engine has finished nothing can close the gap.
            while (de_counter.load() - ce_counter.load() >= diff && !*de_finished) {
                co_await std::suspend_always{};
            }
            break;
        }
        default:
            UNREACHABLE_MSG("Unknown PM4 type 3 opcode {:#x} with count {}", p.Opcode(),
                            p.Count() + 1);
        }
        cur += length;
        remaining -= length;
    }
}

// Inline in the walk: a frame's label writes take this path.
[[gnu::always_inline]] inline void Liverpool::ExecuteWriteData(const u32* packet, u32 length,
                                                               bool a1) {
    const PacketView p{packet, length};
    if (!CheckWriteData(p, false)) return;
    // The checks leave at least four dwords: the address is read directly.
    const u64 address = packet[2] | (u64{packet[3]} << 32);
    const u32 bytes = (p.Count() - 2) * 4;
    // With a draw path the write must keep its place among the draws, so it is only posted here,
    // after a first look at the address. Without one it happens at once.
    if (rasterizer) {
        if (CheckMapped(address, bytes, "WriteData destination")) {
            PostWriteData(packet, length, address, bytes);
        }
        return;
    }
    StoreWriteData(address, packet + 4, bytes);
    if (a1 && bytes != 0) Vulkan::SrtNoteWrite(address, bytes, 4);
}

// ---- graphics ----

// The walk's rare paths, out of line so that the loop keeps its registers.
void Liverpool::NoteExtentHints(const u32* cur, u32 remaining, u32 offset) {
    const u32 header = cur[0];
    const u32 count = PM4Header{header}.Count();
    // Reads as 0 beyond the buffer, so that looking for a hint cannot run past its end.
    const auto at = [&](u32 position) { return position < remaining ? cur[position] : 0u; };
    // Eight colour targets lie 15 registers apart. Offset 0x336 is 30 past 0x318, so it starts
    // target 2.
    if (offset >= 0x318 && offset < 0x318 + 15 * 8 && (offset - 0x318) % 15 == 0) {
        const u32 i = (offset - 0x318) / 15;
        if (count == 11 || count == 13 || count == 14) {
            // A packet spans its count plus two dwords, so position count + 2 is the header of the
            // packet behind it and count + 3 its first payload dword, the hint.
            ASSERT_MSG(at(count + 2) == 0xC0001000, "NOP hint is missing in CB setup sequence");
            cb_extent_hint[i] = at(count + 3);
        } else {
            // A setup of another length carries no hint; clearing it keeps the extent of an
            // earlier target from being used for this one.
            cb_extent_hint[i] = 0;
        }
    }
    if (offset >= 0x31F && offset < 0x31F + 15 * 8 && (offset - 0x31F) % 15 == 0 && count == 4) {
        ASSERT_MSG(at(6) == 0xC0001000, "NOP hint is missing in CB setup sequence");
        cb_extent_hint[(offset - 0x31F) / 15] = at(7);
    }
    if (offset == 0x10) {
        if (count == 8) {
            ASSERT_MSG(at(22) == 0xC0001000, "NOP hint is missing in DB setup sequence");
            db_extent_hint = at(23);
        } else {
            db_extent_hint = 0;
        }
    }
}

// Keeps the compute registers of the graphics queue in its own block as well, where the dispatch
// packets look for them. The offset must lie in the compute range, or the subtraction below wraps.
void Liverpool::NoteComputeState(const u32* cur, u32 offset) {
    const u32 header = cur[0];
    const u32 count = PM4Header{header}.Count();
    ASSERT(count < 81);
    const u32 first = offset - ComputeShBegin;
    // Values past the last compute register are dropped.
    const u32 values = std::min(count, ComputeStateRegs - first);
    std::memcpy(queues[0].compute_state.data() + first, cur + 2, values * 4);
}

// Out of line and by value: a lambda holding the walk's cursor and hash by
// reference would keep both in memory for the whole loop.
u64 Liverpool::WalkDraw(const char* name, bool indexed, u32 offset, const u32* at, u64 hash) {
    // The draw path compares the hash at the draw.
    reg_stream_hash = hash;
    Marked(rasterizer, name, at, [&] { rasterizer->Draw(indexed, offset, nullptr); });
    // Read back from the member, since the draw path may have changed it during the draw.
    return reg_stream_hash;
}

// Runs packets until the buffer ends (false) or until one that must be able
// to suspend the task (true, left at cur): locals stay in registers here, not
// in the coroutine frame. Each header is decoded once and dispatched once;
// the packets a frame is made of stay in this loop, the rest go to
// ExecuteGraphicsPacket.
bool Liverpool::WalkGraphics(const u32*& cur_ref, u32& remaining_ref) {
    // The cursor works on local copies; the label at the end writes them back, so each way out of
    // the loop must pass through it.
    const u32* cur = cur_ref;
    u32 remaining = remaining_ref;
    // The stream hash is a serial chain of multiplies: it is carried in a
    // register, so that each packet's links overlap the work around them,
    // and stored back before anything that could read it runs (the draw
    // path, host commands, the packets off the hot path, a pause, a label
    // write's hooks). Whatever could change it is followed by a reload.
    u64 hash = reg_stream_hash;
    SrtBumpTally tally;
    // Read once per process: one look per walk is the same answer.
    const bool a1 = Vulkan::SrtA1();
    bool suspend = false;
    while (remaining > 0) {
        // The acquire load pairs with the release in PostCommand. Looking once per packet keeps a
        // posted command from waiting for the rest of a long buffer.
        if (pending_commands.load(std::memory_order_acquire) != 0) [[unlikely]] {
            reg_stream_hash = hash;
            tally.Publish();
            RunHostCommands();
            hash = reg_stream_hash;
        }
        const u32 header = cur[0];
        // Type 3 is the one header at or above this value: one compare.
        if (header < 0xC0000000u) [[unlikely]] {
            RefuseNonType3(header);
            // The refusal returned, so this is a one-dword filler.
            ++cur;
            --remaining;
            continue;
        }
        const u32 length = PacketLength(header);
        // Checked once, before the packet runs, so that no body is read past
        // the buffer.
        if (remaining < length) [[unlikely]] {
            NextPacket(length, remaining);
            break;
        }
        const u32 opcode = (header >> 8) & 0xFF;
        // One dense switch over the walk's own cases: a jump table, not a
        // tree of compares over the sparse opcodes.
        // A register packet hashes `length` dwords: for every length the walk
        // produces that is the whole packet as far as it is present.
        switch (WalkCases[opcode]) {
        case WalkCase::SetContextReg: {
            WriteSetRegisters(regs, cur, length, ContextRegBase, false, &reg_dirty);
            hash = HashWords(hash, cur, length);
            // A packet of a single dword holds no register offset; 0 then matches neither of the
            // ranges that need more work.
            const u32 offset = length > 1 ? cur[1] & 0xFFFF : 0;
            // Extent hints sit in the packets that follow; past the buffer
            // there is no hint.
            if (offset == 0x10 || (offset >= 0x318 && offset < 0x31F + 15 * 8)) [[unlikely]] {
                NoteExtentHints(cur, remaining, offset);
            }
            break;
        }
        case WalkCase::SetShReg: {
            WriteSetRegisters(regs, cur, length, ShRegBase, true, &reg_dirty);
            hash = HashWords(hash, cur, length);
            const u32 offset = length > 1 ? cur[1] & 0xFFFF : 0;
            // The registers were already written to the shared file; this adds the copy that
            // dispatches use.
            if (offset >= ComputeShBegin && offset < ComputeShEnd) [[unlikely]] {
                NoteComputeState(cur, offset);
            }
            break;
        }
        case WalkCase::SetUconfigReg:
            WriteSetRegisters(regs, cur, length, UconfigRegBase, false, &reg_dirty);
            hash = HashWords(hash, cur, length);
            break;
        case WalkCase::SetConfigReg:
            WriteSetRegisters(regs, cur, length, ConfigRegBase, false, &reg_dirty);
            hash = HashWords(hash, cur, length);
            break;
        // Each register case names its opcode, so that only its own part of
        // the register routine is kept.
        case WalkCase::IndexType:
            ApplyRegisterEffect(regs, static_cast<u32>(Op::IndexType), cur, length, &reg_dirty);
            hash = HashWords(hash, cur, length);
            break;
        case WalkCase::NumInstances:
            ApplyRegisterEffect(regs, static_cast<u32>(Op::NumInstances), cur, length, &reg_dirty);
            hash = HashWords(hash, cur, length);
            break;
        case WalkCase::IndexBase:
            ApplyRegisterEffect(regs, static_cast<u32>(Op::IndexBase), cur, length, &reg_dirty);
            hash = HashWords(hash, cur, length);
            break;
        case WalkCase::DrawIndexAuto:
            ApplyRegisterEffect(regs, static_cast<u32>(Op::DrawIndexAuto), cur, length, &reg_dirty);
            hash = HashWords(hash, cur, length);
            if (rasterizer) hash = WalkDraw("DrawIndexAuto", false, 0, cur, hash);
            break;
        case WalkCase::DrawIndex2:
            ApplyRegisterEffect(regs, static_cast<u32>(Op::DrawIndex2), cur, length, &reg_dirty);
            hash = HashWords(hash, cur, length);
            if (rasterizer) hash = WalkDraw("DrawIndex2", true, 0, cur, hash);
            break;
        case WalkCase::DrawIndexOffset2:
            ApplyRegisterEffect(regs, static_cast<u32>(Op::DrawIndexOffset2), cur, length,
                                &reg_dirty);
            hash = HashWords(hash, cur, length);
            if (rasterizer)
                hash = WalkDraw("DrawIndexOffset2", true, PacketView{cur, length}[2], cur, hash);
            break;
        case WalkCase::EventWrite:
            // Only a streamout flush takes part in the register file; the
            // event itself reads no hash.
            if (ApplyRegisterEffect(regs, static_cast<u32>(Op::EventWrite), cur, length,
                                    &reg_dirty)) {
                hash = HashWords(hash, cur, length);
            }
            ExecuteEventWrite(cur, length);
            break;
        case WalkCase::Nop:
            // A marker id needs a count of at least 1, which makes three or
            // more dwords.
            if (length > 2 && IsActingMarker(cur[1])) [[unlikely]] {
                reg_stream_hash = hash;
                ExecuteNopMarker(cur, length);
                hash = reg_stream_hash;
            }
            break;
        case WalkCase::WriteData: {
            // The draw path and the write log may look at the hash; the
            // write itself does not change it.
            reg_stream_hash = hash;
            // Taken before the write, because the functions called after it are given the sequence
            // from before.
            const u64 srt_seq = Vulkan::g_srt_write_seq.load(std::memory_order_relaxed);
            ExecuteWriteData(cur, length, a1);
            // Without a draw path nobody reads the counters mid-walk.
            if (rasterizer) {
                // Bumps held from before the draw path attached go first.
                tally.Publish();
                SrtAfterWriter(cur, srt_seq);
                hash = reg_stream_hash;
            } else {
                tally.AfterWriter(cur, srt_seq, a1);
            }
            break;
        }
        case WalkCase::Suspend:
            // These wait or run a child: the task itself executes them.
            suspend = true;
            break;
        default:
            // The table holds only the cases above: no range check.
            __builtin_unreachable();
        case WalkCase::Other: {
            reg_stream_hash = hash;
            // Nonzero when a conditional packet's flag was clear: that many dwords after the
            // packet are passed over.
            const u32 skip = ExecuteGraphicsPacket(cur, length);
            hash = reg_stream_hash;
            if (skip != 0) [[unlikely]] {
                // A skip beyond the buffer ends the walk here. A plain break would leave only the
                // switch, and the loop would go on.
                if (remaining < length + skip) {
                    NextPacket(length + skip, remaining);
                    goto end;
                }
                cur += skip;
                remaining -= skip;
            }
            break;
        }
        }
        // Leaves the cursor on the packet: ProcessGraphics executes it and then steps over it.
        if (suspend) break;
        cur += length;
        remaining -= length;
    }
end:
    reg_stream_hash = hash;
    cur_ref = cur;
    remaining_ref = remaining;
    return suspend;
}

// Needs a draw path; the callers test for one. Opcodes missing from the table wait for the draws
// and also for the deferred fence signals, so what they do cannot overtake either.
void Liverpool::DrainBeforeGraphicsPacket(u32 opcode) {
    if (GraphicsNoDrain[opcode & 0xFF]) return;
    rasterizer->DrainDrawPipe(opcode, __LINE__, "ProcessGraphics");
    rasterizer->WaitDeferredSignals();
}

void Liverpool::ExecuteNopMarker(const u32* packet, u32 length) {
    const PacketView p{packet, length};
    const auto id = static_cast<PM4CmdNopPayloadType>(p[1]);
    // The text takes two bytes per count, limited to what the packet holds. With a count of 5 and
    // seven dwords that is min(10, 20) = 10 bytes.
    const std::string_view text{reinterpret_cast<const char*>(packet + 2),
                                std::min<std::size_t>(p.Count() * 2, (length - 2) * 4)};
    switch (id) {
    case PM4CmdNopPayloadType::MarkerPush:
        if (guest_markers && rasterizer) rasterizer->ScopeMarkerBegin(text, true);
        break;
    case PM4CmdNopPayloadType::MarkerPop:
        if (guest_markers && rasterizer) rasterizer->ScopeMarkerEnd(true);
        break;
    case PM4CmdNopPayloadType::MarkerPushColor:
        if (guest_markers && rasterizer) {
            // The colour follows the text directly. After 10 bytes of text it ends at 8 + 10 + 4 =
            // 22, within the packet's 28 bytes; the offset need not be a multiple of four, hence
            // the memcpy.
            const u32 at = p.Count() * 2;
            u32 color = 0;
            if (8 + at + 4 <= length * 4) {
                std::memcpy(&color, reinterpret_cast<const u8*>(packet + 2) + at, 4);
            }
            rasterizer->ScopedMarkerInsertColor(text, color, true);
        }
        break;
    case PM4CmdNopPayloadType::PatchedFlip:
        if (rasterizer) {
            // Posted behind the draws before it, so the flip interrupt does not come ahead of the
            // picture. SignalFlip ignores the bytes.
            rasterizer->RunInOrder(&Liverpool::SignalFlip, packet, 4, u64{1} << FlipDisableBit);
        } else {
            SignalIrq(static_cast<u32>(Platform::InterruptId::Flip));
        }
        break;
    default:
        break;
    }
}

void Liverpool::PostWriteData(const u32* packet, u32 length, u64 address, u32 bytes) {
    // Logged before posting, as the body may run at any time from then on.
    WriteLogNoteIntent(address, packet + 4, bytes, 4);
    // The body stores through this object's memory: it goes first.
    const std::size_t record_bytes = sizeof(Liverpool*) + std::size_t{length} * 4;
    // The buffer is reused and only grows, which saves an allocation per write. RunInOrder must
    // therefore have taken the bytes by the time it returns.
    if (write_data_record.size() < record_bytes) write_data_record.resize(record_bytes);
    Liverpool* self = this;
    std::memcpy(write_data_record.data(), &self, sizeof(self));
    std::memcpy(write_data_record.data() + sizeof(self), packet, std::size_t{length} * 4);
    const bool deferred =
        rasterizer->RunInOrder(RunWriteData, write_data_record.data(),
                               static_cast<u32>(record_bytes), u64{1} << FlipDisableBit);
    // Nothing is left pending when the work was not deferred, so there is nothing to note.
    if (!deferred) return;
    // A fence record holds eight bytes at most. The value starts at 0, so a four-byte write leaves
    // its upper half clear.
    if (bytes <= 8) {
        u64 value = 0;
        std::memcpy(&value, packet + 4, bytes);
        NotePendingFence(address, value, bytes);
    }
    rasterizer->NotePendingGpuWrite(address, bytes);
}

// Handles the packets that the walk does not keep inline, in a fixed order: register effects, then
// a drain if the opcode needs one, then the packet itself. The result is the number of dwords to
// skip after it, which only CondExec makes nonzero.
u32 Liverpool::ExecuteGraphicsPacket(const u32* packet, u32 length) {
    const u32* cur = packet;
    const PacketView p{packet, length};
    const auto opcode = static_cast<Op>(p.Opcode());
    // The register packets the walk does not keep inline.
    if (ApplyRegisterEffect(regs, p.Opcode(), packet, length, &reg_dirty)) {
        reg_stream_hash = HashWords(reg_stream_hash, packet, HashedWords(packet, length));
    }
    if (rasterizer) DrainBeforeGraphicsPacket(p.Opcode());
    const u64 srt_seq = Vulkan::g_srt_write_seq.load(std::memory_order_relaxed);
    u32 skip = 0;
    switch (opcode) {
    case Op::SetBase:
        ASSERT((p[1] & 0xF) == 1);
        indirect_args_base = p.Addr48(2, 3);
        break;
    case Op::IndexBufferSize:
        index_buffer_size = p[1];
        break;
    case Op::DispatchDirect: {
        auto& state = queues[0].compute_state;
        // The packet puts the initiator last, the register block puts it first. The state is
        // updated even if bit 0 of the initiator is clear and nothing is dispatched, because a
        // later indirect dispatch tests that bit here.
        state[0] = p[4];
        state[1] = p[1];
        state[2] = p[2];
        state[3] = p[3];
        if (rasterizer && (p[4] & 1)) {
            Marked(rasterizer, "DispatchDirect", cur, [&] { rasterizer->DispatchDirect(false); });
        }
        break;
    }
    case Op::DispatchIndirect:
        if (rasterizer && (queues[0].compute_state[0] & 1)) {
            // The argument address is the base from SetBase plus the packet's offset; 12 bytes are
            // the three group counts.
            Marked(rasterizer, "DispatchIndirect", cur,
                   [&] { rasterizer->DispatchIndirect(indirect_args_base, p[1], 12); });
        }
        break;
    case Op::SetPredication: {
        static std::once_flag once;
        std::call_once(once, [] { LOG_WARNING(Render, "Unimplemented IT_SET_PREDICATION"); });
        break;
    }
    case Op::CondExec: {
        if ((p[2] >> 28) != 0) LOG_WARNING(Render, "IT_COND_EXEC used a reserved command");
        const u64 address = (p[1] & ~3u) | (u64(p[2] & 0xFFFF) << 32);
        if (!CheckMapped(address, 1, "CondExec flag")) break;
        // A zero flag byte skips the following dwords, up to 16,383 of them. With an unmapped flag
        // nothing is skipped and the packets run.
        if (*reinterpret_cast<const volatile u8*>(address) == 0) skip = p[3] & 0x3FFF;
        break;
    }
    case Op::DrawIndirect:
    case Op::DrawIndexIndirect:
    case Op::DrawIndirectMulti:
    case Op::DrawIndexIndirectMulti:
    case Op::DrawIndirectCountMulti:
    case Op::DrawIndexIndirectCountMulti: {
        const bool indexed = opcode == Op::DrawIndexIndirect ||
                             opcode == Op::DrawIndexIndirectMulti ||
                             opcode == Op::DrawIndexIndirectCountMulti;
        if (indexed) {
            // Indirect draws do not carry the size of the index buffer, so the one from the last
            // IndexBufferSize packet goes into the register.
            regs[Reg::MaxIndexSize] = index_buffer_size;
            static const bool ib_fix = EnvBeginsWith("ZARN_INDIRECT_IB_FIX", '1');
            if (ib_fix) reg_dirty.MarkReg(Reg::MaxIndexSize);
        }
        if (!rasterizer) break;
        // An indexed argument record has five dwords, a plain one four. The multi forms bring
        // their own stride and count.
        u32 stride = indexed ? 20 : 16;
        u32 max_count = 1;
        u64 count_address = 0;
        if (opcode == Op::DrawIndirectMulti || opcode == Op::DrawIndexIndirectMulti) {
            stride = p[5];
            max_count = p[4];
        } else if (opcode == Op::DrawIndirectCountMulti ||
                   opcode == Op::DrawIndexIndirectCountMulti) {
            stride = p[8];
            max_count = p[5];
            // The indexed form reads its draw count from memory only if bit 30 is set; otherwise
            // the count address stays 0 and the packet's own count applies.
            if (opcode == Op::DrawIndirectCountMulti || (p[4] >> 30) & 1) {
                count_address = p.Addr64(6);
            }
        }
        const char* name = opcode == Op::DrawIndirect             ? "DrawIndirect"
                           : opcode == Op::DrawIndexIndirect      ? "DrawIndexIndirect"
                           : opcode == Op::DrawIndirectMulti      ? "DrawIndirectMulti"
                           : opcode == Op::DrawIndexIndirectMulti ? "DrawIndexIndirectMulti"
                           : opcode == Op::DrawIndirectCountMulti ? "DrawIndirectCountMulti"
                                                                  : "DrawIndexIndirectCountMulti";
        Marked(rasterizer, name, cur, [&] {
            rasterizer->DrawIndirect(indexed, indirect_args_base, p[1], stride, max_count,
                                     count_address, static_cast<u16>(p[2]), static_cast<u16>(p[3]));
        });
        break;
    }
    case Op::StrmoutBufferUpdate:
        LOG_WARNING(Render_Vulkan,
                    "Unimplemented IT_STRMOUT_BUFFER_UPDATE, update_memory = {}, "
                    "source_select = {}, buffer_select = {}",
                    p[1] & 1, static_cast<SourceSelect>((p[1] >> 1) & 3), (p[1] >> 8) & 3);
        break;
    case Op::CopyData:
        LOG_WARNING(Render,
                    "unhandled IT_COPY_DATA src_sel = {}, dst_sel = {}, count_sel = {}, "
                    "wr_confirm = {}, engine_sel = {}",
                    p[1] & 0xF, (p[1] >> 8) & 0xF, (p[1] >> 16) & 1, (p[1] >> 20) & 1, p[1] >> 30);
        break;
    case Op::EventWrite:
        ExecuteEventWrite(cur, length);
        break;
    case Op::EventWriteEop: {
        const auto packet_words = PacketWords<6>(p);
        if (rasterizer) {
            // With a draw path the fence is raised by its in-order runner;
            // the body needs this object, so it travels in the bytes.
            const EopRecord record{this, packet_words};
            // Only a deferred fence is noted as pending. When the call returns false there is no
            // later write for a wait to anticipate.
            if (rasterizer->RunInOrder(RunEventWriteEop, &record, sizeof(record),
                                       u64{1} << FenceDisableBit)) {
                NotePendingFences(packet_words.data());
            }
        } else {
            SignalEop(packet_words.data());
        }
        break;
    }
    case Op::EventWriteEos: {
        // Without a draw path there is no end of shader to wait for.
        if (!rasterizer) break;
        const u32 command = p[3] >> 29;
        if (command == 1) {
            // The GDS area lives in the draw path, which has no reader for
            // it here yet.
            break;
        }
        if (command != 2) UNREACHABLE_MSG("Unknown command {}", command);
        const EosRecord record{this, p.Addr48(2, 3), p[4]};
        if (rasterizer->RunInOrder(RunEventWriteEos, &record, sizeof(record),
                                   u64{1} << FenceDisableBit)) {
            const auto packet_words = PacketWords<5>(p);
            NotePendingFences(packet_words.data());
        }
        break;
    }
    case Op::DmaData: {
        if (p[4] == 0x3022C || !rasterizer) break;
        const auto words = PacketWords<7>(p);
        const bool deferred = rasterizer->RunInOrder(&Liverpool::RunDmaData, words.data(),
                                                     sizeof(words), u64{1} << FlipDisableBit);
        const u32 dst_sel = (p[1] >> 20) & 3;
        // Just the transfers into memory are noted; for the GDS, p[4] is an offset and not a guest
        // address.
        if (deferred && (dst_sel == 0 || dst_sel == 3)) {
            rasterizer->NotePendingGpuWrite(p.Addr64(4), p[6] & 0x1FFFFF);
        }
        break;
    }
    case Op::IncrementDeCounter:
        // Lets the constant engine go on from WaitOnDeCounterDiff, and is the number
        // WaitOnCeCounter compares with.
        de_counter.fetch_add(1);
        break;
    case Op::GetLodStats:
        LOG_WARNING(Render_Vulkan, "Unimplemented IT_GET_LOD_STATS");
        break;
    case Op::ClearState:
    case Op::ContextControl:
    case Op::PfpSyncMe:
    case Op::AcquireMem:
        break;
    default:
        UNREACHABLE_MSG("Unknown PM4 type 3 opcode {:#x} with count {}", p.Opcode(), p.Count() + 1);
    }
    switch (opcode) {
    case Op::CopyData:
    case Op::EventWriteEop:
    case Op::EventWriteEos:
    case Op::DmaData:
        SrtAfterWriter(cur, srt_seq);
        break;
    default:
        break;
    }
    return skip;
}

// The task for one draw buffer. WalkGraphics runs packets until one may have to wait; this
// coroutine executes that one, suspending as needed, and returns to the walk. Indirect buffers run
// as child tasks of the same function, one level deeper.
Liverpool::Task Liverpool::ProcessGraphics(std::span<const u32> dcb, std::span<const u32> ccb,
                                           u64 submission_id, u32 depth) {
    (void)submission_id;
    if (rasterizer) rasterizer->RingDedupClear();
    if (DcbStatsOn()) NoteDcbStats(dcb, depth);
    bool de_finished = false;
    Task ce_task{};
    // Only a submitted buffer resets the counters and starts a constant engine. An indirect buffer
    // inherits the counters of the buffer that called it.
    if (depth == 0) {
        ce_counter = 0;
        de_counter = 0;
        if (!ccb.empty()) {
            ce_task = ProcessCeUpdate(ccb, 0, &de_finished);
            // The constant engine gets the first turn and runs until it has to wait for the draw
            // engine, so the constants for the first draws are ready.
            ce_task.handle.resume();
        }
    }
    const u32* cur = dcb.data();
    u32 remaining = static_cast<u32>(dcb.size());
    while (WalkGraphics(cur, remaining)) {
        const u32 length = PacketLength(cur[0]);
        const PacketView p{cur, length};
        const auto opcode = static_cast<Op>(p.Opcode());
        if (rasterizer) DrainBeforeGraphicsPacket(p.Opcode());
        switch (opcode) {
        case Op::MemSemaphore: {
            if (rasterizer) rasterizer->RingDedupClear();
            volatile u64* sem = MappedSemaphore(p);
            if (!sem || SignalSemaphore(p, sem)) break;
            // Each look at the semaphore is followed by a suspension, since the signal may come
            // from another queue on this same thread.
            while (*sem == 0) {
                co_await std::suspend_always{};
            }
            StoreSemaphore(sem, *sem - 1);
            break;
        }
        case Op::WaitRegMem: {
            if (rasterizer) rasterizer->RingDedupClear();
            const PM4CmdWaitRegMem wait{p};
            u32 value = 0;
            // If a posted fence is going to write a value that satisfies the test, the wait can be
            // dropped without a drain: the packets after it are posted behind that fence anyway.
            if (wait.IsMemory() && !OptimizationDisabled(PendingFenceShortcutBit)) {
                u32 pending = 0;
                if (PendingFenceValue(wait.Address(), pending) &&
                    PM4CmdWaitRegMem::TestValue(wait.Function(), pending, wait.Mask(),
                                                wait.Reference())) {
                    break;
                }
            }
            const u64 start = SteadyNs();
            bool reported = false;
            const auto holds = [&] {
                // An unreadable address ends the wait: it was refused.
                return !ReadWaitValue(p, value) ||
                       PM4CmdWaitRegMem::TestValue(wait.Function(), value, wait.Mask(),
                                                   wait.Reference());
            };
            for (;;) {
                if (holds()) break;
                // One drain per turn: a pipe that does not empty cannot keep
                // the thread from the other queues.
                if (rasterizer &&
                    rasterizer->PublishedSequence() != rasterizer->CompletedSequence()) {
                    rasterizer->DrainDrawPipe(60, __LINE__, "ProcessGraphics");
                    // The drain may have run the very fence being waited for; testing again saves
                    // a suspension.
                    if (holds()) break;
                }
                if (!reported && SteadyNs() - start > StuckWaitNs) {
                    ReportStuckWait("gfx", p);
                    reported = true;
                }
                co_await std::suspend_always{};
            }
            break;
        }
        case Op::IndirectBuffer: {
            std::span<const u32> span;
            if (!CheckIndirectBuffer(p, depth, "Indirect buffer", span)) break;
            // The child has no constant buffer and goes one level deeper, which is what
            // CheckIndirectBuffer limits.
            Task child = ProcessGraphics(span, {}, NoSubmission, depth + 1);
            child.handle.resume();
            while (!child.handle.done()) {
                co_await std::suspend_always{};
                child.handle.resume();
            }
            break;
        }
        case Op::Rewind:
            if (rasterizer) {
                rasterizer->RingDedupClear();
                // The guest sets the valid bit once the following packets are complete, so nothing
                // beyond this one may be read before.
                while (!RewindValid(p)) {
                    co_await std::suspend_always{};
                }
            }
            break;
        case Op::WaitOnCeCounter: {
            if (rasterizer) rasterizer->RingDedupClear();
            // The constant engine may be waiting for this task's counter in
            // turn: it gets one turn at a time, and this task steps aside
            // between turns so that host commands and the other queues run.
            const auto ce_behind = [&] {
                // The constant engine must be ahead by at least one: with both counters at 2 this
                // still waits, with 3 against 2 it goes on. An indirect buffer has no constant
                // task of its own, so its wait ends at once.
                return ce_counter.load() <= de_counter.load() && ce_task.handle &&
                       !ce_task.handle.done();
            };
            while (ce_behind()) {
                ce_task.handle.resume();
                if (ce_behind()) co_await std::suspend_always{};
            }
            break;
        }
        default:
            break;
        }
        if ((opcode == Op::MemSemaphore || opcode == Op::WaitRegMem || opcode == Op::Rewind ||
             opcode == Op::WaitOnCeCounter) &&
            !Vulkan::SrtA1()) {
            SrtBumpSequence(SrtBump::Sync);
        }
        cur += length;
        remaining -= length;
    }
    // Must precede the loop below: a constant engine waiting for a counter that no longer moves
    // would otherwise suspend forever, and this loop would not end.
    de_finished = true;
    if (ce_task.handle) {
        while (!ce_task.handle.done()) {
            ce_task.handle.resume();
        }
    }
}

// ---- compute ----

Liverpool::Task Liverpool::ProcessCompute(std::span<const u32> acb, u32 vqid, bool ring,
                                          u32 depth) {
    // The compute walker runs a ring segment or an indirect buffer. Unlike the graphics one it
    // handles packets cut by the end of a submission, keeps the guest's read pointer moving and
    // holds its own register block per queue.
    if (rasterizer) rasterizer->RingDedupClear();
    if (acb.empty()) co_return;
    // The slot number counts from 0, while the queues start with the graphics one, hence the plus
    // one on the next line.
    auto& asc = compute_queues[Common::SlotId{vqid}];
    auto& slot = queues[vqid + 1];
    const u32* cur = acb.data();
    u32 remaining = static_cast<u32>(acb.size());
    const u64 span_begin = reinterpret_cast<u64>(acb.data());
    const u64 span_end = span_begin + acb.size_bytes();
    Common::SmallVector<DispatchPatch, 4> patches;
    // Tells the guest how much of the ring is free again. Indirect buffers do not lie in the ring
    // and move nothing. From 1,000, a step of 40 in a ring of 1,024 dwords gives 1,040 % 1,024 =
    // 16; a ring size of 0 means no wrapping.
    const auto advance_read = [&](u32 dwords) {
        if (!ring || !asc.read_pointer) return;
        const u32 next = *asc.read_pointer + dwords;
        *asc.read_pointer = asc.ring_dwords ? next % asc.ring_dwords : next;
    };
    while (remaining > 0) {
        ProcessCommands();
        // The rest of an oversized packet that a former submission cut off. With 600 dwords of
        // which 100 had arrived, the next 500 are dropped here, over several submissions if need
        // be.
        if (asc.skip_dwords != 0) {
            const u32 drop = std::min(asc.skip_dwords, remaining);
            asc.skip_dwords -= drop;
            cur += drop;
            remaining -= drop;
            advance_read(drop);
            continue;
        }
        // While a packet is being completed, its header lies in the store, and the span begins in
        // the middle of it.
        const u32 first_header = asc.partial_dwords != 0 ? asc.partial_packet[0] : cur[0];
        bool in_order = false;
        if (rasterizer) {
            const bool type3 = (first_header >> 30) == 3;
            const u32 opcode = type3 ? PM4Header{first_header}.Opcode() : 0;
            // Decides how this packet is ordered after earlier work: in order without a drain,
            // passed as harmless, or after a full drain. A packet completed from the store takes
            // the drain unless the compute pipe is on.
            if (!ComputePipeOn() && Vulkan::HleInOrderEnabled() && asc.partial_dwords == 0 &&
                type3 && IsInOrderOpcode(opcode)) {
                in_order = true;
            } else if (!ComputePipeOn() && !(ComputeDrainLazy() && asc.partial_dwords == 0 &&
                                             type3 && IsLazyOpcode(opcode))) {
                rasterizer->DrainDrawPipe(258, __LINE__, "ProcessCompute");
                if (Vulkan::HleInOrderEnabled()) {
                    CountComputeDrain(first_header >> 30, opcode, asc.partial_dwords);
                }
            }
        }
        const u32* packet;
        u32 length;
        u32 consumed;
        if (asc.partial_dwords != 0) {
            length = PacketLength(asc.partial_packet[0]);
            // Only the missing dwords come from this span: with 7 in all and 3 stored, 4 are taken
            // and later counted as consumed.
            const u32 need = length - asc.partial_dwords;
            if (remaining < need) {
                // Cut a second time: keep collecting.
                std::memcpy(asc.partial_packet.data() + asc.partial_dwords, cur, remaining * 4);
                asc.partial_dwords += remaining;
                advance_read(remaining);
                co_return;
            }
            std::memcpy(asc.partial_packet.data() + asc.partial_dwords, cur, need * 4);
            // Cleared before the packet runs, although its dwords stay in the store until another
            // cut overwrites them.
            asc.partial_dwords = 0;
            packet = asc.partial_packet.data();
            consumed = need;
        } else {
            const u32 header = cur[0];
            const u32 type = header >> 30;
            if (type == 2) {
                ++cur;
                --remaining;
                advance_read(1);
                continue;
            }
            if (type != 3) UNREACHABLE_MSG("Invalid PM4 type {}", type);
            length = PacketLength(header);
            if (remaining < length) {
                // A packet that cannot be stored is given up as a whole; the number of dwords
                // still to come is remembered, so that the next submission resumes at a packet
                // boundary.
                if (length > PartialPacketDwords) {
                    LOG_ERROR(Render,
                              "Compute packet of {} dwords cut by its submission is larger than "
                              "the partial-packet store; dropped",
                              length);
                    asc.skip_dwords = length - remaining;
                } else {
                    std::memcpy(asc.partial_packet.data(), cur, remaining * 4);
                    asc.partial_dwords = remaining;
                }
                // The piece has been copied or given up, so the guest may reuse its place in the
                // ring.
                advance_read(remaining);
                co_return;
            }
            packet = cur;
            consumed = length;
        }
        const PacketView p{packet, length};
        const auto opcode = static_cast<Op>(p.Opcode());
        const u64 srt_seq = Vulkan::g_srt_write_seq.load(std::memory_order_relaxed);
        // Only a transfer that runs can become a patch.
        const bool patch_source =
            rasterizer && opcode == Op::DmaData && IsDispatchPatch(p, span_begin, span_end);
        // With the compute pipe on, this is the only general drain. A transfer that merely patches
        // a later dispatch touches nothing the draws use and passes without it.
        if (rasterizer && ComputePipeOn() && !IsPipelinedOpcode(p.Opcode()) &&
            !(opcode == Op::DmaData && (p[4] == 0x3022C || patch_source))) {
            rasterizer->DrainDrawPipe(p.Opcode(), __LINE__, "ProcessCompute");
        }
        bool synchronised = false;
        switch (opcode) {
        case Op::Nop:
        case Op::EventWrite:
        case Op::AcquireMem:
            break;
        case Op::DispatchDirect: {
            const DispatchPatch* patch = nullptr;
            for (const DispatchPatch& candidate : patches) {
                // Recognised by the address of its header. The search does not stop at a hit, so
                // the latest patch of the same dispatch wins, as the last copy would have.
                if (candidate.header == packet) patch = &candidate;
            }
            if (patch) {
                if (rasterizer) {
                    // DispatchIndirect has no in-order form, unlike the direct call below, so the
                    // drain skipped earlier is made up for here.
                    if (in_order) rasterizer->DrainDrawPipe(258, __LINE__, "ProcessCompute");
                    rasterizer->DispatchIndirect(patch->counts, 0, 12);
                }
                break;
            }
            // Process sets the current queue before it resumes a task, so this is the register
            // block of the queue being run, also inside an indirect buffer.
            auto& state = queues[current_queue.load()].compute_state;
            state[0] = p[4];
            state[1] = p[1];
            state[2] = p[2];
            state[3] = p[3];
            if (rasterizer && (p[4] & 1)) {
                const bool markers = rasterizer->HostMarkers();
                if (markers) {
                    rasterizer->ScopeMarkerBegin(
                        fmt::format("asc[{}]:{}:DispatchDirect", vqid, fmt::ptr(packet)), false);
                }
                rasterizer->DispatchDirect(in_order);
                if (markers) rasterizer->ScopeMarkerEnd(false);
            }
            break;
        }
        case Op::DispatchIndirect:
            if (rasterizer && (queues[current_queue.load()].compute_state[0] & 1)) {
                const bool markers = rasterizer->HostMarkers();
                if (markers) {
                    rasterizer->ScopeMarkerBegin(
                        fmt::format("asc[{}]:{}:DispatchIndirect", vqid, fmt::ptr(packet)), false);
                }
                rasterizer->DispatchIndirect(p.Addr48(1, 2), 0, 12);
                if (markers) rasterizer->ScopeMarkerEnd(false);
            }
            break;
        case Op::WriteData: {
            // The store below happens at once on this thread, so the earlier work and its fences
            // must be complete first.
            if (rasterizer) DrainForFence(rasterizer, __LINE__);
            if (!CheckWriteData(p, true)) break;
            if (rasterizer) rasterizer->OnFence();
            const u64 address = p.Addr64(2);
            const u32 bytes = (p.Count() - 2) * 4;
            StoreWriteData(address, packet + 4, bytes);
            break;
        }
        case Op::MemSemaphore: {
            if (rasterizer) rasterizer->RingDedupClear();
            volatile u64* sem = MappedSemaphore(p);
            if (!sem) break;
            if (!SignalSemaphore(p, sem)) {
                while (*sem == 0) {
                    co_await std::suspend_always{};
                }
                StoreSemaphore(sem, *sem - 1);
            }
            synchronised = true;
            break;
        }
        case Op::WaitRegMem: {
            if (rasterizer) rasterizer->RingDedupClear();
            const PM4CmdWaitRegMem wait{p};
            ASSERT(wait.Engine() == 0);
            // The packet may live in the partial store, which the next cut
            // overwrites; the wait keeps its own copy.
            std::array<u32, 7> words{};
            for (u32 i = 0; i < 7; ++i) {
                words[i] = p[i];
            }
            const u64 start = SteadyNs();
            bool reported = false;
            u32 value = 0;
            const PacketView copy{words.data(), 7};
            // Ends when the value passes or cannot be read. Each turn suspends, so the queue that
            // is to write the value gets to run.
            while (ReadWaitValue(copy, value) &&
                   !PM4CmdWaitRegMem::TestValue(wait.Function(), value, wait.Mask(),
                                                wait.Reference())) {
                if (!reported && SteadyNs() - start > StuckWaitNs) {
                    ReportStuckWait("compute", copy);
                    reported = true;
                }
                co_await std::suspend_always{};
            }
            synchronised = true;
            break;
        }
        case Op::IndirectBuffer: {
            std::span<const u32> span;
            if (!CheckIndirectBuffer(p, depth, "Indirect buffer", span)) break;
            // The ring flag is false for the child: only the calling packet occupies the ring, and
            // the parent advances the pointer past it.
            Task child = ProcessCompute(span, vqid, false, depth + 1);
            child.handle.resume();
            while (!child.handle.done()) {
                co_await std::suspend_always{};
                child.handle.resume();
            }
            break;
        }
        case Op::ReleaseMem: {
            const ReleaseRecord record{this, PacketWords<7>(p), asc.pipe};
            // In these two modes the draws may still be running, so the release is posted behind
            // them. Otherwise it is carried out here after the waits.
            if (rasterizer && (in_order || ComputePipeOn())) {
                const bool deferred = rasterizer->RunInOrder(RunReleaseMem, &record, sizeof(record),
                                                             u64{1} << FenceDisableBit);
                if (deferred && NoteAcbFences()) NotePendingReleaseMem(record.words.data());
                rasterizer->NoteGuestWrite(p.Addr64(3), 8);
                break;
            }
            if (rasterizer) {
                DrainForFence(rasterizer, __LINE__);
                rasterizer->OnFence();
            }
            SignalReleaseMem(record.words.data(), asc.pipe, true);
            break;
        }
        case Op::DmaData:
            if (p[4] == 0x3022C || !rasterizer) break;
            if (patch_source) {
                // The copy itself is not carried out. The dispatch is remembered by its header,
                // one dword before the destination, together with the address its counts are read
                // from.
                patches.push_back({reinterpret_cast<const u32*>(p.Addr64(4)) - 1, p.Addr64(2)});
                break;
            }
            ExecuteDma(rasterizer, p);
            break;
        case Op::Rewind:
            if (rasterizer) {
                rasterizer->RingDedupClear();
                while (!RewindValid(p)) {
                    co_await std::suspend_always{};
                }
            }
            synchronised = true;
            break;
        case Op::SetShReg: {
            const u32 offset = p[1] & 0xFFFF;
            const u32 values = p.Count();
            // Compute registers belong to the queue and go into its own block, so that queues
            // taking turns do not overwrite each other's state. Other registers go to the file
            // shared with graphics.
            if (offset >= ComputeShBegin && offset < ComputeShEnd) {
                ASSERT(values <= ComputeStateRegs);
                const u32 first = offset - ComputeShBegin;
                std::memcpy(slot.compute_state.data() + first, packet + 2,
                            std::min(values, ComputeStateRegs - first) * 4);
            } else {
                const u32 reg = ShRegBase + offset;
                // Only the values the packet holds: a wrapped count claims more.
                const u32 present = std::min(values, length > 2 ? length - 2 : 0);
                for (u32 i = 0; i < present && reg + i < NumRegs; ++i) {
                    regs[reg + i] = packet[2 + i];
                }
                // The constant changes the starting hash, so the same packet contributes
                // differently here than it does in the graphics walk.
                reg_stream_hash = HashWords(reg_stream_hash ^ 0xA5C0A5C0A5C0ull, packet,
                                            std::min(p.Count() + 2, length));
            }
            break;
        }
        case Op::SetQueueReg:
            LOG_WARNING(Render, "Encountered compute SetQueueReg: vqid = {}, reg_offset = {:#x}",
                        (p[1] >> 16) & 0x3FF, p[1] & 0xFF);
            break;
        default:
            UNREACHABLE_MSG("Unknown PM4 type 3 opcode {:#x} with count {}", p.Opcode(),
                            p.Count() + 1);
        }
        switch (opcode) {
        case Op::WriteData:
        case Op::CopyData:
        case Op::ReleaseMem:
        case Op::DmaData:
            SrtAfterWriter(packet, srt_seq);
            break;
        default:
            // After a wait, memory written by another party may have changed without a packet of
            // this walk, so the sequence moves on even though nothing was written here.
            if (synchronised) SrtBumpSequence(SrtBump::Sync);
            break;
        }
        // Moved only after the packet has run: up to then the guest must not overwrite the dwords
        // it was read from.
        advance_read(consumed);
        cur += consumed;
        remaining -= consumed;
    }
}

} // namespace AmdGpu
