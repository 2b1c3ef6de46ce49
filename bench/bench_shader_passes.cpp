// The SSA rewrite, folding and dead-code elimination per instruction of a
// generated 100,000-instruction program, each against a plain walk over the
// same instructions.
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_timing.h"
#include "common/object_pool.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/post_order.h"

namespace {

using namespace Shader::IR;
using bench::clock_type;

constexpr int Diamonds = 250;
// With PerBlock / 5 = 20 groups of five instructions in a block, the program comes to 250 * 4 * 20
// * 5 = 100,000 instructions.
constexpr int PerBlock = 100; // about 4 blocks * 100 per diamond

// A chain of diamonds whose blocks read, add and write scalar registers, so
// that the rewrite places phis at every merge and folding finds work.
struct Generated {
    Generated() : program{info} {
        Block* previous = nullptr;
        for (int d = 0; d < Diamonds; ++d) {
            Block* top = blocks.Create(insts);
            Block* left = blocks.Create(insts);
            Block* right = blocks.Create(insts);
            Block* merge = blocks.Create(insts);
            // The first diamond has no predecessor, so its top block is the entry; later tops hang
            // off the merge before them.
            if (previous != nullptr) previous->AddBranch(top);
            top->AddBranch(left);
            top->AddBranch(right);
            left->AddBranch(merge);
            right->AddBranch(merge);
            for (Block* block : {top, left, right, merge}) {
                Fill(*block);
                program.blocks.push_back(block);
            }
            previous = merge;
        }
        // Needs the edges complete, since the order is found by following them from the entry
        // block.
        program.post_order_blocks = PostOrder(program.blocks.front());
        // Counted before a pass has run, so the figures for folding and dead-code elimination also
        // divide by the generated size, not by what the preparing passes left.
        for (const Block* block : program.blocks)
            count += block->size();
    }
    void Fill(Block& block) {
        IREmitter ir{block};
        for (int i = 0; i < PerBlock / 5; ++i) {
            // i runs to 19, so registers 0 to 3 come round twice: their second read finds a value
            // written in this block, while the other reads depend on earlier blocks.
            const ScalarReg reg{static_cast<u32>(i % 16)};
            const U32 a = ir.GetScalarReg(reg);
            const U32 b = U32{ir.IAdd(a, ir.Imm32(1u))};
            const U32 c = U32{ir.IMul(b, ir.Imm32(1u))};
            (void)ir.BitwiseAnd(c, ir.Imm32(0xFFu)); // dead
            ir.SetScalarReg(reg, c);
        }
    }

    InstPool insts{65536};
    Common::ObjectPool<Block> blocks{64};
    Shader::Info info{};
    // Must stay below info: members are initialised in declaration order, and program is built
    // from info.
    Program program;
    std::size_t count = 0;
};

// A walk that reads what every pass reads of each instruction.
double PlainWalk(const Generated& g) {
    const auto start = clock_type::now();
    std::size_t sum = 0;
    // Walking the post order backwards visits the entry block first.
    for (auto it = g.program.post_order_blocks.rbegin(); it != g.program.post_order_blocks.rend();
         ++it) {
        for (const Inst& inst : **it) {
            sum += static_cast<std::size_t>(inst.GetOpcode()) + inst.NumArgs();
        }
    }
    const double seconds = bench::seconds_since(start);
    // Using the sum keeps the compiler from dropping the loop being timed.
    if (sum == 0) std::printf("empty\n");
    return seconds;
}

template <typename Prepare, typename Pass>
void Bench(const char* what, Prepare prepare, Pass pass) {
    double measured = 1e9;
    double reference = 1e9;
    std::size_t count = 0;
    for (int round = 0; round < 5; ++round) {
        // Passes change the program in place, so each round builds and prepares a new one, off the
        // clock.
        auto g = std::make_unique<Generated>();
        prepare(g->program);
        count = g->count;
        // Runs between prepare and pass, so the walk covers exactly the instructions the pass is
        // about to receive.
        reference = std::min(reference, PlainWalk(*g));
        const auto start = clock_type::now();
        pass(g->program);
        measured = std::min(measured, bench::seconds_since(start));
    }
    std::printf("shader_passes: %s %.1f ns per instruction of %zu, plain walk %.1f ns: ratio "
                "%.2fx (goal <= 3x)\n",
                what, measured * 1e9 / static_cast<double>(count), count,
                reference * 1e9 / static_cast<double>(count), measured / reference);
}

} // namespace

int main() {
    namespace Opt = Shader::Optimization;
    const auto nothing = [](Program&) {};
    const auto ssa = [](Program& p) { Opt::SsaRewritePass(p); };
    const auto fold = [](Program& p) { Opt::ConstantPropagationPass(p.post_order_blocks); };
    Bench("SSA rewrite", nothing, ssa);
    Bench("constant folding", ssa, fold);
    // The comma runs the SSA rewrite before folding, the same order in which the passes are
    // measured above.
    Bench(
        "dead-code elimination", [&](Program& p) { ssa(p), fold(p); },
        [](Program& p) { Opt::DeadCodeEliminationPass(p); });
    return 0;
}
