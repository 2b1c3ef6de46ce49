// A basic block of the IR: its instructions in execution order, its edges,
// the dominator data the SSA passes compute, and the current value of every
// guest register slot that SSA construction fills.
//
// Blocks and instructions come from object pools and never move. A block's
// destruction leaves its instructions as they are: their pool reuses them.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <boost/intrusive/list.hpp>

#include "common/types.h"
#include "shader_recompiler/ir/inst_pool.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Gcn {
struct Block;
}

namespace Shader::IR {

class Block {
  public:
    using InstructionList =
        boost::intrusive::list<Inst, boost::intrusive::constant_time_size<true>>;
    using iterator = InstructionList::iterator;
    using const_iterator = InstructionList::const_iterator;

    explicit Block(InstPool& inst_pool_);
    ~Block();

    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // A new instruction at the end with flag word 0.
    iterator AppendNewInst(Opcode op, std::initializer_list<Value> args);
    // A new instruction before the position, its operands set in order; the
    // count given must be the opcode's argument count (0 for a phi).
    iterator PrependNewInst(iterator insertion_point, Opcode op,
                            std::initializer_list<Value> args = {}, u64 flags = 0);
    // The same with the operands in an array, for a maker that knows their
    // count.
    template <std::size_t N>
    Inst* PrependNewInst(iterator insertion_point, Opcode op, u64 flags,
                         const std::array<Value, N>& args);
    // A copy of base (not a phi) before the position.
    iterator PrependNewInst(iterator insertion_point, const Inst& base);

    // An edge to a block that is not yet a successor.
    void AddBranch(Block* block);
    // Forgets this block's edges both ways (its own lists only): structuring
    // adds the edges anew.
    void ClearBranches() noexcept {
        imm_predecessors.clear();
        imm_successors.clear();
    }

    [[nodiscard]] InstructionList& Instructions() noexcept { return instructions; }
    [[nodiscard]] const InstructionList& Instructions() const noexcept { return instructions; }
    [[nodiscard]] iterator begin() noexcept { return instructions.begin(); }
    [[nodiscard]] iterator end() noexcept { return instructions.end(); }
    [[nodiscard]] const_iterator begin() const noexcept { return instructions.begin(); }
    [[nodiscard]] const_iterator end() const noexcept { return instructions.end(); }
    [[nodiscard]] bool empty() const noexcept { return instructions.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return instructions.size(); }

    [[nodiscard]] const std::vector<Block*>& ImmPredecessors() const noexcept {
        return imm_predecessors;
    }
    [[nodiscard]] const std::vector<Block*>& ImmSuccessors() const noexcept {
        return imm_successors;
    }

    // One slot per register: scalar 0-103, vector 104-359, then SCC, EXEC,
    // VCC_LO, VCC_HI and M0.
    [[nodiscard]] std::array<Value, NUM_REG_SLOTS>& SsaRegValues() noexcept {
        return ssa_reg_values;
    }
    [[nodiscard]] const std::array<Value, NUM_REG_SLOTS>& SsaRegValues() const noexcept {
        return ssa_reg_values;
    }

    [[nodiscard]] Gcn::Block* CfgBlock() const noexcept { return cfg_block; }
    void SetCfgBlock(Gcn::Block* block) noexcept { cfg_block = block; }
    // The ConditionRef of a conditional branch; empty otherwise.
    [[nodiscard]] const Value& Cond() const noexcept { return cond; }
    void SetCond(const Value& value) noexcept { cond = value; }
    [[nodiscard]] Block* ImmDominator() const noexcept { return imm_dominator; }
    void SetImmDominator(Block* block) noexcept { imm_dominator = block; }
    [[nodiscard]] std::vector<Block*>& DomFrontier() noexcept { return dom_frontier; }
    [[nodiscard]] const std::vector<Block*>& DomFrontier() const noexcept { return dom_frontier; }
    [[nodiscard]] u32 PostOrderId() const noexcept { return post_order_id; }
    void SetPostOrderId(u32 id) noexcept { post_order_id = id; }
    [[nodiscard]] u32 Definition() const noexcept { return definition; }
    void SetDefinition(u32 id) noexcept { definition = id; }

  private:
    // The pool's next chunk, then the instruction: out of line, so that the
    // common path calls nothing.
    template <std::size_t N>
    [[gnu::noinline]] Inst* PrependNewInstGrowing(iterator insertion_point, Opcode op, u64 flags,
                                                  const std::array<Value, N>& args);

    std::array<Value, NUM_REG_SLOTS> ssa_reg_values{};
    Gcn::Block* cfg_block = nullptr;
    Value cond{};
    InstPool& inst_pool;
    InstructionList instructions;
    Block* imm_dominator = nullptr;
    std::vector<Block*> dom_frontier;
    u32 post_order_id = 0;
    std::vector<Block*> imm_predecessors;
    std::vector<Block*> imm_successors;
    u32 definition = 0;
};

// The block's text: a header naming the block and its predecessors by their
// numbers in block_numbers (every predecessor must have one), then one line
// per instruction. Instructions get the next number from inst_counter when
// first seen, so the maps and the counter are shared by all blocks of one
// program's dump.
[[nodiscard]] std::string DumpBlock(const Block& block,
                                    const std::map<const Block*, std::size_t>& block_numbers,
                                    std::map<const Inst*, std::size_t>& inst_numbers,
                                    std::size_t& inst_counter);

} // namespace Shader::IR
