// The fetch-subroutine parser: its accepted forms, the per-thread cache and
// the switch that bypasses it, the cache's flush, snapshots and the V# an
// attribute reads.
#include <gtest/gtest.h>

#include <algorithm>

#include "entry_support.h"
#include "shader_recompiler/frontend/fetch_shader.h"

namespace {

using namespace EntryTest;
using Shader::Gcn::FetchShaderData;
using Shader::Gcn::ParseFetchShader;

constexpr u32 LoadTable = 0xC0840304;                // s_load_dwordx4 s[8:11], s[2:3], 0x4
constexpr u32 LoadXyzw[] = {0xE00C2000, 0x80020400}; // buffer_load_format_xyzw v[4:7], v0
constexpr u32 MoveOne = 0x7E1202F2;                  // v_mov_b32 v9, 1.0
constexpr u32 AddToV0 = 0x4A000006;                  // v_add_i32 v0, vcc, s6, v0
constexpr u32 AddToV1 = 0x4A020206;                  // v_add_i32 v1, vcc, s6, v1
constexpr u32 Wait = 0xBF8C0F70;                     // s_waitcnt vmcnt(0)
constexpr u32 Return = 0xBE802004;                   // s_setpc_b64 s[4:5]

struct FetchFixture {
    explicit FetchFixture(std::vector<u32> code) {
        setup.SetPointer(0, 0x10000);
        setup.info.has_fetch_shader = true;
        memory.Write(0x10000, code);
    }
    ShaderSetup setup{Shader::HwStage::Vs, Shader::SwStage::Vertex, 0x6666};
    GuestImage memory{0x10000, 0x1000};
};

TEST(FetchShader, AcceptedForms) {
    struct Row {
        const char* what;
        std::vector<u32> code;
        bool parses;
        u32 size;
        s8 vertex_offset;
    };
    const Row rows[] = {
        {"load and return", {LoadTable, LoadXyzw[0], LoadXyzw[1], Return}, true, 16, -1},
        {"with a wait and a move of 1.0",
         {LoadTable, LoadXyzw[0], LoadXyzw[1], MoveOne, Wait, Return},
         true,
         24,
         -1},
        {"vertex offset", {AddToV0, LoadTable, LoadXyzw[0], LoadXyzw[1], Return}, true, 20, 6},
        {"offset added to v1",
         {AddToV1, LoadTable, LoadXyzw[0], LoadXyzw[1], Return},
         false,
         0,
         -1},
        {"a table loaded into ttmp", {0xC0B80304, Return}, false, 0, -1},
        {"s_nop", {0xBF800000, Return}, false, 0, -1},
    };
    for (const Row& row : rows) {
        FetchFixture f{row.code};
        FetchShaderData data;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ParseFetchShader(f.setup.info, data), row.parses) << row.what;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(data.size, row.size) << row.what;
        EXPECT_EQ(data.vertex_offset_sgpr, row.vertex_offset) << row.what;
        if (std::find(row.code.begin(), row.code.end(), MoveOne) != row.code.end()) {
            EXPECT_NE(log.find("Fetch shader has V9 = 1.0 which is ignored"), std::string::npos);
        }
    }
}

TEST(FetchShader, UnendedCodeStopsAtTheMappingsEnd) {
    // The mapping ends right after the load.
    GuestImage end{0x70000, 12};
    end.Write(0x70000, std::vector<u32>{LoadTable, LoadXyzw[0], LoadXyzw[1]});
    ShaderSetup setup{Shader::HwStage::Vs, Shader::SwStage::Vertex, 0x7777};
    setup.SetPointer(0, 0x70000);
    setup.info.has_fetch_shader = true;
    FetchShaderData data;
    EXPECT_FALSE(ParseFetchShader(setup.info, data));
    // A fetch address nothing maps.
    setup.SetPointer(0, 0x7F000000);
    EXPECT_FALSE(ParseFetchShader(setup.info, data));
}

// Parses that log the move warning are fresh ones; cache hits log nothing.
bool ParsedAfresh(const Shader::Info& info) {
    testing::internal::CaptureStderr();
    FetchShaderData data;
    EXPECT_TRUE(ParseFetchShader(info, data));
    return testing::internal::GetCapturedStderr().find("V9 = 1.0") != std::string::npos;
}

TEST(FetchShader, CacheBypassFlushAndChangedCode) {
    const std::vector<u32> code = {MoveOne, Return};
    FetchFixture f{code};
    EXPECT_TRUE(ParsedAfresh(f.setup.info));
    EXPECT_FALSE(ParsedAfresh(f.setup.info));
    SetDisabledOptimizations(2);
    EXPECT_TRUE(ParsedAfresh(f.setup.info));
    EXPECT_TRUE(ParsedAfresh(f.setup.info));
    SetDisabledOptimizations(0);
    // Changed code at a cached address is parsed again.
    f.memory.Write(0x10000, std::vector<u32>{MoveOne, Wait, Return});
    EXPECT_TRUE(ParsedAfresh(f.setup.info));

    // 4097 distinct addresses: the last empties the cache before it goes in.
    constexpr u32 Count = 4097;
    GuestImage many{0x100000, Count * 8};
    for (u32 i = 0; i < Count; ++i)
        many.Write(0x100000 + i * 8, code);
    for (u32 i = 0; i < Count; ++i) {
        f.setup.SetPointer(0, 0x100000 + u64{i} * 8);
        (void)ParsedAfresh(f.setup.info);
    }
    EXPECT_FALSE(ParsedAfresh(f.setup.info)); // the 4097th stayed
    f.setup.SetPointer(0, 0x100000);
    EXPECT_TRUE(ParsedAfresh(f.setup.info)); // the first was flushed
}

TEST(FetchShader, AttributeSharpAndSnapshots) {
    FetchFixture f{{LoadTable, LoadXyzw[0], LoadXyzw[1], Return}};
    GuestImage table{0x20000, 0x100};
    f.setup.SetPointer(2, 0x20000);
    // A base 8 bytes below the 40-bit limit, upper bits set.
    const u32 sharp[] = {0xFFFFFFF8, 0xAB0000FF, 7, 0};
    table.Write(0x20010, sharp);
    FetchShaderData data;
    ASSERT_TRUE(ParseFetchShader(f.setup.info, data));
    Shader::Gcn::VertexAttribute attribute = data.attributes[0];
    attribute.offset = 0x10;
    const AmdGpu::Buffer moved = attribute.GetSharp(f.setup.info);
    EXPECT_EQ(moved.raw[0], 0x8u);
    EXPECT_EQ(moved.raw[1], 0xAB000000u);

    // A snapshot captured for this Info answers while installed; one for
    // another Info does not.
    Shader::Gcn::FetchShaderSnapshot snapshot;
    snapshot.Capture(f.setup.info);
    ASSERT_TRUE(snapshot.data.has_value());
    table.Write(0x20010, std::vector<u32>{1, 2, 3, 4});
    {
        Shader::Gcn::ScopedFetchShaderSnapshot scope{snapshot};
        EXPECT_EQ(data.attributes[0].GetSharp(f.setup.info), snapshot.sharps[0]);
    }
    Shader::Gcn::FetchShaderSnapshot other;
    ShaderSetup another{Shader::HwStage::Vs, Shader::SwStage::Vertex, 0x8888};
    other.info = &another.info;
    Shader::Gcn::ScopedFetchShaderSnapshot scope{other};
    EXPECT_EQ(data.attributes[0].GetSharp(f.setup.info).raw[2], 3u);
}

} // namespace
