// The control-flow graph of one shader's decoded instructions: basic blocks
// linked by their branch and fall-through edges, with divergence scopes
// (code under a narrowed EXEC) split off so that an empty EXEC skips them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/intrusive/set.hpp>

#include "common/object_pool.h"
#include "common/small_vector.h"
#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/ir/condition.h"

namespace Shader::IR {
class Block;
}

namespace Shader::Gcn {

enum class EndClass : u32 {
    Branch = 0, // continues at branch_true and, unless cond is True, at branch_false
    Exit = 1,   // ends the program
};

struct Block
    : boost::intrusive::set_base_hook<boost::intrusive::link_mode<boost::intrusive::normal_link>> {
    u32 begin = 0; // byte offset of the first instruction
    u32 end = 0;   // byte offset just past the last instruction
    u32 begin_index = 0;
    u32 end_index = 0;
    u32 num_predecessors = 0;
    IR::Condition cond = IR::Condition::True; // under which branch_true is taken
    GcnInst end_inst{};
    EndClass end_class = EndClass::Branch;
    Block* branch_true = nullptr;
    Block* branch_false = nullptr;
    IR::Block* ir_block = nullptr; // set by the recompiler entry
    // A placeholder that structuring made for a merge point; in no graph.
    bool is_dummy = false;

    friend bool operator<(const Block& a, const Block& b) { return a.begin < b.begin; }
};

// The target of an S_SETPC_B64 at `index` that ends the pattern S_GETPC_B64,
// S_ADD_U32 or S_SUB_U32 of a literal, any instruction, S_SETPC_B64 on one
// register pair; nothing for any other code. `index_to_pc` must hold the
// offsets up to `index`.
std::optional<u32> ResolveSetPcTarget(std::span<const GcnInst> insts, u32 index,
                                      std::span<const u32> index_to_pc);

class CFG {
    using BlockSet = boost::intrusive::set<Block, boost::intrusive::constant_time_size<true>>;

  public:
    // Builds the whole graph. The records stay owned by the caller and may be
    // reordered (scalar instructions moved inside a scope); blocks come from
    // the pool and live as long as it does. Guest code that cannot form a
    // graph (a branch into an instruction or past the end, a jump it cannot
    // resolve, a debugger branch) raises a TranslationError. With
    // split_scalar (RecompilerOptions::scope_split_scalar), scalar
    // instructions inside a divergence scope are kept with the scope's head
    // (moved ahead of relative moves, or split off) so they run for the
    // whole wave; shader caches key on it.
    CFG(Common::ObjectPool<Block>& block_pool, std::span<GcnInst> inst_list,
        bool split_scalar = false);

    CFG(const CFG&) = delete;
    CFG& operator=(const CFG&) = delete;
    ~CFG();

    // The graph as Graphviz text.
    [[nodiscard]] std::string Dot() const;

    Common::ObjectPool<Block>& block_pool;
    std::span<GcnInst> inst_list;
    bool split_scalar = false;
    // Byte offset of every instruction; the last entry is the code's size.
    std::vector<u32> index_to_pc;
    Common::SmallVector<u32, 16> labels;
    // In ascending begin order.
    BlockSet blocks;

  private:
    void EmitLabels();
    void EmitBlocks();
    void LinkBlocks();
    void SplitDivergenceScopes();
    void RemoveUnreachableBlocks();

    void AddLabel(u32 pc);
    [[nodiscard]] u32 GetIndex(u32 pc) const;
    Block& BlockAt(u32 pc);
    bool MoveOrSplitScalar(Block& block, u32 opener, u32 index);
    void SplitScope(BlockSet::iterator block, u32 opener, u32 index, bool at_end, bool forced,
                    std::optional<u32>& carried);
    void RecomputeOffsets(u32 first, u32 last);

    std::vector<u32> branch_targets;
};

} // namespace Shader::Gcn
