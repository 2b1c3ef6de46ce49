/*
 * Turns tessellation loads from shared memory in a domain shader into reads of control-point
 * attributes or patch values. DomainShaderTransform scans every block and hands RewriteLoad the
 * 32-bit and 64-bit loads that IsTessLdsAccess accepts. The region tag of the load picks the
 * replacement, which is emitted in front of the load and then takes over its uses. A load tagged
 * as an input control point, or with a region not listed, refuses the shader.
 */
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/tessellation_preprocess.h"

namespace Shader::Optimization {

using IR::Inst;
using IR::Opcode;

namespace {

void RewriteLoad(IR::Block& block, Inst& inst, const RuntimeInfo& runtime_info) {
    const u32 tag = RegionTag(inst);
    IR::IREmitter ir{block, IR::Block::InstructionList::s_iterator_to(inst)};
    const IR::U32 address{inst.Arg(0)};
    const auto read = [&](bool second) -> IR::U32 {
        switch (tag) {
        case static_cast<u32>(AttributeRegion::OutputCP):
            return ir.BitCast<IR::U32, IR::F32>(ReadTessControlPointAttribute(
                address, runtime_info.sw.tes.ls_stride, ir, second, false));
        case static_cast<u32>(AttributeRegion::PatchConst): {
            // The guest's patch constants sit at fixed offsets; a computed
            // one names no patch value.
            if (address.IsInst()) Gcn::Refuse("patch addr non imm, inst {}", inst.GetOpcode());
            // The byte address becomes a dword index: address 20 is component 5 and so patch value
            // 11, and the high half of a 64-bit load there is patch value 12.
            const u64 component = u64{address.U32()} / 4 + (second ? 1 : 0);
            return ir.BitCast<IR::U32, IR::F32>(ir.GetPatch(static_cast<IR::Patch>(6 + component)));
        }
        case static_cast<u32>(AttributeRegion::InputCP):
            Gcn::Refuse("LDS instruction {} of a domain shader reaches no region",
                        inst.GetOpcode());
        default:
            Gcn::Refuse("LDS instruction {} addresses region {}", inst.GetOpcode(), tag);
        }
    };
    if (inst.GetOpcode() == Opcode::LoadSharedU32) {
        inst.ReplaceUsesWith(read(false));
        return;
    }
    const IR::U32 low = read(false);
    const IR::U32 high = read(true);
    inst.ReplaceUsesWith(ir.PackUint2x32(ir.CompositeConstruct(low, high)));
}

} // namespace

void DomainShaderTransform(const IR::Program& program, const RuntimeInfo& runtime_info) {
    for (IR::Block* block : program.blocks) {
        for (Inst& inst : *block) {
            if (inst.GetOpcode() != Opcode::LoadSharedU32 &&
                inst.GetOpcode() != Opcode::LoadSharedU64) {
                continue;
            }
            if (IsTessLdsAccess(inst)) RewriteLoad(*block, inst, runtime_info);
        }
    }
}

} // namespace Shader::Optimization
