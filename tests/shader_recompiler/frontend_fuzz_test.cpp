// Hostile code: random words, every fixture cut at every length, random
// programs through the graph and random copy shaders. Code always ends where
// an inaccessible page begins, so a read past it crashes the test; anything
// but records, a graph or a TranslationError fails it.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "frontend_support.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/copy_shader.h"
#include "shader_recompiler/frontend/decode.h"

namespace {

using namespace Shader::Gcn;
using FrontendTest::GuardedCode;

// In CPU time of the test thread.
constexpr auto TimeBound = std::chrono::seconds(20);

// The calling thread's CPU time: a descheduled thread does not add to it,
// so a bound on it holds on a loaded host.
std::chrono::nanoseconds ThreadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Decodes to the end or to the first refusal; returns the refusal text.
std::string DecodeToEnd(std::span<const u32> code, std::vector<GcnInst>* insts = nullptr) {
    GcnCodeSlice slice{code};
    GcnDecodeContext decoder;
    try {
        while (!slice.atEnd()) {
            const GcnInst inst = decoder.decodeInstruction(slice);
            if (inst.length < 4 || inst.length > 12) {
                return fmt::format("bad length {} of {} at {:#x}", inst.length, inst.opcode,
                                   slice.offset());
            }
            if (insts) insts->push_back(inst);
        }
    } catch (const Shader::TranslationError& error) {
        return error.what();
    }
    return {};
}

bool IsDecoderRefusal(const std::string& text) {
    return text.starts_with("illegal encoding: 0x") ||
           text.starts_with("Instruction format table incomplete for opcode ") ||
           text.starts_with("truncated instruction at 0x") || text == "malformed dpp_ctrl";
}

TEST(GcnFuzz, RandomWordsDecodeOrAreRefused) {
    std::mt19937 rng{20};
    GuardedCode guarded{64};
    // First words drawn from every encoding's range, and from nowhere.
    constexpr u32 prefixes[] = {0x80000000, 0xB0000000, 0xBE800000, 0xBF000000, 0xBF800000,
                                0xC0000000, 0x00000000, 0x7E000000, 0x7C000000, 0xC8000000,
                                0xCC000000, 0xD0000000, 0xD8000000, 0xE0000000, 0xE8000000,
                                0xF0000000, 0xF8000000, 0xFC000000};
    const auto start = ThreadCpuTime();
    std::size_t refused = 0;
    for (u32 round = 0; round < 200000; ++round) {
        std::vector<u32> words(1 + rng() % 6);
        for (u32& word : words) {
            word = rng();
            if (rng() % 2) {
                const u32 prefix = prefixes[rng() % std::size(prefixes)];
                word = prefix | (word & 0x03FFFFFF);
            }
            // Literal, SDWA and DPP source codes at the cut.
            if (rng() % 4 == 0) word = (word & ~0x1FFu) | (249 + rng() % 7);
        }
        const std::string result = DecodeToEnd(guarded.Place(words));
        if (!result.empty()) {
            ++refused;
            ASSERT_TRUE(IsDecoderRefusal(result)) << result;
        }
    }
    EXPECT_GT(refused, 0u);
    EXPECT_LT(ThreadCpuTime() - start, TimeBound);
}

// Every case of the decoder table and every assembled shader, cut after
// each word: a cut inside an instruction (its second word, a literal, an
// SDWA or DPP word) is refused as truncated at that instruction.
TEST(GcnFuzz, CutCodeIsRefusedAsTruncated) {
    std::vector<std::vector<u32>> codes;
    for (const char* name : {"cfg_execz_skip", "cfg_scc1_loop", "cfg_cmpx_scope", "cfg_setpc_jump",
                             "cfg_scalar_move", "copy_shader"}) {
        codes.push_back(FrontendTest::LoadShader(name));
    }
    // One word of each kind that reads past its first: a literal, an SDWA and
    // a DPP word, and the 64-bit encodings.
    codes.push_back({0xBE8003FF, 0x12345678});             // s_mov_b32 s0, 0x12345678
    codes.push_back({0x800A1EF9, 0x00000000});             // s_add_u32 s10, sdwa, s30
    codes.push_back({0x7E0202F9, 0x00060002});             // v_mov_b32_sdwa v1, v2
    codes.push_back({0x7E0202FA, 0xFF00E402});             // v_mov_b32_dpp v1, v2
    codes.push_back({0x4202070A, 0x41000000});             // v_madak_f32
    codes.push_back({0xD2060001, 0x00020702});             // v_add_f32_e64
    codes.push_back({0xE0301010, 0x1E060A14, 0xBF810000}); // buffer_load_dword; s_endpgm
    GuardedCode guarded{4096};
    for (const std::vector<u32>& code : codes) {
        std::vector<GcnInst> whole;
        ASSERT_EQ(DecodeToEnd(code, &whole), "");
        // The offsets where instructions begin.
        std::vector<u32> starts{0};
        for (const GcnInst& inst : whole) {
            starts.push_back(starts.back() + inst.length);
        }
        for (std::size_t cut = 0; cut < code.size(); ++cut) {
            SCOPED_TRACE(cut);
            const std::span<const u32> slice = guarded.Place({code.data(), cut});
            const std::string result = DecodeToEnd(slice);
            const u32 bytes = static_cast<u32>(cut * 4);
            u32 last_start = 0;
            for (const u32 start : starts) {
                if (start <= bytes) last_start = start;
            }
            if (last_start == bytes) {
                EXPECT_EQ(result, "");
            } else {
                EXPECT_EQ(result, fmt::format("truncated instruction at {:#x}", last_start));
            }
        }
    }
}

// Words of instructions that shape control flow.
struct Vocabulary {
    std::vector<std::vector<u32>> plain = {
        {0x7E000280},             // v_mov_b32 v0, 0
        {0x06020702},             // v_add_f32 v1, v2, v3
        {0xBE8403FF, 0x00012345}, // s_mov_b32 s4, 0x12345
        {0xBEFC0302},             // s_mov_b32 m0, s2
        {0x7E028700},             // v_movrels_b32 v1, v0
        {0xBE80246A},             // s_and_saveexec_b64 s[0:1], vcc
        {0xBEFE0400},             // s_mov_b64 exec, s[0:1]
        {0x8AFE007E},             // s_andn2_b64 exec, exec, s[0:1]
        {0x7C280080},             // v_cmpx_gt_f32 vcc, 0, v0
        {0x7E0A0500},             // v_readfirstlane_b32 s5, v0
        {0xBF8C0000},             // s_waitcnt 0
        {0xF800020F, 0x00000000}, // exp param0 v0, v0, v0, v0
        {0xBF810000},             // s_endpgm
        {0xBE801F00, 0x8000FF00, 0x00000040, 0x82018001, 0xBE802000}, // a setpc jump
    };
    // s_branch and the six conditional branches; the immediate is random.
    std::vector<u32> branches = {0xBF820000, 0xBF840000, 0xBF850000, 0xBF860000,
                                 0xBF870000, 0xBF880000, 0xBF890000};
};

std::vector<u32> RandomProgram(std::mt19937& rng, const Vocabulary& v) {
    std::vector<u32> words;
    const u32 count = 1 + rng() % 40;
    for (u32 i = 0; i < count; ++i) {
        if (rng() % 4 == 0) {
            const u16 offset = static_cast<u16>(static_cast<s16>(rng() % 24) - 12);
            words.push_back(v.branches[rng() % v.branches.size()] | offset);
        } else {
            const std::vector<u32>& inst = v.plain[rng() % v.plain.size()];
            words.insert(words.end(), inst.begin(), inst.end());
        }
    }
    if (rng() % 8) words.push_back(0xBF810000);
    return words;
}

void BuildRandomGraphs(u32 seed, bool split_scalar) {
    std::mt19937 rng{seed};
    const Vocabulary vocabulary;
    GuardedCode guarded{512};
    const auto start = ThreadCpuTime();
    std::size_t built = 0;
    for (u32 round = 0; round < 20000; ++round) {
        const std::vector<u32> words = RandomProgram(rng, vocabulary);
        std::vector<GcnInst> insts;
        ASSERT_EQ(DecodeToEnd(guarded.Place(words), &insts), "");
        Common::ObjectPool<Block> pool{64};
        try {
            const CFG cfg{pool, insts, split_scalar};
            FrontendTest::ExpectConsistent(cfg);
            ++built;
        } catch (const Shader::TranslationError&) {
        }
        if (testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(built, 1000u);
    EXPECT_LT(ThreadCpuTime() - start, TimeBound);
}

TEST(GcnFuzz, RandomProgramsGiveGraphsOrAreRefused) {
    // Warnings of unreachable blocks are expected by the thousand.
    testing::internal::CaptureStderr();
    BuildRandomGraphs(7, false);
    testing::internal::GetCapturedStderr();
}

TEST(ScopeSplitScalarOn, RandomProgramsGiveGraphsOrAreRefused) {
    testing::internal::CaptureStderr();
    BuildRandomGraphs(8, true);
    testing::internal::GetCapturedStderr();
}

TEST(GcnFuzz, RandomCopyShadersGiveMapsOrAreRefused) {
    std::mt19937 rng{5};
    GuardedCode guarded{64};
    // Loads, exports and scalar moves with random fields.
    const auto instruction = [&](std::vector<u32>& words) {
        switch (rng() % 5) {
        case 0:
            words.push_back(0xE0301000 | (rng() & 0xFFF));
            words.push_back(rng() & 0xFFFFFF00);
            break;
        case 1:
            words.push_back(0xF8000000 | (rng() & 0x3FF));
            words.push_back(rng());
            break;
        case 2:
            words.push_back(0xB0000000 | (rng() % 128) << 16 | (rng() & 0xFFFF));
            break;
        case 3:
            words.push_back(0xBE800300 | (rng() % 128) << 16 | (rng() & 0xFF));
            break;
        default:
            words.push_back(0x80000000 | (30u + 6 * (rng() % 2)) << 23 | (rng() % 128) << 16 |
                            (rng() & 0xFFFF));
            break;
        }
    };
    std::size_t parsed = 0;
    for (u32 round = 0; round < 50000; ++round) {
        std::vector<u32> words{0xBEEB03FF, 0x4000};
        const u32 count = rng() % 10;
        for (u32 i = 0; i < count; ++i) {
            instruction(words);
        }
        if (rng() % 4 == 0) words.resize(words.size() - 1);
        try {
            (void)Shader::ParseCopyShader(guarded.Place(words));
            ++parsed;
        } catch (const Shader::TranslationError&) {
        }
    }
    EXPECT_GT(parsed, 1000u);
}

} // namespace
