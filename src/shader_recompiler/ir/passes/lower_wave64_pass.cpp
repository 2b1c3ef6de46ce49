// A guest wave is 64 lanes; the host's subgroups are smaller, and on some
// drivers (lavapipe) the width a shader really runs with is neither fixed
// nor the one reported. The exchanges therefore do not depend on it: each
// guest wave owns two dwords of scratch after the group's shared memory,
// which its lanes clear, fill with atomic ORs of their own bit or value,
// and read back, with workgroup barriers between the steps.
//
// Every 64-bit lane mask holds guest lanes (bit n is LocalInvocationIndex & 63
// = n), whatever the host subgroup: a lane reads its own bit at its guest
// lane. A ballot whose mask is only combined lane by lane and read back as
// each lane's own bit needs nothing but that lane's bit, which it computes
// alone, in any control flow. A mask that reaches anything else (a count, a
// search, a compare, a store) must hold the whole wave: it takes the
// exchange, which needs every invocation of the group, so outside uniform
// blocks the shader is refused rather than run on the host subgroup.
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/frontend/translation_error.h"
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
    u32 shared = 0;   // the group's shared bytes in workgroup memory
    u32 base = 0;     // first scratch byte
    u32 shuffles = 0; // first byte of the waves' 64 dwords each for shuffles
    u32 scratch = 0;  // scratch bytes
};

// Reads another lane's value: takes the waves' 64-dword areas.
bool IsShuffle(Opcode op) {
    return op == Opcode::Shuffle || op == Opcode::ShuffleXor;
}

bool HasShuffles(const IR::Program& program) {
    for (const Block* block : program.blocks) {
        for (const Inst& inst : *block) {
            if (IsShuffle(inst.GetOpcode())) return true;
        }
    }
    return false;
}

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
    const u32 waves = (shape.threads + 63) / 64;
    shape.shuffles = shape.base + waves * 8;
    return true;
}

// The scratch of an applying shape, once it is known whether the program
// shuffles: that takes a walk over the program, which only the callers that
// need the size pay for.
void SizeScratch(Shape& shape, bool shuffles) {
    const u32 waves = (shape.threads + 63) / 64;
    shape.scratch = waves * 8 + (shuffles ? waves * 256 : 0);
}

// Which half of the lane mask a lane count takes: 1 for the upper lanes.
std::size_t HalfOf(const Inst& count) {
    ASSERT_MSG(count.Arg(2).IsImmediate(), "Lane count of a half that is no immediate");
    return count.Arg(2).U1() ? 1 : 0;
}

// May take the exchange (the scratch is sized before the masks are known).
bool Exchanges(const Inst& inst) {
    const Opcode op = inst.GetOpcode();
    return op == Opcode::Ballot || op == Opcode::ReadLane || op == Opcode::ReadFirstLane ||
           op == Opcode::GroupAny || IsShuffle(op);
}

// Ops through which a mask's bits stay each at its lane: a lane's own bit of
// the result depends on its own bits of the operands only.
bool KeepsLanes(Opcode op) {
    switch (op) {
    case Opcode::BitwiseAnd64:
    case Opcode::BitwiseOr64:
    case Opcode::BitwiseXor64:
    case Opcode::BitwiseNot64:
    case Opcode::BitwiseAnd32:
    case Opcode::BitwiseOr32:
    case Opcode::BitwiseXor32:
    case Opcode::BitwiseNot32:
    case Opcode::SelectU64:
    case Opcode::SelectU32:
    case Opcode::Phi:
    case Opcode::PackUint2x32:
    case Opcode::UnpackUint2x32:
    case Opcode::CompositeExtractU32x2:
    case Opcode::CompositeConstructU32x2:
        return true;
    default:
        return false;
    }
}

// The ballots whose masks reach a use that reads other lanes' bits.
std::unordered_set<const Inst*> WholeWaveBallots(const IR::Program& program) {
    // Forward: every value that carries some ballot's bits.
    std::unordered_set<const Inst*> carries;
    std::vector<const Inst*> work;
    for (const Block* block : program.blocks) {
        for (const Inst& inst : *block) {
            if (inst.GetOpcode() == Opcode::Ballot && carries.insert(&inst).second)
                work.push_back(&inst);
        }
    }
    std::vector<const Inst*> sinks;
    while (!work.empty()) {
        const Inst* inst = work.back();
        work.pop_back();
        bool sink = false;
        for (const IR::Use& use : inst->Uses()) {
            const Opcode op = use.user->GetOpcode();
            if (op == Opcode::InverseBallot) continue;
            if (KeepsLanes(op)) {
                if (carries.insert(use.user).second) work.push_back(use.user);
                continue;
            }
            sink = true;
        }
        if (sink) sinks.push_back(inst);
    }
    // Backward from the values read whole to the ballots they come from.
    std::unordered_set<const Inst*> seen{sinks.begin(), sinks.end()};
    std::unordered_set<const Inst*> whole;
    while (!sinks.empty()) {
        const Inst* inst = sinks.back();
        sinks.pop_back();
        if (inst->GetOpcode() == Opcode::Ballot) {
            whole.insert(inst);
            continue;
        }
        for (std::size_t i = 0; i < inst->NumArgs(); ++i) {
            const Value arg = inst->Arg(i);
            if (!arg.IsInst() || !carries.contains(arg.Inst())) continue;
            if (seen.insert(arg.Inst()).second) sinks.push_back(arg.Inst());
        }
    }
    return whole;
}

[[noreturn]] void RefuseNonUniform(const Inst& inst) {
    Gcn::Refuse("{} over the 64-lane wave in non-uniform control flow: the host subgroup holds "
                "only part of the wave",
                inst.GetOpcode());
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

    // This lane's bit of the wave's mask, the others clear.
    Value OwnBit(const Inst& inst) {
        const IR::U64 bit{ir.ShiftLeftLogical(ir.Imm64(u64{1}), lane)};
        return ir.Select(IR::U1{inst.Arg(0)}, bit, ir.Imm64(u64{0}));
    }

    Value InverseBallot(const Inst& inst) {
        const IR::U64 shifted{ir.ShiftRightLogical(IR::U64{inst.Arg(0)}, lane)};
        return ir.INotEqual(ir.BitwiseAnd(shifted, ir.Imm64(u64{1})), ir.Imm64(u64{0}));
    }

    Value FindLsb(const Inst& inst) { return ir.FindILsb(IR::U64{inst.Arg(0)}); }

    // The value of the wave's lane `source` (a U32 the wave agrees on).
    Value ReadLane(const Value& value, const IR::U32& source) {
        Clear(slots);
        ir.Barrier();
        const IR::U1 mine = ir.IEqual(lane, ir.BitwiseAnd(source, ir.Imm32(63u)));
        (void)ir.SharedAtomicOr(slots, IR::U32{ir.Select(mine, IR::U32{value}, ir.Imm32(0u))},
                                false);
        ir.Barrier();
        const Value result = ir.LoadShared(32, false, slots);
        ir.Barrier();
        return result;
    }

    // Whether any lane of the wave holds the predicate.
    Value GroupAny(const Inst& inst) {
        return ir.INotEqual(IR::U64{Ballot(inst)}, ir.Imm64(u64{0}));
    }

    // The value of the wave's lane `source` & 63 for every lane: each lane
    // leaves its value in its dword of the wave's area.
    Value Shuffle(const Value& value, const IR::U32& source) {
        const IR::U32 area{
            ir.IAdd(ir.Imm32(shape.shuffles),
                    ir.ShiftLeftLogical(ir.ShiftRightLogical(index, ir.Imm32(6u)), ir.Imm32(8u)))};
        ir.WriteShared(32, value, IR::U32{ir.IAdd(area, ir.ShiftLeftLogical(lane, ir.Imm32(2u)))});
        ir.Barrier();
        const IR::U32 from{ir.ShiftLeftLogical(ir.BitwiseAnd(source, ir.Imm32(63u)), ir.Imm32(2u))};
        const Value result = ir.LoadShared(32, false, IR::U32{ir.IAdd(area, from)});
        ir.Barrier();
        return result;
    }

    Value ShuffleXor(const Inst& inst) {
        return Shuffle(inst.Arg(0), IR::U32{ir.BitwiseXor(lane, IR::U32{inst.Arg(1)})});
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
            if (!Exchanges(inst)) continue;
            SizeScratch(shape, IsShuffle(inst.GetOpcode()) || HasShuffles(program));
            return shape.base - shape.shared + shape.scratch;
        }
    }
    return 0;
}

bool Wave64SpansHostSubgroups(const IR::Program& program, const RuntimeInfo& runtime,
                              const Profile& profile) {
    Shape shape;
    return Applies(program, runtime, profile, shape);
}

u32 Wave64ScratchBase(const IR::Program& program, const RuntimeInfo& runtime, u32& shared) {
    shared = InStorage(program.info) ? 0 : runtime.hw.cs.shared_memory_size;
    return (shared + 7) & ~7u;
}

namespace {

// A compute invocation's lane is its place in its guest wave, which the host
// subgroup's lane id need not be.
void UseGuestLanes(IR::Program& program) {
    for (Block* block : program.blocks) {
        for (Inst& inst : *block) {
            if (inst.GetOpcode() != Opcode::LaneId) continue;
            IR::IREmitter ir{*block, Block::InstructionList::s_iterator_to(inst)};
            const IR::U32 index = ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex);
            inst.ReplaceUsesWith(ir.BitwiseAnd(index, ir.Imm32(63u)));
        }
    }
}

// A first-lane read where only part of the wave arrives. Of a value all
// invocations agree on, any lane's serves. Of one that differs, the lanes of
// other host subgroups would read another lane than the wave's first:
// refused. (The loops compilers build around such reads run in step over
// the group, their reads at points the whole group reaches.)
void FirstLanesOfHostSubgroups(IR::Program& program, const std::vector<Block*>& uniform) {
    for (Block* block : program.blocks) {
        if (std::find(uniform.begin(), uniform.end(), block) != uniform.end()) continue;
        for (Inst& inst : *block) {
            if (!ReadsFirstLane(inst)) continue;
            if (MayDifferBetweenLanes(inst.Arg(0))) {
                Gcn::Refuse("First lane of a value that differs between lanes, read in "
                            "non-uniform control flow: the host subgroup holds only part of the "
                            "64-lane wave");
            }
            Inst* find = inst.Arg(1).Inst();
            IR::IREmitter ir{*block, Block::InstructionList::s_iterator_to(inst)};
            inst.ReplaceUsesWith(ir.ReadFirstLane(IR::U32{inst.Arg(0)}));
            if (find->UseCount() != 0) continue;
            Inst* ballot = find->Arg(0).Inst();
            find->Invalidate();
            if (ballot->UseCount() == 0) ballot->Invalidate();
        }
    }
}

} // namespace

void LowerWave64BallotPass(IR::Program& program, const RuntimeInfo& runtime,
                           const Profile& profile) {
    if (program.info.stage == HwStage::Cs) UseGuestLanes(program);
    Shape shape;
    if (!Applies(program, runtime, profile, shape)) return;
    // A value loaded or computed from registers may differ between lanes
    // even in a group of one wave: only blocks no such branch guards reach
    // every invocation.
    const std::vector<Block*> uniform = FindUniformBlocks(program.syntax_list, IsGroupNonUniform);
    const auto is_uniform = [&](const Block* block) {
        return std::find(uniform.begin(), uniform.end(), block) != uniform.end();
    };
    FirstLanesOfHostSubgroups(program, uniform);
    const std::unordered_set<const Inst*> whole = WholeWaveBallots(program);
    std::vector<Inst*> collected;
    bool exchanges = false;
    // The walk below sees every instruction, and the first-lane rewrite
    // above adds no shuffles: it tells whether the scratch holds their areas.
    bool shuffles = false;
    for (Block* block : program.blocks) {
        for (Inst& inst : *block) {
            const Opcode op = inst.GetOpcode();
            switch (op) {
            case Opcode::ReadFirstLane:
                // Left by the first-lane reads above, or from outside compute
                // translation: a uniform block's first lane is lane 0.
                if (!is_uniform(block)) break;
                exchanges = true;
                collected.push_back(&inst);
                break;
            case Opcode::Ballot:
            case Opcode::ReadLane:
                if (op != Opcode::Ballot || whole.contains(&inst)) {
                    if (!is_uniform(block)) RefuseNonUniform(inst);
                    exchanges = true;
                }
                collected.push_back(&inst);
                break;
            case Opcode::MaskedBitCount32:
            case Opcode::InverseBallot:
            case Opcode::BallotFindLsb:
                collected.push_back(&inst);
                break;
            case Opcode::Shuffle:
            case Opcode::ShuffleXor:
                shuffles = true;
                [[fallthrough]];
            case Opcode::GroupAny:
                // The exchange needs every invocation of the group.
                if (!is_uniform(block)) RefuseNonUniform(inst);
                exchanges = true;
                collected.push_back(&inst);
                break;
            default:
                break;
            }
        }
    }
    if (collected.empty()) return;
    if (exchanges) {
        SizeScratch(shape, shuffles);
        const u64 total = u64{shape.base} + shape.scratch;
        if (profile.max_shared_memory_size != 0 && total > profile.max_shared_memory_size) {
            Gcn::Refuse("No room for {} bytes of wave64 scratch after {} bytes of shared memory",
                        shape.scratch, shape.shared);
        }
        // A loop vote may have taken the first dword already.
        program.info.extra_shared_memory =
            std::max(program.info.extra_shared_memory, shape.base + shape.scratch - shape.shared);
    }
    for (Inst* inst : collected) {
        Lowering lowering{*inst, shape};
        Value result;
        switch (inst->GetOpcode()) {
        case Opcode::MaskedBitCount32:
            result = lowering.MaskedBitCount(*inst);
            break;
        case Opcode::Ballot:
            if (whole.contains(inst)) {
                LOG_INFO(Render_Recompiler, "Lowering {} instruction for wave64",
                         inst->GetOpcode());
                result = lowering.Ballot(*inst);
            } else {
                result = lowering.OwnBit(*inst);
            }
            break;
        case Opcode::InverseBallot:
            result = lowering.InverseBallot(*inst);
            break;
        case Opcode::BallotFindLsb:
            result = lowering.FindLsb(*inst);
            break;
        case Opcode::GroupAny:
            LOG_INFO(Render_Recompiler, "Lowering {} instruction for wave64", inst->GetOpcode());
            result = lowering.GroupAny(*inst);
            break;
        case Opcode::Shuffle:
            LOG_INFO(Render_Recompiler, "Lowering {} instruction for wave64", inst->GetOpcode());
            result = lowering.Shuffle(inst->Arg(0), IR::U32{inst->Arg(1)});
            break;
        case Opcode::ShuffleXor:
            LOG_INFO(Render_Recompiler, "Lowering {} instruction for wave64", inst->GetOpcode());
            result = lowering.ShuffleXor(*inst);
            break;
        case Opcode::ReadFirstLane:
            LOG_INFO(Render_Recompiler, "Lowering {} instruction for wave64", inst->GetOpcode());
            // Every invocation of a uniform block runs it: the first is lane 0.
            result = lowering.ReadLane(inst->Arg(0), IR::U32{Value{0u}});
            break;
        default:
            LOG_INFO(Render_Recompiler, "Lowering {} instruction for wave64", inst->GetOpcode());
            result = lowering.ReadLane(inst->Arg(0), IR::U32{inst->Arg(1)});
            break;
        }
        inst->ReplaceUsesWith(result);
    }
}

} // namespace Shader::Optimization
