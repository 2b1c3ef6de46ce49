// Reading geometry copy shaders: the ring-offset map of an assembled one, the
// small cases as a table of hand-packed words, and code that is no copy
// shader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend_support.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/frontend/copy_shader.h"

namespace {

using Shader::CopyShaderData;
using Shader::ParseCopyShader;

using Map = std::vector<std::tuple<u32, u32, u32>>; // offset, target, component

// Packs small geometry copy shaders word by word, parses them and compares the ring map and
// counts, or the error text, with tables. Code chains instruction builders and End closes the
// program and returns its words, which go to ParseCopyShader. MapOf then flattens the parsed map
// into tuples, so that a whole map is compared in one step. The order of the tuples counts, and
// the expected lists run by rising offset.
Map MapOf(const CopyShaderData& data) {
    Map map;
    for (const auto& [offset, place] : data.attr_map) {
        // The cast lets the tables give plain export target numbers: 12 is the first position, 32
        // is PARAM0 and 35 PARAM3.
        map.emplace_back(offset, static_cast<u32>(place.first), place.second);
    }
    return map;
}

// Words of the few instructions a copy shader needs.
struct Code {
    // The parser refuses code that does not open with this move, so each Code begins with it.
    std::vector<u32> words{0xBEEB03FF, 0x4000}; // s_mov_b32 vcc_hi, 0x4000

    // buffer_load_dword v<vdata>, v0, s[4:7], <soffset> offen offset:<offset>
    Code& Load(u32 vdata, u32 offset, u32 soffset = 128) {
        // The offset has the low 12 bits, so it must stay below 4096 or it would run into the
        // offen bit. Load(1, 256) gives 0xE0301100, 0x80010100.
        words.push_back(0xE0000000 | 12u << 18 | 1u << 12 | offset);
        // The resource field counts in groups of four registers, so 1 means s[4:7]. An soffset of
        // 128 is the inline constant 0, which leaves the offset alone to place the load; 8 would
        // name s8.
        words.push_back(vdata << 8 | 1u << 16 | soffset << 24);
        return *this;
    }
    Code& Movk(u32 sdst, u16 value) {
        words.push_back(0xB0000000 | sdst << 16 | value);
        return *this;
    }
    // exp <target> with the enabled sources v<v0>..v<v3>
    Code& Exp(u32 target, u32 enable, u32 v0, u32 v1 = 0, u32 v2 = 0, u32 v3 = 0) {
        // Bit i of enable admits the i-th source as component i: enable 3 exports v0 and v1 as
        // components 0 and 1.
        words.push_back(0xF8000000 | target << 4 | enable);
        words.push_back(v0 | v1 << 8 | v2 << 16 | v3 << 24);
        return *this;
    }
    Code& Word(u32 word) {
        words.push_back(word);
        return *this;
    }
    std::vector<u32> End() {
        // Adds s_endpgm to the stored words, so it is to be called once and last. The words are
        // returned by value and outlive the temporary Code of a chain.
        words.push_back(0xBF810000);
        return words;
    }
};

TEST(CopyShader, AssembledShaderGivesItsRingMap) {
    const CopyShaderData data = ParseCopyShader(FrontendTest::LoadShader("copy_shader"));
    EXPECT_EQ(
        MapOf(data),
        (Map{{0, 12, 0}, {256, 12, 1}, {512, 12, 3}, {768, 35, 0}, {1024, 12, 2}, {0x500, 35, 2}}));
    // Counted up to the highest parameter, gaps included: 35 - 32 + 1 is 4, though PARAM3 is the
    // only one exported.
    EXPECT_EQ(data.num_attrs, 4u);
    EXPECT_EQ(data.output_vertices, 4u);
    EXPECT_EQ(data.num_comps, 6u);
}

TEST(CopyShader, SmallShaders) {
    struct SmallCase {
        const char* what;
        std::vector<u32> code;
        Map map;
        // output_vertices follows from the step between offsets: 0 and 256 give 4, 0 and 64 give
        // 1, in either load order, and a lone offset gives 0. num_comps can exceed the map's size,
        // since a load whose register is overwritten before the export still counts.
        u32 num_attrs, output_vertices, num_comps;
    };
    // Where s8 supplies the offset, the parser has to track scalar values. Source code 0x90 is
    // 144, the inline constant 144 - 128 = 16. Source code 0xC4 is 196, which means 192 - 196 =
    // -4, and adding 0x104 gives 256.
    const SmallCase cases[] = {
        {"positions only",
         Code{}.Load(1, 0).Load(2, 256).Exp(12, 3, 1, 2).End(),
         {{0, 12, 0}, {256, 12, 1}},
         0,
         4,
         2},
        {"up to PARAM3",
         Code{}.Load(1, 0).Exp(12, 1, 1).Load(2, 64).Exp(35, 1, 2).End(),
         {{0, 12, 0}, {64, 35, 0}},
         4,
         1,
         2},
        {"offsets 0 and 256 in two components",
         Code{}.Load(3, 256).Load(4, 0).Exp(32, 3, 4, 3).End(),
         {{0, 32, 0}, {256, 32, 1}},
         1,
         4,
         2},
        {"an export of a register never loaded is skipped",
         Code{}.Load(1, 0).Exp(32, 3, 1, 9).End(),
         {{0, 32, 0}},
         1,
         0,
         1},
        {"a single exported component",
         Code{}.Load(1, 128).Exp(33, 1, 1).End(),
         {{128, 33, 0}},
         2,
         0,
         1},
        {"disabled sources are not read",
         Code{}.Load(1, 0).Exp(32, 1, 1, 70, 80, 90).End(),
         {{0, 32, 0}},
         1,
         0,
         1},
        {"a later load overwrites the offset",
         Code{}.Load(1, 0).Load(1, 512).Exp(32, 1, 1).End(),
         {{512, 32, 0}},
         1,
         0,
         2},
        // s_mov_b32 s8, 16; an inline constant carries its value, not its code
        {"an offset register set from an inline constant",
         Code{}.Word(0xBE880390).Load(1, 0, 8).Exp(32, 1, 1).End(),
         {{16, 32, 0}},
         1,
         0,
         1},
        // s_mov_b32 s8, -4; s_addk_i32 s8, 0x104
        {"a negative inline constant and an add",
         Code{}.Word(0xBE8803C4).Word(0xB7880104).Load(1, 0, 8).Exp(32, 1, 1).End(),
         {{256, 32, 0}},
         1,
         0,
         1},
        // s_movk_i32 s2, 0x40; s_mov_b32 s8, s2
        {"an offset register copied from another",
         Code{}.Movk(2, 0x40).Word(0xBE880302).Load(1, 0, 8).Exp(32, 1, 1).End(),
         {{64, 32, 0}},
         1,
         0,
         1},
    };
    for (const SmallCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CopyShaderData data = ParseCopyShader(c.code);
        // The whole map is compared, so an entry too many fails as well as a missing one.
        EXPECT_EQ(MapOf(data), c.map);
        EXPECT_EQ(data.num_attrs, c.num_attrs);
        EXPECT_EQ(data.output_vertices, c.output_vertices);
        EXPECT_EQ(data.num_comps, c.num_comps);
    }
}

TEST(CopyShader, CodeThatIsNoCopyShaderIsRefused) {
    struct BadCase {
        const char* what;
        std::vector<u32> code;
        const char* message;
    };
    // Registers from v64 up are refused, but only where they are loaded or enabled in an export; a
    // lower register never loaded is merely skipped. Targets 20 and 31 lie between the positions
    // and PARAM0. An unknown scalar value is no error until a load uses it: copying s2 to s8
    // passes, and the message then names s8. Shifts and masks are stricter and fail at once on a
    // register operand. The truncated case ends after the first word of an 8-byte load, which
    // begins at 0x8.
    const BadCase cases[] = {
        {"empty", {}, "First instruction is not s_mov_b32 vcc_hi, #imm"},
        {"another first instruction",
         {0xBF810000},
         "First instruction is not s_mov_b32 vcc_hi, #imm"},
        {"an export of v70", Code{}.Load(1, 0).Exp(32, 2, 1, 70).End(),
         "offsets array for geometry shaders is too short"},
        {"an export to target 20", Code{}.Load(1, 0).Exp(20, 1, 1).End(),
         "copy shader exports to target 20, which is no attribute"},
        {"an export to target 31", Code{}.Load(1, 0).Exp(31, 1, 1).End(),
         "copy shader exports to target 31, which is no attribute"},
        {"a load into v64", Code{}.Load(64, 0).End(),
         "offsets array for geometry shaders is too short"},
        {"an offset register never set", Code{}.Load(1, 0, 7).End(),
         "copy shader: ring offset register s7 was never set"},
        // s_addk_i32 s9, 4: an add to an unknown value stays unknown
        {"an add to a register never set", Code{}.Word(0xB7890004).Load(1, 0, 9).End(),
         "copy shader: ring offset register s9 was never set"},
        // s_mov_b32 s8, s2
        {"a copy of a register never set", Code{}.Word(0xBE880302).Load(1, 0, 8).End(),
         "copy shader: ring offset register s8 was never set"},
        // s_lshl_b32 s9, s1, 8
        {"a shift of a register",
         Code{}.Word(0x80000000 | 30u << 23 | 9u << 16 | 136u << 8 | 1).End(),
         "copy shader: S_LSHL_B32 of a non-constant operand"},
        // s_bfm_b32 s8, 1, s2
        {"a mask of a register",
         Code{}.Word(0x80000000 | 36u << 23 | 8u << 16 | 2u << 8 | 129).End(),
         "copy shader: S_BFM_B32 of a non-constant operand"},
        {"an undecodable word", Code{}.Word(0xFFFFFFFF).End(), "illegal encoding: 0xffffffff"},
        {"a truncated load", {0xBEEB03FF, 0x4000, 0xE0301000}, "truncated instruction at 0x8"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            (void)ParseCopyShader(c.code);
            // Reached only if the parser accepts the code, which is a failure for each row here.
            ADD_FAILURE() << "parsed";
        } catch (const Shader::TranslationError& error) {
            // The full text is compared, so a refusal for another reason does not pass.
            EXPECT_EQ(std::string{error.what()}, c.message);
        }
    }
}

} // namespace
