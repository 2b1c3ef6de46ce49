// Flow control of the SOPP encoding and the program-counter moves. Branches
// are realised by the control-flow graph and its structuring, so they
// translate to nothing here.
#include "common/log.h"
#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

void Translator::EmitFlowControl(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_GETPC_B64:
        return S_GETPC_B64(inst);
    case Opcode::S_BARRIER:
        return ir.Barrier();
    case Opcode::S_SENDMSG:
        return S_SENDMSG(inst);
    case Opcode::S_SETPC_B64:
    case Opcode::S_NOP:
    case Opcode::S_ENDPGM:
    case Opcode::S_BRANCH:
    case Opcode::S_CBRANCH_SCC0:
    case Opcode::S_CBRANCH_SCC1:
    case Opcode::S_CBRANCH_VCCZ:
    case Opcode::S_CBRANCH_VCCNZ:
    case Opcode::S_CBRANCH_EXECZ:
    case Opcode::S_CBRANCH_EXECNZ:
    case Opcode::S_WAITCNT:
    // Timing and the instruction cache mean nothing to the host.
    case Opcode::S_SLEEP:
    case Opcode::S_ICACHE_INV:
        return;
    case Opcode::S_SETPRIO:
        LOG_WARNING(Render_Vulkan, "S_SETPRIO instruction!");
        return;
    case Opcode::S_TRAP:
        LOG_WARNING(Render_Vulkan, "S_TRAP instruction!");
        return;
    case Opcode::S_TTRACEDATA:
        LOG_WARNING(Render_Vulkan, "S_TTRACEDATA instruction!");
        return;
    default:
        return LogMissingOpcode(inst);
    }
}

void Translator::S_GETPC_B64(const GcnInst& inst) {
    const InstOperand& dst = inst.dst[0];
    if (dst.field != OperandField::ScalarGPR) {
        const IR::U32 lo = ir.GetPcLo(ir.Imm32(pc));
        return SetDst64(dst, ir.PackUint2x32(ir.CompositeConstruct(lo, ir.Imm32(0u))));
    }
    const IR::ScalarReg reg = ScalarPair(dst);
    ir.SetScalarReg(reg, ir.GetPcLo(ir.Imm32(pc)));
    ir.SetScalarReg(reg + 1, ir.Imm32(0u));
}

void Translator::S_SENDMSG(const GcnInst& inst) {
    constexpr u32 GsMessage = 2;
    constexpr u32 GsDoneMessage = 3;
    const u32 message = inst.control & 0xF;
    if (message == GsDoneMessage) return;
    if (message == GsMessage) {
        const u32 op = (inst.control >> 4) & 3;
        // Emits and cuts exist only in a geometry shader's execution model:
        // anywhere else the module would not validate.
        if (op != 0 && info.l_stage != SwStage::Geometry) {
            return LogMissingOpcode(inst);
        }
        switch (op) {
        case 0:
            return;
        case 1:
            return ir.EmitPrimitive();
        case 2:
            return ir.EmitVertex();
        default:
            break;
        }
    }
    LogMissingOpcode(inst);
}

} // namespace Shader::Gcn
