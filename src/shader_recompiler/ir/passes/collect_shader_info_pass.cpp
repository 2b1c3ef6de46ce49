/*
 * Walks the instructions of a program and records in its Info what the shader needs: feature
 * flags, attribute and patch masks, shared memory types and host buffers. The pass hands each
 * instruction to Visit, which tries shared accesses first, then 64-bit float operations, then a
 * switch on the opcode. Visit only sets flags and bits, so their values do not depend on
 * instruction order. Direct memory access is settled after the walk, because it depends both on
 * the reads found and on an option.
 */
#include <array>
#include <string_view>

#include "common/log.h"
#include "shader_recompiler/ir/passes/host_buffers.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/shared_access.h"

namespace Shader::Optimization {

using IR::Inst;
using IR::Opcode;

namespace {

// The slot bit a 64-bit-address read carries says nothing of flattening.
constexpr u64 Addr64ReadBit = 1u << 17;
constexpr u64 FirstGenericPatch = 6;

constexpr bool IsFp64Op(Opcode op) {
    switch (op) {
    case Opcode::PackDouble2x32:
    case Opcode::UnpackDouble2x32:
    case Opcode::ConvertS32F64:
    case Opcode::ConvertF32F64:
    case Opcode::ConvertF64F32:
    case Opcode::ConvertF64S32:
    case Opcode::ConvertF64U32:
        return true;
    default:
        break;
    }
    // The F64 arithmetic, comparisons and class tests.
    const std::string_view name = IR::NameOf(op);
    // Both ends must match: BufferAtomicIAdd64 ends in 64 but lacks the FP prefix, so it is left
    // to the switch in Visit.
    return name.starts_with("FP") && name.ends_with("64");
}

// Every instruction is asked: the names are read once, here.
constexpr auto Fp64Ops = [] {
    std::array<bool, IR::Detail::NUM_OPCODES> table{};
    for (std::size_t op = 0; op < table.size(); ++op) {
        // An opcode's number is its index here, as the enum and the metadata rows are generated
        // from the same list.
        table[op] = IsFp64Op(static_cast<Opcode>(op));
    }
    return table;
}();

bool IsFp64(Opcode op) {
    return Fp64Ops[static_cast<std::size_t>(op)];
}

void MarkSharedType(Info& info, IR::Type type) {
    info.shared_types = info.shared_types | type;
}

} // namespace

// The flag makes repeat calls do nothing, which matters because Visit calls this for each
// ReadConst and GetUserData it meets.
void AddFlatbuf(Info& info) {
    if (info.has_flat_buffer) return;
    AddHostBuffer(info, BufferType::Flatbuf, IR::Type::U32, false);
    info.has_flat_buffer = true;
}

void Visit(Info& info, const Inst& inst) {
    ShaderFeatures& f = info.features;
    const Opcode op = inst.GetOpcode();
    const IR::Type shared = SharedAccessType(op);
    if (shared != IR::Type::Void) {
        MarkSharedType(info, shared);
        if (shared == IR::Type::U64 && IsSharedAtomic(op)) {
            f.uses_shared_atomic_u64 = true;
        }
        // An opcode with a shared type never reaches the switch, so a case added there for one
        // would not run.
        return;
    }
    if (IsFp64(op)) {
        f.uses_fp64 = true;
        return;
    }
    switch (op) {
    case Opcode::Discard:
    case Opcode::DiscardCond:
        f.uses_discard = true;
        break;
    case Opcode::ReadConst:
        AddFlatbuf(info);
        // Direct memory is needed when no flag bit other than the address bit is set: a flag word
        // of 0x20000 counts as zero, 0x20001 does not.
        if ((inst.Flags<u64>() & ~Addr64ReadBit) == 0) {
            info.readconst_types |= 3;
            f.uses_direct_memory = true;
        }
        break;
    case Opcode::GetUserData:
        AddFlatbuf(info);
        break;
    case Opcode::GetAttribute:
    case Opcode::GetAttributeU1:
    case Opcode::GetAttributeU32:
    case Opcode::SetAttribute: {
        const auto attribute = static_cast<std::size_t>(inst.Arg(0).Attribute());
        // A store keeps its value in operand 1 and its component in operand 2; a load has the
        // component in operand 1.
        const u32 component = inst.Arg(op == Opcode::SetAttribute ? 2 : 1).U32();
        auto& masks = op == Opcode::SetAttribute ? info.stores : info.loads;
        // A mask is one byte with a bit per component, so component 2 sets 0x04. Attributes past
        // the array and components above 7 are skipped without a record.
        if (attribute < masks.size() && component < 8) {
            masks[attribute] = static_cast<u8>(masks[attribute] | (1u << component));
        }
        break;
    }
    case Opcode::GetPatch:
    case Opcode::SetPatch: {
        // Below the generic range, only a store leaves a trace: values 0 to 3 set one tessellation
        // level flag, 4 and 5 the inner one.
        const u64 patch = static_cast<u64>(inst.Arg(0).Patch());
        if (patch >= FirstGenericPatch) {
            // Four consecutive values share a bit: patch 15 gives (15 - 6) / 4 = 2, hence bit 2.
            // The modulo keeps the shift below 32, so high values wrap onto low bits.
            info.patch_components_used |= 1u << ((patch - FirstGenericPatch) / 4 % 32);
        } else if (op == Opcode::SetPatch) {
            (patch <= 3 ? f.stores_tess_levels : f.stores_tess_levels_inner) = true;
        }
        break;
    }
    case Opcode::BufferAtomicIAdd64:
    case Opcode::BufferAtomicSMin64:
    case Opcode::BufferAtomicUMin64:
    case Opcode::BufferAtomicSMax64:
    case Opcode::BufferAtomicUMax64:
    case Opcode::BufferAtomicAnd64:
    case Opcode::BufferAtomicOr64:
    case Opcode::BufferAtomicXor64:
    case Opcode::BufferAtomicCmpSwap64:
        f.uses_buffer_atomic_u64 = true;
        break;
    case Opcode::BufferAtomicFMin32:
    case Opcode::BufferAtomicFMax32:
        f.uses_buffer_float_minmax = true;
        break;
    case Opcode::ImageAtomicFMax32:
    case Opcode::ImageAtomicFMin32:
        f.uses_image_float_minmax = true;
        break;
    case Opcode::BitCastU16F16:
    case Opcode::BitCastF16U16:
    case Opcode::ConvertF16F32:
    case Opcode::ConvertF32F16:
        f.uses_fp16 = true;
        break;
    case Opcode::PackUfloat10_11_11:
        f.uses_pack_unorm_small_float = true;
        break;
    case Opcode::UnpackUfloat10_11_11:
        f.uses_unpack_unorm_small_float = true;
        break;
    case Opcode::ImageGather:
    case Opcode::ImageGatherDref:
        f.uses_image_gather_offsets = true;
        break;
    case Opcode::ImageQueryDimensions:
    case Opcode::ImageQueryLod:
        f.uses_image_query = true;
        break;
    case Opcode::ImageWrite:
        f.uses_storage_images = true;
        break;
    case Opcode::LaneId:
        f.uses_lane_id = true;
        break;
    case Opcode::Ballot:
    case Opcode::BallotFindLsb:
    case Opcode::InverseBallot:
    case Opcode::DataAppend:
    case Opcode::DataConsume:
        f.uses_ballot = true;
        f.uses_lane_id = true;
        break;
    case Opcode::ReadFirstLane:
    case Opcode::ReadLane:
    case Opcode::WriteLane:
        f.uses_ballot = true;
        break;
    case Opcode::QuadBroadcast:
        f.uses_quad_ops = true;
        break;
    case Opcode::Shuffle:
    case Opcode::ShuffleXor:
        f.uses_shuffle = true;
        break;
    case Opcode::Memtime:
        f.uses_clock = true;
        break;
    default:
        break;
    }
}

void CollectShaderInfoPass(IR::Program& program, const Profile& profile) {
    (void)profile;
    Info& info = program.info;
    for (const IR::Block* block : program.blocks) {
        for (const Inst& inst : *block) {
            Visit(info, inst);
        }
    }
    // Visit sets these two without asking the option, so they are cleared here when it is off, and
    // the two buffers below are not added. A flat buffer added during the walk stays.
    if (!info.Options().direct_memory_access) {
        info.features.uses_direct_memory = false;
        info.readconst_types = 0;
        return;
    }
    if (!info.features.uses_direct_memory) return;
    AddHostBuffer(info, BufferType::BdaPagetable, IR::Type::U64, true);
    AddHostBuffer(info, BufferType::FaultBuffer, IR::Type::U32, true);
    LOG_ERROR(Render, "Enabling DMA for shader {:#x}", info.pgm_hash);
}

} // namespace Shader::Optimization
