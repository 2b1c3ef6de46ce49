// A loop whose invocations leave at different rounds reaches no point with
// the whole group, so no workgroup barrier can order the LDS traffic of one
// round against the next, and no exchange can find the wave's first active
// lane (the waterfall loops compilers build around a first-lane read of a
// value that differs between lanes). Where a guest wave spans host
// subgroups such a loop is rebuilt to run the same rounds in every
// invocation: a flag per invocation says whether it still runs the loop,
// the body runs under it, each of the loop's own breaks clears it, and the
// back edge repeats while any invocation of the group holds it, voted
// through a shared dword. The back edge is then reached by the whole group
// and the barrier placement puts its barriers there; each first-lane read
// at the body's top level moves out of the masked body to a block between
// two masked parts, which the whole group reaches and where the flag is the
// wave's exec. A divergent if around such a loop is opened: its parts
// before and after the loop keep its condition, and the loop's invocations
// start with it as their flag. Where one host subgroup holds the wave, a
// loop left through a break whose lane-operation results are read after it
// is rebuilt the same way with each invocation repeating on its own flag,
// so that it is left only through its back edge. Shapes this cannot
// rebuild are refused.
//
// It runs on the program in SSA form, to see the real exit conditions, and
// turns its phis back into register traffic before rebuilding.
#include <algorithm>
#include <unordered_set>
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

constexpr std::size_t None = ~std::size_t{0};

struct Loop {
    std::size_t open;  // the Loop node
    std::size_t close; // its Repeat
    bool voted = false;
    bool own = false; // repeats on each invocation's own flag
    // The divergent If around it that the rebuild opens to the whole group,
    // and that If's EndIf; None when there is none.
    std::size_t in_if = None;
    std::size_t end_if = None;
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

// A waterfall: the wave's first active lane of a value the lanes may not
// share, read in the loop.
bool HoldsFirstLaneRead(const AbstractSyntaxList& list, const Loop& loop) {
    for (std::size_t i = loop.open; i <= loop.close; ++i) {
        if (list[i].type != NodeType::Block) continue;
        for (const Inst& inst : *list[i].block) {
            if (ReadsFirstLane(inst) && MayDifferBetweenLanes(inst.Arg(0))) return true;
        }
    }
    return false;
}

// The instructions from `at` on move to a new block, the branch condition
// with them.
Block* SplitBefore(Block& block, Block::iterator at, Pools& pools) {
    Block* const rest = pools.block_pool.Create(pools.inst_pool);
    auto& moved = rest->Instructions();
    moved.splice(moved.end(), block.Instructions(), at, block.end());
    for (Inst& inst : moved) {
        inst.SetParent(rest);
    }
    rest->SetCond(block.Cond());
    block.SetCond(IR::Value{});
    return rest;
}

// The loop's body nodes, each block at its top level split before every
// first-lane read; `cuts` gets the nodes of the blocks that begin with one.
AbstractSyntaxList SplitAtFirstLaneReads(const AbstractSyntaxList& list, const Loop& loop,
                                         Pools& pools, std::vector<std::size_t>& cuts) {
    AbstractSyntaxList body;
    u32 depth = 0;
    for (std::size_t i = loop.open + 1; i < loop.close; ++i) {
        const AbstractSyntaxNode& node = list[i];
        if (node.type == NodeType::If || node.type == NodeType::Loop) ++depth;
        if (node.type == NodeType::EndIf || node.type == NodeType::Repeat) --depth;
        if (node.type != NodeType::Block || depth != 0) {
            body.push_back(node);
            continue;
        }
        Block* block = node.block;
        auto it = block->begin();
        for (;;) {
            it = std::find_if(it, block->end(),
                              [](const Inst& inst) { return ReadsFirstLane(inst); });
            if (it == block->end()) break;
            Block* const rest = SplitBefore(*block, it, pools);
            body.push_back({.type = NodeType::Block, .block = block});
            cuts.push_back(body.size());
            block = rest;
            it = std::next(block->begin());
        }
        body.push_back({.type = NodeType::Block, .block = block});
    }
    return body;
}

bool LeftThroughBreak(const AbstractSyntaxList& list, const Loop& loop) {
    for (std::size_t i = loop.open + 1; i < loop.close; ++i) {
        if (list[i].type == NodeType::Break && list[i].merge == list[loop.open].merge) return true;
    }
    return false;
}

// Whether a value made in the loop from a lane operation is read after it.
// The driver may hand such a value on from the last round any invocation
// ran where the loop is left through a break.
bool LaneResultLiveOut(const IR::Program& program, const AbstractSyntaxList& list,
                       const Loop& loop) {
    std::unordered_set<const Block*> inside{list[loop.open - 1].block};
    for (std::size_t i = loop.open; i <= loop.close; ++i) {
        if (list[i].type == NodeType::Block) inside.insert(list[i].block);
    }
    std::vector<const Inst*> queue;
    std::unordered_set<const Inst*> seen;
    for (const Block* block : program.blocks) {
        if (inside.contains(block)) continue;
        for (const Inst& inst : *block) {
            for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
                const IR::Value arg = inst.Arg(i);
                if (arg.IsInst() && inside.contains(arg.Inst()->GetParent()) &&
                    seen.insert(arg.Inst()).second) {
                    queue.push_back(arg.Inst());
                }
            }
        }
    }
    for (std::size_t next = 0; next < queue.size(); ++next) {
        if (IsLaneOperation(queue[next]->GetOpcode())) return true;
        for (std::size_t i = 0; i < queue[next]->NumArgs(); ++i) {
            const IR::Value arg = queue[next]->Arg(i);
            if (arg.IsInst() && inside.contains(arg.Inst()->GetParent()) &&
                seen.insert(arg.Inst()).second) {
                queue.push_back(arg.Inst());
            }
        }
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
// A divergent If around it is opened when it is the innermost If and the
// only divergent one: its body before the loop and its rest after run under
// its condition, the loop itself over the whole group with the If's
// condition as the invocations' entry.
const char* Placement(const AbstractSyntaxList& list, const std::vector<Loop>& loops, Loop& loop) {
    std::vector<std::size_t> ifs;
    for (std::size_t i = 0; i < loop.open; ++i) {
        const AbstractSyntaxNode& node = list[i];
        if (node.type == NodeType::Return) return "an invocation may return before it";
        if (node.type == NodeType::If) ifs.push_back(i);
        if (node.type == NodeType::EndIf && !ifs.empty()) ifs.pop_back();
    }
    for (const Loop& outer : loops) {
        if (outer.open < loop.open && loop.close < outer.close && Divergent(list, outer)) {
            return "it lies in a divergent loop";
        }
    }
    for (std::size_t k = 0; k < ifs.size(); ++k) {
        if (!IsGroupNonUniform(list[ifs[k]].cond)) continue;
        if (k + 1 != ifs.size()) return "it lies in a divergent if around another if";
        loop.in_if = ifs[k];
    }
    if (loop.in_if == None) return nullptr;
    const AbstractSyntaxNode& open = list[loop.in_if];
    if (loop.close + 1 >= list.size() || list[loop.close + 1].type != NodeType::Block ||
        list[loop.close + 1].block != list[loop.open].merge) {
        return "no block follows it in its if";
    }
    for (std::size_t i = loop.close + 1; i < list.size(); ++i) {
        if (list[i].type == NodeType::EndIf && list[i].merge == open.merge) {
            loop.end_if = i;
            break;
        }
    }
    if (loop.end_if == None) return "its if is not closed";
    for (const Loop& other : loops) {
        if (&other != &loop && other.voted && other.in_if == loop.in_if) {
            return "another such loop lies in its divergent if";
        }
    }
    return nullptr;
}

class Voting {
  public:
    Voting(IR::Program& program_, Pools& pools_, u32 slot_)
        : program{program_}, pools{pools_}, slot{slot_}, flag{program.virtual_reg_count++,
                                                              IR::Type::U1} {}

    // The loop's nodes, rebuilt; with `cut`, first-lane reads at the body's
    // top level move to blocks the whole group reaches.
    // Without `vote` each invocation repeats on its own flag: the loop is
    // then left only through its back edge.
    AbstractSyntaxList Rebuild(const AbstractSyntaxList& list, const Loop& loop, bool cut,
                               bool vote, Block* merge_block) {
        const AbstractSyntaxNode& head = list[loop.open];
        const AbstractSyntaxNode& tail = list[loop.close];
        Block* const header = tail.header;
        // Each entry into the loop starts with the flag set.
        for (Block* pred : header->ImmPredecessors()) {
            if (pred != head.continue_block)
                IR::IREmitter{*pred}.SetVirtualReg(flag, IR::Value{true});
        }
        std::vector<std::size_t> cuts;
        AbstractSyntaxList body;
        if (cut) {
            body = SplitAtFirstLaneReads(list, loop, pools, cuts);
        } else {
            body.assign(list.begin() + static_cast<std::ptrdiff_t>(loop.open + 1),
                        list.begin() + static_cast<std::ptrdiff_t>(loop.close));
        }
        std::unordered_set<const Block*> inside;
        for (const AbstractSyntaxNode& node : body) {
            if (node.type == NodeType::Block) inside.insert(node.block);
        }
        Block* const guard = NewBlock();
        Block* joined = NewBlock();
        Block* const back = NewBlock();
        AbstractSyntaxList out;
        out.push_back({.type = NodeType::Loop,
                       .body = guard,
                       .merge = merge_block,
                       .continue_block = back,
                       .voted = vote});
        {
            IR::IREmitter ir{*guard};
            const IR::U1 running{ir.GetVirtualReg(flag)};
            out.push_back({.type = NodeType::Block, .block = guard});
            out.push_back({.type = NodeType::If,
                           .cond = Ref(*guard, running),
                           .body = head.body,
                           .merge = joined,
                           .voted = vote});
        }
        std::vector<Block*> merges;
        const auto close = [&] {
            for (auto it = merges.rbegin(); it != merges.rend(); ++it) {
                out.push_back({.type = NodeType::EndIf, .merge = *it});
                out.push_back({.type = NodeType::Block, .block = *it});
            }
            merges.clear();
            out.push_back({.type = NodeType::EndIf, .merge = joined});
            out.push_back({.type = NodeType::Block, .block = joined});
        };
        for (std::size_t i = 0; i < body.size(); ++i) {
            const AbstractSyntaxNode& node = body[i];
            if (std::find(cuts.begin(), cuts.end(), i) != cuts.end()) {
                // The masked part so far closes; the read runs where the
                // whole group arrives, over the invocations still running.
                close();
                Block* const exchange = joined;
                joined = NewBlock();
                out.push_back(
                    {.type = NodeType::If,
                     .cond = Ref(*exchange, FirstLaneRead(*exchange, *node.block, inside)),
                     .body = node.block,
                     .merge = joined,
                     .voted = vote});
            }
            if (node.type != NodeType::Break || node.merge != head.merge) {
                out.push_back(node);
                continue;
            }
            // The invocations that leave clear their flag and skip the
            // rest of the round.
            Block& from = *body[i - 1].block;
            IR::IREmitter ir{from};
            const IR::U1 stays = ir.LogicalNot(Condition(node.cond));
            ir.SetVirtualReg(flag, stays);
            Block* const merge = NewBlock();
            merges.push_back(merge);
            out.push_back({.type = NodeType::If,
                           .cond = Ref(from, stays),
                           .body = node.skip,
                           .merge = merge,
                           .voted = vote});
        }
        {
            Block& last = *body.back().block;
            IR::IREmitter{last}.SetVirtualReg(flag, Condition(tail.cond));
            last.SetCond(IR::Value{});
        }
        close();
        out.push_back({.type = NodeType::Block, .block = back});
        out.push_back({.type = NodeType::Repeat,
                       .cond = Ref(*back, vote ? Vote(*back)
                                               : IR::U1{IR::IREmitter{*back}.GetVirtualReg(flag)}),
                       .merge = merge_block,
                       .header = header,
                       .voted = vote});
        return out;
    }

    // The loop with the divergent If around it opened: the If's body up to
    // the loop's header and its rest after the loop keep its condition;
    // the loop starts with the flag holding it.
    AbstractSyntaxList RebuildInIf(const AbstractSyntaxList& list, const Loop& loop, bool cut) {
        const AbstractSyntaxNode& open = list[loop.in_if];
        const IR::U1 taken = Condition(open.cond);
        const auto at = [&](std::size_t i) {
            return list.begin() + static_cast<std::ptrdiff_t>(i);
        };
        Block* const first = NewBlock();
        Block* const entry = NewBlock();
        AbstractSyntaxList out;
        out.push_back({.type = NodeType::If, .cond = open.cond, .body = first, .merge = entry});
        out.push_back({.type = NodeType::Block, .block = first});
        out.insert(out.end(), at(loop.in_if + 1), at(loop.open - 1));
        out.push_back({.type = NodeType::EndIf, .merge = entry});
        out.push_back({.type = NodeType::Block, .block = entry});
        out.push_back(list[loop.open - 1]); // the header
        Block* const left = NewBlock();
        const AbstractSyntaxList nodes = Rebuild(list, loop, cut, true, left);
        // After the entries' own sets of the flag.
        IR::IREmitter{*entry}.SetVirtualReg(flag, taken);
        out.insert(out.end(), nodes.begin(), nodes.end());
        out.push_back({.type = NodeType::Block, .block = left});
        out.push_back({.type = NodeType::If,
                       .cond = Ref(*left, taken),
                       .body = list[loop.close + 1].block,
                       .merge = open.merge});
        out.insert(out.end(), at(loop.close + 1), at(loop.end_if + 1));
        return out;
    }

  private:
    Block* NewBlock() { return pools.block_pool.Create(pools.inst_pool); }

    IR::U1 Ref(Block& block, const IR::U1& value) {
        const IR::U1 ref = IR::IREmitter{block}.ConditionRef(value);
        block.SetCond(ref);
        return ref;
    }

    // At the end of `exchange`: the first-lane read that begins `rest`, over
    // the invocations still running (the wave's exec at the read), which
    // the rest of the round takes; returns whether this invocation runs.
    // Reads after the loop take the value of the last round the invocation
    // ran, kept in a register the masked part sets: the exchange itself runs
    // every round.
    IR::U1 FirstLaneRead(Block& exchange, Block& rest,
                         const std::unordered_set<const Block*>& inside) {
        Inst& read = rest.Instructions().front();
        Inst* const find = read.Arg(1).Inst();
        Inst* const ballot = find->Arg(0).Inst();
        IR::IREmitter ir{exchange};
        const IR::U1 running{ir.GetVirtualReg(flag)};
        const IR::U1 active{ir.Select(running, ballot->Arg(0), ir.Imm1(false))};
        const IR::U32 first = ir.BallotFindLsb(ir.Ballot(active));
        const IR::U32 value = ir.ReadLane(IR::U32{read.Arg(0)}, first);
        const IR::VirtualReg kept{program.virtual_reg_count++, IR::Type::U32};
        bool after = false;
        for (const IR::Use& use : std::vector<IR::Use>(read.Uses().begin(), read.Uses().end())) {
            Block* const user = use.user->GetParent();
            if (inside.contains(user)) {
                use.user->SetArg(use.operand, value);
                continue;
            }
            IR::IREmitter before{*user, Block::InstructionList::s_iterator_to(*use.user)};
            use.user->SetArg(use.operand, before.GetVirtualReg(kept));
            after = true;
        }
        read.Invalidate();
        if (after) {
            IR::IREmitter{rest, rest.begin()}.SetVirtualReg(kept, value);
        }
        if (find->UseCount() == 0) {
            find->Invalidate();
            if (ballot->UseCount() == 0) ballot->Invalidate();
        }
        return running;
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
    if (program.info.stage != HwStage::Cs) return false;
    const BarrierStrategy strategy = ChooseBarrierStrategy(program, runtime, profile);
    const bool lds =
        runtime.hw.cs.shared_memory_size != 0 &&
        (strategy == BarrierStrategy::Group || strategy == BarrierStrategy::GroupMultiWave);
    const bool lanes = Wave64SpansHostSubgroups(program, runtime, profile);
    AbstractSyntaxList& list = program.syntax_list;
    std::vector<Loop> loops = FindLoops(list);
    bool any = false;
    for (Loop& loop : loops) {
        const bool shared = lds && HoldsLds(list, loop);
        const bool waterfall = lanes && HoldsFirstLaneRead(list, loop);
        if ((!shared && !waterfall) || !Divergent(list, loop)) continue;
        const char* why = Unsupported(list, loop);
        if (why == nullptr) why = Placement(list, loops, loop);
        if (why != nullptr) {
            Gcn::Refuse("A loop with {} that invocations leave at different rounds cannot run "
                        "in step over the group: {}",
                        shared ? "LDS accesses" : "first-lane reads of per-lane values", why);
        }
        loop.voted = true;
        any = true;
    }
    // Where one host subgroup holds the wave the lane operations stay, and
    // an outermost loop left through a break with their results read after
    // it is rebuilt to be left through its back edge, which the back end
    // hands on per invocation.
    bool own = false;
    for (Loop& loop : loops) {
        if (lanes || loop.voted || loop.open == 0 || !LeftThroughBreak(list, loop)) continue;
        const bool nested = std::any_of(loops.begin(), loops.end(), [&](const Loop& outer) {
            return outer.open < loop.open && loop.close < outer.close;
        });
        if (nested || !LaneResultLiveOut(program, list, loop)) continue;
        if (const char* why = Unsupported(list, loop)) {
            Gcn::Refuse("A loop left through a break whose lane-operation results are read after "
                        "it cannot be rebuilt: {}",
                        why);
        }
        loop.own = true;
        own = true;
    }
    if (!any && !own) return false;
    PhisToVirtualRegisters(program);
    u32 shared = 0;
    const u32 slot = Wave64ScratchBase(program, runtime, shared);
    const u32 extra = slot + 4 - shared;
    if (any) {
        if (profile.max_shared_memory_size != 0 &&
            u64{slot} + 4 > u64{profile.max_shared_memory_size}) {
            Gcn::Refuse("No room for the loop vote after {} bytes of shared memory", slot);
        }
        program.info.extra_shared_memory = std::max(program.info.extra_shared_memory, extra);
    }
    Voting voting{program, pools, slot};
    AbstractSyntaxList rebuilt;
    std::size_t next = 0;
    // Voted loops do not nest: each is rebuilt once, in list order.
    std::erase_if(loops, [](const Loop& loop) { return !loop.voted && !loop.own; });
    std::sort(loops.begin(), loops.end(),
              [](const Loop& a, const Loop& b) { return a.open < b.open; });
    for (const Loop& loop : loops) {
        const bool in_if = loop.in_if != None;
        rebuilt.insert(rebuilt.end(), list.begin() + static_cast<std::ptrdiff_t>(next),
                       list.begin() + static_cast<std::ptrdiff_t>(in_if ? loop.in_if : loop.open));
        const AbstractSyntaxList nodes =
            in_if ? voting.RebuildInIf(list, loop, lanes)
                  : voting.Rebuild(list, loop, lanes, loop.voted, list[loop.open].merge);
        rebuilt.insert(rebuilt.end(), nodes.begin(), nodes.end());
        next = in_if ? loop.end_if + 1 : loop.close + 1;
    }
    rebuilt.insert(rebuilt.end(), list.begin() + static_cast<std::ptrdiff_t>(next), list.end());
    list = std::move(rebuilt);
    Relink(list);
    program.blocks = GenerateBlocks(list);
    program.post_order_blocks = IR::PostOrder(list.front().block);
    return true;
}

} // namespace Shader::Optimization
