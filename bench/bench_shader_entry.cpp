// The recompiler entry and the shader records against their floors:
// TranslateProgram of a 64 KiB shader against decoding it (goal 8x), beside
// it one whose every result is read (for comparison), the
// flat-buffer refresh without a walker against a memcpy of its bytes (goal
// 2x), a fetch-cache hit against a parse of 10 attributes (goal 0.5x), and
// a specialization with its comparison against a memcmp of the descriptor
// bytes (goal 10x).
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "bench_timing.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/guest_memory.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/specialization.h"

namespace {

using namespace Shader;

// Instructions as llvm-mc assembles them for bonaire: ALU, scalar and
// buffer memory, shared memory.
const std::vector<std::vector<u32>> mix = {
    {0x06020702},             // v_add_f32 v1, v2, v3
    {0x10140B14},             // v_mul_f32 v10, v20, v5
    {0xD2820001, 0x04060702}, // v_mad_f32 v1, v2, v3, v1
    {0x7E020302},             // v_mov_b32 v1, v2
    {0x4A020702},             // v_add_i32 v1, vcc, v2, v3
    {0x36020702},             // v_and_b32 v1, v2, v3
    {0x800A1E14},             // s_add_u32 s10, s20, s30
    {0xC0840103},             // s_load_dwordx4 s[8:11], s[0:1], 0x3
    {0xE0300000, 0x80010102}, // buffer_load_dword v1, v2, s[4:7], 0
    {0xD8340100, 0x00000100}, // ds_write_b32 v0, v1 offset:256
    {0xD8D80100, 0x02000000}, // ds_read_b32 v2, v0 offset:256
};

std::vector<u32> Shader64KiB() {
    std::mt19937 rng{1};
    std::vector<u32> code = {0xBEEB03FF, 0x1234};
    constexpr std::size_t Words = 64 * 1024 / 4;
    while (code.size() + 3 <= Words) {
        const std::vector<u32>& inst = mix[rng() % mix.size()];
        code.insert(code.end(), inst.begin(), inst.end());
    }
    while (code.size() + 1 < Words)
        code.push_back(0x7E020302);
    code.push_back(0xBF810000); // s_endpgm
    return code;
}

// The same instructions with every result read by a later one, as a
// compiler emits them: destinations rotate over v8-v71 and s12-s75 (loads
// over s76-s99), each source takes the oldest result not yet read, SCC is
// read by s_addc_u32 and s_cselect_b32, VCC by v_cndmask_b32, and shared
// writes take vector results.
std::vector<u32> LiveShader64KiB() {
    std::mt19937 rng{1};
    std::vector<u32> code = {0xBEEB03FF, 0x1234};
    std::deque<u32> vectors;
    std::deque<u32> scalars;
    u32 next_vector = 0;
    u32 next_scalar = 0;
    u32 next_load = 0;
    u32 last_vector = 8;
    u32 last_scalar = 12;
    const auto vector_source = [&] {
        if (vectors.empty()) return last_vector;
        const u32 reg = vectors.front();
        vectors.pop_front();
        return reg;
    };
    const auto scalar_source = [&] {
        if (scalars.empty()) return last_scalar;
        const u32 reg = scalars.front();
        scalars.pop_front();
        return reg;
    };
    // A VOP2/VOP3 src0: an unread scalar result when there is one.
    const auto any_source = [&] {
        return scalars.empty() ? 256 + vector_source() : scalar_source();
    };
    const auto vector_dest = [&] {
        last_vector = 8 + next_vector++ % 64;
        vectors.push_back(last_vector);
        return last_vector;
    };
    const auto scalar_dest = [&] {
        last_scalar = 12 + next_scalar++ % 64;
        scalars.push_back(last_scalar);
        return last_scalar;
    };
    const auto vop2 = [&](u32 op) {
        const u32 src0 = any_source();
        const u32 src1 = vector_source();
        code.push_back((op << 25) | (vector_dest() << 17) | (src1 << 9) | src0);
    };
    const auto sop2 = [&](u32 op) {
        const u32 src0 = scalar_source();
        const u32 src1 = scalar_source();
        code.push_back(0x80000000u | (op << 23) | (scalar_dest() << 16) | (src1 << 8) | src0);
    };
    constexpr std::size_t Words = 64 * 1024 / 4;
    while (code.size() + 8 <= Words) {
        switch (rng() % mix.size()) {
        case 0: // v_add_f32
            vop2(0x03);
            break;
        case 1: // v_mul_f32
            vop2(0x08);
            break;
        case 2: { // v_mad_f32
            const u32 src0 = any_source();
            const u32 src1 = 256 + vector_source();
            const u32 src2 = 256 + vector_source();
            code.push_back(0xD2820000u | vector_dest());
            code.push_back(src0 | (src1 << 9) | (src2 << 18));
            break;
        }
        case 3: { // v_mov_b32
            const u32 src0 = any_source();
            code.push_back(0x7E000200u | (vector_dest() << 17) | src0);
            break;
        }
        case 4: // v_add_i32 and v_cndmask_b32 of its VCC
            vop2(0x25);
            vop2(0x00);
            break;
        case 5: // v_and_b32
            vop2(0x1B);
            break;
        case 6: // s_add_u32, s_addc_u32 of its SCC, s_cselect_b32 of that
            sop2(0x0);
            sop2(0x4);
            sop2(0xA);
            break;
        case 7: { // s_load_dwordx4 s[76+4k:79+4k], s[0:1], 0x3
            const u32 base = 76 + 4 * (next_load++ % 6);
            code.push_back(0xC0800103u | (base << 15));
            for (u32 i = 0; i < 4; ++i)
                scalars.push_back(base + i);
            break;
        }
        case 8: { // buffer_load_dword v, v, s[4:7], 0 offen
            const u32 address = vector_source();
            code.push_back(0xE0301000u);
            code.push_back(0x80010000u | (vector_dest() << 8) | address);
            break;
        }
        case 9: // ds_write_b32 v0, v offset:256
            code.push_back(0xD8340100u);
            code.push_back(vector_source() << 8);
            break;
        default: // ds_read_b32 v, v0 offset:256
            code.push_back(0xD8D80100u);
            code.push_back(vector_dest() << 24);
            break;
        }
    }
    // Shared writes take what is left, moves fill the rest.
    while (code.size() + 3 <= Words && !vectors.empty()) {
        code.push_back(0xD8340100u);
        code.push_back(vector_source() << 8);
    }
    while (code.size() + 1 < Words) {
        const u32 src0 = 256 + vector_source();
        code.push_back(0x7E000200u | (vector_dest() << 17) | src0);
    }
    code.push_back(0xBF810000); // s_endpgm
    return code;
}

std::vector<u8> g_memory(0x10000);
constexpr u64 MemoryBase = 0x10000;

bool Backing(u64 address, u64* start, u64* end, bool* mapped, void** backing) {
    if (address < MemoryBase || address >= MemoryBase + g_memory.size()) return false;
    *start = MemoryBase;
    *end = MemoryBase + g_memory.size();
    *mapped = true;
    *backing = g_memory.data() + (address - MemoryBase);
    return true;
}

u64 g_disabled = 0;
u64 Disabled() {
    return g_disabled;
}

void Report(const char* what, double ratio, double goal) {
    std::printf("%-52s %6.2fx (goal <= %.1fx)\n", what, ratio, goal);
}

} // namespace

int main() {
    SetRuntimeQueries({Disabled, Backing});

    // TranslateProgram against decoding, of the program whose results are
    // mostly overwritten unread and of the one whose every result is read.
    {
        Pools pools;
        Info info;
        info.stage = HwStage::Cs;
        info.l_stage = SwStage::Compute;
        std::array<u32, 16> user_data{};
        info.user_data = user_data.data();
        info.user_data_dwords = 16;
        RuntimeInfo runtime{};
        runtime.stage = HwStage::Cs;
        runtime.l_stage = SwStage::Compute;
        runtime.packed = (16u << 8) | (8u << 17);
        const Profile profile{};
        struct Program {
            std::vector<u32> code;
            std::vector<Gcn::GcnInst> insts;
            double decode = 1e9;
            double translate = 1e9;
        };
        std::array<Program, 2> programs = {Program{Shader64KiB()}, Program{LiveShader64KiB()}};
        for (Program& program : programs)
            program.insts.resize(program.code.size());
        const auto decode_once = [&](Program& program) {
            Gcn::GcnCodeSlice slice{program.code};
            Gcn::GcnDecodeContext decoder;
            std::size_t n = 0;
            while (!slice.atEnd())
                decoder.decodeInstruction(slice, program.insts[n++]);
        };
        const auto translate_once = [&](Program& program) {
            info.translation_failed = false;
            (void)TranslateProgram(program.code, pools, info, runtime, profile);
        };
        // The rounds alternate: a decoding of a third of a millisecond,
        // timed five times in a row, came out up to 60% slow in some
        // processes, which flattered the ratio.
        for (int round = 0; round < 15; ++round) {
            for (Program& program : programs) {
                program.decode =
                    std::min(program.decode, bench::best_of(1, [&] { decode_once(program); }));
                program.translate = std::min(program.translate,
                                             bench::best_of(1, [&] { translate_once(program); }));
            }
        }
        std::printf("TranslateProgram of 64 KiB %.2f ms, its decoding %.3f ms\n",
                    programs[0].translate * 1e3, programs[0].decode * 1e3);
        std::printf("TranslateProgram of 64 KiB, every result read %.2f ms, its decoding %.3f ms\n",
                    programs[1].translate * 1e3, programs[1].decode * 1e3);
        Report("TranslateProgram of 64 KiB / its decoding",
               programs[0].translate / programs[0].decode, 8.0);
        std::printf("%-52s %6.2fx (for comparison: no dead results)\n",
                    "TranslateProgram of 64 KiB, every result read / its decoding",
                    programs[1].translate / programs[1].decode);
        if (info.translation_failed) std::printf("(the program whose results are read failed)\n");
    }

    // RefreshFlatBuf without a walker against a memcpy of its bytes.
    {
        std::array<u32, 16> user_data{};
        Info info;
        info.user_data = user_data.data();
        info.user_data_dwords = 16;
        info.srt_info.flat_dwords = 64;
        std::vector<u32> copy(64);
        constexpr int Rounds = 100000;
        const double refresh = bench::best_of(5, [&] {
            for (int i = 0; i < Rounds; ++i)
                info.RefreshFlatBuf();
        });
        const double memcpy_time = bench::best_of(5, [&] {
            for (int i = 0; i < Rounds; ++i) {
                std::vector<u32> fresh(64);
                std::memcpy(fresh.data(), user_data.data(), 64);
                copy.swap(fresh);
                asm volatile("" : : "r"(copy.data()) : "memory");
            }
        });
        Report("RefreshFlatBuf / memcpy of its bytes", refresh / memcpy_time, 2.0);
    }

    // A fetch-cache hit against a parse of 10 attributes.
    {
        std::vector<u32> fetch = {0xC0840304}; // s_load_dwordx4 s[8:11], s[2:3], 0x4
        for (u32 i = 0; i < 10; ++i) {
            // buffer_load_format_xyzw v[4i+4:4i+7], v0, s[8:11], 0 idxen
            fetch.insert(fetch.end(), {0xE00C2000, 0x80020000u | ((4 * i + 4) << 8)});
        }
        fetch.push_back(0xBE802004); // s_setpc_b64 s[4:5]
        std::memcpy(g_memory.data(), fetch.data(), fetch.size() * 4);
        std::array<u32, 16> user_data{};
        user_data[0] = static_cast<u32>(MemoryBase);
        Info info;
        info.user_data = user_data.data();
        info.user_data_dwords = 16;
        info.has_fetch_shader = true;
        Gcn::FetchShaderData data;
        constexpr int Rounds = 20000;
        const double hit = bench::best_of(5, [&] {
            for (int i = 0; i < Rounds; ++i)
                (void)Gcn::ParseFetchShader(info, data);
        });
        g_disabled = 2;
        const double parse = bench::best_of(5, [&] {
            for (int i = 0; i < Rounds; ++i)
                (void)Gcn::ParseFetchShader(info, data);
        });
        g_disabled = 0;
        Report("fetch-cache hit / parse of 10 attributes", hit / parse, 0.5);
    }

    // A specialization and its comparison against a memcmp of the
    // descriptor bytes.
    {
        Info info;
        info.stage = HwStage::Fs;
        info.l_stage = SwStage::Fragment;
        info.flattened_ud_buf.assign(64, 0);
        for (u16 i = 0; i < 4; ++i) {
            info.buffers.emplace_back().ud_indices[0] = static_cast<u16>(16 + 4 * i);
            info.flattened_ud_buf[16 + 4 * i + 2] = 100;
        }
        for (u16 i = 0; i < 2; ++i) {
            info.images.emplace_back().ud_indices[0] = static_cast<u16>(32 + 8 * i);
            info.flattened_ud_buf[32 + 8 * i] = 0x500;
            info.flattened_ud_buf[32 + 8 * i + 1] = 10u << 20;
            info.flattened_ud_buf[32 + 8 * i + 3] =
                0x90000000u | 4 | (5 << 3) | (6 << 6) | (7 << 9);
        }
        RuntimeInfo runtime{};
        runtime.stage = HwStage::Fs;
        runtime.l_stage = SwStage::Fragment;
        const Profile profile{};
        const StageSpecialization stored{info, runtime, profile, {}};
        std::vector<u32> saved(info.flattened_ud_buf);
        constexpr int Rounds = 20000;
        int equal = 0;
        const double specialize = bench::best_of(5, [&] {
            for (int i = 0; i < Rounds; ++i) {
                const StageSpecialization key{info, runtime, profile, {}};
                equal += key == stored;
            }
        });
        const double compare = bench::best_of(5, [&] {
            for (int i = 0; i < Rounds; ++i) {
                equal += std::memcmp(saved.data() + 16, info.flattened_ud_buf.data() + 16,
                                     (4 * 4 + 2 * 8) * 4) == 0;
                asm volatile("" : : "r"(saved.data()) : "memory");
            }
        });
        Report("specialization and == / memcmp of descriptors", specialize / compare, 10.0);
        if (equal == 0) std::printf("(no key compared equal)\n");
    }
    return 0;
}
