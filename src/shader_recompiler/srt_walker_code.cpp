// The walker code buffer, code taken back from the shader cache, and the
// access faults of walker code.
//
// A faulting load is emulated, never patched: the patch would outlive the
// draw that faulted, and another thread may be executing the bytes it
// rewrites. Cached code becomes host code, so it must carry the hash its
// generation sealed it with and decode to the instructions the generator
// emits, and nothing else.
#include "shader_recompiler/srt_walker_code.h"

#include <ucontext.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include <xbyak/xbyak_util.h>
#include "common/xxhash.h"

#include "common/assert.h"
#include "common/decoder.h"
#include "common/fault_context.h"
#include "common/log.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/srt_walker.h"

namespace Shader {

namespace {

// The used part of the buffer, read on every walk: kept apart from the
// buffer, whose getter would test its guard each time.
std::atomic<u64> g_code_begin{0};
std::atomic<u64> g_code_end{0};

struct Buffer {
    Buffer() : gen{SrtCode::BufferBytes, nullptr} {
        ASSERT_MSG(Xbyak::GetError() == 0, "Walker code buffer: {}",
                   Xbyak::ConvertErrorToString(Xbyak::GetError()));
        const u64 begin = reinterpret_cast<u64>(gen.getCode());
        g_code_begin.store(begin, std::memory_order_release);
        g_code_end.store(begin, std::memory_order_release);
        // The fault handler decodes; it must find the decoder made.
        Common::Decoder::Instance();
    }

    std::mutex mutex;
    Xbyak::CodeGenerator gen;
};

Buffer& Code() {
    static Buffer buffer;
    return buffer;
}

// Made during static initialisation, before any thread can fault in it.
[[maybe_unused]] const bool g_buffer_made = (Code(), true);

constexpr u64 SealSeed = 0x5A524E5752544B31ull;
// Slots are 16 bits: no walker writes past the last.
constexpr u64 SlotCount = u64{1} << 16;

bool Decode(const void* at, std::size_t length, ZydisDecodedInstruction& inst,
            ZydisDecodedOperand* operands) {
    return ZYAN_SUCCESS(Common::Decoder::Instance()->decodeInstruction(inst, operands, at, length));
}

// A MOV of memory into RDI or R10D, or a VMOVDQU of memory into XMM0 or
// YMM0: the only loads of guest memory.
bool AsWalkerLoad(const ZydisDecodedInstruction& inst, const ZydisDecodedOperand* operands,
                  SrtWalkerLoad& out) {
    if (inst.operand_count_visible != 2 || operands[0].type != ZYDIS_OPERAND_TYPE_REGISTER ||
        operands[1].type != ZYDIS_OPERAND_TYPE_MEMORY) {
        return false;
    }
    const ZydisRegister reg = operands[0].reg.value;
    if (inst.mnemonic == ZYDIS_MNEMONIC_VMOVDQU &&
        (reg == ZYDIS_REGISTER_XMM0 || reg == ZYDIS_REGISTER_YMM0)) {
        const ZydisDecodedOperandMem& mem = operands[1].mem;
        if (mem.base != ZYDIS_REGISTER_RDI || mem.index != ZYDIS_REGISTER_NONE) return false;
        const u32 width = reg == ZYDIS_REGISTER_YMM0 ? 32 : 16;
        out = {false, true, width, inst.length, static_cast<s32>(mem.disp.value)};
        return true;
    }
    if (inst.mnemonic != ZYDIS_MNEMONIC_MOV) return false;
    if (reg == ZYDIS_REGISTER_RDI) {
        out = {true, false, 8, inst.length, 0};
        return true;
    }
    if (reg == ZYDIS_REGISTER_R10D) {
        out = {false, false, 4, inst.length, 0};
        return true;
    }
    return false;
}

bool Among(ZydisRegister reg, std::initializer_list<ZydisRegister> set) {
    for (const ZydisRegister r : set) {
        if (r == reg) return true;
    }
    return false;
}

// Whether the instruction is one the generator emits: its mnemonics, memory
// read through the walker's own registers and written only at fixed
// offsets of the flat buffer and the sources or on the stack, and no
// control transfer but the hook call. Raises flat_dwords to cover the
// slots it writes and marks the slots whose sources it writes.
bool Emitted(const ZydisDecodedInstruction& inst, const ZydisDecodedOperand* operands,
             u64& flat_dwords, std::vector<bool>& sourced) {
    switch (inst.mnemonic) {
    case ZYDIS_MNEMONIC_VMOVDQU:
    case ZYDIS_MNEMONIC_VMOVQ:
    case ZYDIS_MNEMONIC_VPBROADCASTQ:
    case ZYDIS_MNEMONIC_VPADDQ:
    case ZYDIS_MNEMONIC_VZEROUPPER:
        if (!SrtCode::VectorCopies()) return false;
        break;
    case ZYDIS_MNEMONIC_MOV:
    case ZYDIS_MNEMONIC_XOR:
    case ZYDIS_MNEMONIC_PUSH:
    case ZYDIS_MNEMONIC_POP:
    case ZYDIS_MNEMONIC_LEA:
    case ZYDIS_MNEMONIC_AND:
    case ZYDIS_MNEMONIC_OR:
    case ZYDIS_MNEMONIC_ADD:
    case ZYDIS_MNEMONIC_SUB:
    case ZYDIS_MNEMONIC_IMUL:
    case ZYDIS_MNEMONIC_NEG:
    case ZYDIS_MNEMONIC_NOT:
    case ZYDIS_MNEMONIC_SHL:
    case ZYDIS_MNEMONIC_SHR:
    case ZYDIS_MNEMONIC_CMP:
    case ZYDIS_MNEMONIC_CMOVNBE:
    case ZYDIS_MNEMONIC_CMOVB:
    case ZYDIS_MNEMONIC_DEC:
    case ZYDIS_MNEMONIC_CALL:
        break;
    default:
        return false;
    }
    if (inst.attributes & (ZYDIS_ATTRIB_HAS_LOCK | ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE |
                           ZYDIS_ATTRIB_HAS_REPNE)) {
        return false;
    }
    for (u32 i = 0; i < inst.operand_count_visible; ++i) {
        const ZydisDecodedOperand& op = operands[i];
        if (op.type != ZYDIS_OPERAND_TYPE_MEMORY) continue;
        if (inst.mnemonic == ZYDIS_MNEMONIC_LEA) continue;
        if (!Among(op.mem.segment, {ZYDIS_REGISTER_DS, ZYDIS_REGISTER_SS}) ||
            !Among(op.mem.index, {ZYDIS_REGISTER_NONE, ZYDIS_REGISTER_R10})) {
            return false;
        }
        const bool written = (op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) != 0;
        if (!written) {
            if (!Among(op.mem.base, {ZYDIS_REGISTER_RDI, ZYDIS_REGISTER_RSI, ZYDIS_REGISTER_RAX,
                                     ZYDIS_REGISTER_RCX, ZYDIS_REGISTER_R8, ZYDIS_REGISTER_RSP})) {
                return false;
            }
            continue;
        }
        if (op.mem.base == ZYDIS_REGISTER_RSP && op.mem.index == ZYDIS_REGISTER_NONE) continue;
        const bool flat = op.mem.base == ZYDIS_REGISTER_RSI;
        if ((!flat && op.mem.base != ZYDIS_REGISTER_RAX) || op.mem.index != ZYDIS_REGISTER_NONE ||
            op.mem.disp.value < 0) {
            return false;
        }
        // Every byte written counts: a store's last slot, not its first.
        const u64 first = static_cast<u64>(op.mem.disp.value);
        const u64 bytes = std::max<u64>(op.size / 8, 1);
        const u64 slot_bytes = flat ? 4 : 8;
        const u64 last_slot = (first + bytes - 1) / slot_bytes;
        if (last_slot >= SlotCount) return false;
        flat_dwords = std::max(flat_dwords, last_slot + 1);
        if (!flat) {
            for (u64 slot = first / slot_bytes; slot <= last_slot; ++slot)
                sourced[slot] = true;
        }
    }
    if (inst.mnemonic == ZYDIS_MNEMONIC_CALL) {
        const ZydisDecodedOperand& target = operands[0];
        return target.type == ZYDIS_OPERAND_TYPE_MEMORY && target.mem.base == ZYDIS_REGISTER_R8 &&
               target.mem.index == ZYDIS_REGISTER_NONE && target.mem.disp.value == 0;
    }
    return true;
}

// The code up to its seal decodes, instruction by instruction, to what the
// generator emits, and ends with the one ret. Walker code runs straight
// through, so every store it holds is made on every walk: the source of
// every slot past the user data must be among them, since the runner
// leaves the sources of the slots a walker writes to the walker.
bool EmittedCode(const u8* code, u64 size, u64& flat_dwords) {
    std::vector<bool> sourced(SlotCount, false);
    u64 at = 0;
    while (at < size) {
        ZydisDecodedInstruction inst;
        ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
        if (!Decode(code + at, static_cast<std::size_t>(size - at), inst, operands)) return false;
        at += inst.length;
        if (inst.mnemonic == ZYDIS_MNEMONIC_RET) {
            if (at != size || inst.operand_count_visible != 0) return false;
            for (u64 slot = MaxUserData; slot < flat_dwords; ++slot) {
                if (!sourced[slot]) return false;
            }
            return true;
        }
        if (!Emitted(inst, operands, flat_dwords, sourced)) return false;
    }
    return false;
}

// Sites that have warned, so each warns once. The fault handler only
// claims a slot and records the fault; the line is written after the walk,
// since a signal handler may not take the log's locks or allocate.
constexpr std::size_t WarnedSites = 256;
struct Warned {
    std::atomic<u64> site{0};
    std::atomic<u64> fault_address{0};
    std::atomic<bool> pending{false};
};
std::array<Warned, WarnedSites> g_warned{};
// Set after a slot is marked pending: walks that faulted nowhere skip the
// scan of the slots.
std::atomic<bool> g_faults_pending{false};

Warned* FirstWarning(u64 site) {
    for (Warned& slot : g_warned) {
        u64 seen = slot.site.load(std::memory_order_relaxed);
        if (seen == site) return nullptr;
        if (seen == 0 && slot.site.compare_exchange_strong(seen, site, std::memory_order_relaxed)) {
            return &slot;
        }
        if (seen == site) return nullptr;
    }
    return nullptr;
}

} // namespace

namespace SrtCode {

bool VectorCopies() {
    static const bool avx2 = Xbyak::util::Cpu{}.has(Xbyak::util::Cpu::tAVX2);
    return avx2;
}

Append::Append() : lock{Code().mutex}, start{Code().gen.getSize()} {
    Xbyak::ClearError();
    Code().gen.dq(0); // the header: the flat dwords the walker writes
}

Append::~Append() {
    if (!committed) Code().gen.setSize(start);
    Xbyak::ClearError();
}

Xbyak::CodeGenerator& Append::Gen() {
    return Code().gen;
}

const u8* Append::Start() const {
    return Code().gen.getCode() + start + HeaderBytes;
}

bool Append::Commit(u64 flat_dwords) {
    Xbyak::CodeGenerator& gen = Code().gen;
    if (Xbyak::GetError() != 0) return false;
    const u64 size = static_cast<u64>(gen.getCurr() - Start());
    gen.dq(SrtWalkerCodeHash(Start(), size));
    if (Xbyak::GetError() != 0) return false;
    std::memcpy(const_cast<u8*>(gen.getCode()) + start, &flat_dwords, HeaderBytes);
    committed = true;
    g_code_end.store(reinterpret_cast<u64>(gen.getCurr()), std::memory_order_release);
    return true;
}

u64 Begin() {
    return g_code_begin.load(std::memory_order_acquire);
}

u64 End() {
    return g_code_end.load(std::memory_order_acquire);
}

bool FlatDwordsOf(const void* walker, u64& flat_dwords) {
    const u64 at = reinterpret_cast<u64>(walker);
    if (at < Begin() + HeaderBytes || at >= End()) return false;
    std::memcpy(&flat_dwords, reinterpret_cast<const u8*>(at - HeaderBytes), HeaderBytes);
    return true;
}

} // namespace SrtCode

u64 SrtWalkerCodeHash(const u8* code, u64 size) {
    return XXH3_64bits_withSeed(code, static_cast<std::size_t>(size), SealSeed);
}

const void* RegisterWalkerCode(const u8* code, u64 size) {
    if (size == 0) return reinterpret_cast<const void*>(SrtCode::End());
    if (size <= SrtCode::SealBytes) return nullptr;
    const u64 body = size - SrtCode::SealBytes;
    u64 seal = 0;
    std::memcpy(&seal, code + body, sizeof(seal));
    if (seal != SrtWalkerCodeHash(code, body)) {
        LOG_ERROR(Render_Recompiler, "Cached walker code of {} bytes fails its hash", size);
        return nullptr;
    }
    u64 flat_dwords = MaxUserData;
    if (!EmittedCode(code, body, flat_dwords)) {
        LOG_ERROR(Render_Recompiler, "Cached walker code holds instructions no walker has");
        return nullptr;
    }
    SrtCode::Append append;
    append.Gen().db(code, static_cast<std::size_t>(body));
    if (!append.Commit(flat_dwords)) {
        LOG_ERROR(Render_Recompiler, "Walker code buffer full: {} bytes refused", size);
        return nullptr;
    }
    return append.Start();
}

bool DecodeSrtWalkerLoad(const void* instruction, SrtWalkerLoad& out) {
    const u64 at = reinterpret_cast<u64>(instruction);
    const u64 end = SrtCode::End();
    if (at < SrtCode::Begin() || at >= end) return false;
    ZydisDecodedInstruction inst;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    const std::size_t length =
        static_cast<std::size_t>(std::min<u64>(end - at, ZYDIS_MAX_INSTRUCTION_LENGTH));
    return Decode(instruction, length, inst, operands) && AsWalkerLoad(inst, operands, out);
}

bool SrtWalkerSignalHandler(void* context, u64 fault_address) {
    const u64 rip = Common::GetRip(context);
    SrtWalkerLoad load;
    if (!DecodeSrtWalkerLoad(reinterpret_cast<const void*>(rip), load)) return false;
    mcontext_t& machine = static_cast<ucontext_t*>(context)->uc_mcontext;
    greg_t* regs = machine.gregs;
    if (load.is_vector) {
        if (!Common::SetVectorRegister0(context, nullptr, load.width)) return false;
    } else {
        regs[load.is_qword ? REG_RDI : REG_R10] = 0;
    }
    regs[REG_RIP] += load.length;
    if (Warned* const slot = FirstWarning(rip)) {
        slot->fault_address.store(fault_address, std::memory_order_relaxed);
        slot->pending.store(true, std::memory_order_release);
        g_faults_pending.store(true, std::memory_order_release);
    }
    return true;
}

void LogWalkerFaults() {
    if (!g_faults_pending.load(std::memory_order_relaxed) ||
        !g_faults_pending.exchange(false, std::memory_order_acquire)) {
        return;
    }
    for (Warned& slot : g_warned) {
        if (slot.site.load(std::memory_order_relaxed) == 0) break;
        if (!slot.pending.exchange(false, std::memory_order_acquire)) continue;
        LOG_WARNING(Render_Recompiler, "Patched SRT walker at {:#x}, fault address {:#x}",
                    slot.site.load(std::memory_order_relaxed),
                    slot.fault_address.load(std::memory_order_relaxed));
    }
}

} // namespace Shader
