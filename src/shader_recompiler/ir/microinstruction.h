// One IR instruction: an opcode, a flag word, up to six operands (or, for a
// phi, a list of predecessor-value pairs) and the records of its users.
//
// Every operand that refers to an instruction is mirrored by exactly one use
// record {user, operand index} on the referenced instruction, and the operand
// keeps where that record is, so removing it needs no search. Operands change
// only through SetArg, AddPhiOperand, ClearArgs, Invalidate and
// ReplaceUsesWith, which keep both sides in step; a removed instruction turns
// into Void in place. Instructions live in an object pool, are never freed
// one by one, and belong to one compilation on one thread.
#pragma once

#include <array>
#include <cstring>
#include <initializer_list>
#include <list>
#include <type_traits>
#include <utility>

#include <boost/container/small_vector.hpp>
#include <boost/intrusive/list.hpp>

#include "common/types.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/use_pool.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

class Block;

struct Use {
    Inst* user;
    u32 operand;
    bool operator==(const Use&) const = default;
};

using UseList = std::list<Use, UseAllocator<Use>>;

using InstHook =
    boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::safe_link>>;

class Inst : public InstHook {
  public:
    // Six empty operands, or an empty pair list for a phi (whose flag word
    // is its result type). The records of its users come from the pool, or
    // from the heap without one.
    explicit Inst(IR::Opcode op_, u64 flags_, UsePool* uses = nullptr) noexcept;
    // The same with its operands set in order; the count must be the
    // opcode's argument count (none for a phi).
    Inst(IR::Opcode op_, u64 flags_, UsePool* uses, std::initializer_list<Value> args_);
    // A copy registered as a user of the base's operands, with the base's
    // record pool; a phi cannot be copied.
    explicit Inst(const Inst& base);
    // Frees this instruction's own storage only: the use records it holds
    // on other instructions stay, so clear the operands first when those
    // instructions outlive this one.
    ~Inst();

    Inst& operator=(const Inst&) = delete;
    Inst(Inst&&) = delete;
    Inst& operator=(Inst&&) = delete;

    [[nodiscard]] IR::Opcode GetOpcode() const noexcept { return op; }
    // The table's result type; a phi's flag word; a virtual register's
    // declared type.
    [[nodiscard]] IR::Type Type() const {
        switch (op) {
        case Opcode::GetVirtualRegister:
            return args[0].VirtualReg().type;
        case Opcode::Phi:
            return static_cast<IR::Type>(static_cast<u32>(flags));
        default:
            return TypeOf(op);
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
        return op == Opcode::Phi ? phi_args[index].value : args[index];
    }
    void SetArg(std::size_t index, Value value);

    [[nodiscard]] Block* PhiBlock(std::size_t index) const;
    void AddPhiOperand(Block* predecessor, const Value& value);

    // Empties every operand and drops its use record; a phi keeps its pair
    // storage for reuse.
    void ClearArgs();
    // ClearArgs, then the instruction becomes Void.
    void Invalidate();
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
    struct PhiOperand {
        Block* block;
        Value value;
        UseList::iterator record;
    };
    using PhiArgs = boost::container::small_vector<PhiOperand, 2>;

    Value& Slot(std::size_t index) {
        return op == Opcode::Phi ? phi_args[index].value : args[index];
    }
    // Where the record of an operand that refers to an instruction is.
    UseList::iterator& Record(std::size_t index) {
        return op == Opcode::Phi ? phi_args[index].record : records[index];
    }
    UseList::iterator Use(Inst* used, u32 index);
    void UndoUse(Inst* used, UseList::iterator record);
    void DropPhiStorage() noexcept;
    [[noreturn]] static void LooseInstruction();

    // The tag sits where the flag word's alignment would leave a gap: every
    // pass walks instructions, and they stay at three cache lines each.
    u32 scc = 0;
    IR::Opcode op;
    u32 definition = 0;
    RegTag tag{};
    u64 flags;
    Block* parent = nullptr;
    union {
        std::array<Value, 6> args;
        PhiArgs phi_args;
    };
    // Meaningful only for the slots that refer to an instruction.
    std::array<UseList::iterator, 6> records;
    UseList users;
};

} // namespace Shader::IR
