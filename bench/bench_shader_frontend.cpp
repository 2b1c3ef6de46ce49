// The GCN front end against its floors: decoding a 64 KiB shader against
// memcpy of as many record bytes as decoding writes, and building the
// control-flow graph, alone and then with structuring, of N sequential ifs
// and of N nested loops, per block, at N = 1024 against N = 16.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_timing.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/pools.h"

namespace {

using namespace Shader::Gcn;

// A mix of what shaders hold: vector ALU with and without literals, VOP3,
// compares, scalar ALU and loads, buffer and image access, data share and
// exports.
const std::vector<std::vector<u32>> mix = {
    {0x06020702},             // v_add_f32 v1, v2, v3
    {0x10140A14},             // v_mul_f32 v10, v20, v5
    {0x060202FF, 0x41200000}, // v_add_f32 v1, 0x41200000, v1
    {0xD2820001, 0x040E0702}, // v_mad_f32 v1, v2, v3, v1
    {0xD2060001, 0x00020702}, // v_add_f32_e64 v1, v2, v3
    {0x7E020302},             // v_mov_b32 v1, v2
    {0x7C080702},             // v_cmp_gt_f32 vcc, v2, v3
    {0x800A1E14},             // s_add_u32 s10, s20, s30
    {0xC0840310},             // s_load_dwordx4 s[8:11], s[6:7], 0x10
    {0xC2051510},             // s_buffer_load_dword s10, s[20:23], 0x10
    {0xE0301010, 0x1E060A14}, // buffer_load_dword v10, v20, s[24:27], s30 offen
    {0xF0800F00, 0x00060A14}, // image_sample v[10:13], v[20:23], s[24:31], s[0:3]
    {0xD8D80000, 0x0A000014}, // ds_read_b32 v10, v20
    {0xF800020F, 0x04030201}, // exp param0 v1, v2, v3, v4
    {0xBF8C0000},             // s_waitcnt 0
};

std::vector<u32> MixedShader(std::size_t words) {
    std::mt19937 rng{1};
    std::vector<u32> code;
    while (code.size() + 2 < words) {
        const std::vector<u32>& inst = mix[rng() % mix.size()];
        code.insert(code.end(), inst.begin(), inst.end());
    }
    while (code.size() < words) {
        code.push_back(0xBF800000); // s_nop 0
    }
    return code;
}

void BenchDecode() {
    const std::vector<u32> code = MixedShader(64 * 1024 / 4);
    std::vector<GcnInst> insts(code.size());
    std::size_t count = 0;
    const auto decode = [&] {
        count = 0;
        GcnCodeSlice slice{code};
        GcnDecodeContext decoder;
        while (!slice.atEnd()) {
            decoder.decodeInstruction(slice, insts[count++]);
        }
    };
    decode();
    insts.resize(count);
    const std::size_t bytes = insts.size() * sizeof(GcnInst);
    std::vector<unsigned char> source(bytes, 1), target(bytes);
    // Interleaved, so that both meet the same core and clock.
    double decoding = 1e9, copying = 1e9;
    for (int round = 0; round < 400; ++round) {
        decoding = std::min(decoding, bench::best_of(1, decode));
        copying = std::min(copying, bench::best_of(1, [&] {
                               std::memcpy(target.data(), source.data(), bytes);
                               asm volatile("" : : "r"(target.data()) : "memory");
                           }));
    }
    std::printf("shader frontend: decode 64 KiB, %zu records of %zu bytes: %.0f MiB/s of "
                "records, memcpy %.0f MiB/s: ratio %.3fx\n",
                insts.size(), sizeof(GcnInst), bytes / decoding / (1 << 20),
                bytes / copying / (1 << 20), copying / decoding);
}

// N ifs one after the other, each skipping its body when no lane is left.
std::vector<u32> SequentialIfs(u32 n) {
    std::vector<u32> code;
    for (u32 i = 0; i < n; ++i) {
        code.push_back(0x7C080702); // v_cmp_gt_f32 vcc, v2, v3
        code.push_back(0xBE80246A); // s_and_saveexec_b64 s[0:1], vcc
        code.push_back(0xBF880001); // s_cbranch_execz over the body
        code.push_back(0x06020702); // v_add_f32 v1, v2, v3
        code.push_back(0x88FE007E); // s_or_b64 exec, exec, s[0:1]
    }
    code.push_back(0xBF810000);
    return code;
}

// N loops inside each other, each closed by a scalar compare.
std::vector<u32> NestedLoops(u32 n) {
    std::vector<u32> code;
    for (u32 i = 0; i < n; ++i) {
        code.push_back(0x06020702); // loop head: v_add_f32 v1, v2, v3
    }
    for (u32 i = 0; i < n; ++i) {
        code.push_back(0xBF0A8100); // s_cmp_lt_u32 s0, 1
        // s_cbranch_scc1 back to the head of loop n-1-i: the innermost
        // closes first.
        const u32 back = 3 * i + 3;
        code.push_back(0xBF850000 | static_cast<u16>(-static_cast<s32>(back)));
    }
    code.push_back(0xBF810000);
    return code;
}

std::vector<GcnInst> DecodeAll(const std::vector<u32>& code) {
    std::vector<GcnInst> decoded;
    GcnCodeSlice slice{code};
    GcnDecodeContext decoder;
    while (!slice.atEnd()) {
        decoded.push_back(decoder.decodeInstruction(slice));
    }
    return decoded;
}

// The graph, an IR block per graph block holding its branch condition (what
// translation leaves for structuring), and the syntax list. The pools are
// kept across runs and emptied, as a compiler's are.
double StructureSecondsPerBlock(const std::vector<u32>& code) {
    const std::vector<GcnInst> decoded = DecodeAll(code);
    Shader::Pools pools;
    Shader::Info info;
    std::size_t blocks = 0;
    const double seconds = bench::best_of(20, [&] {
        pools.ReleaseContents();
        std::vector<GcnInst> insts = decoded;
        Common::ObjectPool<Block> pool{64};
        CFG cfg{pool, insts};
        for (Block& block : cfg.blocks) {
            block.ir_block = pools.block_pool.Create(pools.inst_pool);
            block.ir_block->SetCfgBlock(&block);
            if (block.end_class == EndClass::Branch && block.cond != Shader::IR::Condition::True) {
                Shader::IR::IREmitter ir{*block.ir_block};
                const Shader::IR::U1 scc = ir.GetScc();
                block.ir_block->SetCond(ir.ConditionRef(scc));
            }
        }
        const Shader::IR::AbstractSyntaxList list = BuildASL(pools, cfg, info);
        asm volatile("" : : "r"(list.data()) : "memory");
        blocks = cfg.blocks.size();
    });
    return seconds / static_cast<double>(blocks);
}

double GraphSecondsPerBlock(const std::vector<u32>& code) {
    std::vector<GcnInst> decoded;
    GcnCodeSlice slice{code};
    GcnDecodeContext decoder;
    while (!slice.atEnd()) {
        decoded.push_back(decoder.decodeInstruction(slice));
    }
    std::size_t blocks = 0;
    const double seconds = bench::best_of(20, [&] {
        std::vector<GcnInst> insts = decoded;
        Common::ObjectPool<Block> pool{64};
        const CFG cfg{pool, insts};
        blocks = cfg.blocks.size();
    });
    return seconds / static_cast<double>(blocks);
}

void BenchGraph(const char* what, double (*measure)(const std::vector<u32>&), const char* shape,
                std::vector<u32> (*make)(u32)) {
    double small = 0;
    for (const u32 n : {16u, 64u, 256u, 1024u}) {
        const double per_block = measure(make(n));
        if (n == 16) small = per_block;
        std::printf("shader frontend: %s of %u %s: %.0f ns per block\n", what, n, shape,
                    per_block * 1e9);
        if (n == 1024) {
            std::printf("shader frontend: %s of %s, per block at N=1024 against N=16: "
                        "ratio %.2fx\n",
                        what, shape, per_block / small);
        }
    }
}

} // namespace

int main() {
    BenchDecode();
    BenchGraph("graph", GraphSecondsPerBlock, "sequential ifs", SequentialIfs);
    BenchGraph("graph", GraphSecondsPerBlock, "nested loops", NestedLoops);
    BenchGraph("graph and structuring", StructureSecondsPerBlock, "sequential ifs", SequentialIfs);
    BenchGraph("graph and structuring", StructureSecondsPerBlock, "nested loops", NestedLoops);
}
