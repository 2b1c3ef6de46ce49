/*
 * Builds small control-flow graphs from letters and prints their instructions as one line of text
 * that tests compare whole. The constructor creates the blocks, links them and computes the post
 * order; a test then emits code, runs passes and calls Text. Numbers in the text follow block and
 * instruction order at the time of the call, so a pass that inserts or removes an instruction
 * shifts those after it.
 */
#include "ir_passes_support.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "shader_recompiler/ir/post_order.h"

namespace PassTest {

// The names need at least one letter, since the first block is the entry, and an edge naming an
// unknown letter throws from at().
Prog::Prog(const std::string& names, std::initializer_list<const char*> edges) : order{names} {
    for (const char name : names) {
        blocks[name] = pools.NewBlock();
        program.blocks.push_back(blocks[name]);
    }
    for (const char* edge : edges)
        blocks.at(edge[0])->AddBranch(blocks.at(edge[1]));
    Order();
}

// Blocks the entry does not reach are left out. The list is a snapshot, so it has to be rebuilt
// after edges change.
void Prog::Order() {
    program.post_order_blocks = PostOrder(program.blocks.front());
}

std::string Prog::Text() const {
    std::map<const Inst*, std::size_t> numbers;
    std::map<const Block*, char> names;
    // Numbers everything before any text is made, because a loop phi can name an instruction that
    // comes later, as in Phi:U32(A:%0, B:%3).
    for (const char name : order) {
        names[blocks.at(name)] = name;
        for (const Inst& inst : *blocks.at(name))
            numbers.emplace(&inst, numbers.size());
    }
    const auto value = [&](const Value& v) -> std::string {
        if (v.IsInst()) {
            const auto it = numbers.find(v.Inst());
            // An argument that sits in none of the blocks prints as %? instead of failing.
            return it == numbers.end() ? "%?" : fmt::format("%{}", it->second);
        }
        switch (v.Kind()) {
        case Type::U1:
            return v.U1() ? "true" : "false";
        case Type::U32:
            return fmt::format("{:#x}", v.U32());
        case Type::U64:
            return fmt::format("{:#x}u64", v.U64());
        case Type::F32:
            return fmt::format("{}f", v.F32());
        case Type::ScalarReg:
            return fmt::format("{}", v.ScalarReg());
        case Type::VectorReg:
            return fmt::format("{}", v.VectorReg());
        case Type::VirtualReg:
            return fmt::format("{}", v.VirtualReg());
        default:
            // Other kinds print their type alone, so two different attributes both read
            // <Attribute>.
            return fmt::format("<{}>", v.Kind());
        }
    };
    std::string text;
    for (const char name : order) {
        if (!text.empty()) text += " | ";
        text += fmt::format("{}:", name);
        bool first = true;
        for (const Inst& inst : *blocks.at(name)) {
            text += first ? " " : "; ";
            first = false;
            text += fmt::format("%{} = ", numbers.at(&inst));
            if (inst.GetOpcode() == Opcode::Phi) {
                text += fmt::format("Phi:{}", inst.Type());
                if (inst.Tag().kind != RegTag::None) text += fmt::format("[{}]", inst.Tag());
                text += "(";
                for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
                    if (i != 0) text += ", ";
                    const auto block = names.find(inst.PhiBlock(i));
                    text += fmt::format("{}:{}", block == names.end() ? '?' : block->second,
                                        value(inst.Arg(i)));
                }
                text += ")";
                continue;
            }
            text += fmt::format("{}(", inst.GetOpcode());
            for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
                if (i != 0) text += ", ";
                text += value(inst.Arg(i));
            }
            text += ")";
        }
    }
    return text;
}

} // namespace PassTest
