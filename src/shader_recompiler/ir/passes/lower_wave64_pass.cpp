// A guest wave is 64 lanes; a host subgroup of S lanes (a power of two
// below 64) holds 64 / S-th of it. Each host subgroup owns one 32-bit slot
// of scratch after the group's shared memory, at base + 4 * (index / S);
// the 64 / S slots of a guest wave are consecutive. A ballot stores its S
// bits shifted to their place in the wave's mask and the readers OR the
// wave's slots together; a constant-lane read is published by every
// subgroup from its lane l mod S and read from the slot of subgroup l / S.
#include <algorithm>
#include <bit>
#include <vector>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/lane_divergence.h"

namespace Shader::Optimization {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::Value;

namespace {

struct Shape {
    u32 threads = 0;  // invocations of the group
    u32 subgroup = 0; // host lanes per subgroup
    u32 base = 0;     // first scratch byte
    u32 scratch = 0;  // scratch bytes
};

// Nothing to lower where one host subgroup holds the whole group or a
// whole guest wave.
bool Applies(const IR::Program& program, const RuntimeInfo& runtime, const Profile& profile,
             Shape& shape) {
    if (program.info.stage != HwStage::Cs) return false;
    const u32 s = profile.subgroup_size;
    if (s == 0 || s >= 64 || !std::has_single_bit(s)) return false;
    const auto& size = runtime.hw.cs.workgroup_size;
    const u64 threads = u64{size[0]} * size[1] * size[2];
    if (threads <= s || threads > 1024) return false;
    shape.threads = static_cast<u32>(threads);
    shape.subgroup = s;
    shape.base = (runtime.hw.cs.shared_memory_size + 7) & ~7u;
    shape.scratch = (shape.threads + 63) / 64 * 64 / s * 4;
    return true;
}

// Which half of the lane mask a lane count takes: 1 for the upper lanes.
std::size_t HalfOf(const Inst& count) {
    ASSERT_MSG(count.Arg(2).IsImmediate(), "Lane count of a half that is no immediate");
    return count.Arg(2).U1() ? 1 : 0;
}

bool IsUnpack(const Inst& inst) {
    return inst.GetOpcode() == Opcode::UnpackUint2x32;
}

bool FeedsUnpack(const Inst& ballot) {
    return std::any_of(ballot.Uses().begin(), ballot.Uses().end(),
                       [](const IR::Use& use) { return IsUnpack(*use.user); });
}

// The Ballot a lane count's mask operand is a half of, if any.
const Inst* BallotOfHalf(const Inst& count) {
    const Value half = count.Arg(0);
    if (!half.IsInst() || half.Inst()->GetOpcode() != Opcode::CompositeExtractU32x2) return nullptr;
    const Value unpack = half.Inst()->Arg(0);
    if (!unpack.IsInst() || !IsUnpack(*unpack.Inst())) return nullptr;
    const Value ballot = unpack.Inst()->Arg(0);
    if (!ballot.IsInst() || ballot.Inst()->GetOpcode() != Opcode::Ballot) return nullptr;
    return ballot.Inst();
}

bool Exchanges(const Inst& inst) {
    return (inst.GetOpcode() == Opcode::Ballot && FeedsUnpack(inst)) ||
           (inst.GetOpcode() == Opcode::ReadLane && inst.Arg(1).IsImmediate());
}

void WarnNonUniform(const Inst& inst) {
    LOG_WARNING(Render_Recompiler, "{} instruction in non uniform control flow", inst.GetOpcode());
}

class Lowering {
  public:
    Lowering(Inst& inst, const Shape& shape_)
        : ir{*inst.GetParent(), Block::InstructionList::s_iterator_to(inst)}, shape{shape_},
          log2_subgroup{static_cast<u32>(std::countr_zero(shape_.subgroup))},
          index{ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex)} {}

    Value MaskedBitCount(const Inst& inst) {
        const IR::U32 lane{ir.BitwiseAnd(index, ir.Imm32(63u))};
        const IR::U64 below{ir.ISub(ir.ShiftLeftLogical(ir.Imm64(u64{1}), lane), ir.Imm64(u64{1}))};
        const IR::U32 half{ir.CompositeExtract(ir.UnpackUint2x32(below), HalfOf(inst))};
        return ir.IAdd(ir.BitCount(ir.BitwiseAnd(IR::U32{inst.Arg(0)}, half)),
                       IR::U32{inst.Arg(1)});
    }

    Value Ballot(const Inst& inst) {
        const IR::U32 own{
            ir.CompositeExtract(ir.UnpackUint2x32(ir.Ballot(IR::U1{inst.Arg(0)})), 0)};
        // Bit offset of this subgroup's lanes inside its half of the mask.
        const u32 place_mask = 31u & ~(shape.subgroup - 1);
        const IR::U32 shift{ir.BitwiseAnd(index, ir.Imm32(place_mask))};
        ir.WriteShared(32, ir.ShiftLeftLogical(own, shift), MySlot());
        ir.Barrier();
        const u32 per_wave = 64 / shape.subgroup;
        const u32 per_half = std::max(1u, per_wave / 2);
        const u32 present = (shape.threads + shape.subgroup - 1) / shape.subgroup;
        const IR::U32 first = WaveFirstSubgroup();
        std::array<IR::U32, 2> halves{ir.Imm32(0u), ir.Imm32(0u)};
        for (u32 j = 0; j < per_wave; ++j) {
            const IR::U32 slot{ir.IAdd(WaveSlots(first), ir.Imm32(4 * j))};
            IR::U32 word{ir.LoadShared(32, false, slot)};
            // A partial last wave leaves the slots of absent subgroups unwritten.
            if (shape.threads % 64 != 0) {
                const IR::U1 exists =
                    ir.ILessThan(ir.IAdd(first, ir.Imm32(j)), ir.Imm32(present), false);
                word = IR::U32{ir.Select(exists, word, ir.Imm32(0u))};
            }
            IR::U32& half = halves[j / per_half];
            half = IR::U32{ir.BitwiseOr(half, word)};
        }
        const Value result = ir.PackUint2x32(ir.CompositeConstruct(halves[0], halves[1]));
        ir.Barrier();
        return result;
    }

    Value ReadLane(const Inst& inst) {
        const u32 lane = inst.Arg(1).U32() & 63;
        const IR::U32 value{inst.Arg(0)};
        ir.WriteShared(32, ir.ReadLane(value, ir.Imm32(lane % shape.subgroup)), MySlot());
        ir.Barrier();
        const IR::U32 slot{
            ir.IAdd(WaveSlots(WaveFirstSubgroup()), ir.Imm32(lane / shape.subgroup * 4))};
        const Value result = ir.LoadShared(32, false, slot);
        ir.Barrier();
        return result;
    }

  private:
    IR::U32 MySlot() {
        return IR::U32{
            ir.IAdd(ir.Imm32(shape.base),
                    ir.ShiftLeftLogical(ir.ShiftRightLogical(index, ir.Imm32(log2_subgroup)),
                                        ir.Imm32(2u)))};
    }
    // Subgroup index of the first subgroup of this invocation's wave.
    IR::U32 WaveFirstSubgroup() {
        return IR::U32{ir.ShiftLeftLogical(ir.ShiftRightLogical(index, ir.Imm32(6u)),
                                           ir.Imm32(6 - log2_subgroup))};
    }
    IR::U32 WaveSlots(const IR::U32& first) {
        return IR::U32{ir.IAdd(ir.Imm32(shape.base), ir.ShiftLeftLogical(first, ir.Imm32(2u)))};
    }

    IR::IREmitter ir;
    const Shape& shape;
    u32 log2_subgroup;
    IR::U32 index;
};

} // namespace

u32 Wave64ScratchBytes(const IR::Program& program, const RuntimeInfo& runtime,
                       const Profile& profile) {
    Shape shape;
    if (!Applies(program, runtime, profile, shape)) return 0;
    for (const Block* block : program.blocks) {
        for (const Inst& inst : *block) {
            if (Exchanges(inst))
                return shape.base - runtime.hw.cs.shared_memory_size + shape.scratch;
        }
    }
    return 0;
}

void LowerWave64BallotPass(IR::Program& program, const RuntimeInfo& runtime,
                           const Profile& profile) {
    Shape shape;
    if (!Applies(program, runtime, profile, shape)) return;
    const DivergenceTest test = shape.threads > 64 ? IsGroupNonUniform : IsDivergent;
    const std::vector<Block*> uniform = FindUniformBlocks(program.syntax_list, test);
    const auto is_uniform = [&](const Block* block) {
        return std::find(uniform.begin(), uniform.end(), block) != uniform.end();
    };
    std::vector<Inst*> collected;
    bool exchanges = false;
    for (Block* block : program.blocks) {
        for (Inst& inst : *block) {
            const Opcode op = inst.GetOpcode();
            if (op == Opcode::MaskedBitCount32) {
                const Inst* ballot = BallotOfHalf(inst);
                if (ballot == nullptr || is_uniform(ballot->GetParent()))
                    collected.push_back(&inst);
            } else if (Exchanges(inst)) {
                if (is_uniform(block)) {
                    collected.push_back(&inst);
                    exchanges = true;
                } else {
                    WarnNonUniform(inst);
                }
            }
        }
    }
    if (collected.empty()) return;
    if (exchanges) {
        const u64 total = u64{shape.base} + shape.scratch;
        if (profile.max_shared_memory_size != 0 && total > profile.max_shared_memory_size) {
            LOG_WARNING(Render_Recompiler,
                        "No room for {} bytes of wave64 scratch after {} bytes of shared memory: "
                        "lane exchanges stay on the host subgroup",
                        shape.scratch, runtime.hw.cs.shared_memory_size);
            std::erase_if(collected, [](const Inst* inst) { return Exchanges(*inst); });
            exchanges = false;
        } else {
            program.info.extra_shared_memory =
                shape.base + shape.scratch - runtime.hw.cs.shared_memory_size;
        }
    }
    for (Inst* inst : collected) {
        LOG_INFO(Render_Recompiler, "Lowering {} instruction for wave64", inst->GetOpcode());
        Lowering lowering{*inst, shape};
        Value result;
        switch (inst->GetOpcode()) {
        case Opcode::MaskedBitCount32:
            result = lowering.MaskedBitCount(*inst);
            break;
        case Opcode::Ballot:
            result = lowering.Ballot(*inst);
            break;
        default:
            result = lowering.ReadLane(*inst);
            break;
        }
        inst->ReplaceUsesWith(result);
    }
}

} // namespace Shader::Optimization
