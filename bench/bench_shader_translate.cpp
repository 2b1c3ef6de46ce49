// ALU translation against its floor: translating a 16 KiB block of vector
// and scalar ALU code into IR against decoding the same code, and the
// expansion of V_MOVRELS_B32 over N allocated registers, per instruction,
// at N = 256 against N = 16 (linear growth gives 16x).
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_timing.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace {

using namespace Shader::Gcn;

// ALU instructions as llvm-mc assembles them for bonaire.
const std::vector<std::vector<u32>> mix = {
    {0x06020702},             // v_add_f32 v1, v2, v3
    {0x10140B14},             // v_mul_f32 v10, v20, v5
    {0x060202FF, 0x41200000}, // v_add_f32 v1, 0x41200000, v1
    {0xD2820001, 0x04060702}, // v_mad_f32 v1, v2, v3, v1
    {0xD2960004, 0x041E0D05}, // v_fma_f32 v4, v5, v6, v7
    {0x7E020302},             // v_mov_b32 v1, v2
    {0x7C080702},             // v_cmp_gt_f32 vcc, v2, v3
    {0x00080D05},             // v_cndmask_b32 v4, v5, v6, vcc
    {0x4A020702},             // v_add_i32 v1, vcc, v2, v3
    {0x50080D05},             // v_addc_u32 v4, vcc, v5, v6, vcc
    {0x36020702},             // v_and_b32 v1, v2, v3
    {0x34020484},             // v_lshlrev_b32 v1, 4, v2
    {0xD2900001, 0x02211102}, // v_bfe_u32 v1, v2, 8, 8
    {0x7E060D04},             // v_cvt_f32_u32 v3, v4
    {0x7E0A0F06},             // v_cvt_u32_f32 v5, v6
    {0x20020702},             // v_max_f32 v1, v2, v3
    {0x7E025502},             // v_rcp_f32 v1, v2
    {0x7E066704},             // v_sqrt_f32 v3, v4
    {0xD2D20001, 0x00020702}, // v_mul_lo_u32 v1, v2, v3
    {0x5E020702},             // v_cvt_pkrtz_f16_f32 v1, v2, v3
    {0x800A1E14},             // s_add_u32 s10, s20, s30
    {0x87807E6A},             // s_and_b64 s[0:1], vcc, exec
    {0xBF0A0201},             // s_cmp_lt_u32 s1, s2
    {0x85030504},             // s_cselect_b32 s3, s4, s5
    {0x8F068307},             // s_lshl_b32 s6, s7, 3
    {0xBEFC0308},             // s_mov_b32 m0, s8
};

std::vector<u32> AluBlock(std::size_t words) {
    std::mt19937 rng{1};
    std::vector<u32> code;
    while (code.size() + 2 <= words) {
        const std::vector<u32>& inst = mix[rng() % mix.size()];
        code.insert(code.end(), inst.begin(), inst.end());
    }
    while (code.size() < words) {
        code.push_back(0x7E020302); // v_mov_b32 v1, v2
    }
    return code;
}

std::size_t DecodeInto(const std::vector<u32>& code, std::vector<GcnInst>& insts) {
    std::size_t count = 0;
    GcnCodeSlice slice{code};
    GcnDecodeContext decoder;
    while (!slice.atEnd()) {
        decoder.decodeInstruction(slice, insts[count++]);
    }
    return count;
}

std::vector<GcnInst> Decode(const std::vector<u32>& code) {
    std::vector<GcnInst> insts(code.size());
    insts.resize(DecodeInto(code, insts));
    return insts;
}

// Translates one block again and again, the pools kept and emptied as a
// compiler's are.
class Translations {
  public:
    explicit Translations(u32 vgprs) { runtime.packed = (vgprs & 0x1FF) << 8; }

    // Seconds of the fastest of `rounds` translations; emptying the pools of
    // the previous one is not counted.
    double Time(const std::vector<GcnInst>& insts, int rounds) {
        double best = 1e9;
        for (int round = 0; round < rounds; ++round) {
            pools.ReleaseContents();
            const auto start = bench::clock_type::now();
            Shader::IR::Block* const block = pools.block_pool.Create(pools.inst_pool);
            Translator translator{info, runtime, profile};
            translator.Translate(block, 0, Shader::IR::Condition::True, insts);
            best = std::min(best, bench::seconds_since(start));
            ir_instructions = block->size();
        }
        return best;
    }

    std::size_t ir_instructions = 0;

  private:
    Shader::Info info;
    Shader::RuntimeInfo runtime;
    const Shader::Profile profile{};
    Shader::Pools pools;
};

void BenchAluBlock() {
    const std::vector<u32> code = AluBlock(16 * 1024 / 4);
    const std::vector<GcnInst> insts = Decode(code);
    std::vector<GcnInst> storage(code.size());
    Translations translations{256};
    // Interleaved, so that both meet the same core and clock, and over a few
    // hundred milliseconds: other work on the machine comes in bursts that
    // slow the translation's megabytes of memory traffic far more than the
    // decoding's, and a shorter window can fall inside one burst, where the
    // decoding still finds quiet moments and the translation none.
    double decoding = 1e9, translating = 1e9;
    for (int round = 0; round < 1000; ++round) {
        decoding = std::min(decoding, bench::best_of(1, [&] {
                                DecodeInto(code, storage);
                                asm volatile("" : : "r"(storage.data()) : "memory");
                            }));
        translating = std::min(translating, translations.Time(insts, 1));
    }
    const double count = static_cast<double>(insts.size());
    std::printf("shader translate: 16 KiB of ALU code, %zu instructions into %zu IR "
                "instructions: decode %.1f ns, translate %.1f ns per instruction: ratio %.2fx "
                "(goal: within 4x)\n",
                insts.size(), translations.ir_instructions, decoding * 1e9 / count,
                translating * 1e9 / count, translating / decoding);
}

void BenchRelativeMoves() {
    // v_movrels_b32 v1, v0 selects among all N registers: as many moves as
    // make about a thousand selects, so that the IR of every N fits the same
    // caches.
    double small = 0;
    for (const u32 n : {16u, 64u, 256u}) {
        const std::vector<GcnInst> insts = Decode(std::vector<u32>(1024 / n, 0x7E028700));
        const double count = static_cast<double>(insts.size());
        Translations translations{n};
        const double per_move = translations.Time(insts, 500) / count;
        if (n == 16) small = per_move;
        std::printf("shader translate: V_MOVRELS_B32 over %u registers: %zu IR instructions, "
                    "%.0f ns per move\n",
                    n, translations.ir_instructions / insts.size(), per_move * 1e9);
        if (n == 256) {
            std::printf("shader translate: V_MOVRELS_B32 per move at N=256 against N=16: ratio "
                        "%.2fx (linear: 16x; goal: within 17x)\n",
                        per_move / small);
        }
    }
}

} // namespace

int main() {
    BenchAluBlock();
    BenchRelativeMoves();
}
