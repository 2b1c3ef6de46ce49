// Vertex shaders with fetch subroutines, assembled, translated and emitted:
// each fetched attribute is an input at its location, typed by its V#'s
// number format, and a draw on the device with a vertex buffer per location
// shows the values reached the shader. Fetch code rewritten between the
// translation and the emission is refused, not trusted.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "entry_support.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/specialization.h"
#include "spirv_emit_runner.h"
#include "spirv_emit_support.h"
#include "spirv_test_support.h"

namespace {

using namespace SpirvEmitTest;
using EntryTest::Code;
using EntryTest::GuestImage;
using EntryTest::ShaderSetup;
using Shader::IR::Attribute;
using Shader::IR::Opcode;

constexpr u64 FetchAddress = 0x10000;
constexpr u64 TableAddress = 0x20000;
// Four 3-bit selectors from bit 0 upwards, 0xFAC in all, which leaves bit 12 and above free for
// the formats.
constexpr u32 SelectXyzw = 4 | (5 << 3) | (6 << 6) | (7 << 9);
constexpr u32 Float = 7;
constexpr u32 Format32x4 = 14;

// Nothing is masked, so num_format has to stay below 8 or it runs into data_format. Dword3(Float,
// Format32x4) is 0xFAC | 0x7000 | 0x70000 = 0x77FAC.
constexpr u32 Dword3(u32 num_format, u32 data_format) {
    return SelectXyzw | (num_format << 12) | (data_format << 15);
}

// Stand-ins for the SSA rewrite and the information collection, enough for
// straight-line shaders: register reads take the value last written in
// program order, and the attributes read and written are marked.
void ForwardRegisters(Shader::StepContext& context) {
    // Scalar and vector registers share this map; bit 16 of the key marks a vector register, so s4
    // is key 4 and v4 is key 0x10004. The map is carried from block to block in list order, which
    // is right only while no branch chooses between them.
    std::map<u32, Shader::IR::Value> written;
    for (Shader::IR::Block* block : context.program.blocks) {
        for (Shader::IR::Inst& inst : *block) {
            switch (inst.GetOpcode()) {
            case Opcode::SetScalarRegister:
                // The stored operand is already resolved: if it came from an earlier register
                // read, that read's uses were replaced when the walk passed it. Copies through
                // several registers therefore forward in a single walk. The value is taken before
                // the instruction is invalidated.
                written[static_cast<u32>(inst.Arg(0).ScalarReg())] = inst.Arg(1);
                inst.Invalidate();
                break;
            case Opcode::SetVectorRegister:
                written[0x10000 | static_cast<u32>(inst.Arg(0).VectorReg())] = inst.Arg(1);
                inst.Invalidate();
                break;
            case Opcode::GetScalarRegister:
            case Opcode::GetVectorRegister: {
                const bool vector = inst.GetOpcode() == Opcode::GetVectorRegister;
                const u32 key = vector ? 0x10000 | static_cast<u32>(inst.Arg(0).VectorReg())
                                       : static_cast<u32>(inst.Arg(0).ScalarReg());
                const auto it = written.find(key);
                if (it == written.end()) ADD_FAILURE() << "a register read before any write";
                // A read without a write fails the test but still gets a zero, so that the walk
                // can finish and no use of the read remains.
                inst.ReplaceUsesWith(it != written.end() ? it->second : Shader::IR::Value{0u});
                inst.Invalidate();
                break;
            }
            case Opcode::SetExec:
            case Opcode::SetVccHi:
            case Opcode::SetGotoVariable:
                inst.Invalidate();
                break;
            default:
                break;
            }
        }
    }
}

// The user-data reads the fetch call left behind are dead once forwarded.
void ForwardAndSweep(Shader::StepContext& context) {
    ForwardRegisters(context);
    // Removing an instruction can take the last use from an operand defined earlier, which the
    // walk has already passed, hence the repeated passes. A dead chain a, b, c loses c in the
    // first pass, b in the second and a in the third; a fourth finds nothing and ends the loop.
    for (bool removed = true; removed;) {
        removed = false;
        for (Shader::IR::Block* block : context.program.blocks) {
            for (Shader::IR::Inst& inst : *block) {
                // Instructions already turned into Void must be skipped, otherwise each pass would
                // count them as removed again and the loop would not end.
                if (inst.GetOpcode() != Opcode::Void && inst.UseCount() == 0 &&
                    !inst.MayHaveSideEffects()) {
                    inst.Invalidate();
                    removed = true;
                }
            }
        }
    }
}

// Marks all four components of an attribute even when the instruction touches a single one, so the
// masks may claim more than the shader uses but not less.
void CollectAttributes(Shader::StepContext& context) {
    for (Shader::IR::Block* block : context.program.blocks) {
        for (Shader::IR::Inst& inst : *block) {
            const bool load = inst.GetOpcode() == Opcode::GetAttribute ||
                              inst.GetOpcode() == Opcode::GetAttributeU32;
            if (load || inst.GetOpcode() == Opcode::SetAttribute) {
                auto& marks = load ? context.info.loads : context.info.stores;
                marks[static_cast<std::size_t>(inst.Arg(0).Attribute())] = 0xF;
            }
        }
    }
}

// Takes the default steps and swaps the function of two of them, leaving their order and the other
// steps as they are. The match is on the exact step name: if a name changes in the default table,
// the default function stays in place without any error here. The table is built on the first call
// and shared by later ones.
const Shader::TranslationSteps& StraightLineSteps() {
    static const Shader::TranslationSteps steps = [] {
        Shader::TranslationSteps table = Shader::DefaultTranslationSteps();
        for (Shader::TranslationStep& step : table) {
            const std::string_view name = step.name;
            if (name == "SsaRepairPass, SsaRewritePass") step.run = ForwardAndSweep;
            if (name == "CollectShaderInfoPass") step.run = CollectAttributes;
        }
        return table;
    }();
    return steps;
}

// Fills setup.info on the way and builds the program from setup's pools, so setup has to outlive
// the returned program.
Shader::IR::Program Translate(ShaderSetup& setup) {
    return Shader::TranslateProgram(Code("vertex_inputs"), setup.pools, setup.info, setup.runtime,
                                    setup.profile, StraightLineSteps());
}

// The vertex shader's records and guest memory: the fetch subroutine, a
// float position V# at table dword 4 and the colour's V# at dword 8.
struct VertexSetup {
    // Everything the translation reads from guest memory is in place once the constructor returns;
    // a test that wants other contents overwrites the images afterwards.
    VertexSetup(const std::string& fetch_name, u32 colour_dword3) {
        setup.SetPacked(12, 4, 3);
        setup.SetPointer(0, FetchAddress);
        // The hand-encoded fetch code further down loads through s[2:3] at dword 4, so this
        // register index and the byte offset 16 of the V#s below belong together.
        setup.SetPointer(2, TableAddress);
        setup.profile = DeviceProfile();
        fetch.Write(FetchAddress, Code(fetch_name));
        // Each V# has a stride of 16 and three records. The base addresses 0x30000 and 0x40000 lie
        // outside both images: the draw takes its vertices from the run plan, not from guest
        // memory.
        const u32 sharps[] = {0x30000, 16u << 16, 3, Dword3(Float, Format32x4),
                              0x40000, 16u << 16, 3, colour_dword3};
        table.Write(TableAddress + 16, sharps);
    }

    // Translates afresh on each call and emits at once, so the fetch code is the same for both. A
    // test that needs to step in between calls Translate and EmitSPIRV itself.
    std::vector<u32> Emit(Shader::Backend::Bindings& bindings) {
        Shader::IR::Program program = Translate(setup);
        return Shader::Backend::SPIRV::EmitSPIRV(setup.profile, setup.runtime, program, bindings);
    }

    ShaderSetup setup{Shader::HwStage::Vs, Shader::SwStage::Vertex, 0x5150};
    // The emission reads the fetch code again, so the images have to live until it is done and not
    // just through the translation.
    GuestImage fetch{FetchAddress, 0x1000};
    GuestImage table{TableAddress, 0x1000};
};

// Writes the flat colour input to an unsigned target, bit for bit.
struct ColourPass {
    ColourPass() {
        runtime.hw.fs.num_inputs = 1;
        runtime.hw.fs.inputs = {0};
        // The number format starts at bit 6 of this field. An unsigned target stores the bits as
        // they are, so floats and negative integers can be compared exactly.
        runtime.hw.fs.color_buffers[0].format = static_cast<u32>(AmdGpu::NumberFormat::Uint) << 6;
        program.info.fs_interpolation[0] = {4, 0};
        // Marked by hand to match the four component writes below.
        program.info.stores[static_cast<std::size_t>(Attribute::RenderTarget0)] = 0xF;
        program.Straight([](IREmitter& ir) {
            for (u32 c = 0; c < 4; ++c) {
                ir.SetAttribute(Attribute::RenderTarget0, ir.GetAttribute(Attribute::Param0, c), c);
            }
        });
    }
    Program program{HwStage::Fs, SwStage::Fragment};
    RuntimeInfo runtime = FragmentRuntime();
};

// Copies the values in the host's byte order, so T has to be trivially copyable; four f32 become
// 16 bytes.
template <typename T> std::vector<u8> Bytes(const std::vector<T>& values) {
    std::vector<u8> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Expected values are compared as bit patterns, for instance 1.0f as 0x3F800000, which leaves no
// room for a tolerance.
u32 Bits(f32 value) {
    return std::bit_cast<u32>(value);
}

// The instruction line of the disassembly holding every needle; empty when
// none does.
std::string LineWith(const std::string& text, const std::vector<std::string>& needles) {
    // The first needle picks the candidate lines, so the list must not be empty. The first line
    // that holds the rest as well is returned.
    for (const std::string& line : Lines(text, needles[0])) {
        bool all = true;
        for (const std::string& needle : needles) {
            all = all && line.find(needle) != std::string::npos;
        }
        if (all) return line;
    }
    return {};
}

// A row describes the colour twice: num_format and data_format go into the V# the recompiler
// reads, while format and stride set up the host's vertex binding. The two have to describe the
// same bytes, or the draw fails for reasons that have nothing to do with the shader.
TEST(SpirvVertexInputs, EachNumberClassReachesTheVertexShader) {
    struct Row {
        const char* what;
        const char* fetch;
        u32 num_format, data_format;
        const char* type; // of the colour input
        vk::Format format;
        u32 stride;
        std::vector<u8> colour; // one element
        // The bits the shader's registers should hold after conversion: an integer 7 stays 7 in
        // the uint row but becomes Bits(7.0f) in the uscaled row.
        std::array<u32, 4> expected;
        bool per_instance = false;
    };
    const s32 min = INT_MIN;
    // The normalized rows use values with exact results. For 32-bit unorm, 0x80000000 / 0xFFFFFFFF
    // is a hair above 0.5 and rounds to 0.5 as an f32. For 8-bit snorm, 0x81 is -127, and -127 /
    // 127 is -1.0.
    const Row rows[] = {
        {"float",
         "vertex_inputs_fetch",
         Float,
         Format32x4,
         "f32vec4",
         vk::Format::eR32G32B32A32Sfloat,
         16,
         Bytes(std::vector<f32>{0.25f, -1.5f, 3.0f, 1.0f}),
         {Bits(0.25f), Bits(-1.5f), Bits(3.0f), Bits(1.0f)}},
        {"uint",
         "vertex_inputs_fetch",
         4,
         Format32x4,
         "u32vec4",
         vk::Format::eR32G32B32A32Uint,
         16,
         Bytes(std::vector<u32>{7, 0xFFFFFFFF, 0x12345678, 0}),
         {7, 0xFFFFFFFF, 0x12345678, 0}},
        {"sint",
         "vertex_inputs_fetch",
         5,
         Format32x4,
         "i32vec4",
         vk::Format::eR32G32B32A32Sint,
         16,
         Bytes(std::vector<s32>{-3, 5, min, 0}),
         {static_cast<u32>(-3), 5, static_cast<u32>(min), 0}},
        // Scaled and 32-bit unorm formats arrive as integers and are
        // converted in the shader.
        {"uscaled",
         "vertex_inputs_fetch",
         2,
         Format32x4,
         "u32vec4",
         vk::Format::eR32G32B32A32Uint,
         16,
         Bytes(std::vector<u32>{7, 0, 1000, 1}),
         {Bits(7.0f), Bits(0.0f), Bits(1000.0f), Bits(1.0f)}},
        {"sscaled",
         "vertex_inputs_fetch",
         3,
         Format32x4,
         "i32vec4",
         vk::Format::eR32G32B32A32Sint,
         16,
         Bytes(std::vector<s32>{-3, 2, -1000, 0}),
         {Bits(-3.0f), Bits(2.0f), Bits(-1000.0f), Bits(0.0f)}},
        {"32-bit unorm",
         "vertex_inputs_fetch",
         0,
         Format32x4,
         "u32vec4",
         vk::Format::eR32G32B32A32Uint,
         16,
         Bytes(std::vector<u32>{0, 0x80000000, 0x40000000, 0}),
         {Bits(0.0f), Bits(0.5f), Bits(0.25f), Bits(0.0f)}},
        {"8-bit snorm",
         "vertex_inputs_fetch",
         1,
         10,
         "f32vec4",
         vk::Format::eR8G8B8A8Snorm,
         4,
         {127, 0x81, 0, 127},
         {Bits(1.0f), Bits(-1.0f), Bits(0.0f), Bits(1.0f)}},
        {"float by instance",
         "vertex_inputs_fetch_instance",
         Float,
         Format32x4,
         "f32vec4",
         vk::Format::eR32G32B32A32Sfloat,
         16,
         Bytes(std::vector<f32>{0.5f, 2.0f, -4.0f, 8.0f}),
         {Bits(0.5f), Bits(2.0f), Bits(-4.0f), Bits(8.0f)},
         true},
    };
    // A triangle over the whole target.
    const std::vector<f32> cover{-1, -1, 0, 1, 3, -1, 0, 1, -1, 3, 0, 1};
    // With corners at (-1,-1), (3,-1) and (-1,3), the long edge runs through (1,1), the far corner
    // of the clip square, so each pixel centre lies inside the triangle.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ColourPass fs;
        VertexSetup vs{row.fetch, Dword3(row.num_format, row.data_format)};
        // One set of bindings goes through both emissions, fragment stage first. The stages and
        // the buffer count of the run plan below follow the same order.
        Shader::Backend::Bindings bindings{};
        std::vector<u32> fs_code = fs.program.Emit(DeviceProfile(), fs.runtime, bindings);
        std::vector<u32> vs_code = vs.Emit(bindings);

        // An assertion, so that an invalid module ends the test before it gets to the device.
        ASSERT_EQ(SpirvTest::Validate(vs_code), "");
        const std::string text = SpirvTest::Disassemble(vs_code);
        // The trailing space ends the name, so a longer name that begins the same way does not
        // match.
        const std::string position = "%vs_in_attr0 ";
        // An attribute fetched by instance is declared under another name but keeps its location.
        const std::string colour = row.per_instance ? "%vs_instance_attr1 " : "%vs_in_attr1 ";
        EXPECT_NE(LineWith(text, {"OpDecorate " + position, "Location 0"}), "") << text;
        EXPECT_NE(LineWith(text, {"OpDecorate " + colour, "Location 1"}), "") << text;
        EXPECT_NE(LineWith(text, {position + "= OpVariable", "_ptr_Input_f32vec4"}), "") << text;
        EXPECT_NE(LineWith(text, {colour + "= OpVariable", std::string{"_ptr_Input_"} + row.type,
                                  " Input"}),
                  "")
            << text;

        std::vector<u8> colours;
        // All three vertices carry the same colour, so it does not matter which of them supplies
        // the flat value. By instance, the draw needs a single element.
        for (u32 v = 0; v < (row.per_instance ? 1u : 3u); ++v) {
            colours.insert(colours.end(), row.colour.begin(), row.colour.end());
        }
        RunPlan run;
        // The plan keeps pointers to the info records inside fs and vs, which therefore have to
        // outlive Execute. The code itself is moved out, after the last check that needs it.
        run.stages.push_back(
            {vk::ShaderStageFlagBits::eFragment, std::move(fs_code), &fs.program.info});
        run.stages.push_back(
            {vk::ShaderStageFlagBits::eVertex, std::move(vs_code), &vs.setup.info});
        run.targets = {{0, vk::Format::eR32G32B32A32Uint}};
        run.vertex_count = 3;
        // The vertex stage's clip-plane buffer: no plane is enabled.
        run.buffers.resize(fs.program.info.buffers.size() + vs.setup.info.buffers.size(),
                           {std::vector<u8>(96)});
        // Location 1 steps by the row's stride and not by the 16 in the V#: the 8-bit snorm
        // elements are packed 4 bytes apart.
        run.vertex_inputs = {
            {0, vk::Format::eR32G32B32A32Sfloat, 16, false, Bytes(cover)},
            {1, row.format, row.stride, row.per_instance, colours},
        };
        const RunResult result = Execute(run);
        ASSERT_EQ(result.messages, "");
        for (const auto& [x, y] : {std::pair{0u, 0u}, {40u, 21u}, {63u, 63u}}) {
            for (u32 c = 0; c < 4; ++c) {
                u32 texel;
                // A pixel takes 16 bytes, four per component. Component 2 of pixel (40, 21) lies
                // 21 full rows down and then 40 * 16 + 2 * 4 = 648 bytes along.
                std::memcpy(&texel, result.targets[0].data() + ((y * TargetSize + x) * 4 + c) * 4,
                            sizeof(texel));
                EXPECT_EQ(texel, row.expected[c]) << x << "," << y << " component " << c;
            }
        }
    }
}

// The pipeline binds each location with a host format of the class the
// permutation key gives the attribute; the declared type must be of that
// class for every format pair a V# can name.
TEST(SpirvVertexInputs, DeclaredTypesAgreeWithTheKeysNumberClass) {
    // Indexed by the key's num_class, so the order matters: 0 is float, 1 signed and 2 unsigned.
    const char* const types[] = {"f32vec4", "i32vec4", "u32vec4"};
    for (u32 num_format = 0; num_format < 8; ++num_format) {
        for (u32 data_format = 0; data_format < 16; ++data_format) {
            SCOPED_TRACE(fmt::format("number format {}, data format {}", num_format, data_format));
            VertexSetup vs{"vertex_inputs_fetch", Dword3(num_format, data_format)};
            Shader::Backend::Bindings bindings{};
            // SnormNz converts 8- and 16-bit components only.
            constexpr u32 SnormNz = 6;
            // One bit per data format that number format 6 can convert, 0x142F in all. Data format
            // 10 finds its bit set and is emitted; data format 14 shifts the mask down to 0 and
            // has to throw. That makes 9 refusals among the 128 pairs.
            const u32 snorm_nz_formats =
                1u << 0 | 1u << 1 | 1u << 2 | 1u << 3 | 1u << 5 | 1u << 10 | 1u << 12;
            if (num_format == SnormNz && (snorm_nz_formats >> data_format & 1) == 0) {
                try {
                    (void)vs.Emit(bindings);
                    // Reached only when the emission did not throw. Only a TranslationError is
                    // caught, so an exception of another type also fails the test.
                    ADD_FAILURE() << "emitted";
                } catch (const Shader::TranslationError& error) {
                    EXPECT_EQ(std::string{error.what()},
                              fmt::format("Number format SnormNz of data format {} has no "
                                          "conversion",
                                          data_format));
                }
                continue;
            }
            const std::vector<u32> code = vs.Emit(bindings);
            // The key is made from the info that the translation inside Emit has filled, so it
            // cannot be built any earlier.
            const Shader::StageSpecialization key{
                vs.setup.info, vs.setup.runtime, vs.setup.profile, {}};
            // Entry 0 is the position and entry 1 the colour. This assertion guards the subscript
            // on the next line, and the one on num_class guards the lookup in types.
            ASSERT_EQ(key.vs_attribs.size(), 2u);
            const u8 num_class = key.vs_attribs[1].num_class;
            ASSERT_LT(num_class, 3u);
            EXPECT_NE(LineWith(SpirvTest::Disassemble(code),
                               {"%vs_in_attr1 = OpVariable",
                                std::string{"_ptr_Input_"} + types[num_class] + "_id"}),
                      "");
        }
    }
}

// A kept key's vertex inputs hold while what a fresh key would read of them
// is the same: a V# moved elsewhere keeps them; a change of what the key
// keeps of a V#, or of the fetch code, does not. Other stages read none.
TEST(SpirvVertexInputs, KeptInputsHoldUntilWhatAKeyReadsOfThemChanges) {
    // The colour's V# at table dword 8. The rows below rewrite its dwords one at a time: the base
    // at +0, the record count at +8 and the swizzle with the formats at +12.
    constexpr u64 Colour = TableAddress + 32;
    struct Row {
        const char* what;
        std::function<void(VertexSetup&)> change;
        bool same;
    };
    const Row rows[] = {
        {"nothing", [](VertexSetup&) {}, true},
        {"the V# moved",
         [](VertexSetup& vs) { vs.table.Write(Colour, std::array<u32, 1>{0x48000}); }, true},
        {"its number format",
         [](VertexSetup& vs) {
             vs.table.Write(Colour + 12, std::array<u32, 1>{Dword3(4, Format32x4)});
         },
         false},
        {"its swizzle",
         [](VertexSetup& vs) {
             // Trades the first two selectors, 4 and 5, and keeps both formats, so the swizzle
             // alone makes the difference.
             const u32 swapped = 5 | (4 << 3) | (6 << 6) | (7 << 9);
             vs.table.Write(Colour + 12,
                            std::array<u32, 1>{swapped | (Float << 12) | (Format32x4 << 15)});
         },
         false},
        {"no records", [](VertexSetup& vs) { vs.table.Write(Colour + 8, std::array<u32, 1>{0}); },
         false},
        {"fetch by the instance",
         [](VertexSetup& vs) {
             // Both V#s stay untouched here, so the change can be noticed only by reading the
             // fetch code again.
             vs.fetch.Write(FetchAddress, Code("vertex_inputs_fetch_instance"));
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Built anew for each row, so that one row's change to guest memory does not reach the
        // next.
        VertexSetup vs{"vertex_inputs_fetch", Dword3(Float, Format32x4)};
        (void)Translate(vs.setup);
        // Taken after the translation has filled the info and before the change, so it records the
        // original inputs.
        const Shader::StageSpecialization kept{
            vs.setup.info, vs.setup.runtime, vs.setup.profile, {}};
        ASSERT_EQ(kept.vs_attribs.size(), 2u);
        row.change(vs);
        // Nothing is translated again after the change: the comparison works from the old info and
        // from what guest memory holds now.
        EXPECT_EQ(Shader::StageSpecialization::SameVertexInputs(
                      vs.setup.info, vs.setup.runtime, kept.fetch_shader_data, kept.vs_attribs),
                  row.same);
        Shader::Info fragment = vs.setup.info;
        fragment.l_stage = Shader::SwStage::Fragment;
        // A fragment stage has no vertex inputs, which differs from the two kept ones but equals
        // the empty lists below, whatever the row changed.
        EXPECT_FALSE(Shader::StageSpecialization::SameVertexInputs(
            fragment, vs.setup.runtime, kept.fetch_shader_data, kept.vs_attribs));
        EXPECT_TRUE(
            Shader::StageSpecialization::SameVertexInputs(fragment, vs.setup.runtime, {}, {}));
    }
}

// Fetch code is guest memory read again at emission: a rewrite after the
// translation fails the emission, never passing an input past the
// locations a stage has.
TEST(SpirvVertexInputs, FetchCodeRewrittenBeforeEmissionIsRefused) {
    constexpr u32 LoadTable = 0xC0840304;                // s_load_dwordx4 s[8:11], s[2:3], 0x4
    constexpr u32 LoadXyzw[] = {0xE00C2000, 0x80020400}; // buffer_load_format_xyzw v[4:7], v0
    constexpr u32 Return = 0xBE802004;                   // s_setpc_b64 s[4:5]
    constexpr u32 Nop = 0xBF800000;                      // s_nop 0
    // One table load, 33 attribute loads of two dwords each and the return make 68 dwords, or 272
    // bytes, which fits the 0x1000-byte image. The loads all target the same registers; only their
    // number matters, one more than the limit of 32.
    std::vector<u32> loads33{LoadTable};
    for (u32 i = 0; i < 33; ++i) {
        loads33.insert(loads33.end(), std::begin(LoadXyzw), std::end(LoadXyzw));
    }
    loads33.push_back(Return);
    struct Row {
        const char* what;
        std::vector<u32> code;
        const char* message;
    };
    // In the second row no load comes before the return, while the program translated earlier
    // still reads its attributes. The emission therefore stops at an attribute whose variable was
    // not declared.
    const Row rows[] = {
        {"33 attributes", loads33, "Fetch shader loads 33 attributes, more than 32"},
        {"code the parse refuses", {Nop, Return}, "is used but its variable is not declared"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        VertexSetup vs{"vertex_inputs_fetch", Dword3(Float, Format32x4)};
        Shader::IR::Program program = Translate(vs.setup);
        // Has to come between the two steps: any sooner, and Translate, which runs outside the try
        // block, would meet the new code itself.
        vs.fetch.Write(FetchAddress, row.code);
        Shader::Backend::Bindings bindings{};
        // Keeps the expected error output out of the test log. GoogleTest allows one stderr
        // capture at a time, so it has to be ended before the next row starts another.
        testing::internal::CaptureStderr();
        try {
            (void)Shader::Backend::SPIRV::EmitSPIRV(vs.setup.profile, vs.setup.runtime, program,
                                                    bindings);
            ADD_FAILURE() << "emitted";
        } catch (const Shader::TranslationError& error) {
            // Matches a part of the message, so text around it may change.
            EXPECT_NE(std::string{error.what()}.find(row.message), std::string::npos)
                << error.what();
        }
        testing::internal::GetCapturedStderr();
    }
}

} // namespace
