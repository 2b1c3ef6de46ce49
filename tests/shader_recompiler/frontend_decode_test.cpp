// The decoder against llvm-mc: every instruction the assembler makes for
// bonaire, the later additions packed from gfx900 and gfx1010 words, and the
// edge rows, each to its expected record or refusal (gcn/decode_cases.inc,
// written by tools/gcn_fixtures.py).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shader_recompiler/exception.h"
#include "shader_recompiler/frontend/decode.h"

namespace {

using namespace Shader::Gcn;
using enum OperandField;

// Feeds machine words to the decoder and compares the record that comes back, or the text of the
// exception it throws, with what is expected. Cases() builds the shared table once. The first test
// runs every row through both forms of the decode call, and ExpectRecord does the field
// comparison. Later tests fetch words from the same table by their source text through CaseOf, or
// spell words out, and decode them with DecodeOne. They cover what ExpectRecord leaves out, such
// as operand types, log lines and branch predicates.
constexpr u32 Neg = 1;
constexpr u32 NegHi = 2;
constexpr u32 Abs = 4;
constexpr u32 Sext = 8;
constexpr u32 Clamp = 16;
constexpr u32 OpSel = 32;
constexpr u32 OpSelHi = 64;

// The defaults equal those of an untouched InstOperand, which FreshRecordDefaults pins down, so a
// row lists only the operands the instruction has and the remaining slots are still compared.
struct ExpectOperand {
    OperandField field = Undefined;
    u32 code = 0xFFFFFFFF;
    u32 flags = 0;
};

// Fills a slot that must stay unused: Undefined field, all-ones code, no modifier.
constexpr ExpectOperand N{};
constexpr ExpectOperand S(u32 n) {
    return {ScalarGPR, n};
}
constexpr ExpectOperand V(u32 n) {
    return {VectorGPR, n};
}
// Flags are the constants above joined with |, so a negated absolute v3 is Op(VectorGPR, 3, Neg |
// Abs) with flags 1 + 4 = 5.
constexpr ExpectOperand Op(OperandField field, u32 code, u32 flags = 0) {
    return {field, code, flags};
}

// The SDWA selections of src0, src1 and dst0.
struct Sels {
    // Held as plain numbers; ExpectRecord casts the record's enums to u32 before comparing.
    u32 src0_sel, src1_sel, dst_sel, dst_unused;
};

struct DppExpect {
    DppCtrl ctrl;
    u16 value;
    bool bound_ctrl;
    u8 row_mask;
    u8 bank_mask;
};

// Every field has a default that is itself checked, so leaving one out of a row claims the default
// rather than skipping the check. The length is in bytes, and multiplier belongs to dst[0].
struct Expected {
    Opcode opcode{};
    u32 length = 0;
    u32 src_count = 0;
    u32 dst_count = 0;
    ExpectOperand src[4];
    ExpectOperand dst[2];
    u64 control = 0;
    f32 multiplier = 0.0f;
    std::optional<Sels> sdwa;
    std::optional<DppExpect> dpp;
};

struct DecodeCase {
    const char* source;
    std::vector<u32> words;
    Expected expected;
    // Null means the words must decode and expected is compared; otherwise this is the full text
    // of the exception and expected is ignored.
    const char* error = nullptr;
};

const std::vector<DecodeCase>& Cases() {
    // A function-local static, built on first use and kept until the program ends, so references
    // that CaseOf hands out stay valid. The included text lands inside the initializer braces and
    // can use the short helpers N, S, V and Op.
    static const std::vector<DecodeCase> cases = {
#include "gcn/decode_cases.inc"
    };
    return cases;
}

// Packs the seven booleans into one number, so a single comparison covers both a missing modifier
// and an unwanted one.
u32 FlagsOf(const InstOperand& operand) {
    return (operand.neg ? Neg : 0) | (operand.neg_hi ? NegHi : 0) | (operand.abs ? Abs : 0) |
           (operand.sext ? Sext : 0) | (operand.clamp ? Clamp : 0) | (operand.op_sel ? OpSel : 0) |
           (operand.op_sel_hi ? OpSelHi : 0);
}

// The checks are non-fatal, so one run reports field, code and modifiers together, each labelled
// with the slot name.
void ExpectOperandIs(const InstOperand& actual, const ExpectOperand& expected,
                     const std::string& where) {
    EXPECT_EQ(actual.field, expected.field) << where;
    EXPECT_EQ(actual.code, expected.code) << where;
    EXPECT_EQ(FlagsOf(actual), expected.flags) << where << " modifiers";
}

void ExpectRecord(const GcnInst& inst, const Expected& e) {
    EXPECT_EQ(inst.opcode, e.opcode);
    EXPECT_EQ(inst.length, e.length);
    EXPECT_EQ(inst.src_count, e.src_count);
    EXPECT_EQ(inst.dst_count, e.dst_count);
    EXPECT_EQ(inst.control, e.control);
    // All four sources and both destinations are compared whatever the counts say, so a slot
    // beyond src_count or dst_count must hold its defaults.
    for (u32 i = 0; i < 4; ++i) {
        ExpectOperandIs(inst.src[i], e.src[i], "src" + std::to_string(i));
    }
    for (u32 i = 0; i < 2; ++i) {
        ExpectOperandIs(inst.dst[i], e.dst[i], "dst" + std::to_string(i));
    }
    EXPECT_EQ(inst.dst[0].multiplier, e.multiplier);
    // A row without SDWA still makes a claim: the three selections must read 7 and dst_unused must
    // read 3.
    const Sels sdwa = e.sdwa.value_or(Sels{7, 7, 7, 3});
    EXPECT_EQ(static_cast<u32>(inst.src[0].sel), sdwa.src0_sel);
    EXPECT_EQ(static_cast<u32>(inst.src[1].sel), sdwa.src1_sel);
    EXPECT_EQ(static_cast<u32>(inst.dst[0].sel), sdwa.dst_sel);
    EXPECT_EQ(static_cast<u32>(inst.dst[0].dst_unused), sdwa.dst_unused);
    // Fatal on purpose of safety for the block below, which dereferences both optionals: with one
    // side empty the function returns here.
    ASSERT_EQ(inst.src[0].dpp.has_value(), e.dpp.has_value());
    if (e.dpp) {
        const DppControl& dpp = *inst.src[0].dpp;
        EXPECT_EQ(dpp.ctrl, e.dpp->ctrl);
        EXPECT_EQ(dpp.value, e.dpp->value);
        EXPECT_EQ(dpp.bound_ctrl, e.dpp->bound_ctrl);
        EXPECT_EQ(dpp.row_mask, e.dpp->row_mask);
        EXPECT_EQ(dpp.bank_mask, e.dpp->bank_mask);
    }
    // DPP control may sit on src[0] alone. The loop runs by reference, so comparing addresses
    // picks that element out of the record's own array.
    for (const InstOperand& operand : inst.src) {
        if (&operand != &inst.src[0]) {
            EXPECT_FALSE(operand.dpp.has_value());
        }
    }
}

// Both forms of the call: a new record, and one the caller's list holds
// (filled with a previous instruction's fields first).
TEST(GcnDecode, EveryCaseGivesItsRecordOrRefusal) {
    // An included table that lost its rows would make the loop below pass without testing
    // anything; this bound stops that.
    ASSERT_GT(Cases().size(), 1000u);
    GcnInst reused;
    for (const DecodeCase& c : Cases()) {
        SCOPED_TRACE(c.source);
        for (const bool into : {false, true}) {
            // Slice and context are made anew for each form, so neither the cursor nor decoder
            // state carries over from the by-value call to the call that fills a record.
            GcnCodeSlice slice{c.words.data(), c.words.data() + c.words.size()};
            GcnDecodeContext decoder;
            try {
                if (into) {
                    decoder.decodeInstruction(slice, reused);
                } else {
                    reused = decoder.decodeInstruction(slice);
                }
                if (c.error) {
                    ADD_FAILURE() << "decoded, expected " << c.error;
                    // Leaves before the record check, since a row with an error has no meaningful
                    // expected record.
                    continue;
                }
            } catch (const Shader::TranslationError& error) {
                if (c.error) {
                    // Wrapping what() in a string makes this compare characters, not pointers, and
                    // demands the whole message.
                    EXPECT_EQ(std::string{error.what()}, c.error);
                } else {
                    ADD_FAILURE() << "refused: " << error.what();
                }
                continue;
            }
            // The cursor must have moved by exactly the instruction's length in bytes: 8 for an
            // instruction word followed by one more word. Reading too far would misplace the next
            // instruction in a real stream.
            EXPECT_EQ(slice.offset(), c.expected.length) << "cursor";
            ExpectRecord(reused, c.expected);
        }
    }
}

// Scans for the exact source text, spacing and any "[gfx900]" suffix included. A miss marks the
// test as failed without stopping it, and the static empty row gives the function a live reference
// to return.
const DecodeCase& CaseOf(std::string_view source) {
    for (const DecodeCase& c : Cases()) {
        if (source == c.source) return c;
    }
    ADD_FAILURE() << "no case " << source;
    static const DecodeCase none{};
    return none;
}

// The slice only points into words, which therefore has to outlive the call; the record comes back
// by value. A refusal reaches the caller as a TranslationError.
GcnInst DecodeOne(const std::vector<u32>& words) {
    GcnCodeSlice slice{words.data(), words.data() + words.size()};
    return GcnDecodeContext{}.decodeInstruction(slice);
}

// The types an instruction expects where it has operands, from its format
// row and the decoder's own settings.
TEST(GcnDecode, OperandTypesFollowTheRowAndTheRepairs) {
    using enum ScalarType;
    // ExpectRecord does not look at types, so they are checked here. Inside this test Undefined
    // means ScalarType's, because the function's own using enum hides the OperandField one from
    // namespace scope.
    struct TypeCase {
        const char* source;
        ScalarType src0, src1, src2, dst0, dst1;
    };
    // The same comparison differs by encoding: the short v_cmp_lt_f32 leaves dst0 Undefined, while
    // the e64 form gives it Float32, and both give dst1 Uint64. For exp only the first three of
    // its sources are compared.
    const TypeCase cases[] = {
        {"v_cvt_f32_u32 v10, v20", Uint32, Undefined, Undefined, Float32, Undefined},
        {"s_bcnt1_i32_b64 s10, s[20:21]", Uint64, Undefined, Undefined, Sint32, Undefined},
        {"v_madak_f32 v10, v20, v30, 0x41000000", Float32, Float32, Float32, Float32, Undefined},
        {"s_buffer_load_dwordx2 s[10:11], s[20:23], s30", Float32, Uint32, Undefined, Float32,
         Undefined},
        {"v_cmp_lt_f32 vcc, v20, v30", Float32, Float32, Undefined, Undefined, Uint64},
        {"v_cmp_lt_f32_e64 s[10:11], v20, v30", Float32, Float32, Undefined, Float32, Uint64},
        {"v_add_i32_e64 v10, s[12:13], v20, v30", Sint32, Sint32, Sint32, Sint32, Uint64},
        {"v_addc_u32_e64 v10, s[12:13], v20, v30, s[14:15]", Uint32, Uint32, Uint64, Uint32,
         Uint64},
        {"v_mad_u64_u32 v[10:11], s[12:13], v20, v30, v[40:41]", Uint32, Uint32, Uint64, Uint64,
         Uint64},
        {"v_mad_i64_i32 v[10:11], s[12:13], v20, v30, v[40:41]", Sint32, Sint32, Sint64, Sint64,
         Uint64},
        // dst_count 2 gives the unnamed second destination its 64-bit type.
        {"v_mad_f32 v10, v20, v30, v40", Float32, Float32, Float32, Float32, Uint64},
        {"v_readfirstlane_b32 s10, v20", Uint32, Undefined, Undefined, Uint32, Undefined},
        {"image_gather4_c v[10:13], v[20:23], s[24:31], s[32:35] dmask:0x1", Any, Uint32, Uint32,
         Undefined, Undefined},
        {"exp pos0 v10, v20, v30, v40 done", Float32, Float32, Float32, Undefined, Undefined},
        {"s_memtime s[10:11]", Undefined, Uint32, Undefined, Uint64, Undefined},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.source);
        const GcnInst inst = DecodeOne(CaseOf(c.source).words);
        EXPECT_EQ(inst.src[0].type, c.src0);
        EXPECT_EQ(inst.src[1].type, c.src1);
        EXPECT_EQ(inst.src[2].type, c.src2);
        EXPECT_EQ(inst.dst[0].type, c.dst0);
        EXPECT_EQ(inst.dst[1].type, c.dst1);
    }
}

TEST(GcnDecode, EncodingDetectionOrder) {
    // Short prefixes contain longer ones, so the longest has to be tried first. 0xBF810000 begins
    // with 10 (SOP2), 1011 (SOPK) and 101111111 (SOPP), and must come out as SOPP. Words such as
    // 0x7BFFFFFF and 0x7DFFFFFF sit on the last value of a range, next to the following encoding.
    const std::pair<u32, InstEncoding> cases[] = {
        {0xBF810000, InstEncoding::SOPP},    {0xBE800000, InstEncoding::SOP1},
        {0xBF000000, InstEncoding::SOPC},    {0xB0000000, InstEncoding::SOPK},
        {0xBE000000, InstEncoding::SOPK},    {0x80000000, InstEncoding::SOP2},
        {0xAFFFFFFF, InstEncoding::SOP2},    {0x7E000000, InstEncoding::VOP1},
        {0x7C000000, InstEncoding::VOPC},    {0x7DFFFFFF, InstEncoding::VOPC},
        {0x00000000, InstEncoding::VOP2},    {0x7BFFFFFF, InstEncoding::VOP2},
        {0xC7FFFFFF, InstEncoding::SMRD},    {0xC8000000, InstEncoding::VINTRP},
        {0xCC000000, InstEncoding::VOP3P},   {0xD0000000, InstEncoding::VOP3},
        {0xD4000000, InstEncoding::ILLEGAL}, {0xD8000000, InstEncoding::DS},
        {0xDC000000, InstEncoding::ILLEGAL}, {0xE0000000, InstEncoding::MUBUF},
        {0xE8000000, InstEncoding::MTBUF},   {0xF0000000, InstEncoding::MIMG},
        {0xF8000000, InstEncoding::EXP},     {0xFC000000, InstEncoding::ILLEGAL},
        {0xFFFFFFFF, InstEncoding::ILLEGAL},
    };
    for (const auto& [word, encoding] : cases) {
        EXPECT_EQ(GetInstructionEncoding(word), encoding) << std::hex << word;
    }
}

// Hardware numbers past a table's rows (VOP1 has 8 bits for 86 rows, VOP3P
// 7 for 35) are refused like empty rows, not read past the table.
TEST(GcnDecode, OpcodesPastTheTablesAreRefused) {
    // The message prints the table's base plus the hardware number: VOP1 number 255 gives 473 +
    // 255 = 728. In the VOP3 word, 511 shifted by 17 together with bit 16 sets ten bits, so its
    // number is 1023 and the sum 559 + 1023 = 1582. When the sum falls on an opcode of the next
    // range, that opcode's name is printed: VOPC number 250 is past its 248 rows and reads as
    // V_WRITELANE_B32.
    const std::pair<std::vector<u32>, const char*> cases[] = {
        {{0x7E000000u | (255u << 9)},
         "Instruction format table incomplete for opcode 728 (728, encoding = 0x7e000000)"},
        {{0xCC7F0000u, 0},
         "Instruction format table incomplete for opcode 2236 (2236, encoding = 0xcc000000)"},
        {{0xD0000000u | (1023u & 0x1FF) << 17 | 1u << 16, 0},
         "Instruction format table incomplete for opcode 1582 (1582, encoding = 0xd0000000)"},
        {{0x7C000000u | (250u << 17)},
         "Instruction format table incomplete for opcode V_WRITELANE_B32 (415, encoding = "
         "0x7c000000)"},
        {{0xC8030000u},
         "Instruction format table incomplete for opcode S_LOAD_DWORD (1586, encoding = "
         "0xc8000000)"},
    };
    for (const auto& [words, message] : cases) {
        SCOPED_TRACE(message);
        try {
            (void)DecodeOne(words);
            ADD_FAILURE() << "decoded";
        } catch (const Shader::TranslationError& error) {
            EXPECT_EQ(std::string{error.what()}, message);
        }
    }
}

// The control-word edge rows, spelled out.
TEST(GcnDecode, ControlWordsOfTheEdgeRows) {
    // Names a bit field of the control word: low is its first bit, bits its width, value the
    // content after shifting down.
    struct ControlCase {
        const char* source;
        u32 low, bits;
        u64 value;
    };
    // The expected 224 for image_sample_c_lz_o is the same number MimgModifierBits gives for that
    // opcode in the format test. For ds_read2st64_b32 the set bits 3 and 6 make 8 + 64 = 72.
    const ControlCase cases[] = {
        {"buffer_load_dwordx3 v[10:12], v20, s[24:27], s30 offen offset:16", 56, 8, 0x63},
        {"buffer_load_ubyte v10, v20, s[24:27], s30 offen offset:16", 56, 8, 0x09},
        {"buffer_atomic_add_x2 v[10:11], v20, s[24:27], s30 offen offset:16", 56, 8, 0x42},
        {"image_sample_c_lz_o v[10:13], v[20:23], s[24:31], s[32:35] dmask:0xf", 26, 8, 224},
        {"s_load_dwordx8 s[16:23], s[20:21], 0x10", 9, 5, 8},
        {"s_buffer_load_dwordx2 s[10:11], s[20:23], s30", 9, 5, 2},
        {"ds_read2st64_b32 v[10:11], v20 offset0:1 offset1:2", 18, 8, (1u << 3) | (1u << 6)},
        {"ds_read_i8 v10, v20 offset:7", 18, 8, (1u << 1) | (1u << 4)},
        {"tbuffer_load_format_xyz v[10:12], v20, s[24:27], s30 format:116 offen offset:16", 56, 3,
         3},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.source);
        const GcnInst inst = DecodeOne(CaseOf(c.source).words);
        // The one must be 64 bits wide to match control, whose fields here reach up to bit 63.
        // With low 56 and bits 8 the top byte moves down and is masked with 255.
        EXPECT_EQ((inst.control >> c.low) & ((u64{1} << c.bits) - 1), c.value);
    }
}

TEST(GcnDecode, DppControlIsLoggedAsUnhandled) {
    // quad_perm:[3,2,1,0] packs two bits per lane, first lane lowest: 3 + 2*4 + 1*16 + 0*64 = 27.
    // In the assembler's syntax bound_ctrl:0 sets the bit, hence "bc true". The masks print in
    // binary without leading zeros, and the second line has an empty name before its parenthesis.
    const std::pair<const char*, const char*> cases[] = {
        {"v_mov_b32_dpp v1, v2 quad_perm:[3,2,1,0] row_mask:0xa bank_mask:0x5 bound_ctrl:0  "
         "[gfx900]",
         "unhandled DPP operation: DppQuadPerm (0x0), value 27, bc true, row_mask 0b1010, "
         "bank_mask 0b101"},
        {"v_add_f32_dpp v1, -v2, |v3| row_shr:15 row_mask:0xf bank_mask:0x3  [gfx900]",
         "unhandled DPP operation:  (0x111), value 15, bc false, row_mask 0b1111, bank_mask "
         "0b11"},
    };
    for (const auto& [source, line] : cases) {
        // Capture has to start before decoding and be collected before the next round starts its
        // own. The text must have reached stderr by then, so log output that lags behind the
        // decode would fail here.
        testing::internal::CaptureStderr();
        (void)DecodeOne(CaseOf(source).words);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
}

TEST(GcnDecode, SdwaOutsideTheVectorEncodingsKeepsItsWord) {
    // s_add_u32 s10, <sdwa>, s30 and its word: read, warned about, kept.
    testing::internal::CaptureStderr();
    // The low byte 0xF9 of the first word is the source number that announces an SDWA word.
    const GcnInst inst = DecodeOne({0x800A1EF9u, 0x12345678u});
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "illegal instruction: SDWA used outside VOP1/VOP2/VOPC"),
              std::string::npos);
    // Eight bytes show that the second word was consumed, although this encoding cannot use it;
    // otherwise the next decode would start in the middle of the instruction.
    EXPECT_EQ(inst.length, 8u);
    EXPECT_EQ(inst.src[0].field, Sdwa);
    EXPECT_EQ(inst.src[0].code, 0x12345678u);
}

// SDWA and DPP exclude each other: an SDWA word that names DPP as its
// scalar source reads no DPP word after it.
TEST(GcnDecode, SdwaNamingDppReadsNoFurtherWord) {
    // v_madak_f32 v1, sdwa, v3, 0x41000000 with an SDWA word selecting s[250]
    const GcnInst inst = DecodeOne({0x420206F9u, 0x41000000u, 0x008000FAu, 0xFFFFFFFFu});
    // Three words: the instruction, the literal, then the SDWA word, whose low byte 0xFA is 250.
    // Treating that as a DPP marker would also consume the all-ones word and give 16.
    EXPECT_EQ(inst.length, 12u);
    EXPECT_EQ(inst.src_count, 3u);
    EXPECT_EQ(inst.src[0].field, Dpp);
    EXPECT_FALSE(inst.src[0].dpp.has_value());
}

TEST(GcnDecode, FreshRecordDefaults) {
    const GcnInst inst{};
    EXPECT_EQ(inst.dst_count, 0u);
    EXPECT_EQ(inst.control, 0u);
    // The list copies four operands, taken from both ends of the source array and from both
    // destinations.
    for (const InstOperand& operand : {inst.src[0], inst.src[3], inst.dst[0], inst.dst[1]}) {
        EXPECT_EQ(operand.field, Undefined);
        EXPECT_EQ(operand.code, 0xFFFFFFFFu);
        EXPECT_EQ(operand.sel, SdwaSel::None);
        EXPECT_EQ(operand.dst_unused, SdwaDstUnused::None);
        EXPECT_EQ(operand.multiplier, 0.0f);
        EXPECT_FALSE(operand.dpp.has_value());
    }
}

TEST(GcnDecode, BranchPredicates) {
    struct PredicateCase {
        u32 word;
        Opcode opcode;
        bool terminates, unconditional, conditional, fork;
        u32 target_of_pc_8;
    };
    // The target is the address after the instruction plus four times the signed low 16 bits for a
    // relative branch: 0xFFFE is -2, so from 8 it is 8 + 4 - 8 = 4. The register jumps yield plain
    // 12, whatever their low bits hold. S_SWAPPC_B64 counts neither as a terminator nor as an
    // unconditional branch.
    const PredicateCase cases[] = {
        {0xBF810000, Opcode::S_ENDPGM, true, false, false, false, 12},
        {0xBF82FFFE, Opcode::S_BRANCH, true, true, false, false, 4},
        {0xBF880000, Opcode::S_CBRANCH_EXECZ, true, false, true, false, 12},
        {0xBE802014, Opcode::S_SETPC_B64, true, true, false, false, 12},
        {0xBE8A2114, Opcode::S_SWAPPC_B64, false, false, false, false, 12},
    };
    for (const PredicateCase& c : cases) {
        const GcnInst inst = DecodeOne({c.word});
        SCOPED_TRACE(EnumName(inst.opcode));
        EXPECT_EQ(inst.opcode, c.opcode);
        EXPECT_EQ(inst.IsTerminateInstruction(), c.terminates);
        EXPECT_EQ(inst.IsUnconditionalBranch(), c.unconditional);
        EXPECT_EQ(inst.IsConditionalBranch(), c.conditional);
        EXPECT_EQ(inst.IsFork(), c.fork);
        EXPECT_EQ(inst.BranchTarget(8), c.target_of_pc_8);
    }
    // Set up by hand, as the format test lists S_CBRANCH_JOIN among the rows that refuse decoding.
    GcnInst join{};
    join.opcode = Opcode::S_CBRANCH_JOIN;
    EXPECT_TRUE(join.IsTerminateInstruction());
    EXPECT_TRUE(join.IsFork());
    // The debugger branches decode, but no graph can be cut at them.
    const GcnInst cdbg = DecodeOne({0xBF970003});
    EXPECT_EQ(cdbg.opcode, Opcode::S_CBRANCH_CDBGSYS);
    // The unary plus turns each lambda into a plain function pointer. Without it the two have
    // different types and the braced list has no common element type.
    for (const auto& ask : {+[](const GcnInst& i) { return i.IsConditionalBranch(); },
                            +[](const GcnInst& i) { return i.IsTerminateInstruction(); }}) {
        try {
            (void)ask(cdbg);
            ADD_FAILURE() << "answered";
        } catch (const Shader::TranslationError& error) {
            EXPECT_EQ(std::string{error.what()}, "Unimplemented code!");
        }
    }
}

} // namespace
