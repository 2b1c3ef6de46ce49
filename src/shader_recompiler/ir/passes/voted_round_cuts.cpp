/*
 * Walks the structured node list of a loop round and rebuilds it with blocks split wherever the
 * group has to meet. Run copies nodes to a new list and hands blocks to Scan, which tracks the LDS
 * kinds seen since the last cut and calls CutBefore at a first-lane read or a hazard. CutBefore
 * ends the current part, closes and reopens the ifs around it, and records where the next part
 * begins. IfsToOpen applies the same hazard test without changing anything, to find Ifs outside
 * stepped loops that need such treatment.
 */
#include "shader_recompiler/ir/passes/voted_round_cuts.h"

#include <algorithm>
#include <unordered_map>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/lane_divergence.h"
#include "shader_recompiler/ir/passes/shared_access.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

using IR::AbstractSyntaxList;
using IR::AbstractSyntaxNode;
using IR::Block;
using IR::Inst;
using NodeType = IR::AbstractSyntaxNode::Type;

bool IsLds(const Inst& inst) {
    return SharedAccessType(inst.GetOpcode()) != IR::Type::Void && (inst.Flags<u32>() & 1) == 0;
}

// Strips one ConditionRef, so that a new reference can be made to the value itself in another
// block. Immediates and other instructions come back as they are.
IR::U1 Condition(const IR::U1& ref) {
    if (!ref.IsInst()) return ref;
    const Inst* inst = ref.Inst();
    return inst->GetOpcode() == IR::Opcode::ConditionRef ? IR::U1{inst->Arg(0)} : ref;
}

// Splicing moves the instructions without copying them, so pointers to them still hold, but each
// one's parent has to be set again. Splitting at begin() leaves the first block empty. The flow
// edges of both blocks are not touched here.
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

namespace {

constexpr u32 Read = 1;
constexpr u32 Write = 2;

// Anything that is neither an atomic nor a LoadShared opcode counts as a write, so call this only
// on instructions that passed IsLds.
u32 KindOf(const Inst& inst) {
    if (IsSharedAtomic(inst.GetOpcode())) return Read | Write;
    return IR::NameOf(inst.GetOpcode()).starts_with("LoadShared") ? Read : Write;
}

// Two reads or two writes do not conflict. With seen = Write (2), a load (1) gives a hazard and a
// store (2) does not; an atomic (3) conflicts with any earlier access.
bool Hazard(u32 seen, u32 kind) {
    return ((kind & Read) != 0 && (seen & Write) != 0) ||
           ((kind & Write) != 0 && (seen & Read) != 0);
}

class Cutter {
  public:
    Cutter(IR::Program& program_, Pools& pools_, RoundCutting cutting_,
           const std::function<void(const AbstractSyntaxNode&, const IR::U1&)>& reopened_,
           std::vector<RoundCut>& cuts_)
        : program{program_}, pools{pools_}, cutting{cutting_}, reopened{reopened_}, cuts{cuts_} {}

    AbstractSyntaxList Run(const AbstractSyntaxList& body) {
        for (std::size_t i = 0; i < body.size(); ++i) {
            const AbstractSyntaxNode& node = body[i];
            switch (node.type) {
            case NodeType::If:
            case NodeType::Loop:
                // out.size() is the index the node takes on the next line. It differs from `i`
                // once a cut has added nodes.
                open.push_back({node.type == NodeType::Loop, out.size(), LeftFrom(body, i)});
                out.push_back(node);
                continue;
            case NodeType::EndIf:
            case NodeType::Repeat:
                open.pop_back();
                out.push_back(node);
                continue;
            case NodeType::Block:
                Scan(node.block);
                continue;
            default:
                out.push_back(node);
                continue;
            }
        }
        // A loop's header and continue block are the last parts of theirs.
        for (AbstractSyntaxNode& node : out) {
            if (node.type == NodeType::Loop) node.continue_block = LastPart(node.continue_block);
            if (node.type == NodeType::Repeat) node.header = LastPart(node.header);
        }
        // `out` is a member, so without the move it would be copied. The Cutter is spent after
        // this.
        return std::move(out);
    }

  private:
    struct Open {
        bool loop;
        std::size_t node;  // its If or Loop in `out`
        bool left = false; // a break inside leaves it
    };

    // Whether a break inside the construct opening at `i` leaves it.
    static bool LeftFrom(const AbstractSyntaxList& body, std::size_t i) {
        std::vector<const Block*> loops;
        u32 depth = 0;
        for (std::size_t k = i; k < body.size(); ++k) {
            const AbstractSyntaxNode& node = body[k];
            if (node.type == NodeType::If || node.type == NodeType::Loop) ++depth;
            if (node.type == NodeType::Loop) loops.push_back(node.merge);
            if (node.type == NodeType::Break &&
                std::find(loops.begin(), loops.end(), node.merge) == loops.end()) {
                return true;
            }
            if ((node.type == NodeType::EndIf || node.type == NodeType::Repeat) && --depth == 0) {
                break;
            }
        }
        return false;
    }

    Block* LastPart(Block* block) const {
        const auto it = last_part.find(block);
        return it == last_part.end() ? block : it->second;
    }

    bool InLoop() const {
        return std::any_of(open.begin(), open.end(), [](const Open& o) { return o.loop; });
    }

    // A loop of the body runs in step itself where it holds what would cut
    // it, between barriers of its own: only its LDS kinds count here.
    void Scan(Block* block) {
        // Blocks inside a loop are never split, so every construct in `open` is an If by the time
        // CutBefore runs.
        if (InLoop()) {
            for (const Inst& inst : *block) {
                if (cutting.lds && IsLds(inst)) seen |= KindOf(inst);
            }
            out.push_back({.type = NodeType::Block, .block = block});
            return;
        }
        Block* const first = block;
        for (auto it = block->begin(); it != block->end();) {
            // Outside ifs every first-lane read is cut. Inside ifs one whose operand is the same
            // in all lanes needs no exchange and stays where it is.
            const bool read = cutting.reads && ReadsFirstLane(*it) &&
                              (open.empty() || MayDifferBetweenLanes(it->Arg(0)));
            const u32 kind = cutting.lds && IsLds(*it) ? KindOf(*it) : 0;
            if (!read && !Hazard(seen, kind)) {
                seen |= kind;
                ++it;
                continue;
            }
            block = CutBefore(*block, it, read);
            // After a hazard cut the same access is visited again with nothing seen, so it passes
            // and is recorded. For write, read, write the read is cut off first, then the second
            // write, which gives three parts. A read that was cut at has to be stepped over, or it
            // would be cut at again without end.
            it = block->begin();
            seen = 0;
            // The read moves to the exchange at the cut.
            if (read) ++it;
        }
        // Loop and Repeat nodes may still name the first part, so Run looks the last one up here
        // once the walk is done.
        if (block != first) last_part[first] = block;
        out.push_back({.type = NodeType::Block, .block = block});
    }

    Block* NewBlock() { return pools.block_pool.Create(pools.inst_pool); }

    IR::U1 Ref(Block& block, const IR::U1& value) {
        const IR::U1 ref = IR::IREmitter{block}.ConditionRef(value);
        block.SetCond(ref);
        return ref;
    }

    // Cuts the round before `at`; returns the block that begins with it.
    // Inside ifs their parts before close and they open again after the cut:
    // the outermost under its own condition, the inner ones under registers
    // set where each was decided, and a read's exchange takes the
    // invocations that came to it.
    Block* CutBefore(Block& block, Block::iterator at, bool read) {
        Block* const rest = SplitBefore(block, at, pools);
        out.push_back({.type = NodeType::Block, .block = &block});
        if (open.empty()) {
            cuts.push_back({.at = out.size(), .read = read ? rest : nullptr});
            return rest;
        }
        if (std::any_of(open.begin(), open.end(), [](const Open& o) { return o.left; })) {
            Gcn::Refuse("An if left through a break cannot be opened around a point where the "
                        "group must meet in a loop run in step over the group");
        }
        const std::size_t n = open.size();
        // The block right before an If is where its condition is already known, and it runs
        // whether or not the If is taken. After an earlier cut this finds the blocks made for the
        // reopened Ifs.
        const auto before = [&](std::size_t k) -> Block& {
            const std::size_t i = open[k].node;
            if (i == 0 || out[i - 1].type != NodeType::Block) {
                Gcn::Refuse("An if that follows no block cannot be opened in a loop run in step "
                            "over the group");
            }
            return *out[i - 1].block;
        };
        std::optional<IR::VirtualReg> reached;
        std::vector<IR::VirtualReg> taken;
        {
            // The registers are cleared in front of the outermost If, on a path every invocation
            // entering this part takes. One that skips an outer If never reaches the inner
            // assignments and would otherwise keep the value of an earlier round.
            IR::IREmitter ir{before(0)};
            if (read) {
                reached = IR::VirtualReg{program.virtual_reg_count++, IR::Type::U1};
                ir.SetVirtualReg(*reached, IR::Value{false});
            }
            for (std::size_t k = 1; k < n; ++k) {
                taken.push_back({program.virtual_reg_count++, IR::Type::U1});
                ir.SetVirtualReg(taken.back(), IR::Value{false});
            }
        }
        for (std::size_t k = 1; k < n; ++k) {
            IR::IREmitter{before(k)}.SetVirtualReg(taken[k - 1], Condition(out[open[k].node].cond));
        }
        // Set at the end of the part before the cut, inside all the open ifs, so only invocations
        // that got this far have it true.
        if (reached) IR::IREmitter{block}.SetVirtualReg(*reached, IR::Value{true});
        std::vector<AbstractSyntaxNode> ifs;
        // Closes from the innermost If outwards. The node is copied before its merge is replaced,
        // because the reopened If keeps the old merge, which the EndIf still to come in the body
        // names. `node` points into `out`, so it must not be used after the push_back.
        for (std::size_t k = n; k-- > 0;) {
            AbstractSyntaxNode& node = out[open[k].node];
            ifs.insert(ifs.begin(), node);
            Block* const merge = NewBlock();
            node.merge = merge;
            out.push_back({.type = NodeType::EndIf, .merge = merge});
            out.push_back({.type = NodeType::Block, .block = merge});
        }
        Block* from = NewBlock();
        // With two ifs open and 10 nodes in `out`, the EndIfs and merges take 10 to 13, so `at` is
        // 14. The reopened Ifs land at 15 and 17 with a block between them, and Scan adds `rest`
        // or its next part after them.
        cuts.push_back({.at = out.size(), .read = read ? rest : nullptr, .reached = reached});
        out.push_back({.type = NodeType::Block, .block = from});
        for (std::size_t k = 0; k < n; ++k) {
            // The outermost condition was computed outside all the ifs and is still available
            // here. An inner one was computed inside an If that is now closed, so it has to come
            // through its register.
            const IR::U1 cond = k == 0 ? Condition(ifs[k].cond)
                                       : IR::U1{IR::IREmitter{*from}.GetVirtualReg(taken[k - 1])};
            const IR::U1 ref = Ref(*from, cond);
            reopened(ifs[k], ref);
            Block* const body = k + 1 < n ? NewBlock() : rest;
            // Later cuts and the search for the block before an If must use the reopened node, not
            // the closed one.
            open[k].node = out.size();
            out.push_back({.type = NodeType::If,
                           .cond = ref,
                           .body = body,
                           .merge = ifs[k].merge,
                           .voted = ifs[k].voted});
            if (k + 1 < n) {
                out.push_back({.type = NodeType::Block, .block = body});
                from = body;
            }
        }
        return rest;
    }

    IR::Program& program;
    Pools& pools;
    RoundCutting cutting;
    const std::function<void(const AbstractSyntaxNode&, const IR::U1&)>& reopened;
    std::vector<RoundCut>& cuts;
    AbstractSyntaxList out;
    // Outermost first.
    std::vector<Open> open;
    std::unordered_map<const Block*, Block*> last_part; // of the blocks split
    // Kinds since the last cut, carried over block and if boundaries.
    u32 seen = 0;
};

} // namespace

std::vector<std::pair<std::size_t, std::size_t>>
IfsToOpen(const AbstractSyntaxList& list,
          const std::vector<std::pair<std::size_t, std::size_t>>& in_step) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    // Outside those, a loop's rounds are run by the whole group: a loop with
    // LDS accesses that invocations leave apart or that only part of the
    // group reaches runs in step.
    const auto stepped = [&](std::size_t i) {
        return std::any_of(in_step.begin(), in_step.end(), [i](const auto& range) {
            return range.first <= i && i <= range.second;
        });
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        const AbstractSyntaxNode& node = list[i];
        // An early return ends the search; a Return as the last node does not.
        if (node.type == NodeType::Return && i + 1 != list.size()) break;
        if (node.type != NodeType::If || stepped(i) || i == 0 ||
            list[i - 1].type != NodeType::Block) {
            continue;
        }
        // The If's nodes, with the number of divergent Ifs open at each.
        std::vector<bool> divergent;
        std::vector<const Block*> loops; // opened inside, by their merges
        u32 open = 0;
        u32 seen = 0;
        bool hazard = false;
        bool plain = true;
        std::size_t end = i;
        for (; end < list.size(); ++end) {
            const AbstractSyntaxNode& inner = list[end];
            if (inner.type == NodeType::If) {
                // The stack has an entry for each open If, so its EndIf knows whether to lower
                // `open`, which counts the divergent ones alone.
                divergent.push_back(inner.voted || IsGroupNonUniform(inner.cond));
                open += divergent.back() ? 1 : 0;
            } else if (inner.type == NodeType::EndIf) {
                open -= divergent.back() ? 1 : 0;
                // The outermost divergent one's merge gets a barrier.
                if (divergent.back() && open == 0) seen = 0;
                divergent.pop_back();
                if (divergent.empty()) break;
            } else if (inner.type == NodeType::Block) {
                for (const Inst& inst : *inner.block) {
                    if (!IsLds(inst)) continue;
                    const u32 kind = KindOf(inst);
                    // Accesses outside a divergent If are recorded but raise no hazard themselves.
                    // A write in a uniform If followed by a read in a divergent If inside it does:
                    // seen is 2, kind is 1 and open is 1.
                    hazard = hazard || (open != 0 && Hazard(seen, kind));
                    seen |= kind;
                }
            } else if (inner.type == NodeType::Loop) {
                loops.push_back(inner.merge);
            } else if (inner.type == NodeType::Break) {
                // A break of a loop inside leaves no If around the cut.
                plain = plain && std::find(loops.begin(), loops.end(), inner.merge) != loops.end();
            } else if (inner.type != NodeType::Repeat) {
                plain = false;
            }
        }
        if (end == list.size()) break;
        // A loop run in step inside opens the Ifs around it itself.
        const bool holds_in_step = std::any_of(in_step.begin(), in_step.end(), [&](const auto& r) {
            return i < r.first && r.second < end;
        });
        if (plain && hazard && !holds_in_step) found.emplace_back(i - 1, end);
        // Nested Ifs are not tried on their own, so the ranges found come in ascending order and
        // do not overlap.
        i = end;
    }
    return found;
}

// Cuts are appended to `cuts`, and their `at` values index the returned list, not `body`. Each
// call uses a new Cutter, so no accesses seen in one body count in the next.
AbstractSyntaxList
CutRound(IR::Program& program, Pools& pools, const AbstractSyntaxList& body, RoundCutting cutting,
         const std::function<void(const AbstractSyntaxNode&, const IR::U1&)>& reopened,
         std::vector<RoundCut>& cuts) {
    return Cutter{program, pools, cutting, reopened, cuts}.Run(body);
}

} // namespace Shader::Optimization
