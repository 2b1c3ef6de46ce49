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
// of the body, at its top level or in its ifs, moves out of the masked body
// to a block between two masked parts, which the whole group reaches and
// where the flag, with whether the invocation came to the read, is the
// wave's exec; the body is likewise split between an LDS access and a later
// one of the round that must follow it (a read after a write, a write after
// a read), the group's barrier between the parts; the ifs around such a
// split are opened (see voted_round_cuts.h). A
// loop whose lanes run alike but that only part of the group reaches is
// rebuilt the same way when it holds such accesses or reads or lies around
// such a loop. The ifs around such a loop, from the outermost divergent one
// in, are opened: their parts before and after the loop keep their
// conditions, and the loop's invocations start with whether they came
// through all of them as their flag. A divergent loop around it, or one
// that only part of the group reaches, is rebuilt first, and the ifs that
// then mask its invocations are opened the same way. Where one host
// subgroup holds the wave, a loop at any depth left through a break whose
// lane-operation results are read after it is rebuilt the same way with
// each invocation repeating on its own flag, so that it is left only
// through its back edge. Shapes this cannot rebuild are refused.
//
// It runs on the program in SSA form, to see the real exit conditions, and
// turns its phis back into register traffic before rebuilding.
#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/lane_divergence.h"
#include "shader_recompiler/ir/passes/shared_access.h"
#include "shader_recompiler/ir/passes/voted_round_cuts.h"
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

bool HasLds(const Block& block) {
    return std::any_of(block.begin(), block.end(), IsLds);
}

struct Loop {
    std::size_t open;  // the Loop node
    std::size_t close; // its Repeat
};

// Which branch conditions may differ between the group's invocations, read
// from the SSA form before the rebuild turns values into register traffic,
// where every condition would look divergent.
class Divergence {
  public:
    explicit Divergence(const AbstractSyntaxList& list) {
        for (const AbstractSyntaxNode& node : list) {
            const bool branch = node.type == NodeType::If || node.type == NodeType::Break ||
                                node.type == NodeType::Repeat;
            if (branch && IsGroupNonUniform(node.cond)) Mark(node.cond);
        }
    }

    void Mark(const IR::U1& cond) {
        if (cond.IsInst()) conds.insert(cond.Inst());
    }

    // A voted If masks the invocations done with their loop.
    [[nodiscard]] bool OfIf(const AbstractSyntaxNode& node) const {
        return node.voted || Of(node.cond);
    }

    // Whether invocations may leave the loop at different rounds; a voted
    // loop runs its rounds in step over the group.
    [[nodiscard]] bool OfLoop(const AbstractSyntaxList& list, const Loop& loop) const {
        if (list[loop.open].voted) return false;
        const Block* merge = list[loop.open].merge;
        for (std::size_t i = loop.open; i <= loop.close; ++i) {
            const AbstractSyntaxNode& node = list[i];
            const bool exit = (node.type == NodeType::Break && node.merge == merge) ||
                              (node.type == NodeType::Repeat && i == loop.close);
            if (exit && Of(node.cond)) return true;
        }
        return false;
    }

  private:
    [[nodiscard]] bool Of(const IR::U1& cond) const {
        return cond.IsInst() && conds.contains(cond.Inst());
    }

    std::unordered_set<const Inst*> conds;
};

// The Ifs around a loop that its rebuild opens to the whole group: from the
// outermost divergent one inwards, each with its EndIf.
struct Opening {
    std::vector<std::size_t> ifs;
    std::size_t end_if = 0; // the outermost one's EndIf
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

// Whether only part of the group may reach the loop: it lies in a divergent
// If or loop.
bool ReachedApart(const AbstractSyntaxList& list, const std::vector<Loop>& loops, const Loop& loop,
                  const Divergence& divergence) {
    std::vector<std::size_t> ifs;
    for (std::size_t i = 0; i < loop.open; ++i) {
        if (list[i].type == NodeType::If) ifs.push_back(i);
        if (list[i].type == NodeType::EndIf && !ifs.empty()) ifs.pop_back();
    }
    if (std::any_of(ifs.begin(), ifs.end(),
                    [&](std::size_t i) { return divergence.OfIf(list[i]); })) {
        return true;
    }
    return std::any_of(loops.begin(), loops.end(), [&](const Loop& outer) {
        return outer.open < loop.open && loop.close < outer.close && divergence.OfLoop(list, outer);
    });
}

// Why the loop's place keeps part of the group from its back edge, or null.
// The Ifs around it, from the outermost divergent one in, are opened: their
// parts before the loop and after it run under their conditions, the loop
// itself over the whole group with the invocations that reached it as its
// entry. A divergent loop around it has been rebuilt before it, its body
// then in such Ifs.
const char* Placement(const AbstractSyntaxList& list, const std::vector<Loop>& loops,
                      const Loop& loop, const Divergence& divergence, Opening& opening) {
    std::vector<std::size_t> ifs;
    for (std::size_t i = 0; i < loop.open; ++i) {
        const AbstractSyntaxNode& node = list[i];
        if (node.type == NodeType::Return) return "an invocation may return before it";
        if (node.type == NodeType::If) ifs.push_back(i);
        if (node.type == NodeType::EndIf && !ifs.empty()) ifs.pop_back();
    }
    const auto encloses = [&](const Loop& outer) {
        return outer.open < loop.open && loop.close < outer.close;
    };
    for (const Loop& outer : loops) {
        if (encloses(outer) && divergence.OfLoop(list, outer)) return "it lies in a divergent loop";
    }
    const auto first = std::find_if(ifs.begin(), ifs.end(),
                                    [&](std::size_t i) { return divergence.OfIf(list[i]); });
    if (first == ifs.end()) return nullptr;
    opening.ifs.assign(first, ifs.end());
    const std::size_t outermost = opening.ifs.front();
    for (const Loop& outer : loops) {
        if (encloses(outer) && outer.open > outermost)
            return "it lies in a loop inside a divergent if";
    }
    for (const std::size_t i : opening.ifs) {
        if (i == 0 || list[i - 1].type != NodeType::Block) {
            return "an if around it follows no block";
        }
    }
    if (loop.close + 1 >= list.size() || list[loop.close + 1].type != NodeType::Block ||
        list[loop.close + 1].block != list[loop.open].merge) {
        return "no block follows it in its if";
    }
    opening.end_if = 0;
    for (std::size_t i = loop.close + 1; i < list.size(); ++i) {
        if (list[i].type == NodeType::EndIf && list[i].merge == list[outermost].merge) {
            opening.end_if = i;
            break;
        }
    }
    if (opening.end_if == 0) return "its if is not closed";
    // Invocations that break out of a loop around the opened Ifs would not
    // come to the rebuilt loop.
    std::vector<const Block*> inner;
    for (std::size_t i = outermost; i <= opening.end_if; ++i) {
        if (list[i].type == NodeType::Loop) inner.push_back(list[i].merge);
        if (list[i].type == NodeType::Break &&
            std::find(inner.begin(), inner.end(), list[i].merge) == inner.end()) {
            return "a break leaves a divergent if around it";
        }
    }
    return nullptr;
}

class Voting {
  public:
    Voting(IR::Program& program_, Pools& pools_, u32 slot_, Divergence& divergence_)
        : program{program_}, pools{pools_}, slot{slot_},
          divergence{divergence_}, flag{NewRegister(IR::Type::U1)} {}

    // The loop's nodes, rebuilt; with `cut`, first-lane reads of the body
    // move to blocks the whole group reaches.
    // Without `vote` each invocation repeats on its own flag: the loop is
    // then left only through its back edge. Each loop has a flag of its own,
    // so that a loop rebuilt inside another keeps the outer one's.
    AbstractSyntaxList Rebuild(const AbstractSyntaxList& list, const Loop& loop, bool cut,
                               bool vote, Block* merge_block, bool order_lds = false) {
        flag = NewRegister(IR::Type::U1);
        const AbstractSyntaxNode& head = list[loop.open];
        const AbstractSyntaxNode& tail = list[loop.close];
        Block* const header = tail.header;
        // Each entry into the loop starts with the flag set.
        for (Block* pred : header->ImmPredecessors()) {
            if (pred != head.continue_block)
                IR::IREmitter{*pred}.SetVirtualReg(flag, IR::Value{true});
        }
        std::vector<RoundCut> cuts;
        const AbstractSyntaxList body = CutRound(
            program, pools,
            AbstractSyntaxList(list.begin() + static_cast<std::ptrdiff_t>(loop.open + 1),
                               list.begin() + static_cast<std::ptrdiff_t>(loop.close)),
            {.reads = cut, .lds = order_lds},
            [this](const AbstractSyntaxNode& node, const IR::U1& ref) {
                if (divergence.OfIf(node)) divergence.Mark(ref);
            },
            cuts);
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
            const auto at = std::find_if(cuts.begin(), cuts.end(),
                                         [i](const RoundCut& c) { return c.at == i; });
            if (at != cuts.end()) {
                // The masked part so far closes; the group meets, and either
                // a first-lane read runs over the invocations that come to
                // it or the group's barrier orders the LDS accesses before
                // against those after.
                close();
                Block* const exchange = joined;
                joined = NewBlock();
                const IR::U1 running =
                    at->read != nullptr ? FirstLaneRead(*exchange, *at->read, inside, at->reached)
                                        : IR::U1{IR::IREmitter{*exchange}.GetVirtualReg(flag)};
                out.push_back({.type = NodeType::If,
                               .cond = Ref(*exchange, running),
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

    // The loop with the Ifs around it opened, the nodes from the outermost
    // one to its EndIf: each If's part up to the loop's header keeps its
    // condition, nested as before; the loop starts with the flag holding
    // whether the invocation came through all of them, and the parts after
    // it run again under the conditions, which the inner ones keep in
    // registers set where each If was decided.
    AbstractSyntaxList RebuildInIfs(const AbstractSyntaxList& list, const Loop& loop, bool cut,
                                    const Opening& opening, bool order_lds) {
        const std::vector<std::size_t>& ifs = opening.ifs;
        const std::size_t n = ifs.size();
        const auto at = [&](std::size_t i) {
            return list.begin() + static_cast<std::ptrdiff_t>(i);
        };
        const IR::VirtualReg reached = NewRegister(IR::Type::U1);
        std::vector<IR::VirtualReg> taken;
        {
            IR::IREmitter ir{*list[ifs[0] - 1].block};
            ir.SetVirtualReg(reached, IR::Value{false});
            for (std::size_t k = 1; k < n; ++k) {
                taken.push_back(NewRegister(IR::Type::U1));
                ir.SetVirtualReg(taken.back(), IR::Value{false});
            }
        }
        for (std::size_t k = 1; k < n; ++k) {
            IR::IREmitter{*list[ifs[k] - 1].block}.SetVirtualReg(taken[k - 1],
                                                                 Condition(list[ifs[k]].cond));
        }
        AbstractSyntaxList out;
        std::vector<Block*> entries;
        for (std::size_t k = 0; k < n; ++k) {
            Block* const first = NewBlock();
            entries.push_back(NewBlock());
            out.push_back({.type = NodeType::If,
                           .cond = list[ifs[k]].cond,
                           .body = first,
                           .merge = entries.back(),
                           .voted = list[ifs[k]].voted});
            out.push_back({.type = NodeType::Block, .block = first});
            if (k + 1 == n) IR::IREmitter{*first}.SetVirtualReg(reached, IR::Value{true});
            out.insert(out.end(), at(ifs[k] + 1), at(k + 1 < n ? ifs[k + 1] : loop.open - 1));
        }
        for (std::size_t k = n; k-- > 0;) {
            out.push_back({.type = NodeType::EndIf, .merge = entries[k]});
            out.push_back({.type = NodeType::Block, .block = entries[k]});
        }
        out.push_back(list[loop.open - 1]); // the header
        Block* const left = NewBlock();
        const AbstractSyntaxList nodes = Rebuild(list, loop, cut, true, left, order_lds);
        // After the entries' own sets of the flag.
        {
            IR::IREmitter ir{*entries.front()};
            ir.SetVirtualReg(flag, ir.GetVirtualReg(reached));
        }
        out.insert(out.end(), nodes.begin(), nodes.end());
        out.push_back({.type = NodeType::Block, .block = left});
        Block* from = left;
        for (std::size_t k = 0; k < n; ++k) {
            Block* const body = k + 1 < n ? NewBlock() : list[loop.close + 1].block;
            IR::U1 cond = Condition(list[ifs[0]].cond);
            if (k > 0) cond = IR::U1{IR::IREmitter{*from}.GetVirtualReg(taken[k - 1])};
            const IR::U1 ref = Ref(*from, cond);
            if (divergence.OfIf(list[ifs[k]])) divergence.Mark(ref);
            out.push_back({.type = NodeType::If,
                           .cond = ref,
                           .body = body,
                           .merge = list[ifs[k]].merge,
                           .voted = list[ifs[k]].voted});
            if (k + 1 < n) {
                out.push_back({.type = NodeType::Block, .block = body});
                from = body;
            }
        }
        out.insert(out.end(), at(loop.close + 1), at(opening.end_if + 1));
        return out;
    }

  private:
    Block* NewBlock() { return pools.block_pool.Create(pools.inst_pool); }

    IR::VirtualReg NewRegister(IR::Type type) { return {program.virtual_reg_count++, type}; }

    IR::U1 Ref(Block& block, const IR::U1& value) {
        const IR::U1 ref = IR::IREmitter{block}.ConditionRef(value);
        block.SetCond(ref);
        return ref;
    }

    // At the end of `exchange`: the first-lane read that begins `rest`, over
    // the invocations still running that, in ifs of the body, came to it
    // (`reached`): the wave's exec at the read. The rest of the round takes
    // the value; returns whether this invocation runs.
    // Reads after the loop take the value of the last round the invocation
    // ran, kept in a register the masked part sets: the exchange itself runs
    // every round.
    IR::U1 FirstLaneRead(Block& exchange, Block& rest,
                         const std::unordered_set<const Block*>& inside,
                         const std::optional<IR::VirtualReg>& reached) {
        Inst& read = rest.Instructions().front();
        Inst* const find = read.Arg(1).Inst();
        Inst* const ballot = find->Arg(0).Inst();
        IR::IREmitter ir{exchange};
        const IR::U1 running{ir.GetVirtualReg(flag)};
        IR::U1 active{ballot->Arg(0)};
        if (reached) active = ir.LogicalAnd(IR::U1{ir.GetVirtualReg(*reached)}, active);
        active = IR::U1{ir.Select(running, active, ir.Imm1(false))};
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
    Divergence& divergence;
    IR::VirtualReg flag;
};

} // namespace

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

bool VotedLdsLoopsPass(IR::Program& program, Pools& pools, const RuntimeInfo& runtime,
                       const Profile& profile) {
    if (program.info.stage != HwStage::Cs) return false;
    const BarrierStrategy strategy = ChooseBarrierStrategy(program, runtime, profile);
    const bool lds = runtime.hw.cs.shared_memory_size != 0 && strategy != BarrierStrategy::Subgroup;
    const bool lanes = Wave64SpansHostSubgroups(program, runtime, profile);
    AbstractSyntaxList& list = program.syntax_list;
    const std::vector<Loop> loops = FindLoops(list);
    Divergence divergence{list};
    // The loops to rebuild, by their merge blocks, which the rebuilds keep.
    struct Target {
        const Block* merge;
        std::size_t open;
        std::size_t close;
        bool voted;
        bool shared;
    };
    std::vector<Target> targets;
    for (const Loop& loop : loops) {
        const bool shared = lds && HoldsLds(list, loop);
        const bool waterfall = lanes && HoldsFirstLaneRead(list, loop);
        if ((!shared && !waterfall) || !divergence.OfLoop(list, loop)) continue;
        if (const char* why = Unsupported(list, loop)) {
            Gcn::Refuse("A loop with {} that invocations leave at different rounds cannot run "
                        "in step over the group: {}",
                        shared ? "LDS accesses" : "first-lane reads of per-lane values", why);
        }
        targets.push_back({list[loop.open].merge, loop.open, loop.close, true, shared});
    }
    // A loop whose lanes run alike, around such a loop or with LDS accesses
    // or first-lane reads of its own, that only part of the group reaches
    // (in a divergent if or loop) runs in step too: the group comes to the
    // inner loop only through its rounds, and its own rounds need the
    // group's barriers and exchanges.
    const std::size_t divergent_loops = targets.size();
    for (const Loop& loop : loops) {
        const Block* merge = list[loop.open].merge;
        const auto first = targets.begin();
        const auto last = first + static_cast<std::ptrdiff_t>(divergent_loops);
        const bool around = std::any_of(first, last, [&](const Target& target) {
            return loop.open < target.open && target.close < loop.close;
        });
        const bool already =
            std::any_of(first, last, [&](const Target& target) { return target.merge == merge; });
        const bool holds =
            (lds && HoldsLds(list, loop)) || (lanes && HoldsFirstLaneRead(list, loop));
        if ((!around && !holds) || already) continue;
        if (!ReachedApart(list, loops, loop, divergence)) continue;
        if (const char* why = Unsupported(list, loop)) {
            Gcn::Refuse("A loop that part of the group reaches, around one that runs in step over "
                        "the group or with LDS accesses or first-lane reads, cannot run in step "
                        "itself: {}",
                        why);
        }
        targets.push_back({merge, loop.open, loop.close, true, lds && HoldsLds(list, loop)});
    }
    const bool any = !targets.empty();
    // Where one host subgroup holds the wave the lane operations stay, and a
    // loop left through a break with their results read after it is rebuilt
    // to be left through its back edge, which the back end hands on per
    // invocation.
    for (const Loop& loop : loops) {
        if (lanes || loop.open == 0 || !LeftThroughBreak(list, loop)) continue;
        const Block* merge = list[loop.open].merge;
        if (std::any_of(targets.begin(), targets.end(),
                        [&](const Target& target) { return target.merge == merge; }) ||
            !LaneResultLiveOut(program, list, loop)) {
            continue;
        }
        if (const char* why = Unsupported(list, loop)) {
            Gcn::Refuse("A loop left through a break whose lane-operation results are read after "
                        "it cannot be rebuilt: {}",
                        why);
        }
        targets.push_back({merge, loop.open, loop.close, false, false});
    }
    // Outside loops, the Ifs whose LDS accesses must follow each other
    // inside a divergent one are opened between them, the group's barrier
    // at the merge of the part before.
    std::vector<std::pair<std::size_t, std::size_t>> in_step;
    for (const Target& target : targets) {
        if (target.voted) in_step.emplace_back(target.open, target.close);
    }
    const std::vector<std::pair<std::size_t, std::size_t>> ifs =
        lds ? IfsToOpen(list, in_step) : std::vector<std::pair<std::size_t, std::size_t>>{};
    if (targets.empty() && ifs.empty()) return false;
    PhisToVirtualRegisters(program);
    for (auto it = ifs.rbegin(); it != ifs.rend(); ++it) {
        std::vector<RoundCut> cuts;
        const auto from = list.begin() + static_cast<std::ptrdiff_t>(it->first);
        const auto to = list.begin() + static_cast<std::ptrdiff_t>(it->second + 1);
        const AbstractSyntaxList nodes = CutRound(
            program, pools, AbstractSyntaxList(from, to), {.lds = true},
            [&](const AbstractSyntaxNode& node, const IR::U1& ref) {
                if (divergence.OfIf(node)) divergence.Mark(ref);
            },
            cuts);
        list.erase(from, to);
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(it->first), nodes.begin(),
                    nodes.end());
    }
    if (!ifs.empty()) Relink(list);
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
    // One loop at a time, outer and earlier ones first: a loop inside one
    // rebuilt before lies in the Ifs that mask its invocations, which its
    // own rebuild opens, and the nodes are found again after each rebuild.
    std::sort(targets.begin(), targets.end(),
              [](const Target& a, const Target& b) { return a.open < b.open; });
    Voting voting{program, pools, slot, divergence};
    for (const Target& target : targets) {
        const std::vector<Loop> now = FindLoops(list);
        const auto found = std::find_if(now.begin(), now.end(), [&](const Loop& loop) {
            return list[loop.open].merge == target.merge;
        });
        if (found == now.end()) Gcn::Refuse("A loop to rebuild was lost by an earlier rebuild");
        const Loop& loop = *found;
        Opening opening;
        if (target.voted) {
            if (const char* why = Placement(list, now, loop, divergence, opening)) {
                Gcn::Refuse("A loop with {} that invocations leave at different rounds cannot "
                            "run in step over the group: {}",
                            target.shared ? "LDS accesses" : "first-lane reads of per-lane values",
                            why);
            }
        }
        const bool open = !opening.ifs.empty();
        const std::size_t from = open ? opening.ifs.front() : loop.open;
        const std::size_t to = open ? opening.end_if + 1 : loop.close + 1;
        const AbstractSyntaxList nodes =
            open ? voting.RebuildInIfs(list, loop, lanes, opening, target.shared)
                 : voting.Rebuild(list, loop, lanes && target.voted, target.voted,
                                  list[loop.open].merge, target.shared);
        AbstractSyntaxList rebuilt;
        rebuilt.reserve(list.size() + nodes.size());
        rebuilt.insert(rebuilt.end(), list.begin(),
                       list.begin() + static_cast<std::ptrdiff_t>(from));
        rebuilt.insert(rebuilt.end(), nodes.begin(), nodes.end());
        rebuilt.insert(rebuilt.end(), list.begin() + static_cast<std::ptrdiff_t>(to), list.end());
        list = std::move(rebuilt);
        Relink(list);
    }
    program.blocks = GenerateBlocks(list);
    program.post_order_blocks = IR::PostOrder(list.front().block);
    return true;
}

} // namespace Shader::Optimization
