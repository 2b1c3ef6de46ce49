// What the translator reports and what it refuses: instructions without a
// handler are logged and fail the shader while the others translate; guest
// code it cannot translate raises a TranslationError with the reason, and
// the process goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend_support.h"
#include "ir_eval.h"
#include "shader_recompiler/exception.h"
#include "translate_support.h"

namespace {

using namespace TranslateCases;
using Shader::Gcn::GcnInst;
using TranslateTest::GetFixture;

// Collects records by their source text, in the order given, and a line may be repeated. A line
// the fixture lacks makes Find throw, which fails the test instead of quietly shortening the
// program.
std::vector<GcnInst> Lines(std::initializer_list<const char*> lines) {
    std::vector<GcnInst> insts;
    for (const char* line : lines) {
        insts.push_back(GetFixture("translate_refusal").Find(line));
    }
    return insts;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes one character after the last match, not after its end, so overlapping
    // matches would count too: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Puts the same unknown instruction first and last, with a supported add and another unknown one
// between. This shows that the translator carries on after a missing opcode and logs each
// occurrence, not each opcode once.
TEST(TranslateRefusal, MissingOpcodesAreLoggedAndTheRestTranslates) {
    const std::vector<GcnInst> insts = Lines({"s_sext_i32_i8 s1, s2", "v_add_i32 v5, vcc, v6, v7",
                                              "v_sad_u8 v1, v2, v3, v4", "s_sext_i32_i8 s1, s2"});
    // Capture has to start before the translation and end before the checks. gtest allows one
    // stderr capture at a time, so each start needs its matching GetCapturedStderr.
    testing::internal::CaptureStderr();
    const auto translation = TranslateTest::Translate({}, insts);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(log, "Unknown opcode S_SEXT_I32_I8 (92, category = ScalarALU)"), 2u) << log;
    EXPECT_EQ(Count(log, "Unknown opcode V_SAD_U8 (905, category = VectorALU)"), 1u) << log;
    EXPECT_TRUE(translation->info.translation_failed);

    IrEval::WaveState state = TranslateTest::RandomState(5);
    // Copied before the evaluation changes the state, so the expected result starts from the same
    // random registers.
    IrEval::WaveState expected = state;
    u64 carry = 0;
    for (u32 lane = 0; lane < WaveSize; ++lane) {
        // Widening to 64 bits first keeps the carry: 0xFFFFFFFF + 1 is 0x100000000, whose low word
        // 0 goes to v5 and whose bit 32 becomes this lane's carry bit. In 32 bits the carry would
        // be lost.
        const u64 sum = u64{state.vgpr[6][lane]} + state.vgpr[7][lane];
        expected.vgpr[5][lane] = static_cast<u32>(sum);
        carry |= (sum >> 32) << lane;
    }
    // Replaces the whole mask, so the random VCC from the start must be gone. RandomState turns
    // all lanes on, so none keeps its old v5 or carry bit.
    expected.SetVcc(carry);
    const IrEval::Report report = IrEval::Evaluate(*translation->block, state);
    EXPECT_TRUE(report.Clean()) << report.Text();
    // The comparison covers the other registers too, so it also proves that the unknown
    // instructions left their destinations s1 and v1 alone.
    EXPECT_EQ(TranslateTest::Diff(state, expected), "");
}

// Guest code the host has nothing for: each is reported and fails the
// shader instead of ending the process.
TEST(TranslateRefusal, UnsupportedGuestCodeFailsTheShader) {
    struct Row {
        const char* line;
        // Looked for as a part of the log, so the category and number that follow an opcode name
        // need not be spelled out here.
        const char* log;
        // Set for instructions that have a handler which gives up on this particular form. It may
        // have emitted reads of its sources by then, so the block is not required to be empty,
        // only to change no state.
        bool reads_sources = false;
    };
    const Row rows[] = {
        {"s_setreg_b32 hwreg(HW_REG_MODE), s0", "Unknown opcode S_SETREG_B32"},
        {"s_setreg_imm32_b32 hwreg(HW_REG_MODE), 1", "Unknown opcode S_SETREG_IMM32_B32"},
        {"s_getreg_b32 s0, hwreg(HW_REG_MODE)", "Unknown opcode S_GETREG_B32"},
        {"s_sendmsghalt sendmsg(MSG_INTERRUPT)", "Unknown opcode S_SENDMSGHALT"},
        {"s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT_CUT, 0)", "Unknown opcode S_SENDMSG"},
        // Emits and cuts outside a geometry shader.
        {"s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT, 0)", "Unknown opcode S_SENDMSG"},
        {"s_sendmsg sendmsg(MSG_GS, GS_OP_CUT, 0)", "Unknown opcode S_SENDMSG"},
        {"s_sendmsg sendmsg(MSG_INTERRUPT)", "Unknown opcode S_SENDMSG"},
        {"s_lshr_b64 s[2:3], s[4:5], s6", "Unknown opcode S_LSHR_B64"},
        {"v_cvt_off_f32_i4 v1, v2", "V_CVT_OFF_F32_I4 of VectorGPR is not supported", true},
        {"v_cmp_class_f32_e64 s[4:5], v2, 5", "Unsupported float class mask: 0x5", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        testing::internal::CaptureStderr();
        // Each row is translated alone, so a failure flag can't come from another row's
        // instruction.
        const auto translation = TranslateTest::Translate({}, Lines({row.line}));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(row.log), std::string::npos) << log;
        EXPECT_TRUE(translation->info.translation_failed);
        // Nothing is written; a missing opcode emits nothing at all.
        IrEval::WaveState state = TranslateTest::RandomState(7);
        const IrEval::WaveState before = state;
        // The block is run although its shader failed, since what was emitted before the refusal
        // must still evaluate without complaint.
        EXPECT_TRUE(IrEval::Evaluate(*translation->block, state).Clean());
        EXPECT_EQ(TranslateTest::Diff(state, before), "");
        if (!row.reads_sources) {
            EXPECT_TRUE(translation->block->empty());
        }
    }
}

// Both instructions leave a message in the log but don't set the failure flag, unlike the opcodes
// above, so a shader holding them can still be used.
TEST(TranslateRefusal, TrapAndPriorityOnlyWarn) {
    testing::internal::CaptureStderr();
    const auto translation = TranslateTest::Translate({}, Lines({"s_trap 2", "s_setprio 1"}));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("S_TRAP instruction!"), std::string::npos) << log;
    EXPECT_NE(log.find("S_SETPRIO instruction!"), std::string::npos) << log;
    EXPECT_FALSE(translation->info.translation_failed);
}

// For encodings given as raw instruction words instead of lines of the fixture. An extra word,
// such as the one of an SDWA or DPP operand, follows its instruction in the same list.
std::vector<GcnInst> Decode(std::vector<u32> words) {
    return FrontendTest::DecodeAll(words);
}

// Here translation stops with an exception, where the tests above get a result back with its
// failure flag set. Each reason has to arrive twice: as the exception's whole text and somewhere
// in the log.
TEST(TranslateRefusal, BadInputRaisesTheReason) {
    struct Row {
        // Names the row in failure messages, because decoded words carry no source text.
        const char* what;
        std::vector<GcnInst> insts;
        Config config;
        const char* error;
    };
    // Input 0 has bit 6 set in its record, which makes it flat, and input 1 doesn't. The nonzero
    // input_addr makes MakeRecords choose the fragment stage. The rows about barycentric registers
    // bring their own config with a plain input 0, as the flat one would be refused before the
    // register is looked at.
    const Config fragment{.input_addr = 0x2, .inputs = {{0, 1 << 6}, {1, 0}}};
    const Row rows[] = {
        {"s_mov_b64 to s[103:104]", Decode({0xBEE70404}), {}, "Overflow on register arithmetic"},
        {"s_getpc_b64 to s[103:104]", Decode({0xBEE71F00}), {}, "Overflow on register arithmetic"},
        {"v_cvt_f64_f32 to v[255:256]",
         Decode({0x7FFE2108}),
         {},
         "Overflow on register arithmetic"},
        {"an SDWA source of a VOP3 add", Decode({0xD2060001, 0x000206F9}), {}, "unhandled SDWA"},
        {"a DPP source of a VOP3 add", Decode({0xD2060001, 0x000206FA}), {}, "unhandled DPP"},
        // v_add_f32 v1, v2, v3 with a DPP word (quad_perm:[0,1,2,3])
        {"a DPP add",
         Decode({0x060206FA, 0xFF00E402}),
         {},
         "V_ADD_F32 with a DPP operand is not supported"},
        // v_add_f32 v1, v2, v3 with an SDWA word: source 0 byte 1
        {"an SDWA byte of source 0",
         Decode({0x060206F9, 0x06010602}),
         {},
         "V_ADD_F32 with SDWA selection 1 of source 0 is not supported"},
        // ... source 1 word 1
        {"an SDWA word of source 1",
         Decode({0x060206F9, 0x05060602}),
         {},
         "V_ADD_F32 with SDWA selection 5 of source 1 is not supported"},
        // ... destination word 0
        {"an SDWA word of the destination",
         Decode({0x060206F9, 0x06060402}),
         {},
         "V_ADD_F32 with SDWA selection 4 of its destination is not supported"},
        {"P2 in a compute shader",
         Lines({"v_interp_p2_f32 v1, v3, attr0.x"}),
         {.compute = true},
         "V_INTERP_P2_F32 in a cs shader, which has no parameters to interpolate"},
        {"v_readlane_b32 from s2",
         Decode({0x02020602}),
         {},
         "V_READLANE_B32 reads ScalarGPR, which is no vector register"},
        {"P2 of a flat input", Lines({"v_interp_p2_f32 v1, v3, attr0.x"}), fragment,
         "V_INTERP_P2_F32 interpolates flat input 0"},
        {"MOV P10 without per-vertex inputs", Lines({"v_interp_mov_f32 v1, p10, attr1.x"}),
         fragment, "V_INTERP_MOV_F32 P10 of input 1 needs per-vertex inputs"},
        {"MOV of selector 3", Decode({0xC8060403}), fragment,
         "Invalid V_INTERP_MOV_F32 selector 3"},
        {"P2 from v20, past the barycentric registers",
         Lines({"v_interp_p2_f32 v1, v20, attr0.x"}),
         {.input_addr = 0x2, .inputs = {{0, 0}}},
         "Unhandled barycentric attribute in v20"},
        {"P2 from v3, which holds no barycentrics",
         Lines({"v_interp_p2_f32 v1, v3, attr0.x"}),
         {.input_addr = 0x2, .inputs = {{0, 0}}},
         "Unhandled barycentric attribute RenderTarget0"},
        {"P2 of attribute 33", Lines({"v_interp_p2_f32 v1, v3, attr33.x"}), fragment,
         "Overflow on register arithmetic"},
        {"manual P1 of attribute 33",
         Lines({"v_interp_p1_f32 v1, v2, attr33.x"}),
         {.manual_interpolation = true, .input_addr = 0x2, .inputs = {{0, 0}}},
         "Overflow on register arithmetic"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testing::internal::CaptureStderr();
        try {
            // The result is dropped because only the exception matters.
            static_cast<void>(TranslateTest::Translate(row.config, row.insts));
            // Reached only if nothing was thrown. It records a failure without leaving the test,
            // so the capture below is still closed before the next row opens one.
            ADD_FAILURE() << "translated";
        } catch (const Shader::TranslationError& error) {
            // Compares the full message as a string, so the register, selector and input numbers
            // in it are checked as well.
            EXPECT_EQ(std::string{error.what()}, row.error);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(row.error), std::string::npos) << log;
    }
    // The translator that refused is gone; the next translation works.
    const auto translation = TranslateTest::Translate({}, Lines({"s_mov_b64 s[2:3], s[4:5]"}));
    EXPECT_FALSE(translation->info.translation_failed);
}

} // namespace
