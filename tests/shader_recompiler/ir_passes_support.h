// Support of the pass tests: a program over lettered blocks and a compact
// text of what its blocks hold.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>

#include "ir_test_support.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/program.h"

namespace PassTest {

using namespace Shader::IR;

// Blocks named by letters in creation order, edges "AB" from A to B; the
// first letter is the entry.
struct Prog {
    Prog(const std::string& names, std::initializer_list<const char*> edges);
    Block* operator[](char name) const { return blocks.at(name); }
    IREmitter At(char name) const { return IREmitter{*blocks.at(name)}; }
    // Recomputes the post order from the entry.
    void Order();
    // Runs the pass and expects the use records to be consistent after it.
    template <typename Fn> void Run(Fn&& pass) {
        pass(program);
        EXPECT_EQ(IrTest::ValidateUses(program.blocks), "");
    }
    // "A: %0 = Op(args); ... | B: ..." with instructions numbered across
    // the blocks in order; phis as "Phi:<type>[<tag>](B:%n, ...)".
    std::string Text() const;

    IrTest::Pools pools;
    Shader::Info info{};
    Program program{info};
    std::map<char, Block*> blocks;
    std::string order;
};

} // namespace PassTest
