/*
 * Chooses the loops whose exit moves from the back edge to the header, and emits the phis and
 * branches of that shape. The LoopExits built by PlanLoopExits is the state the other functions
 * share. For one loop, the header emitter must run before the repeat emitter, which hands out the
 * phi ids made there. Operands of the exit phis can be resolved only after the back edge, because
 * the latch ids are recorded at that point.
 */
#include "shader_recompiler/backend/spirv/emit_spirv_loop_exits.h"

#include <algorithm>

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Backend::SPIRV {

namespace {

using IR::Opcode;
using NodeType = IR::AbstractSyntaxNode::Type;

// The block must already hold its label id, even when it is emitted later, as a loop's merge block
// is.
Id Label(const IR::Block* block) {
    return Id{block->Definition()};
}

// Fills in the loop's live-outs; false when it is not to be rebuilt.
bool Plan(const IR::Program& program, LoopExit& loop) {
    // A one-block loop has no separate latch, and LoopExitPhiOperand tells the back edge from the
    // entry by comparing with the continue block.
    if (loop.header == loop.continue_block || loop.blocks.contains(loop.merge)) return false;
    // A phi in the merge block names the blocks its edges come from, and moving the exit to the
    // header would change such an edge.
    if (!loop.merge->Instructions().empty() &&
        loop.merge->Instructions().front().GetOpcode() == Opcode::Phi) {
        return false;
    }
    bool lanes = false;
    for (const IR::Block* block : loop.blocks) {
        for (const IR::Inst& inst : block->Instructions()) {
            lanes |= IsLaneOperation(inst.GetOpcode());
        }
    }
    if (!lanes) return false;
    // A value read several times after the loop is listed once, so it gets a single header phi.
    std::unordered_set<IR::Inst*> seen;
    for (const IR::Block* block : program.blocks) {
        if (loop.blocks.contains(block)) continue;
        for (const IR::Inst& inst : block->Instructions()) {
            for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
                const IR::Value arg = inst.Arg(i);
                if (!arg.IsInst()) continue;
                IR::Inst* const made = arg.Inst();
                if (!loop.blocks.contains(made->GetParent()) || !seen.insert(made).second) {
                    continue;
                }
                loop.live_outs.push_back(made);
            }
        }
    }
    // The order is kept: phi parents and phi operands are both looked up by position in this copy.
    const auto& predecessors = loop.header->ImmPredecessors();
    loop.predecessors.assign(predecessors.begin(), predecessors.end());
    return !loop.live_outs.empty();
}

} // namespace

LoopExits PlanLoopExits(const IR::Program& program) {
    LoopExits exits;
    const IR::AbstractSyntaxList& list = program.syntax_list;
    struct Open {
        std::size_t at; // the Loop node
        bool candidate;
    };
    std::vector<Open> open;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const IR::AbstractSyntaxNode& node = list[i];
        switch (node.type) {
        case NodeType::Loop:
            // The node before the Loop has to be a block, because the Repeat case compares it with
            // the loop's header.
            open.push_back({i, i > 0 && list[i - 1].type == NodeType::Block});
            break;
        case NodeType::Break: {
            // The loop it leaves, and every loop inside that one, is left
            // other than through its back edge.
            const auto left = std::find_if(open.begin(), open.end(), [&](const Open& loop) {
                return list[loop.at].merge == node.merge;
            });
            // With loops A and B open, B inside A, a break to A's merge rules out both; a break to
            // B's merge rules out B alone.
            for (auto it = left; it != open.end(); ++it) {
                it->candidate = false;
            }
            break;
        }
        case NodeType::Repeat: {
            if (open.empty()) return LoopExits{}; // unbalanced: rebuild nothing
            const Open loop = open.back();
            open.pop_back();
            if (!loop.candidate || node.voted || list[loop.at].merge != node.merge ||
                node.header != list[loop.at - 1].block) {
                break;
            }
            LoopExit current;
            current.header = node.header;
            current.continue_block = list[loop.at].continue_block;
            current.merge = node.merge;
            // The header stands before the Loop node, so the scan below, which starts at that
            // node, would miss it. Blocks of nested loops do fall within the scan.
            current.blocks.insert(current.header);
            for (std::size_t k = loop.at; k < i; ++k) {
                if (list[k].type == NodeType::Block) current.blocks.insert(list[k].block);
            }
            if (!Plan(program, current)) break;
            // Inner loops come first: a value's loops run from the innermost.
            const std::size_t index = exits.loops.size();
            // The index is taken before the loop is appended. A value made in an inner loop 0 and
            // read after its outer loop 1 is listed as {0, 1}, if both are rebuilt.
            exits.by_header.emplace(current.header, index);
            for (const IR::Inst* value : current.live_outs) {
                exits.by_value[value].push_back(index);
            }
            exits.loops.push_back(std::move(current));
            break;
        }
        default:
            break;
        }
    }
    if (!open.empty()) return LoopExits{};
    return exits;
}

void EmitLoopExitHeader(EmitContext& ctx, LoopExits& exits, std::size_t index) {
    LoopExit& loop = exits.loops[index];
    std::vector<Id> parents;
    for (const IR::Block* predecessor : loop.predecessors) {
        parents.push_back(Label(predecessor));
    }
    const auto deferred = [&](Id type, std::size_t slot) {
        // This number is the index of the entry appended on the next line, so the two steps must
        // keep their order. The operands wait because the latch ids do not exist yet.
        ctx.deferred_phis.push_back(static_cast<u32>(exits.phis.size()));
        exits.phis.emplace_back(index, slot);
        return ctx.DeferredOpPhi(type, std::span<const Id>{parents.data(), parents.size()});
    };
    loop.go = deferred(ctx.U1[1], 0);
    for (std::size_t i = 0; i < loop.live_outs.size(); ++i) {
        loop.types.push_back(TypeOfPhi(ctx, loop.live_outs[i]->Type()));
        loop.carried.push_back(deferred(loop.types.back(), i + 1));
    }
    // SPIR-V wants phis first in a block and the merge instruction directly before the branch, so
    // the header's remaining code needs the new label.
    ctx.OpLoopMerge(Label(loop.merge), Label(loop.continue_block), spv::LoopControlMask::MaskNone);
    const Id rest = ctx.OpLabel();
    ctx.OpBranchConditional(loop.go, rest, Label(loop.merge));
    ctx.AddLabel(rest);
    ctx.current_label = rest;
}

void EmitLoopExitRepeat(EmitContext& ctx, LoopExits& exits, std::size_t index, Id cond) {
    LoopExit& loop = exits.loops[index];
    loop.repeat = cond;
    for (std::size_t i = 0; i < loop.live_outs.size(); ++i) {
        IR::Inst* const value = loop.live_outs[i];
        // The value's own id has to be saved before it is replaced; in the other order the phi
        // would become its own latch operand.
        loop.latch_values.push_back(Id{value->Definition()});
        value->SetDefinition(loop.carried[i].value);
    }
    // The branch is unconditional: the condition takes effect through `go` at the header.
    ctx.OpBranch(Label(loop.header));
}

Id LoopExitOperand(const LoopExits& exits, const IR::Inst* value, const IR::Block* predecessor,
                   Id id) {
    const auto it = exits.by_value.find(value);
    if (it == exits.by_value.end()) return id;
    // The innermost rebuilt loop the edge leaves from holds the value as
    // that block sees it.
    for (const std::size_t index : it->second) {
        // For loops {0, 1}, a predecessor inside both takes loop 0's latch id; one inside loop 1
        // alone takes loop 1's.
        const LoopExit& loop = exits.loops[index];
        if (!loop.blocks.contains(predecessor)) continue;
        for (std::size_t i = 0; i < loop.live_outs.size(); ++i) {
            if (loop.live_outs[i] == value) return loop.latch_values[i];
        }
    }
    return id;
}

std::pair<Id, const IR::Block*> LoopExitPhiOperand(EmitContext& ctx, const LoopExits& exits,
                                                   u32 phi, u32 index) {
    const auto [loop_index, slot] = exits.phis[phi];
    const LoopExit& loop = exits.loops[loop_index];
    const IR::Block* const predecessor = loop.predecessors[index];
    const bool latch = predecessor == loop.continue_block;
    if (slot == 0) {
        // On entry `go` is true, so the first round runs before the null values given below could
        // leave the loop.
        return {latch ? loop.repeat : ctx.true_value, predecessor};
    }
    // Slot 0 is `go`, so slot 2 stands for live-out 1.
    return {latch ? loop.latch_values[slot - 1] : ctx.ConstantNull(loop.types[slot - 1]),
            predecessor};
}

} // namespace Shader::Backend::SPIRV
