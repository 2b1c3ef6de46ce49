#include "shader_recompiler/frontend/structured_control_flow.h"

#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/intrusive/list.hpp>

#include "common/assert.h"
#include "common/enum_names.h"
#include "common/object_pool.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_emitter.h"

namespace Shader::Gcn {

namespace {

#define ZARN_STATEMENT_TYPES(X)                                                                    \
    X(Code, 0)                                                                                     \
    X(Goto, 1)                                                                                     \
    X(Label, 2)                                                                                    \
    X(If, 3)                                                                                       \
    X(Loop, 4)                                                                                     \
    X(Break, 5)                                                                                    \
    X(Return, 6)                                                                                   \
    X(Unreachable, 7)                                                                              \
    X(Function, 8)                                                                                 \
    X(Identity, 9)                                                                                 \
    X(Not, 10)                                                                                     \
    X(Or, 11)                                                                                      \
    X(SetVariable, 12)                                                                             \
    X(Variable, 13)
ZARN_DEFINE_ENUM(StatementType, u32, ZARN_STATEMENT_TYPES)

struct StatementList;

// A node of the statement tree, or an expression (which is in no list).
struct Statement {
    boost::intrusive::list_member_hook<boost::intrusive::link_mode<boost::intrusive::normal_link>>
        hook;
    StatementType type = StatementType::Unreachable;
    StatementList* up = nullptr;       // the list holding it; null for the root
    StatementList* children = nullptr; // If, Loop, Function
    Statement* cond = nullptr;  // Goto, If, Loop, Break, SetVariable; Not's and Or's first operand
    Statement* op_b = nullptr;  // Or's second operand
    Statement* label = nullptr; // Goto
    Block* code = nullptr;      // Code
    u32 id = 0;                 // Label, SetVariable, Variable
    IR::U1 value{};             // Identity
};

// Without a size counter, so that splicing a range costs nothing.
using List = boost::intrusive::list<
    Statement,
    boost::intrusive::member_hook<Statement, decltype(Statement::hook), &Statement::hook>,
    boost::intrusive::constant_time_size<false>>;

// A container's children. Statements point at the list, not at its owner,
// so a range can change owners by handing the list over: moving a range
// into a new container costs the smaller of the range and the rest.
struct StatementList {
    explicit StatementList(Statement* owner_) : owner{owner_} {}
    List list;
    Statement* owner;
};

List::iterator Iter(Statement* statement) {
    return List::s_iterator_to(*statement);
}

Statement* Parent(const Statement* statement) {
    return statement->up->owner;
}

Statement* NextSibling(Statement* statement) {
    const auto next = std::next(Iter(statement));
    return next == statement->up->list.end() ? nullptr : &*next;
}

// Steps up to the root, which is level 0.
u32 Level(const Statement* statement) {
    u32 level = 0;
    for (; statement->up != nullptr; statement = Parent(statement))
        ++level;
    return level;
}

// Whether b follows a in their list; searching both ways at once costs the
// shorter of the distance to b and the distance to the far end.
bool ComesAfter(Statement* a, const Statement* b) {
    const List& list = a->up->list;
    auto forward = std::next(Iter(a));
    auto backward = Iter(a);
    while (true) {
        if (forward == list.end()) return false;
        if (&*forward == b) return true;
        ++forward;
        if (backward == list.begin()) return true;
        --backward;
        if (&*backward == b) return false;
    }
}

// Whether [first, last) holds no more statements than the rest of the list.
bool RangeIsSmaller(List& list, List::iterator first, List::iterator last) {
    auto before = list.begin();
    auto after = last;
    for (auto range = first;; ++range) {
        if (range == last) return true;
        if (before != first) {
            ++before;
        } else if (after != list.end()) {
            ++after;
        } else {
            return false;
        }
    }
}

bool EndsStraightLine(StatementType type) {
    switch (type) {
    case StatementType::If:
    case StatementType::Loop:
    case StatementType::Function:
    case StatementType::Break:
    case StatementType::Return:
    case StatementType::Unreachable:
        return true;
    default:
        return false;
    }
}

using IR::AbstractSyntaxNode;
using NodeType = IR::AbstractSyntaxNode::Type;

class Structurizer {
  public:
    Structurizer(Pools& pools_, CFG& cfg_) : pools{pools_}, cfg{cfg_} {}

    IR::AbstractSyntaxList Run() {
        BuildTree();
        for (auto it = gotos.rbegin(); it != gotos.rend(); ++it) {
            RemoveGoto(*it);
        }
        Translate();
        return std::move(syntax_list);
    }

  private:
    // --- statements -------------------------------------------------------

    Statement* Make(StatementType type) {
        Statement* const statement = statement_pool.Create();
        statement->type = type;
        return statement;
    }
    Statement* MakeContainer(StatementType type, Statement* cond) {
        Statement* const statement = Make(type);
        statement->cond = cond;
        return statement;
    }
    Statement* Identity(IR::U1 value) {
        Statement* const statement = Make(StatementType::Identity);
        statement->value = value;
        return statement;
    }
    Statement* Not(Statement* operand) { return MakeContainer(StatementType::Not, operand); }
    Statement* Or(Statement* a, Statement* b) {
        Statement* const statement = MakeContainer(StatementType::Or, a);
        statement->op_b = b;
        return statement;
    }
    Statement* Variable(u32 id) {
        Statement* const statement = Make(StatementType::Variable);
        statement->id = id;
        return statement;
    }
    Statement* SetVariable(u32 id, Statement* expr) {
        Statement* const statement = MakeContainer(StatementType::SetVariable, expr);
        statement->id = id;
        return statement;
    }
    Statement* Goto(Statement* label, Statement* cond) {
        Statement* const statement = MakeContainer(StatementType::Goto, cond);
        statement->label = label;
        return statement;
    }
    StatementList* NewList(Statement* owner) { return list_pool.Create(owner); }

    static void InsertBefore(Statement* position, Statement* statement) {
        statement->up = position->up;
        position->up->list.insert(Iter(position), *statement);
    }
    static void InsertAfter(Statement* position, Statement* statement) {
        statement->up = position->up;
        position->up->list.insert(std::next(Iter(position)), *statement);
    }
    static void PushFront(StatementList* list, Statement* statement) {
        statement->up = list;
        list->list.push_front(*statement);
    }
    static void PushBack(StatementList* list, Statement* statement) {
        statement->up = list;
        list->list.push_back(*statement);
    }
    static void Remove(Statement* statement) {
        statement->up->list.erase(Iter(statement));
        statement->up = nullptr;
    }

    // Makes [first, last) of `list` the children of `container`, which takes
    // the range's place.
    void Wrap(StatementList* list, List::iterator first, List::iterator last,
              Statement* container) {
        if (RangeIsSmaller(list->list, first, last)) {
            StatementList* const inner = NewList(container);
            inner->list.splice(inner->list.end(), list->list, first, last);
            for (Statement& statement : inner->list)
                statement.up = inner;
            container->children = inner;
            container->up = list;
            list->list.insert(last, *container);
            return;
        }
        Statement* const owner = list->owner;
        StatementList* const outer = NewList(owner);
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
        root = Make(StatementType::Function);
        root->children = NewList(root);
        Statement* const false_value = Identity(IR::U1{IR::Value{false}});
        true_value = Identity(IR::U1{IR::Value{true}});

        std::vector<Statement*> block_labels;
        for (Block& block : cfg.blocks) {
            Statement* const label = Make(StatementType::Label);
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
            InsertBefore(block_labels.front(), SetVariable(label->id, false_value));
            Statement* position = label;
            const auto append = [&position](Statement* statement) {
                InsertAfter(position, statement);
                position = statement;
            };
            append(SetVariable(label->id, false_value));
            Statement* const code = Make(StatementType::Code);
            code->code = &block;
            append(code);
            if (block.end_class == EndClass::Exit) {
                append(Make(StatementType::Return));
            } else if (block.cond == IR::Condition::False) {
                append(AddGoto(LabelOf(block.branch_false), true_value));
            } else if (block.cond == IR::Condition::True) {
                append(AddGoto(LabelOf(block.branch_true), true_value));
            } else {
                append(AddGoto(LabelOf(block.branch_true), Identity(TakeCondition(block))));
                append(AddGoto(LabelOf(block.branch_false), true_value));
            }
        }
    }

    Statement* AddGoto(Statement* label, Statement* cond) {
        Statement* const statement = Goto(label, cond);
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
            Statement* const conditional = MakeContainer(StatementType::If, Not(goto_stmt->cond));
            Wrap(goto_stmt->up, std::next(Iter(goto_stmt)), Iter(label), conditional);
            Remove(goto_stmt);
        } else {
            Statement* const loop = MakeContainer(StatementType::Loop, goto_stmt->cond);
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
            InsertBefore(goto_stmt, SetVariable(variable, goto_stmt->cond));
            Statement* const exit = MakeContainer(StatementType::Break, Variable(variable));
            InsertBefore(goto_stmt, exit);
            ++break_count;
        } else if (parent->type == StatementType::If) {
            InsertBefore(goto_stmt, SetVariable(variable, goto_stmt->cond));
            Statement* const rest = MakeContainer(StatementType::If, Not(Variable(variable)));
            Wrap(goto_stmt->up, std::next(Iter(goto_stmt)), goto_stmt->up->list.end(), rest);
        } else {
            Refuse("Invalid outward movement");
        }
        Remove(goto_stmt);
        Statement* const moved = Goto(label, Variable(variable));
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
        Statement* const loop = MakeContainer(StatementType::Loop, Variable(variable));
        Wrap(goto_stmt->up, Iter(first), Iter(goto_stmt), loop);
        Statement* const lifted = Goto(label, Variable(variable));
        PushFront(loop->children, lifted);
        PushBack(loop->children, SetVariable(variable, goto_stmt->cond));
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
        InsertBefore(goto_stmt, SetVariable(variable, goto_stmt->cond));
        if (NextSibling(goto_stmt) != target) {
            Statement* const skipped = MakeContainer(StatementType::If, Not(Variable(variable)));
            Wrap(goto_stmt->up, std::next(Iter(goto_stmt)), Iter(target), skipped);
        }
        Remove(goto_stmt);
        if (target->type == StatementType::If) {
            target->cond = Or(Variable(variable), target->cond);
        }
        Statement* const moved = Goto(label, Variable(variable));
        PushFront(target->children, moved);
        return moved;
    }

    // --- translation into IR blocks and the syntax list -------------------

    struct Frame {
        Statement* parent;
        List::iterator next;
        IR::Block* break_block;
        IR::Block* fallthrough;
        IR::Block* current = nullptr;
        // The If or Loop whose children are being visited, and what closing
        // it needs.
        Statement* open = nullptr;
        std::size_t reserved = 0;
        IR::Block* merge = nullptr;
        IR::Block* header = nullptr;
        IR::Block* continue_block = nullptr;
        IR::U1 cond{};
    };

    IR::Block* NewBlock() { return pools.block_pool.Create(pools.inst_pool); }

    void PushBlock(IR::Block* block) {
        syntax_list.push_back(AbstractSyntaxNode{.type = NodeType::Block, .block = block});
    }

    Frame Enter(Statement* parent, IR::Block* break_block, IR::Block* fallthrough) {
        Frame frame{parent, parent->children->list.begin(), break_block, fallthrough};
        for (Statement& child : parent->children->list) {
            if (child.type == StatementType::Code) {
                frame.current = child.code->ir_block;
                break;
            }
            if (EndsStraightLine(child.type)) break;
        }
        if (frame.current == nullptr) {
            frame.current = NewBlock();
            PushBlock(frame.current);
        }
        return frame;
    }

    // Code after a return or an unreachable end gets a block of its own.
    IR::Block* Current(Frame& frame) {
        if (frame.current == nullptr) {
            frame.current = NewBlock();
            PushBlock(frame.current);
        }
        return frame.current;
    }

    // The block after `statement` in its list: the next code's, or a
    // placeholder's inserted for it.
    IR::Block* MergeBlock(Statement* statement) {
        for (auto it = std::next(Iter(statement)); it != statement->up->list.end(); ++it) {
            if (it->type == StatementType::Code) return it->code->ir_block;
            if (EndsStraightLine(it->type)) break;
        }
        Block* const placeholder = cfg.block_pool.Create();
        placeholder->is_dummy = true;
        IR::Block* const block = NewBlock();
        placeholder->ir_block = block;
        block->SetCfgBlock(placeholder);
        Statement* const code = Make(StatementType::Code);
        code->code = placeholder;
        InsertAfter(statement, code);
        return block;
    }

    IR::U1 VisitExpr(IR::Block* block, Statement* expr) {
        IR::IREmitter ir{*block};
        boost::container::small_vector<std::pair<Statement*, bool>, 8> pending{{expr, false}};
        boost::container::small_vector<IR::U1, 8> values;
        const auto pop = [&values] {
            const IR::U1 value = values.back();
            values.pop_back();
            return value;
        };
        while (!pending.empty()) {
            const auto [node, operands_done] = pending.back();
            pending.pop_back();
            switch (node->type) {
            case StatementType::Identity:
                values.push_back(node->value);
                break;
            case StatementType::Variable:
                values.push_back(ir.GetGotoVariable(node->id));
                break;
            case StatementType::Not:
                if (!operands_done) {
                    pending.emplace_back(node, true);
                    pending.emplace_back(node->cond, false);
                } else {
                    const IR::U1 operand = pop();
                    values.push_back(ir.LogicalNot(operand));
                }
                break;
            case StatementType::Or:
                if (!operands_done) {
                    pending.emplace_back(node, true);
                    pending.emplace_back(node->op_b, false);
                    pending.emplace_back(node->cond, false);
                } else {
                    const IR::U1 b = pop();
                    const IR::U1 a = pop();
                    values.push_back(ir.LogicalOr(a, b));
                }
                break;
            default:
                Refuse("Statement type {}", node->type);
            }
        }
        return values.back();
    }

    IR::U1 EmitCondition(IR::Block* block, Statement* expr) {
        const IR::U1 value = VisitExpr(block, expr);
        return IR::IREmitter{*block}.ConditionRef(value);
    }

    IR::Block* BodyAfter(std::size_t reserved) const {
        const AbstractSyntaxNode& node = syntax_list.at(reserved + 1);
        ASSERT(node.type == NodeType::Block);
        return node.block;
    }

    void Translate() {
        std::vector<Frame> frames;
        frames.push_back(Enter(root, nullptr, nullptr));
        while (!frames.empty()) {
            Frame& frame = frames.back();
            if (frame.next == frame.parent->children->list.end()) {
                if (frame.current != nullptr) {
                    if (frame.fallthrough != nullptr) {
                        frame.current->AddBranch(frame.fallthrough);
                    } else {
                        syntax_list.push_back({.type = NodeType::Unreachable});
                    }
                }
                frames.pop_back();
                if (!frames.empty()) Close(frames.back());
                continue;
            }
            Statement* const statement = &*frame.next;
            ++frame.next;
            if (Step(frame, statement)) {
                // Copied out first: pushing moves the frames.
                const Frame child = Enter(
                    statement,
                    frame.open->type == StatementType::Loop ? frame.merge : frame.break_block,
                    frame.open->type == StatementType::Loop ? frame.continue_block : frame.merge);
                frames.push_back(child);
            }
        }
    }

    // One statement of a list; true when it opened an If or Loop whose
    // children are to be visited next.
    bool Step(Frame& frame, Statement* statement) {
        switch (statement->type) {
        case StatementType::Code: {
            IR::Block* const block = statement->code->ir_block;
            if (!placed.insert(block).second) {
                Refuse("IR block of {:#x} placed twice", statement->code->begin);
            }
            // Straight-line code falls through into the next block.
            if (frame.current != nullptr && frame.current != block) {
                frame.current->AddBranch(block);
            }
            PushBlock(block);
            frame.current = block;
            return false;
        }
        case StatementType::Label:
            return false;
        case StatementType::SetVariable: {
            IR::Block* const block = Current(frame);
            const IR::U1 value = VisitExpr(block, statement->cond);
            IR::IREmitter{*block}.SetGotoVariable(statement->id, value);
            return false;
        }
        case StatementType::If: {
            frame.merge = MergeBlock(statement);
            frame.next = std::next(Iter(statement));
            frame.cond = EmitCondition(Current(frame), statement->cond);
            frame.open = statement;
            frame.reserved = syntax_list.size();
            syntax_list.emplace_back();
            return true;
        }
        case StatementType::Loop: {
            IR::Block* const header = NewBlock();
            if (frame.current != nullptr) frame.current->AddBranch(header);
            PushBlock(header);
            frame.header = header;
            frame.continue_block = NewBlock();
            frame.merge = MergeBlock(statement);
            frame.next = std::next(Iter(statement));
            frame.open = statement;
            frame.reserved = syntax_list.size();
            syntax_list.emplace_back();
            return true;
        }
        case StatementType::Break: {
            if (frame.break_block == nullptr) Refuse("Break outside a loop");
            IR::Block* const skip = MergeBlock(statement);
            frame.next = std::next(Iter(statement));
            IR::Block* const block = Current(frame);
            const IR::U1 cond = EmitCondition(block, statement->cond);
            block->AddBranch(frame.break_block);
            block->AddBranch(skip);
            syntax_list.push_back(
                {.type = NodeType::Break, .cond = cond, .merge = frame.break_block, .skip = skip});
            frame.current = skip;
            return false;
        }
        case StatementType::Return: {
            IR::Block* const block = NewBlock();
            IR::IREmitter{*block}.Epilogue();
            if (frame.current != nullptr) frame.current->AddBranch(block);
            PushBlock(block);
            syntax_list.push_back({.type = NodeType::Return});
            frame.current = nullptr;
            return false;
        }
        case StatementType::Unreachable:
            syntax_list.push_back({.type = NodeType::Unreachable});
            frame.current = nullptr;
            return false;
        default:
            Refuse("Statement type {}", statement->type);
        }
    }

    // The children of the frame's open If or Loop are done.
    void Close(Frame& frame) {
        Statement* const statement = frame.open;
        IR::Block* const body = BodyAfter(frame.reserved);
        if (statement->type == StatementType::If) {
            frame.current->AddBranch(body);
            frame.current->AddBranch(frame.merge);
            syntax_list[frame.reserved] = {
                .type = NodeType::If, .cond = frame.cond, .body = body, .merge = frame.merge};
            syntax_list.push_back({.type = NodeType::EndIf, .merge = frame.merge});
        } else {
            const IR::U1 cond = EmitCondition(frame.continue_block, statement->cond);
            frame.header->AddBranch(body);
            frame.continue_block->AddBranch(frame.header);
            frame.continue_block->AddBranch(frame.merge);
            syntax_list[frame.reserved] = {.type = NodeType::Loop,
                                           .body = body,
                                           .merge = frame.merge,
                                           .continue_block = frame.continue_block};
            PushBlock(frame.continue_block);
            syntax_list.push_back({.type = NodeType::Repeat,
                                   .cond = cond,
                                   .merge = frame.merge,
                                   .header = frame.header});
        }
        frame.current = frame.merge;
        frame.open = nullptr;
    }

    Pools& pools;
    CFG& cfg;
    Common::ObjectPool<Statement> statement_pool{64};
    Common::ObjectPool<StatementList> list_pool{64};
    Statement* root = nullptr;
    Statement* true_value = nullptr;
    std::unordered_map<const Block*, Statement*> labels;
    std::vector<Statement*> gotos;
    u32 break_count = 0;
    std::unordered_set<const IR::Block*> placed;
    IR::AbstractSyntaxList syntax_list;
};

} // namespace

IR::AbstractSyntaxList BuildASL(Pools& pools, CFG& cfg, const Info&) {
    return Structurizer{pools, cfg}.Run();
}

} // namespace Shader::Gcn
