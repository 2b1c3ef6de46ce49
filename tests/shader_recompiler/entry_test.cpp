// Whole shaders through the recompiler entry: memory, image and export
// instructions with their flag words, stage prologues and the vertex fetch
// as golden IR, the order and conditions of the entry's steps, and hostile
// shaders failing their translation without harm to the next one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/path_util.h"
#include "entry_support.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/recompiler.h"

namespace {

using namespace EntryTest;
using Shader::HwStage;
using Shader::SwStage;
using Shader::IR::Opcode;

// Each GuestImage claims whole pages and aborts when they are taken, so these two and the 0x50000
// of the hostile fetch subroutines must stay on separate pages.
constexpr u64 FetchAddress = 0x10000;
constexpr u64 TableAddress = 0x20000;

// The first instruction of the program with the opcode; null when none.
const Shader::IR::Inst* Find(const Shader::IR::Program& program, Opcode op, int nth = 0) {
    for (const Shader::IR::Block* block : program.blocks) {
        for (const Shader::IR::Inst& inst : *block) {
            // nth counts from 0 over matching instructions only: the && leaves it alone on other
            // opcodes. With nth = 1 the first match lowers it to 0 and the second is returned. The
            // order is that of program.blocks.
            if (inst.GetOpcode() == op && nth-- == 0) return &inst;
        }
    }
    return nullptr;
}

// The default steps without resource patching, which lowers what the
// translator made.
const Shader::TranslationSteps& Unpatched() {
    // Works on a copy, so the default table keeps its steps. They are matched by name: if one of
    // these two is renamed, it stays in the table and may lower the raw instructions that the
    // tests look for.
    static const Shader::TranslationSteps steps = [] {
        Shader::TranslationSteps table = Shader::DefaultTranslationSteps();
        for (Shader::TranslationStep& step : table) {
            if (step.name == "ResourcePatchingPass" || step.name == "LowerBufferFormatToRaw") {
                step.run = nullptr;
            }
        }
        return table;
    }();
    return steps;
}

// Returned through a pointer because a ShaderSetup can be neither copied nor moved; its info
// points at its own user data.
std::unique_ptr<ShaderSetup> PixelSetup() {
    auto s = std::make_unique<ShaderSetup>(HwStage::Fs, SwStage::Fragment, 0x1111);
    s->SetPacked(24, 12);
    s->runtime.hw.fs.addr_flags = 0x0302;
    s->runtime.hw.fs.en_flags = 0x0100;
    s->profile.supports_explicit_vertex_parameter = 1;
    // Target 0: FP16 exports of an 8_8_8_8 unorm buffer, swizzle x y z w.
    s->runtime.hw.fs.color_buffers[0] = {(4u << 13) | 10u, 0x07060504};
    // Depth: 32_R, every component enabled.
    s->runtime.hw.fs.flags = 1u | (0xFu << 12);
    return s;
}

std::unique_ptr<ShaderSetup> ComputeSetup() {
    auto s = std::make_unique<ShaderSetup>(HwStage::Cs, SwStage::Compute, 0x2222);
    s->SetPacked(16, 8);
    s->runtime.hw.cs.tgid_enable = {0, 1, 1};
    return s;
}

// The vertex shader's records and guest memory: the fetch subroutine, and
// the table whose dword 4 holds the attribute's V#.
struct VertexFixture {
    // The images below are members, so both are mapped before this body writes to them. User data
    // then holds the fetch subroutine's address in dwords 0 and 1 and the table's in dwords 2 and
    // 3.
    VertexFixture() : setup{HwStage::Vs, SwStage::Vertex, 0x3333} {
        setup.SetPacked(8, 4, 3);
        setup.SetPointer(0, FetchAddress);
        setup.SetPointer(2, TableAddress);
        setup.runtime.sw.vs.step_rate_0 = 0;
        setup.runtime.sw.vs.step_rate_1 = 4;
        using Shader::Output;
        // Counts on the clip distances being consecutive enumerators: the first one plus 3.
        const auto clip3 = static_cast<Output>(static_cast<u8>(Output::ClipDist0) + 3);
        setup.runtime.hw.vs.outputs[0] = {clip3, Output::PointSize, Output::None, Output::None};
        fetch.Write(FetchAddress, Code("entry_fetch"));
        // Base 0x30000, stride 16, 3 records, x y z w of 32_32_32_32 float.
        const u32 sharp[] = {0x30000, 16u << 16, 3,
                             4 | (5 << 3) | (6 << 6) | (7 << 9) | (7u << 12) | (14u << 15)};
        // Byte 16 is dword 4, so the four descriptor words fill dwords 4 to 7 of the table.
        table.Write(TableAddress + 16, sharp);
    }

    ShaderSetup setup;
    GuestImage fetch{FetchAddress, 0x1000};
    GuestImage table{TableAddress, 0x1000};
};

// Translations of a ShaderSetup write their dumps here, since its constructor turns dump_shaders
// on. The vertex test reads them back.
std::filesystem::path DumpDirectory() {
    return Common::FS::GetUserPath(Common::FS::PathType::Shader) / "dumps";
}

TEST(EntryGolden, PixelShaderMemoryAndExports) {
    const auto s = PixelSetup();
    const std::vector<u32> code = Code("entry_pixel");
    const auto program = Shader::TranslateProgram(code, s->pools, s->info, s->runtime, s->profile);
    ExpectGolden(DumpText(program), "entry_pixel.ir");
    // Bit 0 alone: target 0 is the one colour target written.
    EXPECT_EQ(s->info.mrt_mask, 1);

    // The translator's flags, as patching finds them before it lowers the
    // samples.
    const auto r = PixelSetup();
    // The second translation gets a setup of its own, because the first has already filled its
    // info and used its pools.
    const auto raw =
        Shader::TranslateProgram(code, r->pools, r->info, r->runtime, r->profile, Unpatched());
    using Shader::IR::TextureInstInfo;
    // Sample and gather are both ImageSampleRaw at this point, so they are told apart by their
    // order in the shader. The is_gather row below confirms that the order holds.
    const auto* sample = Find(raw, Opcode::ImageSampleRaw, 0);
    const auto* gather = Find(raw, Opcode::ImageSampleRaw, 1);
    ASSERT_TRUE(sample && gather);
    const auto sflags = TextureInstInfo::FromRaw(sample->Flags<u32>());
    const auto gflags = TextureInstInfo::FromRaw(gather->Flags<u32>());
    struct Bit {
        const char* name;
        u32 sample, gather;
    };
    const Bit bits[] = {
        {"is_depth", sflags.is_depth, gflags.is_depth},
        {"force_level0", sflags.force_level0, gflags.force_level0},
        {"has_offset", sflags.has_offset, gflags.has_offset},
        {"is_gather", sflags.is_gather, gflags.is_gather},
        {"gather_comp", sflags.gather_comp, gflags.gather_comp},
        {"has_derivatives", sflags.has_derivatives, gflags.has_derivatives},
    };
    // Runs parallel to bits, with the sample first and the gather second in each pair. The fifth
    // pair {0, 2} is gather_comp: the gather takes component 2 and the sample leaves the field 0.
    // A new row in bits needs its pair at the same place here, as the loop goes by the size of
    // bits.
    const u32 expected[][2] = {{1, 0}, {1, 0}, {1, 0}, {0, 1}, {0, 2}, {0, 0}};
    for (std::size_t i = 0; i < std::size(bits); ++i) {
        EXPECT_EQ(bits[i].sample, expected[i][0]) << bits[i].name;
        EXPECT_EQ(bits[i].gather, expected[i][1]) << bits[i].name;
    }
    // Sampling flags carry the offset of the next instruction.
    EXPECT_EQ(sflags.inst_pc, 0x38u);
    // The gather directly follows the sample. Image instructions are 8 bytes long, so the sample
    // at 0x30 carries 0x38 and the gather at 0x38 carries 0x40.
    EXPECT_EQ(gflags.inst_pc, 0x40u);
}

TEST(EntryGolden, ComputeShaderBuffersAndSharedMemory) {
    const auto s = ComputeSetup();
    const std::vector<u32> code = Code("entry_compute");
    const auto program = Shader::TranslateProgram(code, s->pools, s->info, s->runtime, s->profile);
    ExpectGolden(DumpText(program), "entry_compute.ir");

    using Shader::IR::BufferInstInfo;
    // The translator's records, as patching finds them.
    const auto r = ComputeSetup();
    const auto raw =
        Shader::TranslateProgram(code, r->pools, r->info, r->runtime, r->profile, Unpatched());
    // The 64-bit-address dword load: a per-lane constant read at dword 2.
    const auto* read = Find(raw, Opcode::ReadConst, 4);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Flags<u64>(), u64{1} << 17);
    // Dword 2 is byte 8, the inst_offset that the no_addr64 test finds when the same load takes
    // the buffer path. Here no LoadBufferU32 may appear at all.
    EXPECT_EQ(read->Arg(1).U32(), 2u);
    EXPECT_EQ(Find(raw, Opcode::LoadBufferU32), nullptr);

    const auto* store = Find(raw, Opcode::StoreBufferFormatF32);
    const auto* atomic = Find(raw, Opcode::BufferAtomicIAdd32);
    ASSERT_TRUE(store && atomic);
    const auto sf = BufferInstInfo::FromRaw(store->Flags<u64>());
    const auto af = BufferInstInfo::FromRaw(atomic->Flags<u64>());
    struct Row {
        const char* name;
        u64 actual, expected;
    };
    // The two instructions differ in nearly every flag, so a flag read from the wrong place or
    // left at a default shows up in one of them. The typed store brings its data and number format
    // in the instruction; the atomic is untyped, and no format is checked for it.
    const Row rows[] = {
        {"store index_enable", sf.index_enable, 1},
        {"store voffset_enable", sf.voffset_enable, 0},
        {"store typed", sf.typed, 1},
        {"store data format", sf.inst_data_fmt, 11},
        {"store number format", sf.inst_num_fmt, 7},
        {"store glc", sf.globally_coherent, 0},
        {"atomic index_enable", af.index_enable, 0},
        {"atomic voffset_enable", af.voffset_enable, 1},
        {"atomic typed", af.typed, 0},
        {"atomic glc", af.globally_coherent, 1},
        {"store pc", sf.inst_pc, 0x20},
        {"atomic pc", af.inst_pc, 0x28},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.actual, row.expected) << row.name;
    }
}

// The fetch subroutine's bytes are dumped beside the program, parse to one
// attribute, and become its loads in the golden dump.
TEST(EntryGolden, VertexShaderWithFetchSubroutine) {
    // The fixture has to live to the end of the test: ParseFetchShader reads the subroutine from
    // the mapped image again after the translation.
    VertexFixture f;
    ShaderSetup& s = f.setup;
    const std::vector<u32> code = Code("entry_vertex");
    const auto program = Shader::TranslateProgram(code, s.pools, s.info, s.runtime, s.profile);
    EXPECT_TRUE(s.info.has_fetch_shader);
    // The subroutine's pointer starts at user data dword 0, where the fixture put it.
    EXPECT_EQ(s.info.fetch_shader_sgpr, 0u);

    Shader::Gcn::FetchShaderData data;
    ASSERT_TRUE(Shader::Gcn::ParseFetchShader(s.info, data));
    EXPECT_EQ(data.size, 16u);
    ASSERT_EQ(data.attributes.size(), 1u);
    EXPECT_EQ(data.attributes[0], (Shader::Gcn::VertexAttribute{4, 4, 2, 4, 0, 0, 0, 0}));

    // The width of 18 includes the 0x, which leaves 16 digits: hash 0x3333 gives
    // "vs_0x0000000000003333.".
    const std::string stem = fmt::format("vs_{:#018x}.", s.info.pgm_hash);
    std::ifstream fetch{DumpDirectory() / (stem + "fetch.bin"), std::ios::binary};
    const std::vector<char> bytes{std::istreambuf_iterator<char>{fetch}, {}};
    const std::vector<u32> subroutine = Code("entry_fetch");
    // Has to stop the test on a mismatch, because the memcmp below reads bytes.size() bytes from
    // both buffers. A dump that could not be opened ends here too, with size 0.
    ASSERT_EQ(bytes.size(), subroutine.size() * 4);
    EXPECT_EQ(std::memcmp(bytes.data(), subroutine.data(), bytes.size()), 0);

    std::ifstream dump{DumpDirectory() / (stem + "irprogram.txt")};
    std::stringstream text;
    text << dump.rdbuf();
    // The file on disk still has the host addresses in front of its instructions; they change from
    // run to run and must go before the comparison.
    ExpectGolden(WithoutAddresses(text.str()), "entry_vertex.irprogram.txt");
}

// Each step records its name instead of working.
std::vector<std::string_view>* g_ran = nullptr;
// A step's run receives nothing but the context, so the index is a template argument and each step
// gets a function of its own. The list travels through g_ran, which must point at a live vector
// whenever a recording table runs.
template <std::size_t I> void Record(Shader::StepContext&) {
    g_ran->push_back(Shader::DefaultTranslationSteps()[I].name);
}
// The fold assigns Record<0>, Record<1> and so on to the entries in turn. Only run changes, so the
// recompiler still sees the default names, order and conditions.
template <std::size_t... I> Shader::TranslationSteps Recording(std::index_sequence<I...>) {
    Shader::TranslationSteps steps = Shader::DefaultTranslationSteps();
    ((steps[I].run = Record<I>), ...);
    return steps;
}

TEST(EntrySteps, RunInOrderUnderTheirStageConditions) {
    const Shader::TranslationSteps steps =
        Recording(std::make_index_sequence<Shader::NumTranslationSteps>{});
    std::vector<std::string_view> all;
    for (const auto& step : Shader::DefaultTranslationSteps())
        all.push_back(step.name);
    // Builds an expected list by taking names out of the full table, so the table's order carries
    // over. A new unconditional step needs no change in the rows. A name that the table does not
    // have removes nothing, and so a renamed conditional step shows up as a mismatch.
    const auto without = [&](std::initializer_list<std::string_view> names) {
        std::vector<std::string_view> kept;
        for (std::string_view name : all) {
            if (std::find(names.begin(), names.end(), name) == names.end()) kept.push_back(name);
        }
        return kept;
    };
    const std::string_view fp64 = "LowerFp64ToFp32";
    // One step whose name holds a comma, not two steps.
    const std::string_view hull = "TessellationPreprocess, HullShaderTransform";
    const std::string_view domain = "TessellationPreprocess, DomainShaderTransform";
    const std::string_view interp = "InterpolatedIntegerPass";
    const std::string_view focus = "AimFocusConstants";
    struct Row {
        HwStage stage;
        SwStage l_stage;
        u64 hash;
        bool float64;
        bool int_fix;
        std::vector<std::string_view> expected;
    };
    // Neighbouring rows change one condition at a time. Without float64 support the fp64 lowering
    // stays in. The hull and domain steps follow l_stage: a Vs stage gets the domain step for
    // TessellationEval but not for Vertex. The interpolation step needs both the fragment stage
    // and int_fix, which is why the first row sets int_fix on a vertex shader and still leaves the
    // step out.
    const Row rows[] = {
        {HwStage::Vs, SwStage::Vertex, 1, true, true, without({fp64, hull, domain, interp, focus})},
        {HwStage::Vs, SwStage::Vertex, 1, false, false, without({hull, domain, interp, focus})},
        {HwStage::Hs, SwStage::TessellationControl, 1, true, false,
         without({fp64, domain, interp, focus})},
        {HwStage::Vs, SwStage::TessellationEval, 1, true, false,
         without({fp64, hull, interp, focus})},
        {HwStage::Fs, SwStage::Fragment, 1, true, true, without({fp64, hull, domain, focus})},
        {HwStage::Fs, SwStage::Fragment, 1, true, false,
         without({fp64, hull, domain, interp, focus})},
        // Off without the aim-focus fix.
        {HwStage::Fs, SwStage::Fragment, 0x9F801363, true, false,
         without({fp64, hull, domain, interp, focus})},
    };
    const std::vector<u32> code = {0xBEEB03FF, 0x1234, 0xBF810000}; // s_endpgm
    for (const Row& row : rows) {
        ShaderSetup s{row.stage, row.l_stage, row.hash};
        s.profile.support_float64 = row.float64;
        s.profile.needs_interpolated_int_fix = row.int_fix;
        std::vector<std::string_view> ran;
        // Points at a vector of this iteration, so it is set again for each row and cleared after
        // the loop, before anything could use a dead one.
        g_ran = &ran;
        (void)Shader::TranslateProgram(code, s.pools, s.info, s.runtime, s.profile, steps);
        EXPECT_EQ(ran, row.expected) << static_cast<u32>(row.l_stage);
    }
    g_ran = nullptr;
}

// Hostile shaders fail their translation with a TranslationError; the
// same pools and thread then translate a good shader.
TEST(EntryHostile, FailedTranslationsLeaveThePoolsUsable) {
    // One fixture serves all the rows, so each failed translation and the good one after it share
    // the same pools.
    VertexFixture f;
    const auto words = [](std::initializer_list<u32> list) { return std::vector<u32>(list); };
    // s_load_dwordx4 ttmp[0:3]; buffer_load_format_x v8, v3, ttmp[0:3]; s_setpc_b64.
    const std::vector<u32> ttmp = {0xC0B80304, 0xE0002000, 0x801C0803, 0xBE802004};
    // 33 one-component loads, then s_setpc_b64.
    std::vector<u32> many = {0xC0840304};
    // Bits 8 and up of the second word are the destination register: i = 5 gives 0x80020500, which
    // loads v5. The loads thus fill v0 to v32, and the remainder by 200 changes nothing at this
    // count.
    for (u32 i = 0; i < 33; ++i) {
        many.insert(many.end(), {0xE0002000, 0x80020000u | ((i % 200) << 8)});
    }
    many.push_back(0xBE802004);
    // A load and no end before the mapping does.
    const std::vector<u32> unmapped = {0xC0840304, 0xE00C2000, 0x80020400};
    // buffer_load_format_xyzw v[254:257]: past the last register.
    const std::vector<u32> high = {0xC0840304, 0xE00C2000, 0x8002FE00, 0xBE802004};
    // An empty fetch keeps the fixture's good subroutine. The message is searched for inside the
    // error text, so a part of it is enough. Only the last row sets num_user_data; its 17 still
    // fits the five bits that SetPacked leaves between bits 17 and 22.
    struct Row {
        const char* name;
        std::vector<u32> code;
        std::vector<u32> fetch;
        const char* message;
        u32 num_user_data = 4;
    };
    const std::vector<u32> vertex = Code("entry_vertex");
    const Row rows[] = {
        // ds_rsub_u32 v0, v1 twice.
        {"unknown opcode",
         words({0xBEEB03FF, 0x1234, 0xD8080000, 0x100, 0xD8080000, 0x100, 0xBF810000}),
         {},
         "Shader translation has failed"},
        {"illegal word",
         words({0xBEEB03FF, 0x1234, 0xFC000000, 0xBF810000}),
         {},
         "illegal encoding"},
        {"no code", {}, {}, "Shader without instructions"},
        {"33 attributes", vertex, many, "Overflow on register arithmetic"},
        {"fetch into ttmp", vertex, ttmp, "cannot be parsed"},
        {"fetch into unmapped memory", vertex, unmapped, "cannot be parsed"},
        {"fetch into v254 to v257", vertex, high, "Overflow on register arithmetic"},
        {"user data over 16", vertex, {}, "17 user-data registers over 16", 17},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShaderSetup& s = f.setup;
        // Starts from an empty info, as the previous translation has written to it. That also
        // drops what the ShaderSetup constructor stored, so the stages, the hash and the borrowed
        // user data must all be set again.
        s.info = Shader::Info{};
        s.info.stage = HwStage::Vs;
        s.info.l_stage = SwStage::Vertex;
        s.info.pgm_hash = 0x4444;
        s.info.user_data = s.user_data.data();
        s.info.user_data_dwords = 16;
        // Lives for one iteration: its destructor frees 0x50000, which the next row with a
        // subroutine maps again.
        std::unique_ptr<GuestImage> tail;
        // The image is exactly as long as the words. For the unmapped row that is 12 bytes, so the
        // region query refuses 0x5000C even though the host page goes on, and the parser meets the
        // end of the mapping before any s_setpc_b64.
        if (!row.fetch.empty()) {
            // The subroutine ends where its mapping does.
            tail = std::make_unique<GuestImage>(0x50000, row.fetch.size() * 4);
            tail->Write(0x50000, row.fetch);
            s.SetPointer(0, 0x50000);
        }
        s.SetPacked(8, row.num_user_data, 3);
        testing::internal::CaptureStderr();
        try {
            (void)Shader::TranslateProgram(row.code, s.pools, s.info, s.runtime, s.profile);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "translated";
        } catch (const Shader::TranslationError& error) {
            EXPECT_NE(std::string{error.what()}.find(row.message), std::string::npos)
                << error.what();
        }
        const std::string log = testing::internal::GetCapturedStderr();
        if (std::string_view{row.name} == "unknown opcode") {
            // One line per occurrence, before the failure.
            std::size_t lines = 0;
            // Moves on one character after each match, so that the same match is not counted
            // twice.
            for (std::size_t at = 0; (at = log.find("Unknown opcode", at)) != std::string::npos;
                 ++at) {
                ++lines;
            }
            EXPECT_EQ(lines, 2u) << log;
        }
        // Puts back what the row changed, the subroutine's pointer and the register counts, before
        // the good shader runs. Without this it would fetch from the bad subroutine or fail on the
        // 17 user-data registers.
        s.SetPointer(0, FetchAddress);
        s.SetPacked(8, 4, 3);
        s.info = Shader::Info{};
        s.info.stage = HwStage::Vs;
        s.info.l_stage = SwStage::Vertex;
        s.info.pgm_hash = 0x3333;
        s.info.user_data = s.user_data.data();
        s.info.user_data_dwords = 16;
        const auto program =
            Shader::TranslateProgram(vertex, s.pools, s.info, s.runtime, s.profile);
        // Having blocks is enough here; the golden test compares what the same shader turns into.
        EXPECT_FALSE(program.blocks.empty());
    }
}

} // namespace

namespace {

// With no_addr64 the 64-bit-address dword load is an ordinary buffer load.
TEST(EntryNoAddr64, DwordLoadTakesTheBufferPath) {
    // Takes the golden compute test's setup and shader and changes only the options, so the
    // different path comes from no_addr64. info keeps a pointer to the local options, which must
    // therefore outlive the translation.
    const auto s = ComputeSetup();
    Shader::RecompilerOptions options;
    options.no_addr64 = true;
    s->info.options = &options;
    const std::vector<u32> code = Code("entry_compute");
    const auto program = Shader::TranslateProgram(code, s->pools, s->info, s->runtime, s->profile);
    const auto* load = Find(program, Opcode::LoadBufferU32);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(Shader::IR::BufferInstInfo::FromRaw(load->Flags<u64>()).inst_offset, 8u);
    // Not a single ReadConst may be left, whereas the compute test above finds at least five
    // before patching.
    EXPECT_EQ(Find(program, Opcode::ReadConst, 0), nullptr);
}

} // namespace
