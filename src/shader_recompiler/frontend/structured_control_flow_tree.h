// The statement tree that structuring works on: code, labels, gotos, ifs,
// loops and breaks, and the boolean expressions of their conditions. Shared
// by goto elimination and the translation into the syntax list; nothing
// outside structuring sees it.
#pragma once

#include <cstdint>
#include <iterator>

#include <boost/intrusive/list.hpp>

#include "common/enum_names.h"
#include "common/object_pool.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/value.h"
#include "shader_recompiler/pools.h"

namespace Shader::Gcn::Structure {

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

inline List::iterator Iter(Statement* statement) {
    return List::s_iterator_to(*statement);
}

inline Statement* Parent(const Statement* statement) {
    return statement->up->owner;
}

inline Statement* NextSibling(Statement* statement) {
    const auto next = std::next(Iter(statement));
    return next == statement->up->list.end() ? nullptr : &*next;
}

// Steps up to the root, which is level 0.
inline u32 Level(const Statement* statement) {
    u32 level = 0;
    for (; statement->up != nullptr; statement = Parent(statement))
        ++level;
    return level;
}

// Whether b follows a in their list; searching both ways at once costs the
// shorter of the distance to b and the distance to the far end.
inline bool ComesAfter(Statement* a, const Statement* b) {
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
inline bool RangeIsSmaller(List& list, List::iterator first, List::iterator last) {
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

inline bool EndsStraightLine(StatementType type) {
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

inline void InsertBefore(Statement* position, Statement* statement) {
    statement->up = position->up;
    position->up->list.insert(Iter(position), *statement);
}
inline void InsertAfter(Statement* position, Statement* statement) {
    statement->up = position->up;
    position->up->list.insert(std::next(Iter(position)), *statement);
}
inline void PushFront(StatementList* list, Statement* statement) {
    statement->up = list;
    list->list.push_front(*statement);
}
inline void PushBack(StatementList* list, Statement* statement) {
    statement->up = list;
    list->list.push_back(*statement);
}
inline void Remove(Statement* statement) {
    statement->up->list.erase(Iter(statement));
    statement->up = nullptr;
}

// The statements and lists of one structuring, released together.
class Arena {
  public:
    Statement* Make(StatementType type) {
        Count();
        Statement* const statement = statements.Create();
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

    StatementList* NewList(Statement* owner) {
        Count();
        return lists.Create(owner);
    }
    // Statements and lists made so far.
    std::size_t Made() const { return made; }
    // Past this many, structuring is refused: guest branches can make the
    // goto-free form grow with the square of their number, and everything
    // after structuring grows faster still.
    void Limit(std::size_t most) { limit = most; }

  private:
    Common::ObjectPool<Statement> statements{64};
    Common::ObjectPool<StatementList> lists{64};
    std::size_t made = 0;
    std::size_t limit = SIZE_MAX;

    void Count() {
        if (++made > limit) {
            Refuse("Control flow too complex to structure ({} statements)", made);
        }
    }
};

// The goto-free tree of the graph; the graph's IR blocks lose the
// ConditionRef of their branch.
Statement* EliminateGotos(CFG& cfg, Arena& arena);
// The syntax list of a goto-free tree, with the IR blocks and edges it needs.
IR::AbstractSyntaxList Translate(Pools& pools, CFG& cfg, Arena& arena, Statement* root);

} // namespace Shader::Gcn::Structure
