/*
 * Simplifies phis as groups rather than one at a time. The phis at the head of each block are
 * split into strongly connected components, so that phis feeding each other around a loop are
 * judged together. An operation shared by all outside operands of a component is moved behind its
 * phis, and components of equal structure are then redirected to one. The steps share the sccs
 * vector and the component number stored on each phi, so FindComponents must run first; hoisting
 * changes operands and has to be finished before MergeComponents takes its hashes.
 */
#include <unordered_map>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/ssa_support.h"

namespace Shader::Optimization {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::Value;

namespace {

struct CommonOp {
    Opcode op = Opcode::Void;
    u32 index = 0;
};

bool IsExtract(Opcode op) {
    return op == Opcode::CompositeExtractU32x2 || op == Opcode::CompositeExtractU32x3 ||
           op == Opcode::CompositeExtractU32x4;
}

// Operations that may move past a merge: each lane computes them from its
// own operand alone, with no memory, no other lanes and no side effects.
bool IsHoistable(Opcode op) {
    if (IsExtract(op)) return true;
    switch (op) {
    case Opcode::BitCastU32F32:
    case Opcode::BitCastF32U32:
    case Opcode::BitCastU16F16:
    case Opcode::BitCastF16U16:
    case Opcode::PackUint2x32:
    case Opcode::UnpackUint2x32:
    case Opcode::PackDouble2x32:
    case Opcode::UnpackDouble2x32:
    case Opcode::PackHalf2x16:
    case Opcode::UnpackHalf2x16:
    case Opcode::FPAbs32:
    case Opcode::FPNeg32:
    case Opcode::LogicalNot:
    case Opcode::BitwiseNot32:
    case Opcode::ConvertF32F16:
    case Opcode::ConvertF16F32:
    case Opcode::ConvertF32U32:
    case Opcode::ConvertF32S32:
    case Opcode::ConvertU32F32:
    case Opcode::ConvertS32F32:
        return true;
    default:
        return false;
    }
}

constexpr u64 Golden = 0x9E3779B9;

u64 Combine(u64 h, u64 v) {
    return h ^ (v + Golden + (h << 12) + (h >> 4));
}

// One strongly connected component. The order of members matters: StructureHash and IsSameAs pair
// the phis of two components by position. queued belongs to the HoistOperations worklist, merged
// marks a component whose outside uses have moved to its twin, and hash is taken once and then
// serves as the key of its group.
struct PhiScc {
    bool queued = false;
    bool merged = false;
    u64 hash = 0;
    boost::container::small_vector<Inst*, 4> members;
};

bool InScc(const Value& value, u32 scc) {
    return value.IsPhi() && value.Inst()->Scc() == scc;
}

class Pass {
  public:
    explicit Pass(std::vector<Inst*> phis_) : phis{std::move(phis_)} {}

    void FindComponents() {
        for (Inst* phi : phis) {
            if (!records.contains(phi)) StrongConnect(phi);
        }
        for (u32 i = 0; i < sccs.size(); ++i) {
            for (Inst* member : sccs[i].members)
                member->SetScc(i);
        }
    }

    void HoistOperations() {
        std::vector<u32> worklist;
        for (u32 i = 0; i < sccs.size(); ++i) {
            worklist.push_back(i);
            sccs[i].queued = true;
        }
        while (!worklist.empty()) {
            const u32 index = worklist.back();
            worklist.pop_back();
            sccs[index].queued = false;
            CommonOp common;
            if (!HasCommonOp(index, common)) continue;
            // Taken before folding: afterwards those phis use the hoisted instruction and no
            // longer show up among the members' uses.
            const std::vector<Inst*> users = SccUses(index);
            // Nested operations come off one layer per round. With operands
            // BitCastU32F32(FPNeg32(x)) and BitCastU32F32(FPNeg32(y)), the first round leaves a
            // phi of the two negations, the second a phi of x and y followed by one FPNeg32 and
            // one BitCastU32F32.
            do {
                FoldCommonOp(index, common);
            } while (HasCommonOp(index, common));
            for (Inst* user : users) {
                PhiScc& scc = sccs[user->Scc()];
                if (!scc.queued) {
                    scc.queued = true;
                    worklist.push_back(user->Scc());
                }
            }
        }
    }

    void MergeComponents() {
        struct Group {
            std::vector<u32> members;
            bool queued = false;
        };
        std::unordered_map<u64, Group> groups;
        for (u32 i = 0; i < sccs.size(); ++i) {
            sccs[i].hash = StructureHash(i);
            groups[sccs[i].hash].members.push_back(i);
        }
        std::vector<Group*> worklist;
        for (auto& [hash, group] : groups) {
            if (group.members.size() >= 2) {
                group.queued = true;
                worklist.push_back(&group);
            }
        }
        while (!worklist.empty()) {
            Group* const group = worklist.back();
            worklist.pop_back();
            // Cleared before the scan, so that a merge inside this group can queue it again.
            group->queued = false;
            for (std::size_t a = 0; a < group->members.size(); ++a) {
                PhiScc& first = sccs[group->members[a]];
                if (first.merged) continue;
                for (std::size_t b = a + 1; b < group->members.size(); ++b) {
                    const u32 second_index = group->members[b];
                    PhiScc& second = sccs[second_index];
                    if (second.merged || !IsSameAs(group->members[a], second_index)) continue;
                    for (std::size_t i = 0; i < second.members.size(); ++i) {
                        Inst* const from = second.members[i];
                        const std::vector<IR::Use> uses{from->Uses().begin(), from->Uses().end()};
                        for (const IR::Use& use : uses) {
                            Inst* const user = use.user;
                            if (user->GetOpcode() == Opcode::Phi) {
                                if (user->Scc() == second_index) continue;
                                // This user's operand is about to change, which may make it equal
                                // to another component of its group. Its hash ignores which
                                // outside phi it reads, so the old key still finds that group.
                                Group& other = groups[sccs[user->Scc()].hash];
                                if (!other.queued) {
                                    other.queued = true;
                                    worklist.push_back(&other);
                                }
                                // Phis outside are redirected with the rest.
                            } else if (user->GetOpcode() == Opcode::Void) {
                                // The uses were copied earlier, so a user can have become Void
                                // since then.
                                continue;
                            }
                            user->SetArg(use.operand, Value{first.members[i]});
                            if (user->GetOpcode() != Opcode::Phi) {
                                // With the operand replaced, two instructions of the block may now
                                // be equal. Folding them into one matters to IsSameAs, which
                                // compares non-phi operands by identity.
                                DeduplicateBlock(*user->GetParent());
                            }
                        }
                    }
                    second.merged = true;
                }
            }
        }
    }

  private:
    struct Record {
        s64 index = -1;
        s64 low = -1;
        bool on_stack = false;
    };

    // Tarjan's algorithm with an explicit frame stack, so that long phi chains do not recurse.
    // Take A = phi(x, B) and B = phi(A, y), started at A: A gets index 0 and B index 1. B finds A
    // on the stack and lowers its low to 0, so it is no root; A ends with low and index both 0 and
    // pops B, then A, as one component.
    void StrongConnect(Inst* root) {
        struct Frame {
            Inst* phi;
            std::size_t next;
        };
        boost::container::small_vector<Frame, 8> frames;
        const auto visit = [&](Inst* phi) {
            Record& record = records[phi];
            record.index = record.low = next_index++;
            record.on_stack = true;
            stack.push_back(phi);
            frames.push_back({phi, 0});
        };
        visit(root);
        while (!frames.empty()) {
            Frame& frame = frames.back();
            Inst* const phi = frame.phi;
            if (frame.next < phi->NumArgs()) {
                const Value arg = phi->Arg(frame.next++);
                if (!arg.IsPhi()) continue;
                Inst* const operand = arg.Inst();
                const auto found = records.find(operand);
                if (found == records.end() || found->second.index < 0) {
                    // frame must not be used after this call, which may reallocate frames. next
                    // was advanced beforehand, so the phi resumes at its following argument.
                    visit(operand);
                } else if (found->second.on_stack) {
                    // Operands already off the stack belong to a finished component and must not
                    // lower this one.
                    Record& record = records[phi];
                    record.low = std::min(record.low, found->second.index);
                }
                continue;
            }
            Record& record = records[phi];
            if (record.low == record.index) {
                PhiScc scc;
                for (;;) {
                    Inst* const member = stack.back();
                    stack.pop_back();
                    records[member].on_stack = false;
                    scc.members.push_back(member);
                    if (member == phi) break;
                }
                sccs.push_back(std::move(scc));
            }
            const s64 low = record.low;
            frames.pop_back();
            if (!frames.empty()) {
                Record& parent = records[frames.back().phi];
                parent.low = std::min(parent.low, low);
            }
        }
    }

    // Holds when each operand from outside the component is the same hoistable operation, for
    // extracts with the same immediate index. An immediate or a phi of another component rules it
    // out, and out is written only on success.
    bool HasCommonOp(u32 index, CommonOp& out) {
        CommonOp common;
        bool outside = false;
        for (Inst* member : sccs[index].members) {
            for (std::size_t i = 0; i < member->NumArgs(); ++i) {
                const Value arg = member->Arg(i);
                if (!arg.IsInst()) return false;
                if (arg.IsPhi()) {
                    if (arg.Inst()->Scc() != index) return false;
                    continue;
                }
                outside = true;
                const Inst* const inst = arg.Inst();
                const Opcode op = inst->GetOpcode();
                if (common.op == Opcode::Void) {
                    if (NumArgsOf(op) != (IsExtract(op) ? 2 : 1) || !IsHoistable(op)) {
                        return false;
                    }
                    if (IsExtract(op)) {
                        if (!inst->Arg(1).IsImmediate()) return false;
                        common.index = inst->Arg(1).U32();
                    }
                    common.op = op;
                } else if (op != common.op ||
                           (IsExtract(op) &&
                            (!inst->Arg(1).IsImmediate() || inst->Arg(1).U32() != common.index))) {
                    return false;
                }
            }
        }
        ASSERT(outside);
        out = common;
        return true;
    }

    std::vector<Inst*> SccUses(u32 index) {
        std::vector<Inst*> users;
        for (Inst* member : sccs[index].members) {
            for (const IR::Use& use : member->Uses()) {
                if (use.user->GetOpcode() == Opcode::Phi && use.user->Scc() != index) {
                    users.push_back(use.user);
                }
            }
        }
        return users;
    }

    // Turns phi(op(x), op(y)) into op(phi(x, y)) for a whole component. All members are rewritten
    // and retyped first, so that the links between them carry the operation's input throughout;
    // only then do the outside uses get the hoisted operation.
    void FoldCommonOp(u32 index, const CommonOp& common) {
        const IR::Type type = ArgTypeOf(common.op, 0);
        for (Inst* member : sccs[index].members) {
            for (std::size_t i = 0; i < member->NumArgs(); ++i) {
                const Value arg = member->Arg(i);
                if (!arg.IsPhi()) member->SetArg(i, arg.Inst()->Arg(0));
            }
            // The phi now merges the operation's inputs, not the value of the register it was
            // tagged with; under the old tag LowerPhisToRegsPass would read that register instead.
            member->SetTag(IR::RegTag{});
            member->SetFlags(static_cast<u64>(type));
        }
        for (Inst* member : sccs[index].members) {
            // Copied before the hoisted instruction exists, so its own use of the member is not
            // among them and it cannot become its own operand.
            const std::vector<IR::Use> uses{member->Uses().begin(), member->Uses().end()};
            Inst* hoisted = nullptr;
            for (const IR::Use& use : uses) {
                if (use.user->GetOpcode() == Opcode::Phi && use.user->Scc() == index) continue;
                if (hoisted == nullptr) {
                    Block* const block = member->GetParent();
                    // Placed behind the leading phis, since scans for a block's phis stop at the
                    // first other instruction.
                    const auto where = FirstNonPhi(*block);
                    hoisted = IsExtract(common.op)
                                  ? &*block->PrependNewInst(where, common.op,
                                                            {Value{member}, Value{common.index}})
                                  : &*block->PrependNewInst(where, common.op, {Value{member}});
                }
                use.user->SetArg(use.operand, Value{hoisted});
            }
        }
    }

    // Leaves out which outside phi or non-phi instruction an operand is, so that redirecting such
    // operands during merging does not change the hash. Phis (p, 5) and (q, 5) in one block, with
    // p and q instructions, therefore hash alike, and IsSameAs has to tell them apart.
    u64 StructureHash(u32 index) const {
        const PhiScc& scc = sccs[index];
        u64 h = scc.members.size() + Golden;
        for (const Inst* member : scc.members) {
            h = Combine(h, reinterpret_cast<std::uintptr_t>(member->GetParent()));
            for (std::size_t i = 0; i < member->NumArgs(); ++i) {
                const Value arg = member->Arg(i);
                h = Combine(h, arg.IsInst() ? 0 : 1);
                if (!arg.IsInst()) {
                    h = Combine(h, arg.Hash());
                } else if (!arg.IsPhi()) {
                    h = Combine(h, 0);
                } else {
                    const bool inside = InScc(arg, index);
                    h = Combine(h, inside ? 1 : 0);
                    if (inside) h = Combine(h, Position(scc, arg.Inst()));
                }
            }
        }
        return h;
    }

    static u64 Position(const PhiScc& scc, const Inst* phi) {
        for (std::size_t i = 0; i < scc.members.size(); ++i) {
            if (scc.members[i] == phi) return i;
        }
        return scc.members.size();
    }

    bool IsSameAs(u32 a_index, u32 b_index) const {
        const PhiScc& a = sccs[a_index];
        const PhiScc& b = sccs[b_index];
        if (a.members.size() != b.members.size()) return false;
        for (std::size_t i = 0; i < a.members.size(); ++i) {
            const Inst* const ma = a.members[i];
            const Inst* const mb = b.members[i];
            if (ma->GetParent() != mb->GetParent() || ma->NumArgs() != mb->NumArgs()) return false;
            for (std::size_t j = 0; j < ma->NumArgs(); ++j) {
                const Value x = ma->Arg(j);
                const Value y = mb->Arg(j);
                if (x.IsInst() != y.IsInst()) return false;
                if (!x.IsInst()) {
                    if (x.Hash() != y.Hash()) return false;
                    continue;
                }
                // Past this check both operands are phis or neither is, so testing x alone is
                // enough below.
                if (x.Inst()->GetOpcode() != y.Inst()->GetOpcode()) return false;
                if (!x.IsPhi()) {
                    if (x.Inst() != y.Inst()) return false;
                    continue;
                }
                if (x.Inst()->Type() != y.Inst()->Type()) return false;
                const bool x_in = InScc(x, a_index);
                const bool y_in = InScc(y, b_index);
                // A link inside one component matches a link to the same position in the other: A
                // = phi(x, A) equals B = phi(x, B) in the same block, although their second
                // operands are different phis.
                if (x_in && y_in) {
                    if (Position(a, x.Inst()) != Position(b, y.Inst())) return false;
                } else if (x_in || y_in || x.Inst() != y.Inst()) {
                    return false;
                }
            }
        }
        return true;
    }

    std::vector<Inst*> phis;
    std::unordered_map<Inst*, Record> records;
    // Phis found but not yet put into a component; empty again when StrongConnect returns.
    std::vector<Inst*> stack;
    std::vector<PhiScc> sccs;
    s64 next_index = 0;
};

} // namespace

void PhiSimplificationPass(IR::Program& program) {
    std::vector<Inst*> phis;
    for (Block* const block : program.blocks) {
        for (Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() != Opcode::Phi) break;
            phis.push_back(&inst);
        }
    }
    if (phis.empty()) return;
    Pass pass{std::move(phis)};
    pass.FindComponents();
    pass.HoistOperations();
    pass.MergeComponents();
}

} // namespace Shader::Optimization
