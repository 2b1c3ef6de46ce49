// The memory rings between the guest's geometry stages become attributes:
// the export stage's ring stores and the local stage's LDS writes are
// outputs, the geometry stage's ring loads are inputs of a vertex and its
// ring stores are the outputs the copy shader would have exported. The
// offsets come from guest code and are refused where they name no
// attribute.
#include <span>

#include "common/log.h"
#include "shader_recompiler/frontend/copy_shader.h"
#include "shader_recompiler/frontend/translate/export.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

using IR::Attribute;
using IR::Inst;
using IR::Opcode;
using IR::Value;

namespace {

// Input vertices of the widest primitive, a triangle with adjacency.
constexpr u64 MaxInputVertices = 6;

// A load or store counts as ring traffic only when both coherence bits are set in its flags. With
// one bit or none it stays an ordinary buffer access, and the eliminations below leave it alone.
bool IsRingAccess(const Inst& inst) {
    const IR::BufferInstInfo info = IR::BufferInstInfo::FromRaw(inst.Flags<u64>());
    return info.system_coherent != 0 && info.globally_coherent != 0;
}

// (index, vector offset, scalar offset) of a buffer access.
const Inst& BufferAddress(const Inst& inst) {
    // The address must be the direct result of a three-part construct, because callers pick out
    // its parts by position. The dereference at the end relies on Refuse not returning.
    const Value address = inst.Arg(1);
    if (!address.IsInst() || address.Inst()->GetOpcode() != Opcode::CompositeConstructU32x3) {
        Gcn::Refuse("Ring access {} without a three-part address", inst.GetOpcode());
    }
    return *address.Inst();
}

// Attributes are chosen while compiling, so an offset that another instruction computes cannot be
// mapped and is refused.
u32 ImmediateOffset(const Value& value, const char* what) {
    if (value.IsInst()) Gcn::Refuse("Ring access with a non-immediate {}", what);
    return value.U32();
}

// New instructions land in front of the given one, so the block loops below can rewrite while they
// iterate and never visit what they have just added.
IR::IREmitter EmitterAt(IR::Block& block, Inst& inst) {
    return IR::IREmitter{block, IR::Block::InstructionList::s_iterator_to(inst)};
}

// Turns a ring load into an attribute read of one input vertex. The address gives the vertex in
// dwords and the ring offset gives attribute and component: ring offset 2304 gives attribute 31 +
// 2 = 33 and component 9 % 4 = 1.
void RewriteGsLoad(IR::Block& block, Inst& inst) {
    const Inst& address = BufferAddress(inst);
    const IR::BufferInstInfo info = IR::BufferInstInfo::FromRaw(inst.Flags<u64>());
    // With indexing enabled the vertex offset is the index part of the address, otherwise the
    // vector offset part.
    const u32 vertex_offset =
        ImmediateOffset(address.Arg(info.index_enable != 0 ? 0 : 1), "vertex offset");
    const u32 ring_offset = ImmediateOffset(address.Arg(2), "ring offset");
    // 33791 is the last offset whose attribute number is 63 (31 + 32); one byte more would give
    // 64.
    if (ring_offset > 33791) Gcn::Refuse("Overflow on register arithmetic");
    const u32 vertex = vertex_offset / 4;
    if (vertex >= MaxInputVertices) Gcn::Refuse("Ring load of input vertex {}", vertex);
    // The steps of 1024 per attribute and 256 per component are 64 times the 16 and 4 bytes that
    // EliminateEsRings uses, so the two mappings have to change together.
    const Attribute attribute =
        ring_offset < 1024 ? Attribute::Position0 : static_cast<Attribute>(31 + ring_offset / 1024);
    IR::IREmitter ir = EmitterAt(block, inst);
    const IR::F32 value = ir.GetAttribute(attribute, (ring_offset / 256) % 4, vertex);
    // The load's users expect an integer, so the float's bits are reinterpreted, not converted.
    inst.ReplaceUsesWith(ir.BitCast<IR::U32, IR::F32>(value));
}

// Finds the copy shader output that a ring store feeds. The store's byte offset is rounded down to
// its slot, wrapped to the ring size, and multiplied by 16 to form the key of attr_map. With 4
// output vertices a slot is 16 bytes, so offset 36 becomes 32 and looks up key 512.
void RewriteGsStore(IR::Block& block, Inst& inst, const CopyShaderData& copy,
                    const HwGeometryRuntimeInfo& gs, u32 item_size) {
    const u64 m = IR::BufferInstInfo::FromRaw(inst.Flags<u64>()).inst_offset;
    const u64 slot = 4 * u64{copy.output_vertices};
    const u64 ring = 4 * u64{gs.output_vertices} * item_size;
    // An offset inside the first slot is kept as it is, and a slot of zero skips the modulo, which
    // would otherwise divide by zero.
    u64 t = m < slot || slot == 0 ? m : m - m % slot;
    if (ring != 0 && t >= ring) t %= ring;
    const auto found = copy.attr_map.find(static_cast<u32>(16 * t));
    // The message names the offset as the guest wrote it, not the rounded one.
    if (found == copy.attr_map.end()) {
        Gcn::Refuse("Ring store at byte {} has no copy-shader output", m);
    }
    const auto [attribute, component] = found->second;
    IR::IREmitter ir = EmitterAt(block, inst);
    const IR::F32 value = ir.BitCast<IR::F32, IR::U32>(IR::U32{inst.Arg(2)});
    // Position outputs go through ExportPosition, which also receives the geometry state; the
    // range test needs Position0 to Position3 to be consecutive values.
    if (attribute >= Attribute::Position0 && attribute <= Attribute::Position3) {
        IR::ExportPosition(ir, gs, false, attribute, component, value);
    } else {
        ir.SetAttribute(attribute, value, component);
    }
    // The store goes last, after its data operand has been read for the replacement.
    inst.Invalidate();
}

void EliminateGsRings(const IR::Program& program, const RuntimeInfo& runtime_info) {
    const HwGeometryRuntimeInfo& gs = runtime_info.hw.gs;
    // Without the copy shader there is no map from ring offsets to attributes, so no store could
    // be rewritten.
    if (gs.copy_shader_code == nullptr) Gcn::Refuse("Geometry shader without its copy shader");
    Info& info = program.info;
    // The parse has to come before the block loop, since RewriteGsStore looks up each store in its
    // result.
    info.gs_copy_data =
        ParseCopyShader(std::span<const u32>{gs.copy_shader_code, gs.copy_shader_dwords});
    const CopyShaderData& copy = info.gs_copy_data;
    // The ring stores become the copy shader's outputs, so the module must
    // declare as many output parameters as it exports.
    info.gs_output_attributes = copy.num_attrs;
    u32 item_size = gs.vertex_item_size;
    // Too small an item size would wrap later components onto earlier ones. With 4 vertices and
    // size 4 the ring is 64 bytes and offset 80 wraps to 16; with 6 components it is 96 bytes and
    // 80 stays.
    if (copy.num_comps != 0 && copy.num_comps > item_size) {
        LOG_WARNING(Render_Vulkan,
                    "VERT_ITEMSIZE {} is different than actual number of dwords per vertex {}",
                    item_size, copy.num_comps);
        item_size = copy.num_comps;
    }
    for (IR::Block* block : program.blocks) {
        for (Inst& inst : *block) {
            if (inst.GetOpcode() == Opcode::LoadBufferU32 && IsRingAccess(inst)) {
                RewriteGsLoad(*block, inst);
            } else if (inst.GetOpcode() == Opcode::StoreBufferU32 && IsRingAccess(inst)) {
                RewriteGsStore(*block, inst, copy, gs, item_size);
            }
        }
    }
}

// Maps each ring store by its immediate offset: the first 16 bytes are Position0 and each further
// 16 bytes are the next parameter. Offset 36 becomes Param0 + 1, component 1.
void EliminateEsRings(const IR::Program& program, const RuntimeInfo& runtime_info) {
    const u64 item_bytes = 4 * u64{runtime_info.hw.es.export_item_size};
    for (IR::Block* block : program.blocks) {
        for (Inst& inst : *block) {
            if (inst.GetOpcode() != Opcode::StoreBufferU32 || !IsRingAccess(inst)) continue;
            const u32 c = IR::BufferInstInfo::FromRaw(inst.Flags<u64>()).inst_offset;
            if (c >= item_bytes) {
                Gcn::Refuse("Ring store at byte {} past the export item of {} bytes", c,
                            item_bytes);
            }
            // Offset 527 still gives Param0 + 31; 528 would step past it.
            if (c >= 528) Gcn::Refuse("Overflow on register arithmetic");
            const Attribute attribute =
                c < 16 ? Attribute::Position0 : Attribute::Param0 + static_cast<int>(c / 16 - 1);
            IR::IREmitter ir = EmitterAt(*block, inst);
            ir.SetAttribute(attribute, ir.BitCast<IR::F32, IR::U32>(IR::U32{inst.Arg(2)}),
                            (c / 4) % 4);
            inst.Invalidate();
        }
    }
}

// LDS byte addresses map straight to parameters from Param0 on, with no position in front as in
// the export stage. Only 32-bit and 64-bit writes are rewritten.
void EliminateLsWrites(const IR::Program& program) {
    for (IR::Block* block : program.blocks) {
        for (Inst& inst : *block) {
            const Opcode opcode = inst.GetOpcode();
            if (opcode != Opcode::WriteSharedU32 && opcode != Opcode::WriteSharedU64) continue;
            if ((inst.Flags<u32>() & 1) != 0) continue; // GDS
            const Value address = inst.Arg(0);
            if (address.IsInst()) Gcn::Refuse("LDS write of a local shader at a computed address");
            const u64 b = address.U32();
            const bool wide = opcode == Opcode::WriteSharedU64;
            // The last dword written must start below byte 512, which keeps the index within
            // Param0 + 31. A 64-bit write at 504 passes, one at 508 is refused because its upper
            // half starts at 512.
            if (b + (wide ? 4 : 0) >= 512) Gcn::Refuse("Overflow on register arithmetic");
            IR::IREmitter ir = EmitterAt(*block, inst);
            const auto write = [&](u64 at, const IR::U32& word) {
                ir.SetAttribute(Attribute::Param0 + static_cast<int>(at / 16),
                                ir.BitCast<IR::F32, IR::U32>(word), (at / 4) % 4);
            };
            if (wide) {
                // Each half is placed by its own address, so a 64-bit write may straddle two
                // attributes: at byte 12 the low half is component 3 of Param0 and the high half
                // component 0 of Param0 + 1.
                const Value halves = ir.UnpackUint2x32(IR::U64{inst.Arg(1)});
                write(b, IR::U32{ir.CompositeExtract(halves, 0)});
                write(b + 4, IR::U32{ir.CompositeExtract(halves, 1)});
            } else {
                write(b, IR::U32{inst.Arg(1)});
            }
            inst.Invalidate();
        }
    }
}

} // namespace

// Rewrites the program in place according to its hardware stage; stages other than these three
// pass through unchanged.
void RingAccessElimination(const IR::Program& program, const RuntimeInfo& runtime_info) {
    switch (program.info.stage) {
    case HwStage::Gs:
        return EliminateGsRings(program, runtime_info);
    case HwStage::Es:
        return EliminateEsRings(program, runtime_info);
    case HwStage::Ls:
        return EliminateLsWrites(program);
    default:
        return;
    }
}

} // namespace Shader::Optimization
