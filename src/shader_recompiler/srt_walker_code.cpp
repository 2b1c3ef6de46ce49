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

#include <array>
#include <atomic>
#include <cstring>

#include <xxhash.h>

#include "common/assert.h"
#include "common/decoder.h"
#include "common/fault_context.h"
#include "common/log.h"
#include "shader_recompiler/srt_walker.h"

namespace Shader {

namespace {

struct Buffer {
    Buffer() : gen{SrtCode::BufferBytes, nullptr} {
        ASSERT_MSG(Xbyak::GetError() == 0, "Walker code buffer: {}",
                   Xbyak::ConvertErrorToString(Xbyak::GetError()));
        begin = reinterpret_cast<u64>(gen.getCode());
        end.store(begin, std::memory_order_release);
        // The fault handler decodes; it must find the decoder made.
        Common::Decoder::Instance();
    }

    std::mutex mutex;
    Xbyak::CodeGenerator gen;
    u64 begin = 0;
    std::atomic<u64> end{0};
};

Buffer& Code() {
    static Buffer buffer;
    return buffer;
}

// Made during static initialisation, before any thread can fault in it.
[[maybe_unused]] const bool g_buffer_made = (Code(), true);

constexpr u64 SealSeed = 0x5A524E5752544B31ull;

bool Decode(const void* at, std::size_t length, ZydisDecodedInstruction& inst,
            ZydisDecodedOperand* operands) {
    return ZYAN_SUCCESS(Common::Decoder::Instance()->decodeInstruction(inst, operands, at, length));
}

// A MOV of memory into RDI or R10D: the only loads of guest memory.
bool AsWalkerLoad(const ZydisDecodedInstruction& inst, const ZydisDecodedOperand* operands,
                  SrtWalkerLoad& out) {
    if (inst.mnemonic != ZYDIS_MNEMONIC_MOV || inst.operand_count_visible != 2 ||
        operands[0].type != ZYDIS_OPERAND_TYPE_REGISTER ||
        operands[1].type != ZYDIS_OPERAND_TYPE_MEMORY) {
        return false;
    }
    if (operands[0].reg.value == ZYDIS_REGISTER_RDI) {
        out = {true, 8, inst.length};
        return true;
    }
    if (operands[0].reg.value == ZYDIS_REGISTER_R10D) {
        out = {false, 4, inst.length};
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
// read through the walker's own registers and written only to the flat
// buffer, the sources, the stack and the context, and no control transfer
// but the hook call.
bool Emitted(const ZydisDecodedInstruction& inst, const ZydisDecodedOperand* operands) {
    switch (inst.mnemonic) {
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
        if (written
                ? !Among(op.mem.base, {ZYDIS_REGISTER_RSI, ZYDIS_REGISTER_RAX, ZYDIS_REGISTER_RSP})
                : !Among(op.mem.base,
                         {ZYDIS_REGISTER_RDI, ZYDIS_REGISTER_RSI, ZYDIS_REGISTER_RAX,
                          ZYDIS_REGISTER_RCX, ZYDIS_REGISTER_R8, ZYDIS_REGISTER_RSP})) {
            return false;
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
// generator emits, and ends with the one ret.
bool EmittedCode(const u8* code, u64 size) {
    u64 at = 0;
    while (at < size) {
        ZydisDecodedInstruction inst;
        ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
        if (!Decode(code + at, static_cast<std::size_t>(size - at), inst, operands)) return false;
        at += inst.length;
        if (inst.mnemonic == ZYDIS_MNEMONIC_RET) {
            return at == size && inst.operand_count_visible == 0;
        }
        if (!Emitted(inst, operands)) return false;
    }
    return false;
}

// Sites that have warned, so each warns once.
constexpr std::size_t WarnedSites = 256;
std::array<std::atomic<u64>, WarnedSites> g_warned{};

bool FirstWarning(u64 site) {
    for (std::atomic<u64>& slot : g_warned) {
        u64 seen = slot.load(std::memory_order_relaxed);
        if (seen == site) return false;
        if (seen == 0 && slot.compare_exchange_strong(seen, site, std::memory_order_relaxed)) {
            return true;
        }
        if (seen == site) return false;
    }
    return false;
}

} // namespace

namespace SrtCode {

Append::Append() : lock{Code().mutex}, start{Code().gen.getSize()} {
    Xbyak::ClearError();
}

Append::~Append() {
    if (!committed) Code().gen.setSize(start);
    Xbyak::ClearError();
}

Xbyak::CodeGenerator& Append::Gen() {
    return Code().gen;
}

const u8* Append::Start() const {
    return Code().gen.getCode() + start;
}

bool Append::Commit() {
    Xbyak::CodeGenerator& gen = Code().gen;
    const u64 size = gen.getSize() - start;
    gen.dq(SrtWalkerCodeHash(Start(), size));
    if (Xbyak::GetError() != 0) return false;
    committed = true;
    Code().end.store(reinterpret_cast<u64>(gen.getCurr()), std::memory_order_release);
    return true;
}

u64 Begin() {
    return Code().begin;
}

u64 End() {
    return Code().end.load(std::memory_order_acquire);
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
    if (!EmittedCode(code, body)) {
        LOG_ERROR(Render_Recompiler, "Cached walker code holds instructions no walker has");
        return nullptr;
    }
    SrtCode::Append append;
    append.Gen().db(code, static_cast<std::size_t>(body));
    if (!append.Commit()) {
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
    greg_t* regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    regs[load.is_qword ? REG_RDI : REG_R10] = 0;
    regs[REG_RIP] += load.length;
    if (FirstWarning(rip)) {
        LOG_WARNING(Render_Recompiler, "Patched SRT walker at {:#x}, fault address {:#x}", rip,
                    fault_address);
    }
    return true;
}

} // namespace Shader
