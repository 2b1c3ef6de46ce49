/*
 * Turns one node of the structured control flow into a line of dump text. The node's type selects
 * the fields that are printed, and each block or condition goes through a helper that looks its
 * number up in the caller's maps. The maps are only read, so the numbers have to be handed out
 * before the call; a missing entry changes the text and does not stop the dump.
 */
#include "shader_recompiler/ir/abstract_syntax_list.h"

#include <fmt/format.h>

#include "common/assert.h"

namespace Shader::IR {

namespace {

// A null block takes the fallback too unless the map has a null key, and prints sixteen zeros as
// its address.
std::string BlockName(const Block* block, const std::map<const Block*, std::size_t>& numbers) {
    if (const auto it = numbers.find(block); it != numbers.end()) {
        return fmt::format("${}", it->second);
    }
    return fmt::format("$<unknown block {:016x}>", reinterpret_cast<u64>(block));
}

std::string CondName(const U1& cond, const std::map<const Inst*, std::size_t>& numbers) {
    // Tested before Inst() is called, so a condition that refers to no instruction gets a fixed
    // text and no lookup.
    if (!cond.IsInst()) return "%<not an instruction>";
    if (const auto it = numbers.find(cond.Inst()); it != numbers.end()) {
        return fmt::format("%{}", it->second);
    }
    return fmt::format("%<unknown inst {:016x}>", reinterpret_cast<u64>(cond.Inst()));
}

} // namespace

std::string DumpASLNode(const AbstractSyntaxNode& node,
                        const std::map<const Block*, std::size_t>& block_numbers,
                        const std::map<const Inst*, std::size_t>& inst_numbers) {
    const auto block = [&](const Block* b) { return BlockName(b, block_numbers); };
    // Called only by the cases that print a condition, so the cond field of the other node types
    // is not looked at.
    const auto cond = [&] { return CondName(node.cond, inst_numbers); };
    using NodeType = AbstractSyntaxNode::Type;
    switch (node.type) {
    case NodeType::Block:
        return fmt::format("Block: {}", block(node.block));
    case NodeType::If:
        // With the condition numbered 12, the body 3 and the merge 5 this gives "If: cond = %12,
        // body = $3, merge = $5". The voted flag is not printed here or for loops.
        return fmt::format("If: cond = {}, body = {}, merge = {}", cond(), block(node.body),
                           block(node.merge));
    case NodeType::EndIf:
        return fmt::format("EndIf: merge = {}", block(node.merge));
    case NodeType::Loop:
        return fmt::format("Loop: body = {}, continue = {}, merge = {}", block(node.body),
                           block(node.continue_block), block(node.merge));
    case NodeType::Repeat:
        return fmt::format("Repeat: cond = {}, header = {}, merge = {}", cond(), block(node.header),
                           block(node.merge));
    case NodeType::Break:
        return fmt::format("Break: cond = {}, merge = {}, skip = {}", cond(), block(node.merge),
                           block(node.skip));
    case NodeType::Return:
        return "Return";
    case NodeType::Unreachable:
        return "Unreachable";
    }
    // Reached only when type holds a number outside the enumeration, since each enumerator returns
    // above.
    UNREACHABLE_MSG("Syntax node type {}", static_cast<u32>(node.type));
}

} // namespace Shader::IR
