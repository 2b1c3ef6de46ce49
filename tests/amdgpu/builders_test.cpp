/*
 * Compares the command words that the Gnm builders write with literal expected dwords. The state
 * sequences are checked against one reference table, init350, whose relatives are derived by
 * patching and cutting numbered rows; the smaller packet builders run from a table of cases.
 * Buffers are filled with 0xEEEEEEEE beforehand, so a dword that still holds this value shows what
 * a builder left alone. Where a block is padded to a fixed size, Walk follows the packets' count
 * fields to prove that they stop exactly at its end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/libraries/gnmdriver/builders.h"
#include "amdgpu/pm4_cmds.h"

namespace {

namespace Gnm = Libraries::GnmDriver;
using Words = std::vector<u32>;

// Each macro expands to three separate list elements, so it belongs inside a brace list;
// parentheses would turn it into one comma expression. The count in the header is 1, which makes a
// packet of 1 + 2 = 3 dwords.
#define CTX(r, v) 0xC0016900u, r, v
#define SH(r, v) 0xC0017600u, r, v

// The tests address this table by row, counted from 1. Its 42 rows take 126 dwords: rows 1 and 20
// have two, row 40 has five and the other 39 have three. RowStart hard-codes these widths, so a
// row added, removed or moved here also shifts the row numbers used below.
const Words init350{
    0xC0001200,
    0,
    SH(0x216, 0xFFFFFFFF),
    SH(0x217, 0xFFFFFFFF),
    SH(0x215, 0),
    CTX(0x2F9, 0x2D),
    CTX(0x282, 8),
    CTX(0x280, 0x00080008),
    CTX(0x281, 0xFFFF0000),
    CTX(0x204, 0),
    CTX(0x206, 0x43F),
    CTX(0x83, 0xFFFF),
    CTX(0x317, 0x10),
    CTX(0x2FA, 0x3F800000),
    CTX(0x2FC, 0x3F800000),
    CTX(0x2FB, 0x3F800000),
    CTX(0x2FD, 0x3F800000),
    CTX(0x202, 0x00CC0010),
    CTX(0x30E, 0xFFFFFFFF),
    CTX(0x30F, 0xFFFFFFFF),
    0xC0002F00,
    1,
    SH(0x7, 0x001701FF),
    SH(0x46, 0x001701FD),
    SH(0x87, 0x001701FF),
    SH(0xC7, 0x001701FD),
    SH(0x107, 0x17),
    SH(0x147, 0x001701FD),
    SH(0x47, 0x1C),
    CTX(0x1B1, 2),
    CTX(0x101, 0),
    CTX(0x100, 0xFFFFFFFF),
    CTX(0x103, 0),
    CTX(0x284, 0),
    CTX(0x290, 0),
    CTX(0x2AE, 0),
    CTX(0x102, 0),
    CTX(0x292, 0),
    CTX(0x293, 0x06020000),
    CTX(0x2F8, 0),
    CTX(0x2DE, 0x1E9),
    0xC0036900,
    0x295,
    0x100,
    0x100,
    4,
    0xC0017900,
    0x200,
    0xE0000000,
    CTX(0x2AA, 0xFF),
};

// Row r of the 350 table starts at this dword.
std::size_t RowStart(int row) {
    // For row 21 this sums 2 for row 1, 18 * 3 for rows 2 to 19 and 2 for row 20, which gives 58.
    std::size_t at = 0;
    for (int r = 1; r < row; ++r) {
        at += (r == 1 || r == 20) ? 2 : r == 40 ? 5 : 3;
    }
    return at;
}

// Works on a copy of the table. The starts come from the full layout, so w must not have lost rows
// before, and each listed row must be three dwords wide: 1, 20 and 40 cannot be passed.
Words Without(Words w, std::initializer_list<int> rows) {
    // Remove from the back so earlier starts stay valid.
    std::vector<int> sorted(rows);
    std::sort(sorted.rbegin(), sorted.rend());
    for (int r : sorted) {
        w.erase(w.begin() + static_cast<long>(RowStart(r)),
                w.begin() + static_cast<long>(RowStart(r)) + 3);
    }
    return w;
}

Words Span(std::span<const u32> s) {
    return {s.begin(), s.end()};
}

// Walks packets by their count fields; returns where the walk stops.
std::size_t Walk(const Words& w, std::size_t limit) {
    // A type 3 packet is its count plus 2 dwords long. The last packet may carry the position past
    // limit, so a result equal to limit means that the packets fill the range without gap or
    // overrun.
    std::size_t at = 0;
    while (at < limit) {
        at += AmdGpu::PacketLength(w[at]);
    }
    return at;
}

TEST(DefaultStateTables, MatchTheirWords) {
    EXPECT_EQ(Span(Gnm::InitSequence350()), init350);
    Words plain = init350;
    const u32 old_sh[] = {0x1FF, 0x1FF, 0x1FF, 0x1FF, 0, 0x1FF};
    for (int r = 21; r <= 26; ++r) {
        plain[RowStart(r) + 2] = old_sh[r - 21];
    }
    // Copied before row 37 is changed, so the 175 table keeps 0x06020000 there while InitSequence
    // is expected to hold 0x06000000. The patches come before the cut, because dropping rows 27
    // and 35 moves row 37 six dwords towards the front.
    Words v175 = Without(plain, {27, 35, 42});
    plain[RowStart(37) + 2] = 0x06000000;
    plain = Without(plain, {27, 35, 42});
    EXPECT_EQ(Span(Gnm::InitSequence()), plain);
    EXPECT_EQ(Span(Gnm::InitSequence175()), v175);
    EXPECT_EQ(Span(Gnm::InitSequence200()), Without(init350, {35, 42}));
    EXPECT_EQ(Span(Gnm::ClearStateSequence()),
              (Words{0xC0012800, 0x80000000, 0x80000000, 0xC0001200, 0, 0xC0055800, 0x2EC47FC0,
                     0xFFFFFFFF, 0, 0, 0, 0xA}));
    EXPECT_EQ(Span(Gnm::CtxInitSequence()),
              (Words{0xC0012800, 0x80000000, 0x80000000, 0xC0001200, 0, 0xC0002F00, 1,
                     CTX(0x102, 0), CTX(0x202, 0x00CC0010), 0xC0111000, 0}));
    // Five literal dwords, then rows 5 to 20 (47 dwords), 28 to 40 (41) and 42 (3) make 96. The
    // closing packet has count 0x9E and so spans 160 dwords, which fills the block to 256.
    Words ctx400{0xC0012800, 0x80000000, 0x80000000, 0xC0001200, 0};
    ctx400.insert(ctx400.end(), init350.begin() + RowStart(5), init350.begin() + RowStart(21));
    ctx400.insert(ctx400.end(), init350.begin() + RowStart(28), init350.begin() + RowStart(41));
    ctx400.insert(ctx400.end(), init350.begin() + RowStart(42), init350.end());
    ctx400.insert(ctx400.end(), {0xC09E1000, 0});
    EXPECT_EQ(Span(Gnm::CtxInitSequence400()), ctx400);
}

TEST(DefaultStateTables, BuildersFillExactBlocks) {
    using Fn = u32 (*)(u32*, u32);
    const std::pair<Fn, std::span<const u32>> draw[] = {
        {Gnm::sceGnmDrawInitDefaultHardwareState, Gnm::InitSequence()},
        {Gnm::sceGnmDrawInitDefaultHardwareState175, Gnm::InitSequence175()},
        {Gnm::sceGnmDrawInitDefaultHardwareState200, Gnm::InitSequence200()},
        {Gnm::sceGnmDrawInitDefaultHardwareState350, Gnm::InitSequence350()},
    };
    for (auto [fn, table] : draw) {
        Words buf(1000, 0xEEEEEEEE);
        EXPECT_EQ(fn(buf.data(), 255), 0u);
        EXPECT_EQ(buf[0], 0xEEEEEEEEu);
        ASSERT_EQ(fn(buf.data(), 1000), 256u);
        EXPECT_TRUE(std::equal(table.begin() + 2, table.end(), buf.begin() + 12));
        // The padding header follows the table. For the 350 table 124 dwords are copied to dword
        // 12 onwards, so the header sits at 136 with count 0xF2 - 124 = 118 and spans 120 dwords:
        // 136 + 120 = 256.
        EXPECT_EQ(buf[12 + table.size() - 2], 0xC0001000u | ((0xF2u - (table.size() - 2)) << 16));
        EXPECT_EQ(Walk(buf, 256), 256u);
        EXPECT_EQ(buf[256], 0xEEEEEEEEu);
    }
    Words buf(256, 0xEEEEEEEE);
    ASSERT_EQ(Gnm::sceGnmDispatchInitDefaultHardwareState(buf.data(), 256), 256u);
    EXPECT_EQ(Words(buf.begin(), buf.begin() + 18),
              (Words{0xC0017602, 0x216, 0xFFFFFFFF, 0xC0017602, 0x217, 0xFFFFFFFF, 0xC0017602,
                     0x215, 0x170, 0xC0055800, 0x28000000, 0, 0, 0, 0, 0xA, 0xC0EE1000, 0}));
    EXPECT_EQ(Walk(buf, 256), 256u);

    // These two refuse a size that is one dword too large, unlike the hardware state builders
    // above, which accept 1000.
    EXPECT_EQ(Gnm::sceGnmDrawInitToDefaultContextState(buf.data(), 33), 0u);
    EXPECT_EQ(Gnm::sceGnmDrawInitToDefaultContextState400(buf.data(), 257), 0u);
    EXPECT_EQ(Gnm::sceGnmDrawInitToDefaultContextState(buf.data(), 32), 32u);
    EXPECT_EQ(Walk(buf, 32), 32u);
    // The version picks the block: the last value below 0x4000000 gives 32 dwords, 0x4000000
    // itself gives 256. The variable is global to the process, so the test ends by setting it to 0
    // and later tests do not inherit the larger block.
    Gnm::sdk_version = 0x3FFFFFF;
    EXPECT_EQ(Gnm::sceGnmDrawInitToDefaultContextStateInternalSize(), 32u);
    Gnm::sdk_version = 0x4000000;
    EXPECT_EQ(Gnm::sceGnmDrawInitToDefaultContextStateInternalSize(), 256u);
    EXPECT_EQ(Gnm::sceGnmDrawInitToDefaultContextStateInternalCommand(buf.data(), 256), 256u);
    EXPECT_EQ(Walk(buf, 256), 256u);
    Gnm::sdk_version = 0;
}

// One call of a builder with its expected result. size is both the length passed to the builder
// and the end of the region it may write. words may be shorter than size, and the dwords after the
// prefix are not compared; refused calls list just {E}, which shows that the first dword was left
// alone.
struct BuilderCase {
    const char* name;
    u32 size;
    std::function<s32(u32*, u32)> call;
    s32 result;
    Words words; // the expected prefix; "unwritten" dwords keep 0xEEEEEEEE
};

const u32 E = 0xEEEEEEEE;

// DrawIndex splits 0x123456789A into 0x3456789A and 0x12. In the indirect draws the register index
// depends on the stage: index 1 becomes 0x4D for stage 2 and 0x14D for stage 6 but stays 1 for
// stage 3, while index 0 is written as 0. The indexed multi draws write a stride of 20 where the
// plain ones write 16.
std::vector<BuilderCase> Cases() {
    return {
        {"DrawIndex",
         10,
         [](u32* b, u32 s) { return Gnm::sceGnmDrawIndex(b, s, 30, 0x123456789A, 0x20000001, 7); },
         0,
         {0xC0042700, 30, 0x3456789A, 0x12, 30, 0, 0xC0021000, 0, E, E}},
        {"DrawIndexBadFlags",
         10,
         [](u32* b, u32 s) { return Gnm::sceGnmDrawIndex(b, s, 30, 0x1000, 2, 0); },
         -1,
         {E}},
        {"DrawIndexAuto",
         7,
         [](u32* b, u32 s) { return Gnm::sceGnmDrawIndexAuto(b, s, 3, 0); },
         0,
         {0xC0012D00, 3, 2, 0xC0021000, 0, E, E}},
        {"DrawIndexOffset",
         9,
         [](u32* b, u32 s) { return Gnm::sceGnmDrawIndexOffset(b, s, 4, 6, 1); },
         0,
         {0xC0033501, 6, 4, 6, 0, 0xC0021000, 0, E, E}},
        {"DrawIndirect",
         9,
         [](u32* b, u32 s) { return Gnm::sceGnmDrawIndirect(b, s, 0x40, 2, 1, 0, 0); },
         0,
         {0xC0032400, 0x40, 0x4D, 0, 2, 0xC0021000, 0, E, E}},
        {"DrawIndirectBadOffset",
         9,
         [](u32* b, u32 s) { return Gnm::sceGnmDrawIndirect(b, s, 0, 2, 16, 0, 0); },
         -1,
         {E}},
        {"DrawIndexIndirect",
         9,
         [](u32* b, u32 s) { return Gnm::sceGnmDrawIndexIndirect(b, s, 8, 4, 2, 3, 1); },
         0,
         {0xC0032501, 8, 0xCE, 0xCF, 0, 0xC0021000, 0, E, E}},
        {"DrawIndirectMultiStage3",
         11,
         [](u32* b, u32 s) { return Gnm::sceGnmDrawIndirectMulti(b, s, 0, 5, 3, 1, 1, 0); },
         0,
         {0xC0052C00, 0, 1, 1, 5, 16, 2, 0xC0021000, 0, E, E}},
        {"DrawIndexIndirectMultiStage3",
         11,
         [](u32* b, u32 s) { return Gnm::sceGnmDrawIndexIndirectMulti(b, s, 0, 5, 3, 1, 1, 0); },
         -1,
         {E}},
        {"DrawIndexIndirectMulti",
         11,
         [](u32* b, u32 s) { return Gnm::sceGnmDrawIndexIndirectMulti(b, s, 4, 5, 6, 1, 0, 0); },
         0,
         {0xC0053800, 4, 0x14D, 0, 5, 20, 0, 0xC0021000, 0, E, E}},
        {"DrawIndirectCountMulti",
         16,
         [](u32* b, u32 s) {
             // The address 0x100000200 appears as low dword 0x200 and high dword 1, and the word
             // 0x40000000 goes with it. The indexed case below passes address 0, and there all
             // three words are 0.
             return Gnm::sceGnmDrawIndirectCountMulti(b, s, 4, 9, 0x100000200, 2, 0, 0, 0);
         },
         0,
         {0xC0011000, 0, E, 0xC0089C00, 4, 0, 0, 0x40000000, 9, 0x200, 1, 16, 2, 0xC0011000, 0, E}},
        {"DrawIndexIndirectCountMulti",
         16,
         [](u32* b, u32 s) {
             return Gnm::sceGnmDrawIndexIndirectCountMulti(b, s, 4, 9, 0, 2, 0, 0, 1);
         },
         0,
         {0xC0011000, 0, E, 0xC0089D01, 4, 0, 0, 0, 9, 0, 0, 20, 0, 0xC0011000, 0, E}},
        {"DispatchDirect",
         9,
         [](u32* b, u32 s) { return Gnm::sceGnmDispatchDirect(b, s, 1, 2, 3, 0x19); },
         0,
         {0xC0031503, 1, 2, 3, 0x19, 0xC0021000, 0, E, E}},
        {"DispatchDirectTooBig",
         9,
         [](u32* b, u32 s) { return Gnm::sceGnmDispatchDirect(b, s, 0x80000000, 1, 1, 0); },
         -1,
         {E}},
        {"DispatchIndirect",
         7,
         [](u32* b, u32 s) { return Gnm::sceGnmDispatchIndirect(b, s, 12, 0); },
         0,
         {0xC0011602, 12, 1, 0xC0021000, 0, E, E}},
        {"DispatchIndirectOnMec",
         8,
         [](u32* b, u32 s) { return Gnm::sceGnmDispatchIndirectOnMec(b, s, 0x200000010, 0x8); },
         0,
         {0xC0021602, 0x10, 2, 9, 0xC0021000, 0, E, E}},
        {"DispatchIndirectOnMecUnaligned",
         8,
         [](u32* b, u32 s) { return Gnm::sceGnmDispatchIndirectOnMec(b, s, 0x12, 0); },
         -1,
         {E}},
        {"WaitOnRegister",
         14,
         [](u32* b, u32 s) { return Gnm::sceGnmComputeWaitOnAddress(b, s, 0xFFFF, 1, 3, 2); },
         0,
         {0xC0021000, 0, E, E, 0xC0053C00, 3, 0xFFFF, 0, 2, 1, 0xA, 0xC0011000, 0, E}},
        {"WaitOnMemory",
         14,
         [](u32* b, u32 s) {
             // A memory address sets 0x10 beside the function: 11 is reduced to 3, which gives
             // 0x13. The address loses its low bits, so 0x300010003 is written as 0x10000 and 3.
             // The register case above, with 0xFFFF, writes a plain 3.
             return Gnm::sceGnmComputeWaitOnAddress(b, s, 0x300010003, 0xFF, 11, 7);
         },
         0,
         {0xC0021000, 0, E, E, 0xC0053C00, 0x13, 0x10000, 3, 7, 0xFF, 0xA, 0xC0011000, 0, E}},
        {"WaitSemaphore",
         10,
         [](u32* b, u32 s) { return Gnm::sceGnmComputeWaitSemaphore(b, s, 0x100000008, 1); },
         0,
         {0xC0021000, 0, E, E, 0xC0013900, 8, 0xE0100001, 0xC0011000, 0, E}},
        {"SetVgtControl",
         3,
         [](u32* b, u32 s) { return Gnm::sceGnmSetVgtControl(b, s, 0x7F, 1, 1); },
         0,
         {0xC0016900, 0x2AA, 0x1007F}},
        {"SetVgtControlBad",
         3,
         [](u32* b, u32 s) { return Gnm::sceGnmSetVgtControl(b, s, 256, 0, 0); },
         -1,
         {E}},
        {"ResetVgtControl",
         3,
         [](u32* b, u32 s) { return Gnm::sceGnmResetVgtControl(b, s); },
         0,
         {0xC0016900, 0x2AA, 0xFF}},
        {"PushMarker",
         6,
         [](u32* b, u32 s) { return Gnm::sceGnmInsertPushMarker(b, s, "abc"); },
         0,
         {0xC0041000, 0x68750001, 0x00636261, 0, 0, 0}},
        {"PushMarkerWrongSize",
         7,
         [](u32* b, u32 s) { return Gnm::sceGnmInsertPushMarker(b, s, "abc"); },
         -1,
         {E}},
        {"SetMarker",
         6,
         [](u32* b, u32 s) { return Gnm::sceGnmInsertSetMarker(b, s, "abc"); },
         0,
         {0xC0041000, 0x68750003, 0x00636261, 0, 0, 0}},
        // L = 3: m = 3 + 2 * 2 = 7; the colour sits at byte 20.
        {"PushColorMarker",
         9,
         [](u32* b, u32 s) { return Gnm::sceGnmInsertPushColorMarker(b, s, "abc", 0x11223344); },
         0,
         {0xC0071000, 0x6875000E, 0x00636261, E, E, 0x11223344, 0, 0, 0}},
        {"PopMarker",
         6,
         [](u32* b, u32 s) { return Gnm::sceGnmInsertPopMarker(b, s); },
         0,
         {0xC0041000, 0x68750002, 0, 0, 0, 0}},
        {"DingDong",
         4,
         [](u32* b, u32 s) { return Gnm::sceGnmInsertDingDongMarker(b, s); },
         0,
         {0xC0021000, 0, 0, 0}},
    };
}

TEST(PacketBuilders, WriteTheirExactWords) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Four extra dwords behind the slot act as guards; the loop below checks them after a
        // successful call.
        Words buf(c.size + 4, E);
        EXPECT_EQ(c.call(buf.data(), c.size), c.result);
        EXPECT_EQ(Words(buf.begin(), buf.begin() + static_cast<long>(c.words.size())), c.words);
        if (c.result == 0) {
            for (std::size_t i = c.size; i < buf.size(); ++i) {
                EXPECT_EQ(buf[i], E) << "wrote past the slot at " << i;
            }
        }
        EXPECT_EQ(c.call(nullptr, c.size), -1);
    }
}

TEST(ShaderBuilders, VertexShaderAndModifiers) {
    const u32 vs[7] = {0x100, 0, 0xFFFFFFFF, 0x44, 0x55, 0x66, 0x77};
    Words buf(29, E);
    // The block needs 8 + 9 dwords of packets and 12 of padding, so 28 is one too few.
    EXPECT_EQ(Gnm::sceGnmSetVsShader(buf.data(), 28, vs, 0), -1);
    ASSERT_EQ(Gnm::sceGnmSetVsShader(buf.data(), 29, vs, 0x01000000), 0);
    // The modifier replaces bits 6 to 9 and 24 to 25 of the third value. With 0x01000000,
    // 0xFFFFFFFF first drops to 0xFCFFFC3F and then becomes 0xFDFFFC3F.
    EXPECT_EQ(buf, (Words{0xC0027600,
                          0x48,
                          0x100,
                          0,
                          0xC0027600,
                          0x4A,
                          0xFDFFFC3F,
                          0x44,
                          CTX(0x207, 0x77),
                          CTX(0x1B1, 0x55),
                          CTX(0x1C3, 0x66),
                          0xC00A1000,
                          0,
                          E,
                          E,
                          E,
                          E,
                          E,
                          E,
                          E,
                          E,
                          E,
                          E}));
    ASSERT_EQ(Gnm::sceGnmUpdateVsShader(buf.data(), 29, vs, 0), 0);
    // The update form puts the register into the low half of 0xC01E0000 inside a 0xC0011000
    // packet. That takes three dwords as well, so the offsets match those of the set form.
    EXPECT_EQ(Words(buf.begin() + 8, buf.begin() + 17),
              (Words{0xC0011000, 0xC01E0207, 0x77, 0xC0011000, 0xC01E01B1, 0x55, 0xC0011000,
                     0xC01E01C3, 0x66}));
    EXPECT_EQ(Gnm::sceGnmSetVsShader(buf.data(), 29, nullptr, 0), -1);
    EXPECT_EQ(Gnm::sceGnmSetVsShader(buf.data(), 29, vs, 0x4), -1);

    const u32 ls[4] = {0x100, 0, 0xFFFFFFFF, 0x9};
    // The fourth value, 9, is written twice: alone to 0x14B first, then again in the pair that
    // starts at 0x14A.
    ASSERT_EQ(Gnm::sceGnmSetLsShader(buf.data(), 23, ls, 0x3C0), 0);
    EXPECT_EQ(Words(buf.begin(), buf.begin() + 13),
              (Words{0xC0027600, 0x148, 0x100, 0, 0xC0017600, 0x14B, 9, 0xC0027600, 0x14A,
                     0xFFFFFFFF, 9, 0xC00A1000, 0}));
    ASSERT_EQ(Gnm::sceGnmSetEsShader(buf.data(), 20, ls, 0x3C0), 0);
    EXPECT_EQ(buf[6], 0xFCFFFFFFu);
}

TEST(ShaderBuilders, PixelShaderAndItsDisableSequence) {
    Words buf(40, E);
    // A null shader is accepted here and gives a short sequence of zeros, padded to the same 40
    // dwords as a real shader. The padding header at dword 7 has count 0x1F, so 7 + 33 = 40.
    ASSERT_EQ(Gnm::sceGnmSetPsShader(buf.data(), 40, nullptr), 0);
    EXPECT_EQ(Words(buf.begin(), buf.begin() + 9),
              (Words{0xC0027600, 0x8, 0, 0, CTX(0x203, 0), 0xC01F1000, 0}));
    EXPECT_EQ(AmdGpu::PacketLength(buf[7]) + 7, 40u);
    // The 350 update form adds a write of 0xF to 0x8F, three dwords more, and its padding count
    // drops by three to 0x1C.
    ASSERT_EQ(Gnm::sceGnmUpdatePsShader350(buf.data(), 40, nullptr), 0);
    EXPECT_EQ(
        Words(buf.begin(), buf.begin() + 12),
        (Words{0xC0027600, 0x8, 0, 0, 0xC0011000, 0xC01E0203, 0, CTX(0x8F, 0xF), 0xC01C1000, 0}));
    const u32 ps[12] = {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    ASSERT_EQ(Gnm::sceGnmSetPsShader350(buf.data(), 40, ps), 0);
    EXPECT_EQ(buf, (Words{0xC0027600,
                          0x8,
                          1,
                          0,
                          0xC0027600,
                          0xA,
                          2,
                          3,
                          0xC0026900,
                          0x1C4,
                          4,
                          5,
                          0xC0026900,
                          0x1B3,
                          6,
                          7,
                          CTX(0x1B6, 8),
                          CTX(0x1B8, 9),
                          CTX(0x203, 10),
                          CTX(0x8F, 11),
                          0xC00A1000,
                          0,
                          E,
                          E,
                          E,
                          E,
                          E,
                          E,
                          E,
                          E,
                          E,
                          E}));
    // The second value must be 0; a 1 there is refused.
    const u32 bad[12] = {1, 1};
    EXPECT_EQ(Gnm::sceGnmSetPsShader(buf.data(), 40, bad), -1);
}

TEST(ShaderBuilders, OtherStages) {
    const u32 r[7] = {1, 0, 2, 3, 4, 5, 6};
    Words buf(30, E);
    EXPECT_EQ(Gnm::sceGnmUpdateHsShader(buf.data(), 29, r, 7), -1);
    ASSERT_EQ(Gnm::sceGnmSetHsShader(buf.data(), 30, r, 7), 0);
    EXPECT_EQ(Words(buf.begin(), buf.begin() + 20),
              (Words{0xC0027600, 0x108, 1, 0, 0xC0027600, 0x10A, 2, 3, 0xC0026900, 0x286, 5, 6,
                     CTX(0x2DB, 4), CTX(0x2D6, 7), 0xC00A1000, 0}));
    ASSERT_EQ(Gnm::sceGnmSetGsShader(buf.data(), 29, r), 0);
    EXPECT_EQ(Words(buf.begin(), buf.begin() + 19),
              (Words{0xC0027600, 0x88, 1, 0, 0xC0027600, 0x8A, 2, 3, CTX(0x2E5, 4), CTX(0x29B, 5),
                     CTX(0x2E4, 6), 0xC00A1000, 0}));
    const u32 cs[7] = {1, 0, 0xFFFFFFFF, 3, 4, 5, 6};
    ASSERT_EQ(Gnm::sceGnmSetCsShaderWithModifier(buf.data(), 25, cs, 0x40), 0);
    // With modifier 0x40, bits 6 to 9 of 0xFFFFFFFF are cleared, giving 0xFFFFFC3F, and 0x40 is
    // then set: 0xFFFFFC7F.
    EXPECT_EQ(Words(buf.begin(), buf.begin() + 15),
              (Words{0xC0027600, 0x20C, 1, 0, 0xC0027600, 0x212, 0xFFFFFC7F, 3, 0xC0037600, 0x207,
                     4, 5, 6, 0xC00A1000, 0}));
    // 0x1000 lies outside those bits. Unlike sceGnmSetPsShader, the compute builder refuses a null
    // shader.
    EXPECT_EQ(Gnm::sceGnmSetCsShaderWithModifier(buf.data(), 25, cs, 0x1000), -1);
    EXPECT_EQ(Gnm::sceGnmSetCsShader(buf.data(), 25, nullptr), -1);
}

TEST(ShaderBuilders, EmbeddedShadersLiveBelowTheAddressBound) {
    for (u32 i = 0; i < 3; ++i) {
        // The builder stores the address shifted right by 8 in one dword, so the code has to start
        // on a 256-byte boundary below 2^40; otherwise the shift would lose bits or overflow the
        // dword.
        const auto address = reinterpret_cast<u64>(Gnm::EmbeddedShaderCode(i));
        EXPECT_LT(address, u64{1} << 40);
        EXPECT_EQ(address % 256, 0u);
    }
    EXPECT_EQ(Gnm::EmbeddedShaderCode(0)[0], 0xBEEB03FFu);
    EXPECT_EQ(Gnm::EmbeddedShaderCode(2)[26], 0x0000000Cu);
    Words buf(40, E);
    ASSERT_EQ(Gnm::sceGnmSetEmbeddedVsShader(buf.data(), 29, 0, 0), 0);
    EXPECT_EQ(buf[2], static_cast<u32>(reinterpret_cast<u64>(Gnm::EmbeddedShaderCode(0)) >> 8));
    EXPECT_EQ(buf[6], 0x000C0000u);
    // Vertex shader 1 is refused, while pixel shader 1 is accepted below and 2 is not. The cast is
    // needed because the result is signed and 0x8EEE00FF exceeds the positive range of s32.
    EXPECT_EQ(Gnm::sceGnmSetEmbeddedVsShader(buf.data(), 29, 1, 0), s32(0x8EEE00FF));
    ASSERT_EQ(Gnm::sceGnmSetEmbeddedPsShader(buf.data(), 40, 1, 0), 0);
    EXPECT_EQ(buf[6], 0x2000u);
    EXPECT_EQ(buf[27], 3u) << "context 0x8F of the second pixel shader";
    EXPECT_EQ(Gnm::sceGnmSetEmbeddedPsShader(buf.data(), 40, 2, 0), s32(0x8EEE00FF));
}

TEST(ShaderBuilders, GsRingSizes) {
    EXPECT_EQ(Gnm::sceGnmSetGsRingSizes(0x800000, 0x400000), 0);
    EXPECT_EQ(Gnm::sceGnmSetGsRingSizes(0x300000, 0x400000), s32(0x08000000));
    // A first size above the second is not sufficient: 0x480000 exceeds 0x400000 by 0x80000 and is
    // refused as well.
    EXPECT_EQ(Gnm::sceGnmSetGsRingSizes(0x480000, 0x400000), s32(0x08000000));
}

} // namespace
