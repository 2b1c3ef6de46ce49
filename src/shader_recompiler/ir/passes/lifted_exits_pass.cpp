// A guest lane that ends early only leaves exec: its wave runs on, and the
// wave's other lanes keep meeting the rest of the group in lockstep. A host
// invocation that returns leaves the shader instead and never comes to the
// workgroup barriers the others reach after it, so where a guest wave spans
// host subgroups those barriers could not be placed after an early return
// at all. Each early return becomes a flag the invocation sets where it
// would have returned; the code after it, at every level out to the
// function's end, runs under the flag's negation, and each loop it leaves
// breaks on the flag, so the invocation goes on to the end with its writes
// masked and the barrier placement sees the masked code as one more
// divergent if. A break inside ifs of its loop, which the loop rebuild
// cannot run in step, is lifted the same way to the loop's top level. An
// exit it cannot take stays where no LDS access follows it; where one does,
// the shader is refused, as the host would run those accesses unordered.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/lane_divergence.h"
#include "shader_recompiler/ir/passes/voted_round_cuts.h"
#include "shader_recompiler/ir/post_order.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/recompiler.h"

namespace Shader::Optimization {

using IR::AbstractSyntaxList;
using IR::AbstractSyntaxNode;
using IR::Block;
using NodeType = IR::AbstractSyntaxNode::Type;

namespace {

// An If or Loop node and the EndIf or Repeat that closes it.
struct Construct {
    std::size_t open = 0;
    std::size_t close = 0;
    bool loop = false;
};

// An early return, or a break inside constructs of its loop, the lifting
// can take: the constructs it leaves (for a break, those inside its loop),
// outermost first, the innermost an If.
struct Exit {
    std::size_t at = 0;
    bool ret = false;
    std::vector<Construct> levels;
    std::size_t end = 0; // a return: the function's own return after them
    // A return: nothing falls off the function's end, which a return is to
    // take the place of.
    bool unreachable_end = false;
};

bool IsBlock(const AbstractSyntaxList& list, std::size_t i) {
    return i < list.size() && list[i].type == NodeType::Block;
}

// Why the lifting cannot take the exit, or null; fills in the levels' ends.
const char* Unliftable(const AbstractSyntaxList& list, Exit& exit) {
    if (exit.levels.empty()) return "a return outside every if and loop";
    if (exit.levels.back().loop) {
        return exit.ret ? "a return at the top level of a loop" : "a break out of an inner loop";
    }
    if (!IsBlock(list, exit.at - 1)) return "an exit that follows no block";
    // One walk finds where each closes, the innermost first.
    std::size_t k = exit.levels.size();
    for (std::size_t j = exit.at + 1; j < list.size() && k > 0; ++j) {
        const bool closing = list[j].type == NodeType::EndIf || list[j].type == NodeType::Repeat;
        if (closing && list[j].merge == list[exit.levels[k - 1].open].merge) {
            exit.levels[--k].close = j;
        }
    }
    if (k != 0) return "an exit in a construct that does not close";
    for (const Construct& level : exit.levels) {
        // What follows each inner construct is a block its code can move out of.
        if (!IsBlock(list, level.close + 1)) return "an exit in a construct no block follows";
    }
    const Construct& outer = exit.levels.front();
    // The flag starts false where the outermost construct is entered; a
    // loop's header holds no code.
    const std::size_t init = outer.loop ? outer.open - 1 : outer.open;
    if (init < 1 || !IsBlock(list, init - 1)) return "an exit in a construct no block precedes";
    if (!exit.ret) return IsBlock(list, exit.at + 1) ? nullptr : "a break no block follows";
    // Code after a return in its own If runs under the flag's negation as
    // the code after its other levels does: it has to begin with a block.
    if (exit.at + 1 != exit.levels.back().close && !IsBlock(list, exit.at + 1)) {
        return "a return with code after it in its own if that begins with no block";
    }
    u32 depth = 0;
    for (std::size_t j = outer.close + 1; j < list.size() && exit.end == 0; ++j) {
        if (list[j].type == NodeType::If || list[j].type == NodeType::Loop) ++depth;
        if (list[j].type == NodeType::EndIf || list[j].type == NodeType::Repeat) --depth;
        if (list[j].type == NodeType::Return && depth == 0) exit.end = j;
    }
    // Where every path returns from inside a loop, the function ends in an
    // unreachable node: the flag's way out of the loops comes to it, and a
    // return of its own, after an epilogue block, takes its place.
    if (exit.end == 0 && depth == 0 && list.back().type == NodeType::Unreachable &&
        list.size() - 1 > outer.close + 1 && IsBlock(list, list.size() - 2)) {
        exit.end = list.size();
        exit.unreachable_end = true;
        return nullptr;
    }
    // The function's own return keeps its epilogue block outside the masked
    // code.
    if (exit.end != 0 && IsBlock(list, exit.end - 1) && exit.end - 1 > outer.close) return nullptr;
    return "a return whose function ends in no block of its own";
}

// The first exit the lifting is to take, or why an exit that is left as it
// is would leave LDS accesses unordered.
struct Scan {
    std::optional<Exit> lift;
    std::string refuse;
};

// `stop`, when given, says why no exit is to be lifted any more.
Scan ScanExits(const AbstractSyntaxList& list, const char* stop) {
    // Blocks with LDS accesses before each node, for the ranges an exit
    // left as it is would leave unordered; counted at the first such exit.
    std::vector<u32> lds_before;
    const auto any_lds = [&](std::size_t from, std::size_t to) {
        if (lds_before.empty()) {
            lds_before.resize(list.size() + 1, 0);
            for (std::size_t i = 0; i < list.size(); ++i) {
                const bool lds = list[i].type == NodeType::Block &&
                                 std::any_of(list[i].block->begin(), list[i].block->end(), IsLds);
                lds_before[i + 1] = lds_before[i] + (lds ? 1 : 0);
            }
        }
        return lds_before[to] != lds_before[from];
    };
    // Why an exit before this one is left as it is.
    const char* blocked = stop;
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        const AbstractSyntaxNode& node = list[i];
        if (node.type == NodeType::If || node.type == NodeType::Loop) open.push_back(i);
        if ((node.type == NodeType::EndIf || node.type == NodeType::Repeat) && !open.empty()) {
            open.pop_back();
        }
        if (node.type != NodeType::Break && node.type != NodeType::Return) continue;
        Exit exit{.at = i, .ret = node.type == NodeType::Return};
        // What an invocation may run after the exit while the rest of its
        // wave runs on: after a return, all that follows and every round of
        // the loops around it; after a break, the rest of its loop's rounds.
        std::size_t from = i;
        std::size_t to = list.size();
        const char* why = nullptr;
        if (exit.ret) {
            const auto loop = std::find_if(open.begin(), open.end(), [&](std::size_t at) {
                return list[at].type == NodeType::Loop;
            });
            if (loop != open.end()) from = *loop;
            for (const std::size_t at : open) {
                exit.levels.push_back({.open = at, .loop = list[at].type == NodeType::Loop});
            }
        } else {
            auto loop = open.end();
            while (loop != open.begin()) {
                --loop;
                if (list[*loop].type == NodeType::Loop && list[*loop].merge == node.merge) break;
            }
            if (loop == open.end() || list[*loop].merge != node.merge) {
                why = "a break out of no loop around it";
            } else {
                if (std::next(loop) == open.end()) continue; // at its loop's top level
                from = *loop;
                for (std::size_t j = from + 1; j < list.size(); ++j) {
                    if (list[j].type == NodeType::Repeat && list[j].merge == node.merge) {
                        to = j + 1;
                        break;
                    }
                }
                for (auto it = std::next(loop); it != open.end(); ++it) {
                    exit.levels.push_back({.open = *it, .loop = list[*it].type == NodeType::Loop});
                }
            }
        }
        if (blocked == nullptr && why == nullptr) why = Unliftable(list, exit);
        if (blocked == nullptr && why == nullptr) return {.lift = std::move(exit)};
        if (any_lds(from, to)) {
            return {.refuse = blocked != nullptr ? fmt::format("an exit after {}", blocked) : why};
        }
        // With none to order after it, the exit stays; so do those after it,
        // which the lifting would have to take around it.
        if (blocked == nullptr) blocked = why;
    }
    return {};
}

class Lifting {
  public:
    Lifting(IR::Program& program_, Pools& pools_) : program{program_}, pools{pools_} {}

    // The exit becomes a flag set where it was taken; each construct it
    // left runs its part after the inner one under the flag's negation, or,
    // for a loop, breaks on the flag there.
    // Returns the Ifs and breaks it added.
    std::size_t Lift(Exit exit) {
        added = 0;
        if (exit.unreachable_end) {
            Block* const epilogue = NewBlock();
            IR::IREmitter{*epilogue}.Epilogue();
            list().back() = {.type = NodeType::Block, .block = epilogue};
            list().push_back({.type = NodeType::Return});
            exit.end = list().size() - 1;
        }
        const IR::VirtualReg flag{program.virtual_reg_count++, IR::Type::U1};
        const Construct& outer = exit.levels.front();
        const std::size_t init = (outer.loop ? outer.open - 1 : outer.open) - 1;
        IR::IREmitter{*list()[init].block}.SetVirtualReg(flag, IR::Value{false});
        Block& from = *list()[exit.at - 1].block;
        if (exit.ret) {
            for (auto it = from.begin(); it != from.end();) {
                if (it->GetOpcode() != IR::Opcode::Epilogue) {
                    ++it;
                    continue;
                }
                it->Invalidate();
                it = from.Instructions().erase(it);
            }
        }
        // The invocation came here through every If it leaves: the
        // conjunction of their conditions is true here, and the flag
        // carries the divergence of the path for the passes after.
        IR::IREmitter ir{from};
        std::optional<IR::U1> path;
        bool divergent = false;
        const auto take = [&](const IR::U1& cond) {
            path = path ? ir.LogicalAnd(*path, Condition(cond)) : Condition(cond);
            divergent = divergent || IsGroupNonUniform(cond);
        };
        for (const Construct& level : exit.levels) {
            if (level.loop) continue;
            take(list()[level.open].cond);
            divergent = divergent || list()[level.open].voted;
        }
        if (!exit.ret) take(list()[exit.at].cond);
        ir.SetVirtualReg(flag, *path);
        // From the last nodes to the first, so that the earlier indices hold.
        if (exit.ret) {
            Guard(outer.close + 1, exit.end - 1, flag, divergent);
        } else {
            BreakAfter(outer.close + 1, flag, list()[exit.at].merge);
        }
        for (std::size_t k = 0; k + 1 < exit.levels.size(); ++k) {
            const Construct& level = exit.levels[k];
            const std::size_t after = exit.levels[k + 1].close + 1;
            if (level.loop) {
                BreakAfter(after, flag, list()[level.open].merge);
            } else {
                Guard(after, level.close, flag, divergent);
            }
        }
        if (exit.ret) {
            Guard(exit.at + 1, exit.levels.back().close, flag, divergent);
            list().erase(list().begin() + static_cast<std::ptrdiff_t>(exit.at));
            return added;
        }
        // The rest of the innermost If follows the break's block under the
        // negation.
        const IR::U1 ref = ir.ConditionRef(ir.LogicalNot(IR::U1{ir.GetVirtualReg(flag)}));
        from.SetCond(ref);
        Block* const merge = NewBlock();
        AbstractSyntaxNode& node = list()[exit.at];
        node = {.type = NodeType::If,
                .cond = ref,
                .body = node.skip,
                .merge = merge,
                .voted = divergent};
        InsertEnd(exit.levels.back().close, merge);
        return added + 1;
    }

  private:
    AbstractSyntaxList& list() { return program.syntax_list; }

    Block* NewBlock() { return pools.block_pool.Create(pools.inst_pool); }

    void InsertEnd(std::size_t at, Block* merge) {
        const AbstractSyntaxNode nodes[] = {{.type = NodeType::EndIf, .merge = merge},
                                            {.type = NodeType::Block, .block = merge}};
        list().insert(list().begin() + static_cast<std::ptrdiff_t>(at), std::begin(nodes),
                      std::end(nodes));
    }

    // The block at `at` keeps only the decision the caller emits; its code
    // moves to a block of its own after it, which takes its place in the
    // list. Returns the emptied block.
    Block* Empty(std::size_t at) {
        AbstractSyntaxList& nodes = list();
        Block* const decide = nodes[at].block;
        Block* const rest = SplitBefore(*decide, decide->begin(), pools);
        for (AbstractSyntaxNode& node : nodes) {
            if (node.header == decide) node.header = rest;
            if (node.continue_block == decide) node.continue_block = rest;
            if (node.skip == decide) node.skip = rest;
        }
        nodes[at].block = rest;
        nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(at),
                     {.type = NodeType::Block, .block = decide});
        return decide;
    }

    // The nodes [from, to), which begin with a block, run under the flag's
    // negation.
    void Guard(std::size_t from, std::size_t to, IR::VirtualReg flag, bool divergent) {
        // Empty blocks, such as the joins of the Ifs lifted before, need none.
        bool code = false;
        for (std::size_t i = from; i < to && !code; ++i) {
            code = list()[i].type != NodeType::Block || !list()[i].block->empty();
        }
        if (!code) return;
        ++added;
        Block* const decide = Empty(from);
        Block* const body = list()[from + 1].block;
        IR::IREmitter ir{*decide};
        const IR::U1 ref = ir.ConditionRef(ir.LogicalNot(IR::U1{ir.GetVirtualReg(flag)}));
        decide->SetCond(ref);
        Block* const merge = NewBlock();
        InsertEnd(to + 1, merge);
        list().insert(
            list().begin() + static_cast<std::ptrdiff_t>(from + 1),
            {.type = NodeType::If, .cond = ref, .body = body, .merge = merge, .voted = divergent});
    }

    // Before the code of the block at `at`, the loop merging at `merge` is
    // left on the flag.
    void BreakAfter(std::size_t at, IR::VirtualReg flag, Block* merge) {
        ++added;
        Block* const decide = Empty(at);
        Block* const skip = list()[at + 1].block;
        IR::IREmitter ir{*decide};
        const IR::U1 ref = ir.ConditionRef(IR::U1{ir.GetVirtualReg(flag)});
        decide->SetCond(ref);
        list().insert(list().begin() + static_cast<std::ptrdiff_t>(at + 1),
                      {.type = NodeType::Break, .cond = ref, .merge = merge, .skip = skip});
    }

    IR::Program& program;
    Pools& pools;
    std::size_t added = 0;
};

} // namespace

bool LiftExitsPass(IR::Program& program, Pools& pools, const RuntimeInfo& runtime,
                   const Profile& profile) {
    if (program.info.stage != HwStage::Cs || runtime.hw.cs.shared_memory_size == 0) return false;
    // A shader the multi-wave placement is asked for takes it once its
    // returns are lifted.
    if (ChooseBarrierStrategy(program, runtime, profile) == BarrierStrategy::Subgroup) {
        return false;
    }
    // Each lift walks the whole list, and once more for each If or break it
    // adds; each lifted return nests the code after it one If deeper: past a
    // module's nesting limit the shader is refused anyway. The exits past
    // these bounds, like those the lifting cannot take, stay as they are
    // where no LDS access needs ordering after them; elsewhere the host
    // would run those accesses unordered, and the shader is refused.
    constexpr u32 MaxLifts = 1023;
    std::size_t constructs = 4096; // the Ifs and breaks the lifts may add
    u32 lifts = 0;
    Lifting lifting{program, pools};
    for (;;) {
        const char* const stop = lifts == MaxLifts ? "the first 1,023 early exits"
                                 : constructs == 0 ? "the 4,096 ifs and breaks the lifting adds"
                                                   : nullptr;
        Scan scan = ScanExits(program.syntax_list, stop);
        if (!scan.refuse.empty()) {
            Gcn::Refuse("LDS accesses that follow {} cannot be ordered across host subgroups",
                        scan.refuse);
        }
        if (!scan.lift) break;
        if (lifts == 0) PhisToVirtualRegisters(program);
        constructs -= std::min(constructs, lifting.Lift(*scan.lift));
        ++lifts;
    }
    if (lifts == 0) return false;
    Relink(program.syntax_list);
    program.blocks = GenerateBlocks(program.syntax_list);
    program.post_order_blocks = IR::PostOrder(program.syntax_list.front().block);
    return true;
}

} // namespace Shader::Optimization
