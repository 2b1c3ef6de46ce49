/*
 * Replaces the memory accesses of a hull shader with tessellation inputs, outputs and patch
 * values. One walk over the blocks sends buffer stores to the factor rewrite and LDS accesses to
 * the load or write rewrite, which choose the target from the region tag of the instruction. A
 * pass-through hull shader has its tags read differently and, after the walk, gets a copy of its
 * control points at the entry. Recognized accesses that do not fit the expected patterns refuse
 * the shader.
 */
#include <array>
#include <iterator>

#include "common/assert.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/tessellation_preprocess.h"

namespace Shader::Optimization {

using IR::Inst;
using IR::Opcode;
using IR::Patch;
using IR::Value;

namespace {

bool Is(const Value& value, Opcode opcode) {
    return value.IsInst() && value.Inst()->GetOpcode() == opcode;
}

// The factor-buffer words of each domain, in the order the guest stores
// them: isolines 0, triangles 1, quads 2.
Patch FactorPatch(u32 domain, u64 factor) {
    // The position in a table is the word's index in the patch's factors, so word 3 is the
    // interior level of a triangle but the bottom edge of a quad.
    static constexpr std::array<Patch, 2> isoline{Patch::TessellationLodLeft,
                                                  Patch::TessellationLodTop};
    static constexpr std::array<Patch, 4> triangle{
        Patch::TessellationLodLeft, Patch::TessellationLodTop, Patch::TessellationLodRight,
        Patch::TessellationLodInteriorU};
    static constexpr std::array<Patch, 6> quad{
        Patch::TessellationLodLeft,      Patch::TessellationLodTop,
        Patch::TessellationLodRight,     Patch::TessellationLodBottom,
        Patch::TessellationLodInteriorU, Patch::TessellationLodInteriorV};
    const auto pick = [&](const auto& table) {
        // Checked for each word, not each store: four words written from word 1 of a triangle
        // reach index 4 and are refused.
        if (factor >= table.size()) {
            Gcn::Refuse("Tessellation factor {} beyond the {} of domain {}", factor, table.size(),
                        domain);
        }
        return table[factor];
    };
    switch (domain) {
    case 0:
        return pick(isoline);
    case 1:
        return pick(triangle);
    case 2:
        return pick(quad);
    default:
        Gcn::Refuse("Tessellation domain type {}", domain);
    }
}

// Zero doubles as the answer for opcodes that are not one of these stores, which the main walk
// relies on.
u32 StoredWords(Opcode opcode) {
    switch (opcode) {
    case Opcode::StoreBufferU32:
        return 1;
    case Opcode::StoreBufferU32x2:
        return 2;
    case Opcode::StoreBufferU32x3:
        return 3;
    case Opcode::StoreBufferU32x4:
        return 4;
    default:
        return 0;
    }
}

// A word that was cast from a float gives back that float, saving a cast there and back.
IR::F32 AsFloat(IR::IREmitter& ir, const Value& word) {
    if (Is(word, Opcode::BitCastU32F32)) return IR::F32{word.Inst()->Arg(0)};
    return ir.BitCast<IR::F32, IR::U32>(IR::U32{word});
}

// A store whose scalar offset is the factor buffer's base writes the
// patch's tessellation levels; other buffer stores stay.
void RewriteFactorStore(IR::Block& block, Inst& inst, u32 words, u32 domain) {
    // The address is index, vector offset and scalar offset, in that order; the scalar offset
    // alone tells a factor store from an ordinary one.
    const Value address = inst.Arg(1);
    if (!Is(address, Opcode::CompositeConstructU32x3)) return;
    const Value base = address.Inst()->Arg(2);
    if (!Is(base, Opcode::GetAttributeU32) ||
        base.Inst()->Arg(0).Attribute() != IR::Attribute::TessFactorsBufferBase) {
        return;
    }
    const Value index = address.Inst()->Arg(0);
    const Value voffset = address.Inst()->Arg(1);
    // Which level a word sets is decided during translation, so index must be a constant zero and
    // the vector offset a constant.
    if (index.IsInst() || index.U32() != 0 || voffset.IsInst()) {
        Gcn::Refuse("unhandled pattern in tess factor store");
    }
    const IR::BufferInstInfo info = IR::BufferInstInfo::FromRaw(inst.Flags<u64>());
    // Bytes to words: an instruction offset of 8 and a vector offset of 4 start at word 3. The sum
    // is taken in 64 bits so that it cannot wrap to a small, valid index.
    const u64 first = (u64{info.inst_offset} + voffset.U32()) / 4;
    IR::IREmitter ir{block, IR::Block::InstructionList::s_iterator_to(inst)};
    const Value data = inst.Arg(2);
    for (u32 k = 0; k < words; ++k) {
        Value word = data;
        if (words > 1) {
            // Words of a vector built on the spot are taken straight from its constructor; other
            // vectors need an extract per word.
            const bool constructed = data.IsInst() && data.Inst()->NumArgs() == words &&
                                     (data.Inst()->GetOpcode() == Opcode::CompositeConstructU32x2 ||
                                      data.Inst()->GetOpcode() == Opcode::CompositeConstructU32x3 ||
                                      data.Inst()->GetOpcode() == Opcode::CompositeConstructU32x4);
            word = constructed ? data.Inst()->Arg(k) : ir.CompositeExtract(data, k);
        }
        ir.SetPatch(FactorPatch(domain, first + k), AsFloat(ir, word));
    }
    // A store has no result, so there are no uses to redirect as there are for a load.
    inst.Invalidate();
}

void RewriteLoad(IR::Block& block, Inst& inst, const RuntimeInfo& runtime_info) {
    const auto& tcs = runtime_info.sw.tcs;
    const u32 tag = RegionTag(inst);
    bool output = false;
    // Bytes per control point of the region being read: the input stride unless the tag says
    // output.
    u32 stride = tcs.ls_stride;
    switch (tag) {
    case static_cast<u32>(AttributeRegion::InputCP):
        break;
    case static_cast<u32>(AttributeRegion::OutputCP):
        // In a pass-through shader this tag stands for patch constants, as WriteRegion also treats
        // it, and reading those back is not handled.
        if (IsPassThroughHull(runtime_info)) {
            Gcn::Refuse("Unhandled read of patchconst attribute in hull shader");
        }
        output = true;
        stride = tcs.hs_output_cp_stride;
        break;
    case static_cast<u32>(AttributeRegion::PatchConst):
        Gcn::Refuse("Unhandled read of patchconst attribute in hull shader");
    default:
        Gcn::Refuse("LDS instruction {} addresses region {}", inst.GetOpcode(), tag);
    }
    IR::IREmitter ir{block, IR::Block::InstructionList::s_iterator_to(inst)};
    const IR::U32 address{inst.Arg(0)};
    // second selects the upper word of a 64-bit load.
    const auto read = [&](bool second) {
        return ir.BitCast<IR::U32, IR::F32>(
            ReadTessControlPointAttribute(address, stride, ir, second, output));
    };
    if (inst.GetOpcode() == Opcode::LoadSharedU32) {
        inst.ReplaceUsesWith(read(false));
        return;
    }
    const IR::U32 low = read(false);
    const IR::U32 high = read(true);
    inst.ReplaceUsesWith(ir.PackUint2x32(ir.CompositeConstruct(low, high)));
}

// The region a write really goes to. A pass-through shader does not write control points, so its
// output tag means patch constants and other tags are refused; otherwise the tag holds as it is.
u32 WriteRegion(const Inst& inst, const RuntimeInfo& runtime_info) {
    const u32 tag = RegionTag(inst);
    if (IsPassThroughHull(runtime_info)) {
        if (tag != static_cast<u32>(AttributeRegion::OutputCP)) {
            Gcn::Refuse("LDS write of region {} in a pass-through hull shader", tag);
        }
        return static_cast<u32>(AttributeRegion::PatchConst);
    }
    return tag;
}

void RewriteWrite(IR::Block& block, Inst& inst, const RuntimeInfo& runtime_info) {
    const u32 region = WriteRegion(inst, runtime_info);
    IR::IREmitter ir{block, IR::Block::InstructionList::s_iterator_to(inst)};
    const IR::U32 address{inst.Arg(0)};
    std::array<IR::U32, 2> words{};
    u32 count = 1;
    if (inst.GetOpcode() == Opcode::WriteSharedU64) {
        // A 64-bit write becomes two 32-bit ones, low word first, because attributes and patch
        // values are set one float at a time.
        const Value halves = ir.UnpackUint2x32(IR::U64{inst.Arg(1)});
        words = {IR::U32{ir.CompositeExtract(halves, 0)}, IR::U32{ir.CompositeExtract(halves, 1)}};
        count = 2;
    } else {
        words[0] = IR::U32{inst.Arg(1)};
    }
    for (u32 j = 0; j < count; ++j) {
        const IR::F32 value = ir.BitCast<IR::F32, IR::U32>(words[j]);
        switch (region) {
        case static_cast<u32>(AttributeRegion::OutputCP): {
            // The slot is worked out anew for each word from its own address, so the two halves
            // need not share an attribute.
            const IR::U32 at = j == 0 ? address : IR::U32{ir.IAdd(address, ir.Imm32(4u))};
            const ControlPointSlot slot =
                ControlPointOffset(at, runtime_info.sw.tcs.hs_output_cp_stride, ir);
            ir.SetTcsGenericAttribute(value, slot.attribute, slot.component);
            break;
        }
        case static_cast<u32>(AttributeRegion::PatchConst): {
            // The patch value is named by a constant in the IR, so an address known only at run
            // time cannot be mapped.
            if (address.IsInst()) Gcn::Refuse("patch addr non imm, inst {}", inst.GetOpcode());
            // Byte address 8 is component 2 and sets Patch value 8; the second half of a 64-bit
            // write there sets Patch value 9.
            const u64 component = u64{address.U32()} / 4 + j;
            ir.SetPatch(static_cast<Patch>(6 + component), value);
            break;
        }
        case static_cast<u32>(AttributeRegion::InputCP):
            Gcn::Refuse("LDS write to the input control points of a hull shader");
        default:
            Gcn::Refuse("LDS instruction {} addresses region {}", inst.GetOpcode(), region);
        }
    }
    inst.Invalidate();
}

// A pass-through hull shader never writes its control points: each
// invocation copies its own input point to its output.
void CopyInputControlPoint(IR::Program& program, const RuntimeInfo& runtime_info) {
    const u32 stride = runtime_info.sw.tcs.ls_stride;
    // The stride sets how many attributes are copied below, so it is checked first.
    CheckControlPointStride(stride, "Input");
    IR::Block& entry = *program.blocks.front();
    auto prologue = entry.begin();
    while (prologue != entry.end() && prologue->GetOpcode() != Opcode::Prologue)
        ++prologue;
    // The insertion point lies two steps past the start of the prologue; both steps must exist for
    // the iterator to be valid.
    ASSERT_MSG(prologue != entry.end() && std::next(prologue) != entry.end(),
               "Hull shader entry without its prologue");
    IR::IREmitter ir{entry, std::next(prologue, 2)};
    // Rounds up to whole 16-byte attributes, so a stride of 36 would give 51 / 16 = 3. The last
    // one is copied with its four components even if the stride covers only some of them.
    for (u32 attribute = 0; attribute < (stride + 15) / 16; ++attribute) {
        for (u32 component = 0; component < 4; ++component) {
            const IR::U32 a = ir.Imm32(attribute);
            const IR::U32 c = ir.Imm32(component);
            // The invocation's own number picks the input point, which pairs input n with output
            // n.
            const IR::F32 value =
                ir.GetTessGenericAttribute(ir.GetAttributeU32(IR::Attribute::InvocationId), a, c);
            ir.SetTcsGenericAttribute(value, a, c);
        }
    }
}

} // namespace

void HullShaderTransform(IR::Program& program, const RuntimeInfo& runtime_info) {
    // 0 isolines, 1 triangles, 2 quads.
    const u32 domain = runtime_info.sw.tcs.tess_type;
    for (IR::Block* block : program.blocks) {
        for (auto it = block->begin(); it != block->end();) {
            // The iterator moves on before the rewrite, which may invalidate inst. Replacements go
            // in ahead of inst, so the walk does not meet them.
            Inst& inst = *it++;
            if (const u32 words = StoredWords(inst.GetOpcode()); words != 0) {
                RewriteFactorStore(*block, inst, words, domain);
            } else if (!IsTessLdsAccess(inst)) {
                continue;
            } else if (inst.GetOpcode() == Opcode::LoadSharedU32 ||
                       inst.GetOpcode() == Opcode::LoadSharedU64) {
                RewriteLoad(*block, inst, runtime_info);
            } else {
                RewriteWrite(*block, inst, runtime_info);
            }
        }
    }
    // Runs after the walk, so the accesses it emits are not visited by it.
    if (IsPassThroughHull(runtime_info)) CopyInputControlPoint(program, runtime_info);
}

} // namespace Shader::Optimization
