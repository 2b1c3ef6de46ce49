// A guest lane that ends early only leaves exec: its wave runs on, and the
// wave's other lanes keep meeting the rest of the group in lockstep. A host
// invocation that returns leaves the shader instead and never comes to the
// workgroup barriers the others reach after it, so where a guest wave spans
// host subgroups those barriers could not be placed after an early return
// at all. Each early return outside loops becomes a flag the invocation
// sets where it would have returned; the code after it, at every level out
// to the function's end, runs under the flag's negation, so the invocation
// goes on to the end with its writes masked and the barrier placement sees
// the masked code as one more divergent if.
#include <optional>
#include <vector>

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

// An early return the masking can take: outside loops, inside Ifs that
// follow blocks, after the block of its epilogue.
struct EarlyReturn {
    std::size_t at = 0;
    std::vector<std::size_t> ifs;     // the Ifs open at it, outermost first
    std::vector<std::size_t> end_ifs; // their EndIfs, likewise
    std::size_t end = 0;              // the return after the outermost If
};

std::optional<EarlyReturn> FirstEarlyReturn(const AbstractSyntaxList& list) {
    std::vector<std::size_t> ifs;
    u32 loops = 0;
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        const AbstractSyntaxNode& node = list[i];
        if (node.type == NodeType::If) ifs.push_back(i);
        if (node.type == NodeType::EndIf && !ifs.empty()) ifs.pop_back();
        if (node.type == NodeType::Loop) ++loops;
        if (node.type == NodeType::Repeat && loops > 0) --loops;
        if (node.type != NodeType::Return) continue;
        // A return in a loop leaves it too, which no flag here stands in for.
        if (loops != 0 || ifs.empty() || list[i - 1].type != NodeType::Block) return std::nullopt;
        if (ifs.front() == 0 || list[ifs.front() - 1].type != NodeType::Block) return std::nullopt;
        EarlyReturn found{.at = i, .ifs = ifs};
        std::size_t k = ifs.size();
        for (std::size_t j = i + 1; j < list.size() && k > 0; ++j) {
            if (list[j].type == NodeType::EndIf && list[j].merge == list[ifs[k - 1]].merge) {
                found.end_ifs.insert(found.end_ifs.begin(), j);
                --k;
            }
        }
        // Nothing follows a return in its own If.
        if (k != 0 || found.end_ifs.back() != i + 1) return std::nullopt;
        const std::size_t outer = found.end_ifs.front();
        u32 depth = 0;
        for (std::size_t j = outer + 1; j < list.size() && found.end == 0; ++j) {
            if (list[j].type == NodeType::If || list[j].type == NodeType::Loop) ++depth;
            if (list[j].type == NodeType::EndIf || list[j].type == NodeType::Repeat) --depth;
            if (list[j].type == NodeType::Return && depth == 0) found.end = j;
        }
        // The function's own return keeps its epilogue block outside the
        // masked code.
        if (found.end == 0 || list[found.end - 1].type != NodeType::Block ||
            found.end - 1 <= outer) {
            return std::nullopt;
        }
        return found;
    }
    return std::nullopt;
}

class Masking {
  public:
    Masking(IR::Program& program_, Pools& pools_) : program{program_}, pools{pools_} {}

    void Mask(const EarlyReturn& ret) {
        const IR::VirtualReg flag{program.virtual_reg_count++, IR::Type::U1};
        IR::IREmitter{*list()[ret.ifs.front() - 1].block}.SetVirtualReg(flag, IR::Value{false});
        // The invocation came here through every If open at the return: the
        // conjunction of their conditions is true here, and the flag carries
        // the divergence of the path for the passes after.
        Block& epilogue = *list()[ret.at - 1].block;
        for (auto it = epilogue.begin(); it != epilogue.end();) {
            if (it->GetOpcode() != IR::Opcode::Epilogue) {
                ++it;
                continue;
            }
            it->Invalidate();
            it = epilogue.Instructions().erase(it);
        }
        IR::IREmitter ir{epilogue};
        IR::U1 path = Condition(list()[ret.ifs.front()].cond);
        bool divergent = false;
        for (const std::size_t i : ret.ifs) {
            if (i != ret.ifs.front()) path = ir.LogicalAnd(path, Condition(list()[i].cond));
            divergent = divergent || list()[i].voted || IsGroupNonUniform(list()[i].cond);
        }
        ir.SetVirtualReg(flag, path);
        // From the last nodes to the first, so that the earlier indices hold:
        // the function's level, then each If's part after the one inside it.
        Guard(ret.end_ifs.front() + 1, ret.end - 1, flag, divergent);
        for (std::size_t k = 0; k + 1 < ret.ifs.size(); ++k) {
            Guard(ret.end_ifs[k + 1] + 1, ret.end_ifs[k], flag, divergent);
        }
        list().erase(list().begin() + static_cast<std::ptrdiff_t>(ret.at));
    }

  private:
    AbstractSyntaxList& list() { return program.syntax_list; }

    // The nodes [from, to), which begin with a block, run under the flag's
    // negation: the block's code moves into the guarded part and the block
    // decides.
    void Guard(std::size_t from, std::size_t to, IR::VirtualReg flag, bool divergent) {
        if (from >= to) return;
        AbstractSyntaxList& nodes = list();
        Block* const decide = nodes[from].block;
        Block* const body = SplitBefore(*decide, decide->begin(), pools);
        for (AbstractSyntaxNode& node : nodes) {
            if (node.header == decide) node.header = body;
            if (node.continue_block == decide) node.continue_block = body;
            if (node.skip == decide) node.skip = body;
        }
        nodes[from].block = body;
        nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(from),
                     {.type = NodeType::Block, .block = decide});
        ++from;
        ++to;
        IR::IREmitter ir{*decide};
        const IR::U1 ref = ir.ConditionRef(ir.LogicalNot(IR::U1{ir.GetVirtualReg(flag)}));
        decide->SetCond(ref);
        Block* const merge = pools.block_pool.Create(pools.inst_pool);
        const AbstractSyntaxNode end_nodes[] = {{.type = NodeType::EndIf, .merge = merge},
                                                {.type = NodeType::Block, .block = merge}};
        nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(to), std::begin(end_nodes),
                     std::end(end_nodes));
        nodes.insert(
            nodes.begin() + static_cast<std::ptrdiff_t>(from),
            {.type = NodeType::If, .cond = ref, .body = body, .merge = merge, .voted = divergent});
    }

    IR::Program& program;
    Pools& pools;
};

} // namespace

bool MaskEarlyReturnsPass(IR::Program& program, Pools& pools, const RuntimeInfo& runtime,
                          const Profile& profile) {
    if (program.info.stage != HwStage::Cs || runtime.hw.cs.shared_memory_size == 0) return false;
    const BarrierStrategy strategy = ChooseBarrierStrategy(program, runtime, profile);
    if (strategy != BarrierStrategy::Group && strategy != BarrierStrategy::GroupMultiWave) {
        return false;
    }
    // The multi-wave placement is chosen only without early returns; a shader
    // it is asked for keeps them and its strategy.
    if (MultiwaveBarriersWanted(program, runtime, profile)) return false;
    bool masked = false;
    Masking masking{program, pools};
    while (const std::optional<EarlyReturn> ret = FirstEarlyReturn(program.syntax_list)) {
        if (!masked) PhisToVirtualRegisters(program);
        masking.Mask(*ret);
        masked = true;
    }
    if (!masked) return false;
    Relink(program.syntax_list);
    program.blocks = GenerateBlocks(program.syntax_list);
    program.post_order_blocks = IR::PostOrder(program.syntax_list.front().block);
    return true;
}

} // namespace Shader::Optimization
