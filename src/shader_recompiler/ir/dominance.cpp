#include "shader_recompiler/ir/dominance.h"

#include <vector>

namespace Shader::IR {

namespace {

// Numbers and dominators of blocks outside this order may be stale from an
// earlier computation: they must not steer the walks.
bool InOrder(const Block* block, std::span<Block* const> post_order) {
    const u32 id = block->PostOrderId();
    return id < post_order.size() && post_order[id] == block;
}

constexpr u32 None = ~0u;

// Lengauer and Tarjan's algorithm with path compression, over depth-first
// numbers. Guest code chooses the graph: a loop with thousands of exits
// made the iterative intersection walk quadratic (minutes, gigabytes), and
// deep chains must not reach the host stack, so every walk is a loop.
class Dominators {
  public:
    explicit Dominators(std::span<Block* const> post_order)
        : order{post_order}, number(post_order.size(), None) {}

    void Run() {
        Number(order.back());
        const u32 count = static_cast<u32>(vertex.size());
        semi.resize(count);
        ancestor.assign(count, None);
        label.resize(count);
        dom.assign(count, 0);
        std::vector<std::vector<u32>> bucket(count);
        for (u32 i = 0; i < count; ++i) {
            semi[i] = i;
            label[i] = i;
        }
        for (u32 w = count; w-- > 1;) {
            for (Block* const predecessor : vertex[w]->ImmPredecessors()) {
                if (!InOrder(predecessor, order)) continue;
                const u32 v = number[predecessor->PostOrderId()];
                if (v == None) continue;
                const u32 u = Eval(v);
                if (semi[u] < semi[w]) semi[w] = semi[u];
            }
            bucket[semi[w]].push_back(w);
            ancestor[w] = parent[w];
            for (const u32 v : bucket[parent[w]]) {
                const u32 u = Eval(v);
                dom[v] = semi[u] < semi[v] ? u : parent[w];
            }
            bucket[parent[w]].clear();
        }
        for (u32 w = 1; w < count; ++w) {
            if (dom[w] != semi[w]) dom[w] = dom[dom[w]];
        }
        for (u32 w = 0; w < count; ++w)
            vertex[w]->SetImmDominator(vertex[dom[w]]);
    }

  private:
    void Number(Block* entry) {
        struct Frame {
            Block* block;
            std::size_t next;
        };
        std::vector<Frame> stack;
        Visit(entry, 0);
        stack.push_back({entry, 0});
        while (!stack.empty()) {
            Frame& top = stack.back();
            const auto& successors = top.block->ImmSuccessors();
            if (top.next == successors.size()) {
                stack.pop_back();
                continue;
            }
            Block* const successor = successors[top.next++];
            if (!InOrder(successor, order) || number[successor->PostOrderId()] != None) continue;
            Visit(successor, number[top.block->PostOrderId()]);
            stack.push_back({successor, 0});
        }
    }

    void Visit(Block* block, u32 from) {
        number[block->PostOrderId()] = static_cast<u32>(vertex.size());
        vertex.push_back(block);
        parent.push_back(from);
    }

    // The vertex of least semi-dominator on v's forest path, compressing
    // the path on the way back.
    u32 Eval(u32 v) {
        if (ancestor[v] == None) return v;
        path.clear();
        for (u32 at = v; ancestor[ancestor[at]] != None; at = ancestor[at])
            path.push_back(at);
        for (std::size_t i = path.size(); i-- > 0;) {
            const u32 at = path[i];
            const u32 up = ancestor[at];
            if (semi[label[up]] < semi[label[at]]) label[at] = label[up];
            ancestor[at] = ancestor[up];
        }
        return label[v];
    }

    std::span<Block* const> order;
    std::vector<u32> number; // by post-order id: depth-first number or None
    std::vector<Block*> vertex;
    std::vector<u32> parent;
    std::vector<u32> semi;
    std::vector<u32> ancestor;
    std::vector<u32> label;
    std::vector<u32> dom;
    std::vector<u32> path;
};

} // namespace

void ComputeDominators(std::span<Block* const> post_order) {
    if (post_order.empty()) return;
    for (Block* const block : post_order)
        block->SetImmDominator(nullptr);
    Dominators{post_order}.Run();
}

void ComputeDominanceFrontiers(std::span<Block* const> post_order) {
    for (Block* const block : post_order)
        block->DomFrontier().clear();
    for (Block* const block : post_order) {
        if (block->ImmPredecessors().size() < 2) continue;
        for (Block* const predecessor : block->ImmPredecessors()) {
            if (!InOrder(predecessor, post_order)) continue;
            for (Block* runner = predecessor; runner != block->ImmDominator();
                 runner = runner->ImmDominator()) {
                // An earlier predecessor's walk for this block went on from
                // here already: going on again made a join of N
                // predecessors on a chain cost N squared entries.
                auto& frontier = runner->DomFrontier();
                if (!frontier.empty() && frontier.back() == block) break;
                frontier.push_back(block);
            }
        }
    }
}

} // namespace Shader::IR
