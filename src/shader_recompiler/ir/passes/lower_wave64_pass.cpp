// A guest wave is 64 lanes; the host's subgroups are smaller, and on some
// drivers (lavapipe) the width a shader really runs with is neither fixed
// nor the one reported. The exchanges therefore do not depend on it: each
// guest wave owns two dwords of scratch after the group's shared memory,
// which its lanes clear, fill with atomic ORs of their own bit or value,
// and read back, with workgroup barriers between the steps.
#include <algorithm>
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
    u32 threads = 0; // invocations of the group
    u32 shared = 0;  // the group's shared bytes in workgroup memory
    u32 base = 0;    // first scratch byte
    u32 scratch = 0; // scratch bytes
};

// Shared memory moved to a storage buffer leaves workgroup memory to the
// scratch alone.
bool InStorage(const Info& info) {
    return std::any_of(info.buffers.begin(), info.buffers.end(), [](const BufferResource& buffer) {
        return buffer.buffer_type == static_cast<u8>(BufferType::SharedMemory);
    });
}

// Nothing to lower where one host subgroup holds the whole group or a
// whole guest wave.
bool Applies(const IR::Program& program, const RuntimeInfo& runtime, const Profile& profile,
             Shape& shape) {
    if (program.info.stage != HwStage::Cs) return false;
    const u32 s = profile.subgroup_size;
    if (s >= 64) return false;
    const auto& size = runtime.hw.cs.workgroup_size;
    const u64 threads = u64{size[0]} * size[1] * size[2];
    if (threads <= s || threads > 1024) return false;
    shape.threads = static_cast<u32>(threads);
    shape.shared = InStorage(program.info) ? 0 : runtime.hw.cs.shared_memory_size;
    shape.base = (shape.shared + 7) & ~7u;
    shape.scratch = (shape.threads + 63) / 64 * 8;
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
          index{ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex)}, lane{ir.BitwiseAnd(
                                                                              index,
                                                                              ir.Imm32(63u))},
          slots{ir.IAdd(
              ir.Imm32(shape.base),
              ir.ShiftLeftLogical(ir.ShiftRightLogical(index, ir.Imm32(6u)), ir.Imm32(3u)))} {}

    Value MaskedBitCount(const Inst& inst) {
        const IR::U64 below{ir.ISub(ir.ShiftLeftLogical(ir.Imm64(u64{1}), lane), ir.Imm64(u64{1}))};
        const IR::U32 half{ir.CompositeExtract(ir.UnpackUint2x32(below), HalfOf(inst))};
        return ir.IAdd(ir.BitCount(ir.BitwiseAnd(IR::U32{inst.Arg(0)}, half)),
                       IR::U32{inst.Arg(1)});
    }

    Value Ballot(const Inst& inst) {
        const IR::U32 high{ir.IAdd(slots, ir.Imm32(4u))};
        Clear(slots);
        Clear(high);
        ir.Barrier();
        const IR::U32 word{
            ir.IAdd(slots, ir.BitwiseAnd(ir.ShiftRightLogical(lane, ir.Imm32(3u)), ir.Imm32(4u)))};
        const IR::U32 bit{ir.ShiftLeftLogical(ir.Imm32(1u), ir.BitwiseAnd(lane, ir.Imm32(31u)))};
        (void)ir.SharedAtomicOr(word, IR::U32{ir.Select(IR::U1{inst.Arg(0)}, bit, ir.Imm32(0u))},
                                false);
        ir.Barrier();
        const IR::U32 low_bits{ir.LoadShared(32, false, slots)};
        const IR::U32 high_bits{ir.LoadShared(32, false, high)};
        ir.Barrier();
        return ir.PackUint2x32(ir.CompositeConstruct(low_bits, high_bits));
    }

    Value ReadLane(const Inst& inst) {
        const u32 source = inst.Arg(1).U32() & 63;
        Clear(slots);
        ir.Barrier();
        const IR::U1 mine = ir.IEqual(lane, ir.Imm32(source));
        (void)ir.SharedAtomicOr(slots, IR::U32{ir.Select(mine, IR::U32{inst.Arg(0)}, ir.Imm32(0u))},
                                false);
        ir.Barrier();
        const Value result = ir.LoadShared(32, false, slots);
        ir.Barrier();
        return result;
    }

  private:
    // Atomic, so that the wave's lanes clearing one dword do not race.
    void Clear(const IR::U32& address) { (void)ir.SharedAtomicAnd(address, ir.Imm32(0u), false); }

    IR::IREmitter ir;
    const Shape& shape;
    IR::U32 index;
    IR::U32 lane;
    IR::U32 slots; // the wave's two dwords
};

} // namespace

u32 Wave64ScratchBytes(const IR::Program& program, const RuntimeInfo& runtime,
                       const Profile& profile) {
    Shape shape;
    if (!Applies(program, runtime, profile, shape)) return 0;
    for (const Block* block : program.blocks) {
        for (const Inst& inst : *block) {
            if (Exchanges(inst)) return shape.base - shape.shared + shape.scratch;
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
                        shape.scratch, shape.shared);
            std::erase_if(collected, [](const Inst* inst) { return Exchanges(*inst); });
            exchanges = false;
        } else {
            program.info.extra_shared_memory = shape.base + shape.scratch - shape.shared;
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
