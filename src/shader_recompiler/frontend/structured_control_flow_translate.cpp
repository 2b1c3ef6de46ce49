/*
 * Turns the goto-free statement tree into the ordered syntax list and wires the branch edges
 * between IR blocks on the way. Translate keeps one frame per open container on its own stack.
 * Step handles one statement; for an If or Loop it reserves a list slot and asks for a child
 * frame, and Close fills that slot once the children are done. Enter and MergeBlock choose blocks
 * before their Code statement is reached, so the Code case has to recognise a block that is
 * already current. The tree is changed too: merges without following code get a placeholder
 * statement.
 */
#include <unordered_set>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "shader_recompiler/frontend/structured_control_flow_tree.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_emitter.h"

namespace Shader::Gcn::Structure {

namespace {

using IR::AbstractSyntaxNode;
using NodeType = IR::AbstractSyntaxNode::Type;

// Walks the statement tree in order, without recursion, making the IR
// blocks, the edges between them and the syntax list.
class TranslatePass {
  public:
    TranslatePass(Pools& pools_, CFG& cfg_, Arena& arena_)
        : pools{pools_}, cfg{cfg_}, arena{arena_} {}

    // Good for one call per object: the list is moved out and `placed` keeps its entries, so
    // walking the same tree again would be refused at its first code.
    IR::AbstractSyntaxList Run(Statement* root_) {
        root = root_;
        Translate();
        return std::move(syntax_list);
    }

  private:
    // The walk of one container's children. The first four members are fixed by Enter, apart from
    // `next`, which moves along the list; the others describe the block being filled and the one
    // nested container that can be open at a time.
    struct Frame {
        Statement* parent;
        List::iterator next;
        // Target of a Break in this list. A Loop gives its children its own merge, while an If
        // hands on what it has, so a Break nested in Ifs still leaves the nearest loop. Null
        // outside loops.
        IR::Block* break_block;
        // Where control goes at the end of the list: the merge for an If, the continue block for a
        // Loop, null for the root.
        IR::Block* fallthrough;
        // The block that receives instructions and the next outgoing edge. Null after a Return or
        // Unreachable, when nothing falls through to what follows.
        IR::Block* current = nullptr;
        // The If or Loop whose children are being visited, and what closing
        // it needs.
        Statement* open = nullptr;
        // Index of the placeholder node in syntax_list; an index stays right while the children
        // append their own nodes.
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

    // Picks the block a list starts in. Leading labels and variable writes add no node, so if code
    // follows them its block is used at once and pushed when the Code is stepped over; otherwise a
    // new block is pushed here. Either way the first node a list adds is a Block, which BodyAfter
    // relies on.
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
        // Only labels and variable writes may lie between the statement and the code it merges
        // into. An If followed by SetVariable and Code merges into that code's block; an If
        // followed directly by a Loop gets a placeholder.
        for (auto it = std::next(Iter(statement)); it != statement->up->list.end(); ++it) {
            if (it->type == StatementType::Code) return it->code->ir_block;
            if (EndsStraightLine(it->type)) break;
        }
        Block* const placeholder = cfg.block_pool.Create();
        placeholder->is_dummy = true;
        IR::Block* const block = NewBlock();
        placeholder->ir_block = block;
        block->SetCfgBlock(placeholder);
        Statement* const code = arena.Make(StatementType::Code);
        code->code = placeholder;
        // The placeholder is a normal Code statement, so Step later pushes its block like any
        // other. Callers must reset frame.next after this, as it was advanced before the
        // insertion.
        InsertAfter(statement, code);
        return block;
    }

    // Evaluates the expression in post-order with two stacks: a node is pushed again with the flag
    // set, below its operands, and combines their values when it comes back up. Or(Variable 3,
    // Not(Variable 5)) emits the read of 3, the read of 5, the negation and then the or, leaving
    // one value.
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
                    // The second operand is pushed first so that the first one is evaluated first;
                    // the values therefore come off as b, then a.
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

    // The block that opens the body, found right behind the reserved slot. Valid only once the
    // children have been entered and have pushed their first node.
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
                // After the pop the back frame is the container's parent list, whose `open` is the
                // container just finished.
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
            // Tree blocks must appear once in the list; a second placement would also give the
            // block a second set of outgoing edges.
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
            // MergeBlock may have inserted a placeholder right behind this statement, and the
            // iterator taken earlier would step past it, leaving its block out of the list.
            frame.next = std::next(Iter(statement));
            // Comes before the slot is reserved, because Current may push a block, and that block
            // belongs ahead of the If node.
            frame.cond = EmitCondition(Current(frame), statement->cond);
            frame.open = statement;
            frame.reserved = syntax_list.size();
            syntax_list.emplace_back();
            return true;
        }
        case StatementType::Loop: {
            IR::Block* const header = NewBlock();
            // The header is a separate block, so the repeat edge from the continue block does not
            // run the code before the loop again.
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
            // The edge for a true condition is added first, as for the If's body and the loop's
            // repeat edge in Close; swapping the two would invert the branch.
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
            // Keeps the end of the list from adding a fallthrough edge behind the return.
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
            // Step left `current` at the block that holds the condition, so both edges start
            // there.
            frame.current->AddBranch(body);
            frame.current->AddBranch(frame.merge);
            syntax_list[frame.reserved] = {
                .type = NodeType::If, .cond = frame.cond, .body = body, .merge = frame.merge};
            syntax_list.push_back({.type = NodeType::EndIf, .merge = frame.merge});
        } else {
            // The repeat condition is evaluated in the continue block, after the body, so it sees
            // goto variables the body has set.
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
        // The walk goes on in the merge block. When its Code statement comes up, the block equals
        // `current` and gets no edge to itself.
        frame.current = frame.merge;
        frame.open = nullptr;
    }

    Pools& pools;
    CFG& cfg;
    Arena& arena;
    Statement* root = nullptr;
    std::unordered_set<const IR::Block*> placed;
    IR::AbstractSyntaxList syntax_list;
};

} // namespace

IR::AbstractSyntaxList Translate(Pools& pools, CFG& cfg, Arena& arena, Statement* root) {
    return TranslatePass{pools, cfg, arena}.Run(root);
}

} // namespace Shader::Gcn::Structure
