// A loop whose invocations leave at different rounds reaches no point with
// the whole group, so no workgroup barrier can order the LDS traffic of one
// round against the next. Where a guest wave spans host subgroups such a
// loop is rebuilt to run the same rounds in every invocation: a flag per
// invocation says whether it still runs the loop, the body runs under it,
// each of the loop's own breaks clears it, and the back edge repeats while
// any invocation of the group holds it, voted through a shared dword. The
// back edge is then reached by the whole group and the barrier placement
// puts its barriers there. Shapes this cannot rebuild are refused.
//
// It runs on the program in SSA form, to see the real exit conditions, and
// turns its phis back into register traffic before rebuilding.
#include <algorithm>
#include <vector>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/lane_divergence.h"
#include "shader_recompiler/ir/passes/shared_access.h"
#include "shader_recompiler/ir/post_order.h"
#include "shader_recompiler/recompiler.h"

namespace Shader::Optimization {

using IR::AbstractSyntaxList;
using IR::AbstractSyntaxNode;
using IR::Block;
using IR::Inst;
using IR::Opcode;
using NodeType = IR::AbstractSyntaxNode::Type;

namespace {

bool IsLds(const Inst& inst) {
    return SharedAccessType(inst.GetOpcode()) != IR::Type::Void && (inst.Flags<u32>() & 1) == 0;
}

bool HasLds(const Block& block) {
    return std::any_of(block.begin(), block.end(), IsLds);
}

// The value a ConditionRef names.
IR::U1 Condition(const IR::U1& ref) {
    if (!ref.IsInst()) return ref;
    const Inst* inst = ref.Inst();
    return inst->GetOpcode() == Opcode::ConditionRef ? IR::U1{inst->Arg(0)} : ref;
}

struct Loop {
    std::size_t open;  // the Loop node
    std::size_t close; // its Repeat
    bool voted = false;
};

// Loops by their nodes, matched through their merge blocks.
std::vector<Loop> FindLoops(const AbstractSyntaxList& list) {
    std::vector<Loop> loops;
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].type == NodeType::Loop) {
            open.push_back(i);
        } else if (list[i].type == NodeType::Repeat) {
            if (open.empty() || list[open.back()].merge != list[i].merge) {
                Gcn::Refuse("Loops that do not nest in the structured control flow");
            }
            loops.push_back({open.back(), i});
            open.pop_back();
        }
    }
    return loops;
}

bool Divergent(const AbstractSyntaxList& list, const Loop& loop) {
    const Block* merge = list[loop.open].merge;
    for (std::size_t i = loop.open; i <= loop.close; ++i) {
        const AbstractSyntaxNode& node = list[i];
        const bool exit = (node.type == NodeType::Break && node.merge == merge) ||
                          (node.type == NodeType::Repeat && i == loop.close);
        if (exit && IsGroupNonUniform(node.cond)) return true;
    }
    return false;
}

bool HoldsLds(const AbstractSyntaxList& list, const Loop& loop) {
    for (std::size_t i = loop.open; i <= loop.close; ++i) {
        if (list[i].type == NodeType::Block && HasLds(*list[i].block)) return true;
    }
    return false;
}

// Why the loop cannot be voted, or null.
const char* Unsupported(const AbstractSyntaxList& list, const Loop& loop) {
    if (loop.open == 0 || list[loop.open - 1].type != NodeType::Block ||
        list[loop.open - 1].block != list[loop.close].header) {
        return "its header is not the block before it";
    }
    for (const Inst& inst : *list[loop.open - 1].block) {
        const Opcode op = inst.GetOpcode();
        if (op != Opcode::GetVirtualRegister && op != Opcode::Phi && op != Opcode::Void) {
            return "its header holds code";
        }
    }
    if (list[loop.close - 1].type != NodeType::Block ||
        list[loop.close - 1].block != list[loop.open].continue_block) {
        return "its continue block does not close it";
    }
    const Block* merge = list[loop.open].merge;
    u32 depth = 0;
    for (std::size_t i = loop.open + 1; i < loop.close; ++i) {
        const AbstractSyntaxNode& node = list[i];
        switch (node.type) {
        case NodeType::If:
        case NodeType::Loop:
            ++depth;
            break;
        case NodeType::EndIf:
        case NodeType::Repeat:
            --depth;
            break;
        case NodeType::Return:
            return "it returns from inside";
        case NodeType::Break:
            if (node.merge != merge) break;
            if (depth != 0) return "it is left from inside a nested construct";
            if (list[i - 1].type != NodeType::Block) return "a break follows no block";
            break;
        default:
            break;
        }
    }
    return nullptr;
}

// Why the loop's place keeps part of the group from its back edge, or null.
const char* Placement(const AbstractSyntaxList& list, const std::vector<Loop>& loops,
                      const Loop& loop) {
    std::vector<const AbstractSyntaxNode*> ifs;
    for (std::size_t i = 0; i < loop.open; ++i) {
        const AbstractSyntaxNode& node = list[i];
        if (node.type == NodeType::Return) return "an invocation may return before it";
        if (node.type == NodeType::If) ifs.push_back(&node);
        if (node.type == NodeType::EndIf && !ifs.empty()) ifs.pop_back();
    }
    for (const AbstractSyntaxNode* node : ifs) {
        if (IsGroupNonUniform(node->cond)) return "it lies in a divergent if";
    }
    for (const Loop& outer : loops) {
        if (outer.open < loop.open && loop.close < outer.close && Divergent(list, outer)) {
            return "it lies in a divergent loop";
        }
    }
    return nullptr;
}

class Voting {
  public:
    Voting(IR::Program& program_, Pools& pools_, u32 slot_)
        : program{program_}, pools{pools_}, slot{slot_}, flag{program.virtual_reg_count++,
                                                              IR::Type::U1} {}

    // The loop's nodes, rebuilt.
    AbstractSyntaxList Rebuild(const AbstractSyntaxList& list, const Loop& loop) {
        const AbstractSyntaxNode& head = list[loop.open];
        const AbstractSyntaxNode& tail = list[loop.close];
        Block* const header = tail.header;
        // Each entry into the loop starts with the flag set.
        for (Block* pred : header->ImmPredecessors()) {
            if (pred != head.continue_block)
                IR::IREmitter{*pred}.SetVirtualReg(flag, IR::Value{true});
        }
        Block* const guard = NewBlock();
        Block* const joined = NewBlock();
        Block* const back = NewBlock();
        AbstractSyntaxList out;
        out.push_back(
            {.type = NodeType::Loop, .body = guard, .merge = head.merge, .continue_block = back});
        {
            IR::IREmitter ir{*guard};
            const IR::U1 running{ir.GetVirtualReg(flag)};
            out.push_back({.type = NodeType::Block, .block = guard});
            out.push_back({.type = NodeType::If,
                           .cond = Ref(*guard, running),
                           .body = head.body,
                           .merge = joined,
                           .voted = true});
        }
        std::vector<Block*> merges;
        for (std::size_t i = loop.open + 1; i < loop.close; ++i) {
            const AbstractSyntaxNode& node = list[i];
            if (node.type != NodeType::Break || node.merge != head.merge) {
                out.push_back(node);
                continue;
            }
            // The invocations that leave clear their flag and skip the
            // rest of the round.
            Block& from = *list[i - 1].block;
            IR::IREmitter ir{from};
            const IR::U1 stays = ir.LogicalNot(Condition(node.cond));
            ir.SetVirtualReg(flag, stays);
            Block* const merge = NewBlock();
            merges.push_back(merge);
            out.push_back({.type = NodeType::If,
                           .cond = Ref(from, stays),
                           .body = node.skip,
                           .merge = merge,
                           .voted = true});
        }
        {
            Block& last = *head.continue_block;
            IR::IREmitter{last}.SetVirtualReg(flag, Condition(tail.cond));
            last.SetCond(IR::Value{});
        }
        for (auto it = merges.rbegin(); it != merges.rend(); ++it) {
            out.push_back({.type = NodeType::EndIf, .merge = *it});
            out.push_back({.type = NodeType::Block, .block = *it});
        }
        out.push_back({.type = NodeType::EndIf, .merge = joined});
        out.push_back({.type = NodeType::Block, .block = joined});
        out.push_back({.type = NodeType::Block, .block = back});
        out.push_back({.type = NodeType::Repeat,
                       .cond = Ref(*back, Vote(*back)),
                       .merge = head.merge,
                       .header = header,
                       .voted = true});
        return out;
    }

  private:
    Block* NewBlock() { return pools.block_pool.Create(pools.inst_pool); }

    IR::U1 Ref(Block& block, const IR::U1& value) {
        const IR::U1 ref = IR::IREmitter{block}.ConditionRef(value);
        block.SetCond(ref);
        return ref;
    }

    // Whether any invocation of the group still runs the loop.
    IR::U1 Vote(Block& block) {
        IR::IREmitter ir{block};
        const IR::U32 address = ir.Imm32(slot);
        const IR::U1 running{ir.GetVirtualReg(flag)};
        (void)ir.SharedAtomicAnd(address, ir.Imm32(0u), false);
        ir.Barrier();
        (void)ir.SharedAtomicOr(address, IR::U32{ir.Select(running, ir.Imm32(1u), ir.Imm32(0u))},
                                false);
        ir.Barrier();
        const IR::U32 votes{ir.LoadShared(32, false, address)};
        ir.Barrier();
        return ir.INotEqual(votes, ir.Imm32(0u));
    }

    IR::Program& program;
    Pools& pools;
    u32 slot;
    IR::VirtualReg flag;
};

// Every phi becomes virtual register traffic: the guest registers' set
// instructions are gone after the SSA construction, so their tags are of no
// use, and the construction after the rebuild starts afresh.
void PhisToVirtualRegisters(IR::Program& program) {
    for (Block* block : program.blocks) {
        for (auto it = block->begin(); it != block->end(); ++it) {
            Inst& phi = *it;
            if (phi.GetOpcode() == Opcode::Void) continue;
            if (phi.GetOpcode() != Opcode::Phi) break;
            const IR::VirtualReg reg{program.virtual_reg_count++, phi.Type()};
            for (std::size_t i = 0; i < phi.NumArgs(); ++i) {
                IR::IREmitter{*phi.PhiBlock(i)}.SetVirtualReg(reg, phi.Arg(i));
            }
            IR::IREmitter ir{*block, it};
            phi.ReplaceUsesWith(ir.GetVirtualReg(reg));
        }
    }
    for (Block* block : program.blocks) {
        block->SsaRegValues().fill(IR::Value{});
    }
}

// The edges the structured list gives, as the structuring makes them.
void Relink(const AbstractSyntaxList& list) {
    for (const AbstractSyntaxNode& node : list) {
        if (node.type == NodeType::Block) node.block->ClearBranches();
    }
    const auto link = [](Block* from, Block* to) {
        const auto& next = from->ImmSuccessors();
        if (std::find(next.begin(), next.end(), to) == next.end()) from->AddBranch(to);
    };
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (list[i - 1].type != NodeType::Block) continue;
        Block* const from = list[i - 1].block;
        const AbstractSyntaxNode& node = list[i];
        switch (node.type) {
        case NodeType::Block:
            link(from, node.block);
            break;
        case NodeType::If:
            link(from, node.body);
            link(from, node.merge);
            break;
        case NodeType::EndIf:
            link(from, node.merge);
            break;
        case NodeType::Loop:
            link(from, node.body);
            break;
        case NodeType::Repeat:
            link(from, node.header);
            link(from, node.merge);
            break;
        case NodeType::Break:
            link(from, node.merge);
            link(from, node.skip);
            break;
        default:
            break;
        }
    }
}

} // namespace

bool VotedLdsLoopsPass(IR::Program& program, Pools& pools, const RuntimeInfo& runtime,
                       const Profile& profile) {
    if (program.info.stage != HwStage::Cs || runtime.hw.cs.shared_memory_size == 0) return false;
    const BarrierStrategy strategy = ChooseBarrierStrategy(program, runtime, profile);
    if (strategy != BarrierStrategy::Group && strategy != BarrierStrategy::GroupMultiWave) {
        return false;
    }
    AbstractSyntaxList& list = program.syntax_list;
    std::vector<Loop> loops = FindLoops(list);
    bool any = false;
    for (Loop& loop : loops) {
        if (!HoldsLds(list, loop) || !Divergent(list, loop)) continue;
        const char* why = Unsupported(list, loop);
        if (why == nullptr) why = Placement(list, loops, loop);
        if (why != nullptr) {
            Gcn::Refuse("A loop with LDS accesses that invocations leave at different rounds "
                        "cannot run in step over the group: {}",
                        why);
        }
        loop.voted = true;
        any = true;
    }
    if (!any) return false;
    PhisToVirtualRegisters(program);
    u32 shared = 0;
    const u32 slot = Wave64ScratchBase(program, runtime, shared);
    const u32 extra = slot + 4 - shared;
    if (profile.max_shared_memory_size != 0 &&
        u64{slot} + 4 > u64{profile.max_shared_memory_size}) {
        Gcn::Refuse("No room for the loop vote after {} bytes of shared memory", slot);
    }
    program.info.extra_shared_memory = std::max(program.info.extra_shared_memory, extra);
    Voting voting{program, pools, slot};
    AbstractSyntaxList rebuilt;
    std::size_t next = 0;
    // Voted loops do not nest: each is rebuilt once, in list order.
    std::erase_if(loops, [](const Loop& loop) { return !loop.voted; });
    std::sort(loops.begin(), loops.end(),
              [](const Loop& a, const Loop& b) { return a.open < b.open; });
    for (const Loop& loop : loops) {
        rebuilt.insert(rebuilt.end(), list.begin() + static_cast<std::ptrdiff_t>(next),
                       list.begin() + static_cast<std::ptrdiff_t>(loop.open));
        const AbstractSyntaxList nodes = voting.Rebuild(list, loop);
        rebuilt.insert(rebuilt.end(), nodes.begin(), nodes.end());
        next = loop.close + 1;
    }
    rebuilt.insert(rebuilt.end(), list.begin() + static_cast<std::ptrdiff_t>(next), list.end());
    list = std::move(rebuilt);
    Relink(list);
    program.blocks = GenerateBlocks(list);
    program.post_order_blocks = IR::PostOrder(list.front().block);
    return true;
}

} // namespace Shader::Optimization
