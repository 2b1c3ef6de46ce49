// One IR instruction: an opcode, a flag word, up to six operands (or, for a
// phi, a list of predecessor-value pairs) and the records of its users.
// Most opcodes take three operands or fewer, and those are kept in the
// instruction; the few wider ones keep the rest in an overflow block that
// the pool hands out beside the instruction.
//
// Every operand that refers to an instruction is mirrored by exactly one use
// record on the referenced instruction. The record is a list node kept beside
// the operand in the user itself, so linking and unlinking one allocates
// nothing and removing it needs no search; it holds its user, and its operand
// index follows from where it sits in that user. Operands change only through
// SetArg, AddPhiOperand, ClearArgs, Invalidate and ReplaceUsesWith, which
// keep both sides in step; a removed instruction turns into Void in place.
// Instructions live in an object pool, are never freed one by one, and belong
// to one compilation on one thread.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/container/small_vector.hpp>
#include <boost/intrusive/list.hpp>

#include "common/types.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

class Block;

struct Use {
    Inst* user;
    u32 operand;
    bool operator==(const Use&) const = default;
};

struct UseLink {
    UseLink* prev;
    UseLink* next;
};

// The record of one operand, linked into the used instruction's list. A
// record in no list has no previous link. Moving one (a phi's pairs grow)
// relinks its neighbours to the new place. The operand index is not kept:
// every pass walks these records, and a smaller instruction is walked faster.
struct UseNode : UseLink {
    UseNode() noexcept {}
    UseNode(UseNode&& other) noexcept : UseLink{other}, user{other.user} {
        if (prev == nullptr) return;
        prev->next = this;
        next->prev = this;
    }
    UseNode(const UseNode&) = delete;
    UseNode& operator=(const UseNode&) = delete;
    UseNode& operator=(UseNode&&) = delete;

    Inst* user;
};

// The records of an instruction's users, oldest first, read as Use values.
class UseList {
  public:
    class const_iterator {
      public:
        struct Arrow {
            const Use* operator->() const noexcept { return &use; }
            Use use;
        };
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = Use;
        using difference_type = std::ptrdiff_t;
        using pointer = Arrow;
        using reference = Use;

        const_iterator() noexcept = default;
        explicit const_iterator(const UseLink* link_) noexcept : link{link_} {}
        // Defined with the instruction, whose layout gives the operand index.
        inline reference operator*() const noexcept;
        pointer operator->() const noexcept { return Arrow{**this}; }
        const_iterator& operator++() noexcept {
            link = link->next;
            return *this;
        }
        const_iterator operator++(int) noexcept {
            const const_iterator old = *this;
            link = link->next;
            return old;
        }
        const_iterator& operator--() noexcept {
            link = link->prev;
            return *this;
        }
        const_iterator operator--(int) noexcept {
            const const_iterator old = *this;
            link = link->prev;
            return old;
        }
        bool operator==(const const_iterator&) const = default;

      private:
        const UseLink* link = nullptr;
    };
    using iterator = const_iterator;

    UseList() noexcept : head{&head, &head} {}
    UseList(const UseList&) = delete;
    UseList& operator=(const UseList&) = delete;

    [[nodiscard]] const_iterator begin() const noexcept { return const_iterator{head.next}; }
    [[nodiscard]] const_iterator end() const noexcept { return const_iterator{&head}; }
    [[nodiscard]] std::size_t size() const noexcept { return count; }
    [[nodiscard]] bool empty() const noexcept { return count == 0; }

  private:
    friend class Inst;

    void PushBack(UseNode& node) noexcept {
        node.prev = head.prev;
        node.next = &head;
        head.prev->next = &node;
        head.prev = &node;
        ++count;
    }
    void Erase(UseNode& node) noexcept {
        node.prev->next = node.next;
        node.next->prev = node.prev;
        node.prev = nullptr;
        --count;
    }
    // Every record of the other list joins the end of this one, in order.
    void SpliceBack(UseList& other) noexcept {
        if (other.count == 0) return;
        UseLink* const first = other.head.next;
        UseLink* const last = other.head.prev;
        first->prev = head.prev;
        head.prev->next = first;
        last->next = &head;
        head.prev = last;
        count += other.count;
        other.Reset();
    }
    void Reset() noexcept {
        head.prev = head.next = &head;
        count = 0;
    }

    UseLink head;
    u32 count = 0;
};

// Plain links: a block's list forgets its instructions in one step when the
// block goes, instead of visiting each to reset its links.
using InstHook =
    boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::normal_link>>;

class Inst : public InstHook {
  public:
    // Operands kept in the instruction itself.
    static constexpr std::size_t InlineArgs = 3;
    // The operands past the inline ones, with their records.
    struct Overflow {
        std::array<Value, 6 - InlineArgs> args;
        std::array<UseNode, 6 - InlineArgs> records;
    };
    // Whether an instruction of the opcode needs an overflow block.
    [[nodiscard]] static constexpr bool Overflows(IR::Opcode opcode) noexcept {
        return NumArgsOf(opcode) > InlineArgs;
    }

    // Empty operands, or an empty pair list for a phi (whose flag word is
    // its result type). The overflow block must be given when the opcode
    // overflows, and is then owned by the instruction (it is never freed:
    // it lives as long as the pool does).
    explicit Inst(IR::Opcode op_, u64 flags_, Overflow* overflow_ = nullptr) noexcept;
    // The same with its operands set in order; the count must be the
    // opcode's argument count (none for a phi).
    Inst(IR::Opcode op_, u64 flags_, std::initializer_list<Value> args_,
         Overflow* overflow_ = nullptr) noexcept;
    // The same with a count known where the instruction is made, already in
    // its block: the copies and use records unroll, and nothing else is
    // written.
    template <std::size_t N>
    Inst(IR::Opcode op_, u64 flags_, Block* parent_, const std::array<Value, N>& args_,
         Overflow* overflow_ = nullptr) noexcept;
    // A copy registered as a user of the base's operands; a phi cannot be
    // copied.
    explicit Inst(const Inst& base, Overflow* overflow_ = nullptr);
    // Frees this instruction's own storage only: its use records stay linked
    // on the instructions it uses, so clear the operands first when those
    // instructions outlive this one.
    ~Inst();

    Inst& operator=(const Inst&) = delete;
    Inst(Inst&&) = delete;
    Inst& operator=(Inst&&) = delete;

    [[nodiscard]] IR::Opcode GetOpcode() const noexcept { return op; }
    // The table's result type; a phi's flag word; a virtual register's
    // declared type.
    [[nodiscard]] IR::Type Type() const noexcept {
        // Every typed value asks this: the table answers with one test for
        // all but the opcodes whose result it gives as opaque.
        const IR::Type type = TypeOf(op);
        if (type != IR::Type::Opaque) [[likely]]
            return type;
        switch (op) {
        case Opcode::GetVirtualRegister:
            return operands.inline_args[0].VirtualReg().type;
        case Opcode::Phi:
            return static_cast<IR::Type>(static_cast<u32>(flags));
        default:
            return type;
        }
    }
    [[nodiscard]] bool MayHaveSideEffects() const noexcept;
    // No operand refers to an instruction; a phi may not be asked.
    [[nodiscard]] bool AreAllArgsImmediates() const;

    // The pair count of a phi, else the opcode's argument count.
    [[nodiscard]] std::size_t NumArgs() const {
        return op == Opcode::Phi ? phi_args.size() : NumArgsOf(op);
    }
    [[nodiscard]] Value Arg(std::size_t index) const {
        return op == Opcode::Phi ? phi_args[index].value : operands.Arg(index);
    }
    void SetArg(std::size_t index, Value value);
    // SetArg of an instruction that is not a phi, inline: the translator
    // hands a register write its new value with it.
    void SetOperand(std::size_t index, const Value& value) noexcept {
        Value& slot = operands.Arg(index);
        UseNode& record = operands.Record(index);
        if (slot.IsInst() && slot.Inst() != nullptr) UndoUse(slot.Inst(), record);
        if (value.IsInst() && value.Inst() != nullptr) Use(value.Inst(), record);
        slot = value;
    }

    [[nodiscard]] Block* PhiBlock(std::size_t index) const;
    void AddPhiOperand(Block* predecessor, const Value& value);

    // Empties every operand and drops its use record; a phi keeps its pair
    // storage for reuse.
    void ClearArgs();
    // ClearArgs, then the instruction becomes Void. Inline: dead-code
    // elimination removes a good part of every program with it.
    void Invalidate() noexcept {
        if (op == Opcode::Phi) [[unlikely]] {
            InvalidatePhi();
            return;
        }
        ClearOperands();
        op = Opcode::Void;
    }
    // A phi must have no pairs left: clear it first.
    void ReplaceOpcode(IR::Opcode opcode);
    // Every user now reads the replacement; this instruction then has no
    // users, no operands and opcode Void. The flag has no effect.
    void ReplaceUsesWith(Value replacement, bool preserve = false);

    [[nodiscard]] std::size_t UseCount() const noexcept { return users.size(); }
    [[nodiscard]] const UseList& Uses() const noexcept { return users; }

    // The flag word read as the opcode family's flag type, from its low
    // bytes; setting a narrower type keeps the bits above it.
    template <typename T> [[nodiscard]] T Flags() const noexcept {
        static_assert(sizeof(T) <= sizeof(flags) && std::is_trivially_copyable_v<T>);
        T value;
        std::memcpy(&value, &flags, sizeof(T));
        return value;
    }
    template <typename T> void SetFlags(T value) noexcept {
        static_assert(sizeof(T) <= sizeof(flags) && std::is_trivially_copyable_v<T>);
        std::memcpy(&flags, &value, sizeof(T));
    }

    // The block the instruction was inserted in; asking a loose one is a
    // bug.
    [[nodiscard]] Block* GetParent() const {
        if (parent == nullptr) [[unlikely]]
            LooseInstruction();
        return parent;
    }
    void SetParent(Block* block) noexcept { parent = block; }

    [[nodiscard]] u32 Definition() const noexcept { return definition; }
    void SetDefinition(u32 id) noexcept { definition = id; }
    [[nodiscard]] u32 Scc() const noexcept { return scc; }
    void SetScc(u32 group) noexcept { scc = group; }
    [[nodiscard]] RegTag Tag() const noexcept { return tag; }
    void SetTag(RegTag value) noexcept { tag = value; }

  private:
    friend class UseList::const_iterator;

    struct PhiOperand {
        PhiOperand(Block* block_, const Value& value_) noexcept : block{block_}, value{value_} {
            record.prev = nullptr;
        }
        PhiOperand(PhiOperand&&) noexcept = default;

        Block* block;
        Value value;
        UseNode record;
    };
    // A phi's pairs take the storage of the operands and their records, so
    // that a phi of up to two predecessors needs no heap.
    using PhiArgs = boost::container::small_vector<PhiOperand, 2>;
    struct Operands {
        // Every slot empty.
        explicit Operands(Overflow* overflow_) noexcept : overflow{overflow_} {
            for (Value& slot : inline_args) {
                std::construct_at(&slot);
            }
            if (overflow != nullptr) overflow->args.fill(Value{});
        }
        // The values in order. The slots past them stay unwritten: no one
        // reads past the opcode's count, and ReplaceOpcode empties the
        // slots a longer opcode adds. The records are meaningful only for
        // the slots that refer to an instruction, and stay unwritten until
        // then.
        Operands(std::initializer_list<Value> given, Overflow* overflow_) noexcept
            : overflow{overflow_} {
            std::size_t index = 0;
            for (const Value& value : given) {
                std::construct_at(&Arg(index++), value);
            }
        }
        // The same with the count fixed: the copies unroll.
        template <std::size_t N>
        Operands(const std::array<Value, N>& given, Overflow* overflow_) noexcept
            : overflow{overflow_} {
            [&]<std::size_t... index>(std::index_sequence<index...>) {
                (std::construct_at(&Arg(index), given[index]), ...);
            }
            (std::make_index_sequence<N>{});
        }
        [[nodiscard]] Value& Arg(std::size_t index) noexcept {
            return index < InlineArgs ? inline_args[index] : overflow->args[index - InlineArgs];
        }
        [[nodiscard]] const Value& Arg(std::size_t index) const noexcept {
            return index < InlineArgs ? inline_args[index] : overflow->args[index - InlineArgs];
        }
        [[nodiscard]] UseNode& Record(std::size_t index) noexcept {
            return index < InlineArgs ? inline_records[index]
                                      : overflow->records[index - InlineArgs];
        }
        union {
            std::array<Value, InlineArgs> inline_args;
        };
        std::array<UseNode, InlineArgs> inline_records;
        Overflow* overflow;
    };

    Value& Slot(std::size_t index) {
        return op == Opcode::Phi ? phi_args[index].value : operands.Arg(index);
    }
    UseNode& Record(std::size_t index) {
        return op == Opcode::Phi ? phi_args[index].record : operands.Record(index);
    }
    void Use(Inst* used, UseNode& record) noexcept {
        record.user = this;
        used->users.PushBack(record);
    }
    // The use record of a new instruction's operand, unwritten until now.
    void UseOperand(std::size_t index, const Value& value) noexcept {
        if (value.IsInst() && value.Inst() != nullptr) Use(value.Inst(), operands.Record(index));
    }
    // The index of the operand whose record this is: its place among the
    // operand records (inline, then in the overflow block), or among the
    // pairs for a phi.
    [[nodiscard]] u32 OperandOf(const UseNode& record) const noexcept {
        const auto at = reinterpret_cast<std::uintptr_t>(&record);
        if (op == Opcode::Phi) [[unlikely]] {
            const auto first = reinterpret_cast<std::uintptr_t>(&phi_args.data()->record);
            return static_cast<u32>((at - first) / sizeof(PhiOperand));
        }
        const auto first = reinterpret_cast<std::uintptr_t>(operands.inline_records.data());
        const std::uintptr_t offset = at - first;
        if (offset < sizeof(operands.inline_records)) [[likely]]
            return static_cast<u32>(offset / sizeof(UseNode));
        const auto spilled = reinterpret_cast<std::uintptr_t>(operands.overflow->records.data());
        return static_cast<u32>(InlineArgs + (at - spilled) / sizeof(UseNode));
    }
    static void UndoUse(Inst* used, UseNode& record) noexcept { used->users.Erase(record); }
    void DropPhiStorage() noexcept;
    void InvalidatePhi() noexcept;
    // The inline slots, then any in the overflow block: no slot asks where
    // it lives.
    void ClearOperands() noexcept {
        const std::size_t num_args = NumArgsOf(op);
        const std::size_t num_inline = num_args < InlineArgs ? num_args : InlineArgs;
        for (std::size_t index = 0; index < num_inline; ++index) {
            ClearSlot(operands.inline_args[index], operands.inline_records[index]);
        }
        for (std::size_t index = InlineArgs; index < num_args; ++index) {
            ClearSlot(operands.overflow->args[index - InlineArgs],
                      operands.overflow->records[index - InlineArgs]);
        }
    }
    static void ClearSlot(Value& value, UseNode& record) noexcept {
        if (value.IsInst() && value.Inst() != nullptr) UndoUse(value.Inst(), record);
        value = Value{};
    }
    [[noreturn]] static void LooseInstruction();

    // Every pass walks instructions: what a walk reads (opcode, users,
    // operands) comes first, the translator's bookkeeping last, packed with
    // no gap between.
    IR::Opcode op;
    u32 scc = 0;
    UseList users;
    u64 flags;
    Block* parent = nullptr;
    union {
        Operands operands;
        PhiArgs phi_args;
    };
    u32 definition = 0;
    RegTag tag{};
};

// Inline: the emitter makes one per operation.
inline Inst::Inst(IR::Opcode op_, u64 flags_, Overflow* overflow_) noexcept
    : op{op_}, flags{flags_} {
    if (op == Opcode::Phi) {
        std::construct_at(&phi_args);
    } else {
        std::construct_at(&operands, overflow_);
    }
}

inline Inst::Inst(IR::Opcode op_, u64 flags_, std::initializer_list<Value> args_,
                  Overflow* overflow_) noexcept
    : op{op_}, flags{flags_} {
    if (op == Opcode::Phi) {
        std::construct_at(&phi_args);
        return;
    }
    std::construct_at(&operands, args_, overflow_);
    u32 index = 0;
    for (const Value& value : args_) {
        UseOperand(index++, value);
    }
}

template <std::size_t N>
inline Inst::Inst(IR::Opcode op_, u64 flags_, Block* parent_, const std::array<Value, N>& args_,
                  Overflow* overflow_) noexcept
    : op{op_}, flags{flags_}, parent{parent_} {
    static_assert(N <= 6);
    // Only an operation without operands can be a phi.
    if (N == 0 && op == Opcode::Phi) {
        std::construct_at(&phi_args);
        return;
    }
    std::construct_at(&operands, args_, overflow_);
    [&]<std::size_t... index>(std::index_sequence<index...>) {
        (UseOperand(index, args_[index]), ...);
    }
    (std::make_index_sequence<N>{});
}

inline UseList::const_iterator::reference UseList::const_iterator::operator*() const noexcept {
    const UseNode& record = *static_cast<const UseNode*>(link);
    return IR::Use{record.user, record.user->OperandOf(record)};
}

inline IR::Type Value::Type() const noexcept {
    return type == Type::Opaque ? inst_->Type() : type;
}

} // namespace Shader::IR
