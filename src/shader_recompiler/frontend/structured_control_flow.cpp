#include "shader_recompiler/frontend/structured_control_flow.h"

#include <iterator>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "shader_recompiler/frontend/structured_control_flow_tree.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace Structure {

namespace {

// Every graph edge becomes a goto between labelled code; each goto, last
// first, is then moved until it is its label's sibling and replaced by an
// If (forward) or a Loop (backward).
constexpr std::size_t StatementsPerBlock = 128;
constexpr std::size_t BaseStatements = 65536;

class GotoPass {
  public:
    GotoPass(CFG& cfg_, Arena& arena_) : cfg{cfg_}, arena{arena_} {}

    Statement* Run() {
        // Shaders a compiler wrote stay far below this (under a hundred
        // statements per block); interleaved guest loop exits pass it once
        // there are some hundreds of them.
        arena.Limit(StatementsPerBlock * (cfg.blocks.size() + 1) + BaseStatements);
        BuildTree();
        for (auto it = gotos.rbegin(); it != gotos.rend(); ++it) {
            RemoveGoto(*it);
        }
        return root;
    }

  private:
    // Makes [first, last) of `list` the children of `container`, which takes
    // the range's place.
    void Wrap(StatementList* list, List::iterator first, List::iterator last,
              Statement* container) {
        if (RangeIsSmaller(list->list, first, last)) {
            StatementList* const inner = arena.NewList(container);
            inner->list.splice(inner->list.end(), list->list, first, last);
            for (Statement& statement : inner->list)
                statement.up = inner;
            container->children = inner;
            container->up = list;
            list->list.insert(last, *container);
            return;
        }
        Statement* const owner = list->owner;
        StatementList* const outer = arena.NewList(owner);
        outer->list.splice(outer->list.end(), list->list, list->list.begin(), first);
        outer->list.push_back(*container);
        outer->list.splice(outer->list.end(), list->list, last, list->list.end());
        for (Statement& statement : outer->list)
            statement.up = outer;
        list->owner = container;
        container->children = list;
        owner->children = outer;
    }

    // --- the flat tree ----------------------------------------------------

    Statement* LabelOf(const Block* block) const {
        const auto it = labels.find(block);
        ASSERT_MSG(it != labels.end(), "Branch to a block outside the graph");
        return it->second;
    }

    void BuildTree() {
        root = arena.Make(StatementType::Function);
        root->children = arena.NewList(root);
        Statement* const false_value = arena.Identity(IR::U1{IR::Value{false}});
        true_value = arena.Identity(IR::U1{IR::Value{true}});

        std::vector<Statement*> block_labels;
        for (Block& block : cfg.blocks) {
            Statement* const label = arena.Make(StatementType::Label);
            label->id = static_cast<u32>(block_labels.size());
            PushBack(root->children, label);
            labels.emplace(&block, label);
            block_labels.push_back(label);
        }
        std::size_t index = 0;
        for (Block& block : cfg.blocks) {
            ASSERT_MSG(block.ir_block != nullptr, "Graph block {:#x} was not translated",
                       block.begin);
            Statement* const label = block_labels[index++];
            // Every goto variable starts false, in label order, ahead of all code.
            InsertBefore(block_labels.front(), arena.SetVariable(label->id, false_value));
            Statement* position = label;
            const auto append = [&position](Statement* statement) {
                InsertAfter(position, statement);
                position = statement;
            };
            append(arena.SetVariable(label->id, false_value));
            Statement* const code = arena.Make(StatementType::Code);
            code->code = &block;
            append(code);
            if (block.end_class == EndClass::Exit) {
                append(arena.Make(StatementType::Return));
            } else if (block.cond == IR::Condition::False) {
                append(AddGoto(LabelOf(block.branch_false), true_value));
            } else if (block.cond == IR::Condition::True) {
                append(AddGoto(LabelOf(block.branch_true), true_value));
            } else {
                append(AddGoto(LabelOf(block.branch_true), arena.Identity(TakeCondition(block))));
                append(AddGoto(LabelOf(block.branch_false), true_value));
            }
        }
    }

    Statement* AddGoto(Statement* label, Statement* cond) {
        Statement* const statement = arena.Goto(label, cond);
        gotos.push_back(statement);
        return statement;
    }

    // The branch condition the translator referenced; the reference goes,
    // the gotos carry the condition from here on.
    static IR::U1 TakeCondition(Block& block) {
        IR::Block* const ir_block = block.ir_block;
        const IR::Value ref = ir_block->Cond();
        ASSERT_MSG(ref.IsInst() && ref.Inst()->GetOpcode() == IR::Opcode::ConditionRef,
                   "Block {:#x} ends conditionally without a condition reference", block.begin);
        IR::Inst* const inst = ref.Inst();
        const IR::U1 cond{inst->Arg(0)};
        inst->Invalidate();
        ir_block->Instructions().erase(ir_block->Instructions().iterator_to(*inst));
        ir_block->SetCond(IR::Value{});
        return cond;
    }

    // --- goto elimination -------------------------------------------------

    static bool IsIndirectlyRelated(const Statement* goto_stmt, const Statement* label) {
        u32 goto_level = Level(goto_stmt);
        u32 label_level = Level(label);
        for (; goto_level > label_level; --goto_level)
            goto_stmt = Parent(goto_stmt);
        for (; label_level > goto_level; --label_level)
            label = Parent(label);
        return Parent(goto_stmt) != Parent(label);
    }

    // The label and its ancestors up to the one in the goto's list, or
    // nothing when that list holds none of them. Cheaper than comparing
    // levels, which costs the whole depth.
    static std::vector<Statement*> AncestorsBelow(const Statement* goto_stmt, Statement* label) {
        const Statement* const goto_parent = Parent(goto_stmt);
        std::vector<Statement*> chain{label};
        while (chain.back()->up != nullptr) {
            if (Parent(chain.back()) == goto_parent) return chain;
            chain.push_back(Parent(chain.back()));
        }
        return {};
    }

    void RemoveGoto(Statement* goto_stmt) {
        Statement* const label = goto_stmt->label;
        if (Parent(goto_stmt) == Parent(label)) {
            if (!ComesAfter(goto_stmt, label)) goto_stmt = Lift(goto_stmt, label);
        } else {
            std::vector<Statement*> ancestors = AncestorsBelow(goto_stmt, label);
            if (ancestors.empty()) {
                while (IsIndirectlyRelated(goto_stmt, label)) {
                    goto_stmt = MoveOutward(goto_stmt);
                }
                u32 goto_level = Level(goto_stmt);
                const u32 label_level = Level(label);
                for (; goto_level > label_level; --goto_level) {
                    goto_stmt = MoveOutward(goto_stmt);
                }
                ancestors.push_back(label);
                for (u32 level = label_level; level > goto_level; --level) {
                    ancestors.push_back(Parent(ancestors.back()));
                }
            }
            if (!ComesAfter(goto_stmt, ancestors.back())) {
                goto_stmt = Lift(goto_stmt, ancestors.back());
            }
            while (ancestors.size() > 1) {
                goto_stmt = MoveInward(goto_stmt, ancestors.back());
                ancestors.pop_back();
            }
        }

        if (NextSibling(goto_stmt) == label) {
            Remove(goto_stmt);
        } else if (ComesAfter(goto_stmt, label)) {
            // A forward jump: what it skips runs when it is not taken.
            Statement* const conditional =
                arena.MakeContainer(StatementType::If, arena.Not(goto_stmt->cond));
            Wrap(goto_stmt->up, std::next(Iter(goto_stmt)), Iter(label), conditional);
            Remove(goto_stmt);
        } else {
            Statement* const loop = arena.MakeContainer(StatementType::Loop, goto_stmt->cond);
            Wrap(goto_stmt->up, Iter(label), Iter(goto_stmt), loop);
            Remove(goto_stmt);
        }
    }

    // Moves the goto out of its If or Loop, leaving its decision in its
    // variable; returns the goto that replaces it.
    Statement* MoveOutward(Statement* goto_stmt) {
        Statement* const parent = Parent(goto_stmt);
        Statement* const label = goto_stmt->label;
        const u32 variable = label->id;
        if (parent->type == StatementType::Loop) {
            InsertBefore(goto_stmt, arena.SetVariable(variable, goto_stmt->cond));
            Statement* const exit =
                arena.MakeContainer(StatementType::Break, arena.Variable(variable));
            InsertBefore(goto_stmt, exit);
            ++break_count;
        } else if (parent->type == StatementType::If) {
            InsertBefore(goto_stmt, arena.SetVariable(variable, goto_stmt->cond));
            Statement* const rest =
                arena.MakeContainer(StatementType::If, arena.Not(arena.Variable(variable)));
            Wrap(goto_stmt->up, std::next(Iter(goto_stmt)), goto_stmt->up->list.end(), rest);
        } else {
            Refuse("Invalid outward movement");
        }
        Remove(goto_stmt);
        Statement* const moved = arena.Goto(label, arena.Variable(variable));
        InsertAfter(parent, moved);
        return moved;
    }

    // Puts the statements from `first` up to the backward goto into a loop
    // that the goto's variable repeats.
    Statement* Lift(Statement* goto_stmt, Statement* first) {
        Statement* const label = goto_stmt->label;
        const u32 variable = label->id;
        if (break_count > 0 && HasBreak(Iter(first), Iter(goto_stmt))) {
            Refuse("Capturing statement with break nodes");
        }
        Statement* const loop = arena.MakeContainer(StatementType::Loop, arena.Variable(variable));
        Wrap(goto_stmt->up, Iter(first), Iter(goto_stmt), loop);
        Statement* const lifted = arena.Goto(label, arena.Variable(variable));
        PushFront(loop->children, lifted);
        PushBack(loop->children, arena.SetVariable(variable, goto_stmt->cond));
        Remove(goto_stmt);
        return lifted;
    }

    // A break of an enclosing loop among the statements, inner ifs included:
    // once captured it would leave the new loop instead.
    static bool HasBreak(List::iterator first, List::iterator last) {
        boost::container::small_vector<std::pair<List::iterator, List::iterator>, 8> ranges{
            {first, last}};
        while (!ranges.empty()) {
            auto [it, end] = ranges.back();
            ranges.pop_back();
            for (; it != end; ++it) {
                if (it->type == StatementType::Break) return true;
                if (it->type == StatementType::If) {
                    ranges.emplace_back(it->children->list.begin(), it->children->list.end());
                }
            }
        }
        return false;
    }

    // Moves the goto into `target`, the If or Loop after it that holds its
    // label; returns the goto that replaces it.
    Statement* MoveInward(Statement* goto_stmt, Statement* target) {
        if (target->type != StatementType::If && target->type != StatementType::Loop) {
            Refuse("Invalid inward movement");
        }
        Statement* const label = goto_stmt->label;
        const u32 variable = label->id;
        InsertBefore(goto_stmt, arena.SetVariable(variable, goto_stmt->cond));
        if (NextSibling(goto_stmt) != target) {
            Statement* const skipped =
                arena.MakeContainer(StatementType::If, arena.Not(arena.Variable(variable)));
            Wrap(goto_stmt->up, std::next(Iter(goto_stmt)), Iter(target), skipped);
        }
        Remove(goto_stmt);
        if (target->type == StatementType::If) {
            target->cond = arena.Or(arena.Variable(variable), target->cond);
        }
        Statement* const moved = arena.Goto(label, arena.Variable(variable));
        PushFront(target->children, moved);
        return moved;
    }

    CFG& cfg;
    Arena& arena;
    Statement* root = nullptr;
    Statement* true_value = nullptr;
    std::unordered_map<const Block*, Statement*> labels;
    std::vector<Statement*> gotos;
    u32 break_count = 0;
};

} // namespace

Statement* EliminateGotos(CFG& cfg, Arena& arena) {
    return GotoPass{cfg, arena}.Run();
}

} // namespace Structure

IR::AbstractSyntaxList BuildASL(Pools& pools, CFG& cfg, const Info&) {
    Structure::Arena arena;
    Structure::Statement* const root = Structure::EliminateGotos(cfg, arena);
    return Structure::Translate(pools, cfg, arena, root);
}

} // namespace Shader::Gcn
