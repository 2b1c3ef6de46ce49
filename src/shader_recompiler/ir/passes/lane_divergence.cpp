/*
 * Decides which values may differ between the invocations of a workgroup, and from that which
 * blocks the whole group runs. The two condition tests share one search back through the operands
 * and differ only in which instructions settle the answer. The block walk takes either of them as
 * its test, looks at the loop exits first, and then goes through the syntax list in order with
 * counts of the divergent constructs open around each node. Nothing is kept between calls.
 */
#include "shader_recompiler/ir/passes/lane_divergence.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "common/assert.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Optimization {

using IR::Inst;
using IR::Opcode;

namespace {

// Breadth first over the operand tree, operands from the last to the first,
// each instruction once; stops at the first instruction the verdict holds
// for.
template <typename Verdict> bool AnyInTree(const IR::Value& cond, Verdict&& verdict) {
    // An immediate has no operands to search, so it counts as the same for every invocation.
    if (!cond.IsInst()) return false;
    std::vector<const Inst*> queue{cond.Inst()};
    // Indexed rather than iterated, because the pushes below may reallocate the vector.
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const Inst* inst = queue[next];
        if (verdict(*inst)) return true;
        for (std::size_t i = inst->NumArgs(); i-- > 0;) {
            const IR::Value arg = inst->Arg(i);
            if (!arg.IsInst()) continue;
            // The queue keeps the instructions already visited, so it doubles as the visited set:
            // a value that reaches itself through a loop's phi is queued once and the search ends.
            if (std::find(queue.begin(), queue.end(), arg.Inst()) == queue.end()) {
                queue.push_back(arg.Inst());
            }
        }
    }
    return false;
}

bool IsAttributeRead(Opcode op) {
    return op == Opcode::GetAttribute || op == Opcode::GetAttributeU1 ||
           op == Opcode::GetAttributeU32;
}

} // namespace

bool IsDivergent(const IR::Value& cond) {
    return AnyInTree(cond, [](const Inst& inst) {
        switch (inst.GetOpcode()) {
        case Opcode::LaneId:
        case Opcode::MaskedBitCount32:
            return true;
        case Opcode::GetAttributeU32: {
            const IR::Attribute attribute = inst.Arg(0).Attribute();
            return attribute == IR::Attribute::LocalInvocationId ||
                   attribute == IR::Attribute::LocalInvocationIndex;
        }
        default:
            // Each invocation's atomic sees the word as the ones before it
            // left it, even at one address: a compare-and-swap loop exits
            // lane by lane.
            return IR::NameOf(inst.GetOpcode()).find("Atomic") != std::string_view::npos;
        }
    });
}

// Guest register and flag reads settle the answer at once, since the search follows operands only
// and cannot see what was written to the register.
bool IsGroupNonUniform(const IR::Value& cond) {
    return AnyInTree(cond, [](const Inst& inst) {
        const Opcode op = inst.GetOpcode();
        switch (op) {
        case Opcode::GetScalarRegister:
        case Opcode::GetVectorRegister:
        case Opcode::GetVirtualRegister:
        case Opcode::GetScc:
        case Opcode::GetExec:
        case Opcode::GetVcc:
        case Opcode::GetVccLo:
        case Opcode::GetVccHi:
        case Opcode::LaneId:
        case Opcode::QuadBroadcast:
        case Opcode::ReadFirstLane:
        case Opcode::ReadLane:
        case Opcode::WriteLane:
        case Opcode::Ballot:
        case Opcode::BallotFindLsb:
        case Opcode::InverseBallot:
        case Opcode::GroupAny:
        case Opcode::MaskedBitCount32:
            return true;
        default:
            break;
        }
        if (IsAttributeRead(op)) {
            // False settles only this instruction; the search goes on, so a workgroup id added to
            // a lane id still counts as non-uniform.
            return inst.Arg(0).Attribute() != IR::Attribute::WorkgroupId;
        }
        // Matched by the start of the opcode's name, so renaming an opcode or adding one with such
        // a prefix changes the verdict.
        const std::string_view name = IR::NameOf(op);
        return name.starts_with("SharedAtomic") || name.starts_with("BufferAtomic") ||
               name.starts_with("Image") || name.starts_with("Load");
    });
}

bool ReadsFirstLane(const Inst& inst) {
    // An immediate lane fails here, before Inst() is called on the argument.
    if (inst.GetOpcode() != Opcode::ReadLane || !inst.Arg(1).IsInst()) return false;
    const Inst* find = inst.Arg(1).Inst();
    return find->GetOpcode() == Opcode::BallotFindLsb && find->Arg(0).IsInst() &&
           find->Arg(0).Inst()->GetOpcode() == Opcode::Ballot;
}

// A phi of the immediates 1 and 2 has no instruction operands, so the first test finds nothing in
// it; the second walk still answers true, as the path taken picks the number.
bool MayDifferBetweenLanes(const IR::Value& value) {
    if (IsDivergent(value)) return true;
    if (!value.IsInst()) return false;
    std::vector<const Inst*> queue{value.Inst()};
    std::unordered_set<const Inst*> seen{value.Inst()};
    for (std::size_t next = 0; next < queue.size(); ++next) {
        if (queue[next]->GetOpcode() == Opcode::Phi) return true;
        for (std::size_t i = 0; i < queue[next]->NumArgs(); ++i) {
            const IR::Value arg = queue[next]->Arg(i);
            if (arg.IsInst() && seen.insert(arg.Inst()).second) queue.push_back(arg.Inst());
        }
    }
    return false;
}

std::vector<IR::Block*> FindUniformBlocks(const IR::AbstractSyntaxList& syntax_list,
                                          DivergenceTest test) {
    using Type = IR::AbstractSyntaxNode::Type;
    struct Scope {
        IR::Block* merge;
        bool divergent;
    };
    std::vector<Scope> ifs;
    struct OpenLoop {
        IR::Block* merge;
        // Holds the lockstep verdict below, so it is also true for an unvoted loop whose exits all
        // fail the test.
        bool voted;
    };
    std::vector<OpenLoop> loops;
    u32 loops_open = 0; // loops that invocations run apart
    // The merges of loops that some invocations may leave before others.
    std::vector<const IR::Block*> apart;
    // Taken ahead of the main walk because a Loop node comes before its exits in the list; an exit
    // is matched to its loop by the merge block both name.
    for (const IR::AbstractSyntaxNode& node : syntax_list) {
        const bool exit = node.type == Type::Break || node.type == Type::Repeat;
        if (exit && !node.voted && test(node.cond)) apart.push_back(node.merge);
    }
    // Counts the open Ifs that split the group. For block A, a divergent If around B, then C, it
    // goes 0, 1, 0, and A and C are collected.
    u32 divergent_open = 0;
    // Never cleared: a return inside an If, even a uniform one, keeps all later blocks out.
    bool returned = false;
    std::vector<IR::Block*> uniform;
    for (const IR::AbstractSyntaxNode& node : syntax_list) {
        switch (node.type) {
        case Type::Block:
            if (loops_open == 0 && divergent_open == 0 && !returned) uniform.push_back(node.block);
            break;
        case Type::Return:
            // Invocations that left do not come to later exchanges.
            returned = returned || &node != &syntax_list.back();
            break;
        case Type::If: {
            // A voted If masks the invocations done with their loop.
            const bool divergent = node.voted || test(node.cond);
            ifs.push_back({node.merge, divergent});
            divergent_open += divergent ? 1 : 0;
            break;
        }
        case Type::EndIf:
            ASSERT_MSG(!ifs.empty() && ifs.back().merge == node.merge,
                       "EndIf does not close the innermost If");
            // Uses the verdict stored when the If was opened, so each decrement matches its
            // increment and the unsigned count cannot wrap.
            divergent_open -= ifs.back().divergent ? 1 : 0;
            ifs.pop_back();
            break;
        case Type::Loop: {
            // The whole group runs every round of a voted loop, and of one
            // whose exits all invocations take alike.
            const bool lockstep =
                node.voted || std::find(apart.begin(), apart.end(), node.merge) == apart.end();
            loops.push_back({node.merge, lockstep});
            loops_open += lockstep ? 0 : 1;
            break;
        }
        case Type::Repeat:
            if (loops.empty() || loops.back().merge != node.merge) return {};
            loops_open -= loops.back().voted ? 0 : 1;
            loops.pop_back();
            break;
        default:
            break;
        }
    }
    // A construct left open discards the blocks already collected, so the caller gets no partial
    // answer.
    if (!ifs.empty() || !loops.empty()) return {};
    return uniform;
}

} // namespace Shader::Optimization
