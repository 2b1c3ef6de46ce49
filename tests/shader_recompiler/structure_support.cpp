/*
 * Turns raw shader words into structured control flow and gives tests two ways to examine it: a
 * list of faults and a text dump. The constructor decodes the words, builds the control flow
 * graph, pairs each graph block with an IR block and lets BuildASL produce the syntax list, from
 * which it gathers the blocks in syntax order. CheckStructure and StructureText only read that
 * result.
 */
#include "structure_support.h"

#include <map>
#include <set>

#include <fmt/format.h>

#include "frontend_support.h"
#include "ir_test_support.h"
#include "shader_recompiler/ir/ir_emitter.h"

namespace FrontendTest {

using namespace Shader;
using NodeType = IR::AbstractSyntaxNode::Type;

Structured::Structured(std::span<const u32> words)
    : insts{DecodeAll(words)}, cfg{graph_pool, insts} {
    // Each graph block needs its IR block, and each conditional branch its condition, before
    // BuildASL runs.
    for (Gcn::Block& block : cfg.blocks) {
        IR::Block* const ir_block = pools.block_pool.Create(pools.inst_pool);
        block.ir_block = ir_block;
        ir_block->SetCfgBlock(&block);
        if (block.end_class == Gcn::EndClass::Branch && block.cond != IR::Condition::True &&
            block.cond != IR::Condition::False) {
            IR::IREmitter ir{*ir_block};
            // SCC serves as the condition for each non-constant branch, whichever condition the
            // block names.
            const IR::U1 scc = ir.GetScc();
            ir_block->SetCond(ir.ConditionRef(scc));
        }
    }
    syntax_list = Gcn::BuildASL(pools, cfg, info);
    for (const IR::AbstractSyntaxNode& node : syntax_list) {
        if (node.type == NodeType::Block) blocks.push_back(node.block);
    }
}

std::string CheckStructure(const Structured& structured) {
    std::string faults;
    std::vector<const IR::AbstractSyntaxNode*> open;
    for (const IR::AbstractSyntaxNode& node : structured.syntax_list) {
        if (node.type == NodeType::If || node.type == NodeType::Loop) open.push_back(&node);
        if (node.type != NodeType::EndIf && node.type != NodeType::Repeat) continue;
        const NodeType opener = node.type == NodeType::EndIf ? NodeType::If : NodeType::Loop;
        // Closing nodes must match the innermost open construct in both kind and merge block. A
        // mismatch leaves the opener on the stack, so one fault can also be reported as a
        // construct left open.
        if (open.empty() || open.back()->type != opener || open.back()->merge != node.merge) {
            faults += fmt::format("unbalanced {}\n", static_cast<u32>(node.type));
        } else {
            open.pop_back();
        }
    }
    if (!open.empty()) faults += fmt::format("{} constructs left open\n", open.size());

    std::map<const IR::Block*, int> placed;
    for (const IR::Block* block : structured.blocks)
        ++placed[block];
    for (const auto& [block, count] : placed) {
        if (count != 1) faults += fmt::format("a block placed {} times\n", count);
        for (const IR::Block* successor : block->ImmSuccessors()) {
            if (!placed.contains(successor)) faults += "an edge to a block not placed\n";
        }
    }
    // Checked in one direction only: placed blocks with no counterpart in the graph are accepted.
    for (const Gcn::Block& block : structured.cfg.blocks) {
        if (!placed.contains(block.ir_block)) {
            faults += fmt::format("graph block {:#x} not placed\n", block.begin);
        }
    }
    faults += IrTest::ValidateUses(structured.blocks);
    return faults;
}

std::string StructureText(const Structured& structured) {
    std::map<const IR::Block*, std::size_t> block_numbers;
    for (std::size_t i = 0; i < structured.blocks.size(); ++i) {
        block_numbers.emplace(structured.blocks[i], i);
    }
    std::map<const IR::Inst*, std::size_t> inst_numbers;
    std::size_t counter = 0;
    std::string blocks_text;
    // Blocks are dumped before the syntax nodes, although they come last in the text, because this
    // numbers the instructions that the nodes refer to.
    for (const IR::Block* block : structured.blocks) {
        blocks_text += IR::DumpBlock(*block, block_numbers, inst_numbers, counter);
    }
    std::string text;
    for (const IR::AbstractSyntaxNode& node : structured.syntax_list) {
        text += IR::DumpASLNode(node, block_numbers, inst_numbers) + "\n";
    }
    text += "\n";
    // The address column.
    for (std::size_t at = blocks_text.find('['); at != std::string::npos;
         at = blocks_text.find('[', at + 1)) {
        // Addresses differ between runs, so exactly 16 lowercase hex digits in brackets become 16
        // x's. The length stays the same, which keeps the search position valid.
        if (blocks_text.size() > at + 17 && blocks_text[at + 17] == ']' &&
            blocks_text.find_first_not_of("0123456789abcdef", at + 1) == at + 17) {
            blocks_text.replace(at + 1, 16, 16, 'x');
        }
    }
    return text + blocks_text;
}

} // namespace FrontendTest
