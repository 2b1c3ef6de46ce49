// Post order, immediate dominators and dominance frontiers over small
// graphs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ir_test_support.h"
#include "shader_recompiler/ir/dominance.h"
#include "shader_recompiler/ir/post_order.h"

namespace {

using namespace Shader::IR;

// Blocks named by letters, edges added in the order given ("AB" is A to B).
struct Graph {
    Graph(const std::string& names, std::initializer_list<const char*> edges) {
        for (const char name : names)
            blocks[name] = pools.NewBlock();
        for (const char* edge : edges)
            blocks.at(edge[0])->AddBranch(blocks.at(edge[1]));
    }
    std::string Name(const Block* block) const {
        for (const auto& [name, b] : blocks) {
            if (b == block) return std::string{name};
        }
        return block == nullptr ? "-" : "?";
    }
    std::string Names(const std::vector<Block*>& list) const {
        std::string text;
        for (const Block* block : list)
            text += Name(block);
        return text;
    }
    IrTest::Pools pools;
    std::map<char, Block*> blocks;
};

TEST(IrOrder, PostOrderDominatorsAndFrontiers) {
    const struct {
        const char* what;
        Graph graph;
        char entry;
        const char* post_order;
        // Per block in name order: its immediate dominator, then its frontier.
        std::map<char, std::pair<char, const char*>> expected;
    } cases[] = {
        {"single block", Graph{"A", {}}, 'A', "A", {{'A', {'A', ""}}}},
        {"diamond",
         Graph{"ABCD", {"AB", "AC", "BD", "CD"}},
         'A',
         "DBCA",
         {{'A', {'A', ""}}, {'B', {'A', "D"}}, {'C', {'A', "D"}}, {'D', {'A', ""}}}},
        {"loop after an entry",
         Graph{"EABC", {"EA", "AB", "BA", "BC"}},
         'E',
         "CBAE",
         {{'E', {'E', ""}}, {'A', {'E', "A"}}, {'B', {'A', "A"}}, {'C', {'B', ""}}}},
        // X reaches D but is not reached: it must not steer D's dominator.
        // Every block of the chain reaches J: each has J in its frontier
        // once, however many of J's predecessors lie below it.
        {"join below a chain",
         Graph{"ABCDJ", {"AB", "BC", "CD", "AJ", "BJ", "CJ", "DJ"}},
         'A',
         "JDCBA",
         {{'A', {'A', ""}},
          {'B', {'A', "J"}},
          {'C', {'B', "J"}},
          {'D', {'C', "J"}},
          {'J', {'A', ""}}}},
        {"unreachable predecessor",
         Graph{"ABDX", {"AB", "BD", "XD", "AD"}},
         'A',
         "DBA",
         {{'A', {'A', ""}}, {'B', {'A', "D"}}, {'D', {'A', ""}}, {'X', {'-', ""}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Graph& graph = c.graph;
        const std::vector<Block*> order = PostOrder(graph.blocks.at(c.entry));
        EXPECT_EQ(graph.Names(order), c.post_order);
        for (std::size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ(order[i]->PostOrderId(), i);
        ComputeDominators(order);
        ComputeDominanceFrontiers(order);
        for (const auto& [name, want] : c.expected) {
            const Block* block = graph.blocks.at(name);
            EXPECT_EQ(graph.Name(block->ImmDominator()), std::string(1, want.first)) << name;
            EXPECT_EQ(graph.Names(block->DomFrontier()), want.second) << name;
        }
    }
}

} // namespace
