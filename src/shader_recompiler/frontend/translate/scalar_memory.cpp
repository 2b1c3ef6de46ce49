// Scalar loads: constants through a 64-bit address or a buffer descriptor,
// one IR read per dword, which the passes later resolve to buffers.
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

// The opcode contributes only the dword count, so every width of a family shares one handler. An
// opcode outside the list does not raise: it is logged, marks the shader failed and leaves its
// destination unwritten.
void Translator::EmitScalarMemory(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_LOAD_DWORD:
        return S_LOAD_DWORD(1, inst);
    case Opcode::S_LOAD_DWORDX2:
        return S_LOAD_DWORD(2, inst);
    case Opcode::S_LOAD_DWORDX4:
        return S_LOAD_DWORD(4, inst);
    case Opcode::S_LOAD_DWORDX8:
        return S_LOAD_DWORD(8, inst);
    case Opcode::S_LOAD_DWORDX16:
        return S_LOAD_DWORD(16, inst);
    case Opcode::S_BUFFER_LOAD_DWORD:
        return S_BUFFER_LOAD_DWORD(1, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX2:
        return S_BUFFER_LOAD_DWORD(2, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX4:
        return S_BUFFER_LOAD_DWORD(4, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX8:
        return S_BUFFER_LOAD_DWORD(8, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX16:
        return S_BUFFER_LOAD_DWORD(16, inst);
    case Opcode::S_MEMTIME:
        return SetDst64(inst.dst[0], ir.Memtime());
    default:
        return LogMissingOpcode(inst);
    }
}

// A dword offset: the immediate, a literal taken as dwords, or a register
// holding bytes.
IR::U32 Translator::SmrdOffset(const GcnInst& inst) {
    // Bit 8 of the control word selects the immediate form, whose low eight bits are already in
    // dwords: 0x105 gives offset 5.
    if (((inst.control >> 8) & 1) != 0) return ir.Imm32(static_cast<u32>(inst.control & 0xFF));
    const InstOperand& offset = inst.src[1];
    if (offset.field == OperandField::LiteralConst) return ir.Imm32(offset.code);
    // The shift turns bytes into dwords and drops the two low bits, so a register holding 0x13
    // reads from dword 4.
    return IR::U32{ir.ShiftRightLogical(GetSrc(offset), ir.Imm32(2u))};
}

namespace {

// A constant offset is summed here rather than in the IR, so it stays an immediate: offset 4 with
// i = 3 gives 7. For a register offset the first dword needs no add.
IR::U32 AddIndex(IR::IREmitter& ir, const IR::U32& offset, u32 i) {
    if (offset.IsImmediate()) return ir.Imm32(offset.U32() + i);
    return i == 0 ? offset : IR::U32{ir.IAdd(offset, ir.Imm32(i))};
}

} // namespace

void Translator::S_LOAD_DWORD(u32 num_dwords, const GcnInst& inst) {
    // Both ranges are checked before any IR is emitted. The destination range covers all dwords,
    // so the loop cannot run past the last scalar register.
    const IR::ScalarReg base = ScalarRange(inst.src[0].code, 2);
    const IR::ScalarReg dst = ScalarRange(inst.dst[0].code, num_dwords);
    const IR::Value address =
        ir.CompositeConstruct(ir.GetScalarReg(base), ir.GetScalarReg(base + 1));
    // Address and offset are read ahead of the loop because its writes may hit their registers, as
    // when s[0:1] addresses a load into s[0:3].
    const IR::U32 offset = SmrdOffset(inst);
    for (u32 i = 0; i < num_dwords; ++i) {
        ir.SetScalarReg(dst + static_cast<int>(i), ir.ReadConst(address, AddIndex(ir, offset, i)));
    }
}

void Translator::S_BUFFER_LOAD_DWORD(u32 num_dwords, const GcnInst& inst) {
    const IR::ScalarReg base = ScalarRange(inst.src[0].code, 4);
    const IR::ScalarReg dst = ScalarRange(inst.dst[0].code, num_dwords);
    const IR::Value handle =
        ir.CompositeConstruct(ir.GetScalarReg(base), ir.GetScalarReg(base + 1),
                              ir.GetScalarReg(base + 2), ir.GetScalarReg(base + 3));
    IR::BufferInstInfo buffer_info{};
    // `pc` already points past this instruction. Only its low 16 bits are kept, so 0x12340 is
    // recorded as 0x2340.
    buffer_info.inst_pc = pc & 0xFFFF;
    const IR::U32 offset = SmrdOffset(inst);
    for (u32 i = 0; i < num_dwords; ++i) {
        ir.SetScalarReg(dst + static_cast<int>(i),
                        ir.ReadConstBuffer(handle, AddIndex(ir, offset, i), buffer_info));
    }
}

} // namespace Shader::Gcn
