// The SPIR-V module builder: every module it makes here passes the
// validator for Vulkan 1.3, and its disassembly shows what the builder was
// asked for, deduplicated and in the sections' order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "shader_recompiler/backend/spirv/spirv_module.h"
#include "shader_recompiler/exception.h"
#include "spirv_test_support.h"

namespace {

using Sirit::Id;

// Drives Sirit::Module through small modules and compares the assembled words, validated and
// disassembled, with literal text. Ids are handed out in call order, so the numbers in the
// expected text depend on each call made before them: one extra type or label shifts those that
// follow. ComputeMain supplies the shared frame, opening a function on construction and closing it
// in Finish. The later tests cover the refusals: an overlong instruction throws a translation
// error, while misuse of the builder ends the process.
constexpr u32 Spirv16 = 0x00010600;

// A compute entry point "main" whose body the test writes between the
// constructor and Finish.
struct ComputeMain {
    // Leaves the function open inside its first block, ready for body instructions. It uses up ids
    // 1 to 4 (void, the function type, main, the label), so the first id a test makes is 5.
    ComputeMain() {
        m.AddCapability(spv::Capability::Shader);
        void_type = m.TypeVoid();
        main =
            m.OpFunction(void_type, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_type));
        m.AddLabel();
    }

    // Ends whichever block and function are open at the time, so it is called once, with the last
    // block still lacking its terminator. Any deferred phis have to be patched before it, since it
    // assembles the module.
    std::vector<u32> Finish(std::span<const Id> interfaces = {}) {
        m.OpReturn();
        m.OpFunctionEnd();
        m.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main", interfaces);
        m.AddExecutionMode(main, spv::ExecutionMode::LocalSize, 1, 1, 1);
        return m.Assemble();
    }

    Sirit::Module m{Spirv16};
    Id void_type;
    Id main;
};

// The disassembly between the entry point's execution mode and the function,
// where the types and constants are.
std::string Declarations(const std::string& text) {
    // The spaces around OpFunction keep the search from stopping at OpTypeFunction,
    // OpFunctionParameter or OpFunctionEnd. Going back to the preceding newline drops the
    // function's own result id and keeps the last declaration's line end. Names and decorations
    // would also fall in this range, so the result is purely types and constants for modules that
    // have neither.
    const std::size_t begin = text.find('\n', text.find("OpExecutionMode")) + 1;
    const std::size_t end = text.find(" = OpFunction ");
    return text.substr(begin, text.rfind('\n', end) + 1 - begin);
}

TEST(SpirvBuilder, TypesAndConstantsAreMadeOnce) {
    ComputeMain c;
    Sirit::Module& m = c.m;
    // The validator accepts 16-bit and 64-bit integer types and 64-bit floats only with these
    // capabilities declared.
    for (const auto capability :
         {spv::Capability::Int16, spv::Capability::Int64, spv::Capability::Float64}) {
        m.AddCapability(capability);
    }
    // Made before the table runs, so its first entry checks that TypeInt(32, false) finds what
    // TypeUInt(32) made.
    const Id u32_type = m.TypeUInt(32);
    const Id f32_type = m.TypeFloat(32);
    // Each maker is asked twice; the second answer must be the first.
    const std::pair<const char*, std::function<Id()>> makers[] = {
        {"u32", [&] { return m.TypeInt(32, false); }},
        {"s32", [&] { return m.TypeSInt(32); }},
        {"s16", [&] { return m.TypeSInt(16); }},
        {"u64", [&] { return m.TypeUInt(64); }},
        {"f64", [&] { return m.TypeFloat(64); }},
        {"bool", [&] { return m.TypeBool(); }},
        {"uvec4", [&] { return m.TypeVector(u32_type, 4); }},
        {"uvec2", [&] { return m.TypeVector(u32_type, 2); }},
        {"runtime array", [&] { return m.TypeRuntimeArray(u32_type); }},
        {"array of 4", [&] { return m.TypeArray(f32_type, m.Constant(u32_type, 4u)); }},
        {"struct {u32}", [&] { return m.TypeStruct(u32_type); }},
        {"struct {u32, f32}", [&] { return m.TypeStruct(u32_type, f32_type); }},
        {"pointer", [&] { return m.TypePointer(spv::StorageClass::StorageBuffer, u32_type); }},
        {"function", [&] { return m.TypeFunction(u32_type, f32_type, f32_type); }},
        {"image",
         [&] {
             return m.TypeImage(f32_type, spv::Dim::Dim2D, 0, true, false, 1,
                                spv::ImageFormat::Unknown);
         }},
        {"sampled image",
         [&] {
             return m.TypeSampledImage(m.TypeImage(f32_type, spv::Dim::Dim2D, 0, true, false, 1,
                                                   spv::ImageFormat::Unknown));
         }},
        {"sampler", [&] { return m.TypeSampler(); }},
        {"u32 7", [&] { return m.Constant(u32_type, 7u); }},
        {"s32 7", [&] { return m.Constant(m.TypeSInt(32), 7); }},
        {"s16 -1", [&] { return m.Constant(m.TypeSInt(16), -1); }},
        {"u64 2^40", [&] { return m.Constant(m.TypeUInt(64), u64{1} << 40); }},
        {"f32 0", [&] { return m.Constant(f32_type, 0.0f); }},
        {"f32 -0", [&] { return m.Constant(f32_type, -0.0f); }},
        {"f64 1.5 from f32", [&] { return m.Constant(m.TypeFloat(64), 1.5f); }},
        {"true", [&] { return m.ConstantTrue(m.TypeBool()); }},
        {"false", [&] { return m.ConstantFalse(m.TypeBool()); }},
        {"null uvec2", [&] { return m.ConstantNull(m.TypeVector(u32_type, 2)); }},
        {"uvec2 (7, 4)",
         [&] {
             // C++ leaves the order of these argument calls open. The type and both constants
             // already exist from earlier entries, so the ids come out the same in any order.
             return m.ConstantComposite(m.TypeVector(u32_type, 2), m.Constant(u32_type, 7u),
                                        m.Constant(u32_type, 4u));
         }},
    };
    // The first call of each maker fixes where its declaration stands in the expected text, so
    // reordering the table means reordering and renumbering that text.
    for (const auto& [what, make] : makers) {
        const Id first = make();
        EXPECT_EQ(make().value, first.value) << what;
    }
    const std::vector<u32> words = c.Finish();
    EXPECT_EQ(SpirvTest::Validate(words), "");
    // Once each, and the two zeros of f32 apart: dedup compares bits.
    EXPECT_EQ(Declarations(SpirvTest::Disassemble(words)), R"(%void = OpTypeVoid
%2 = OpTypeFunction %void
%uint = OpTypeInt 32 0
%float = OpTypeFloat 32
%int = OpTypeInt 32 1
%short = OpTypeInt 16 1
%ulong = OpTypeInt 64 0
%double = OpTypeFloat 64
%bool = OpTypeBool
%v4uint = OpTypeVector %uint 4
%v2uint = OpTypeVector %uint 2
%_runtimearr_uint = OpTypeRuntimeArray %uint
%uint_4 = OpConstant %uint 4
%_arr_float_uint_4 = OpTypeArray %float %uint_4
%_struct_17 = OpTypeStruct %uint
%_struct_18 = OpTypeStruct %uint %float
%_ptr_StorageBuffer_uint = OpTypePointer StorageBuffer %uint
%20 = OpTypeFunction %uint %float %float
%21 = OpTypeImage %float 2D 0 1 0 1 Unknown
%22 = OpTypeSampledImage %21
%23 = OpTypeSampler
%uint_7 = OpConstant %uint 7
%int_7 = OpConstant %int 7
%short_n1 = OpConstant %short -1
%ulong_1099511627776 = OpConstant %ulong 1099511627776
%float_0 = OpConstant %float 0
%float_n0 = OpConstant %float -0
%double_1_5 = OpConstant %double 1.5
%true = OpConstantTrue %bool
%false = OpConstantFalse %bool
%33 = OpConstantNull %v2uint
%34 = OpConstantComposite %v2uint %uint_7 %uint_4
)");
}

// Types, constants and global variables form one section that keeps the call order, which is why
// %uint_0 stands between two types in the expected text. That order also puts each declaration
// ahead of its users.
TEST(SpirvBuilder, SectionsComeInTheirOrderWhateverTheCallOrder) {
    Sirit::Module m{Spirv16};
    // The body first, the module-level declarations last and backwards.
    const Id void_type = m.TypeVoid();
    const Id main =
        m.OpFunction(void_type, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_type));
    m.AddLabel();
    const Id u32_type = m.TypeUInt(32);
    const Id array = m.TypeRuntimeArray(u32_type);
    const Id block = m.TypeStruct(array);
    const Id buffer = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::StorageBuffer, block),
                                          spv::StorageClass::StorageBuffer);
    const Id zero = m.Constant(u32_type, 0u);
    const Id element = m.OpAccessChain(m.TypePointer(spv::StorageClass::StorageBuffer, u32_type),
                                       buffer, zero, zero);
    const Id three = m.Constant(u32_type, 3u);
    const Id five = m.Constant(u32_type, 5u);
    // The first GLSL instruction imports its set by itself: the import takes id 15 and the minimum
    // id 16, with no AddExtInstImport call in this test.
    m.OpStore(element, m.OpUMin(u32_type, three, five));
    m.OpReturn();
    m.OpFunctionEnd();
    m.Name(buffer, "buffer");
    m.String("0x1234");
    // Decorations may come after the function that uses their targets. Within their section they
    // print in the order of these calls.
    m.Decorate(buffer, spv::Decoration::DescriptorSet, 0);
    m.Decorate(buffer, spv::Decoration::Binding, 0);
    m.MemberDecorate(block, 0, spv::Decoration::Offset, 0);
    m.Decorate(block, spv::Decoration::Block);
    m.Decorate(array, spv::Decoration::ArrayStride, 4);
    // Asked for ahead of the entry point it belongs to, yet printed after it.
    m.AddExecutionMode(main, spv::ExecutionMode::LocalSize, 1, 1, 1);
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main", buffer);
    m.SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
    // Given twice, as is the capability below; each appears once in the output.
    m.AddExtension("SPV_KHR_float_controls");
    m.AddExtension("SPV_KHR_float_controls");
    m.AddCapability(spv::Capability::Shader);
    m.AddCapability(spv::Capability::Shader);

    const std::vector<u32> words = m.Assemble();
    EXPECT_EQ(SpirvTest::Validate(words), "");
    EXPECT_EQ(SpirvTest::Disassemble(words), R"(OpCapability Shader
OpExtension "SPV_KHR_float_controls"
%15 = OpExtInstImport "GLSL.std.450"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %3 "main" %buffer
OpExecutionMode %3 LocalSize 1 1 1
%17 = OpString "0x1234"
OpName %buffer "buffer"
OpDecorate %buffer DescriptorSet 0
OpDecorate %buffer Binding 0
OpMemberDecorate %_struct_7 0 Offset 0
OpDecorate %_struct_7 Block
OpDecorate %_runtimearr_uint ArrayStride 4
%void = OpTypeVoid
%2 = OpTypeFunction %void
%uint = OpTypeInt 32 0
%_runtimearr_uint = OpTypeRuntimeArray %uint
%_struct_7 = OpTypeStruct %_runtimearr_uint
%_ptr_StorageBuffer__struct_7 = OpTypePointer StorageBuffer %_struct_7
%buffer = OpVariable %_ptr_StorageBuffer__struct_7 StorageBuffer
%uint_0 = OpConstant %uint 0
%_ptr_StorageBuffer_uint = OpTypePointer StorageBuffer %uint
%uint_3 = OpConstant %uint 3
%uint_5 = OpConstant %uint 5
%3 = OpFunction %void None %2
%4 = OpLabel
%12 = OpAccessChain %_ptr_StorageBuffer_uint %buffer %uint_0 %uint_0
%16 = OpExtInst %uint %15 UMin %uint_3 %uint_5
OpStore %12 %16
OpReturn
OpFunctionEnd
)");
}

// A counting loop whose header phis are made before their values exist.
// The continue construct spans two blocks, so the phi's second parent as
// first given (the construct's first label) is replaced by its last block.
TEST(SpirvBuilder, ForwardLabelsAndDeferredPhis) {
    ComputeMain c;
    Sirit::Module& m = c.m;
    const Id u32_type = m.TypeUInt(32);
    const Id bool_type = m.TypeBool();
    // The constructor does not keep its own label's id, and a phi needs the id of its predecessor
    // block. Branching into a named block gives the loop a parent that can be referred to.
    const Id entry = m.Name(m.OpLabel(), "entry");
    const Id header = m.Name(m.OpLabel(), "header");
    const Id body = m.Name(m.OpLabel(), "body");
    const Id continue_first = m.Name(m.OpLabel(), "continue_first");
    const Id continue_last = m.Name(m.OpLabel(), "continue_last");
    const Id merge = m.Name(m.OpLabel(), "merge");
    m.OpBranch(entry);
    m.AddLabel(entry);
    m.OpBranch(header);

    m.AddLabel(header);
    const std::array parents{entry, continue_first};
    const Id count = m.Name(m.DeferredOpPhi(u32_type, parents), "count");
    const Id sum = m.Name(m.DeferredOpPhi(u32_type, parents), "sum");
    const Id more = m.OpULessThan(bool_type, count, m.Constant(u32_type, 4u));
    // The continue target is the construct's first block, although the back edge leaves from its
    // last. The merge instruction has to stand directly before the block's branch.
    m.OpLoopMerge(merge, continue_first, spv::LoopControlMask::MaskNone);
    m.OpBranchConditional(more, body, merge);
    m.AddLabel(body);
    m.OpBranch(continue_first);
    m.AddLabel(continue_first);
    m.OpBranch(continue_last);
    m.AddLabel(continue_last);
    const Id next_count = m.Name(m.OpIAdd(u32_type, count, m.Constant(u32_type, 1u)), "next_count");
    // Adds the count already advanced, so four rounds would give 1 + 2 + 3 + 4 = 10.
    const Id next_sum = m.Name(m.OpIAdd(u32_type, sum, next_count), "next_sum");
    m.OpBranch(header);
    m.AddLabel(merge);

    struct Asked {
        u32 index;
        u32 parent;
    };
    std::vector<Asked> asked;
    const Id zero = m.Constant(u32_type, 0u);
    const Id values[2][2] = {{zero, next_count}, {zero, next_sum}};
    std::size_t phi = 0;
    // Called once per phi and parent, in the order the phis were made. The value is read before
    // phi moves on, and it moves on after index 1, the last parent: count takes the first row of
    // values and sum the second.
    m.PatchDeferredPhi([&](u32 index, Id parent) {
        asked.push_back({index, parent.value});
        const Id value = values[phi][index];
        if (index == 1) {
            ++phi;
        }
        // A phi has to name the blocks that really branch to its own. The header is reached from
        // continue_last, so keeping continue_first would make the module invalid.
        return Sirit::PhiIncoming{value, parent == continue_first ? continue_last : parent};
    });
    const std::vector<u32> words = c.Finish();

    // The callback sees the parents as they were first given, so continue_first is expected here
    // even though the answer replaces it.
    const std::vector<std::pair<u32, u32>> expected_asks{
        {0, entry.value}, {1, continue_first.value}, {0, entry.value}, {1, continue_first.value}};
    // Stops the test on a wrong count, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(asked.size(), expected_asks.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(asked[i].index, expected_asks[i].first) << i;
        EXPECT_EQ(asked[i].parent, expected_asks[i].second) << i;
    }
    EXPECT_EQ(SpirvTest::Validate(words), "");
    const std::string text = SpirvTest::Disassemble(words);
    EXPECT_EQ(text.substr(text.find("%entry = OpLabel")), R"(%entry = OpLabel
OpBranch %header
%header = OpLabel
%count = OpPhi %uint %uint_0 %entry %next_count %continue_last
%sum = OpPhi %uint %uint_0 %entry %next_sum %continue_last
%16 = OpULessThan %bool %count %uint_4
OpLoopMerge %merge %continue_first None
OpBranchConditional %16 %body %merge
%body = OpLabel
OpBranch %continue_first
%continue_first = OpLabel
OpBranch %continue_last
%continue_last = OpLabel
%next_count = OpIAdd %uint %count %uint_1
%next_sum = OpIAdd %uint %sum %next_count
OpBranch %header
%merge = OpLabel
OpReturn
OpFunctionEnd
)");
}

// How long some instructions are is the guest's to decide (a phi takes an
// operand pair per predecessor): one longer than the 65,535 words its word
// count can say is refused as the shader's translation error.
TEST(SpirvBuilder, AnInstructionTooLongIsRefused) {
    // An OpPhi takes three words (opcode, type, result) and two per pair: 3 + 2 * 32766 = 65535
    // just fits, and one more pair gives 65537. The inner lambda copies pairs because it is called
    // after the outer one has returned.
    const auto phi = [](std::size_t pairs) {
        return [pairs](Sirit::Module& m) {
            // One label repeated is enough, as only the length matters. The label is not placed
            // and the phi not patched, so this module must not be assembled.
            const std::vector<Id> parents(pairs, m.OpLabel());
            m.DeferredOpPhi(m.TypeUInt(32), parents);
        };
    };
    // OpName takes two words and then the string with its terminating zero, padded to whole words.
    // 262131 bytes and the zero fill 65533 words, 65535 in all; one byte more pushes the zero into
    // a new word, making 65536.
    const auto name = [](std::size_t bytes) {
        return [bytes](Sirit::Module& m) { m.Name(m.TypeUInt(32), std::string(bytes, 'n')); };
    };
    const struct {
        const char* what;
        std::function<void(Sirit::Module&)> make;
        // Null means the instruction is to be accepted; otherwise a part of the expected error
        // text.
        const char* refusal;
    } cases[] = {
        {"a phi of 65,535 words", phi(32766), nullptr},
        {"a phi of 65,537 words", phi(32767), "OpPhi of 65537 words is longer"},
        {"a name of 65,535 words", name(262131), nullptr},
        {"a name of 65,536 words", name(262132), "OpName of 65536 words is longer"},
    };
    for (const auto& test : cases) {
        ComputeMain c;
        std::string refusal;
        // Only a translation error is caught. The text stays empty when nothing is thrown, which
        // is what the accepted lengths are checked for.
        try {
            test.make(c.m);
        } catch (const Shader::TranslationError& error) {
            refusal = error.what();
        }
        if (test.refusal == nullptr) {
            EXPECT_EQ(refusal, "") << test.what;
        } else {
            EXPECT_NE(refusal.find(test.refusal), std::string::npos)
                << test.what << ": " << refusal;
        }
    }
}

// Each function's local variables open its first block, wherever the body
// asked for them; a function without any sits between two that have some.
TEST(SpirvBuilder, LocalVariablesOpenTheFunctionsFirstBlock) {
    ComputeMain c;
    Sirit::Module& m = c.m;
    const Id u32_type = m.TypeUInt(32);
    const Id pointer = m.TypePointer(spv::StorageClass::Function, u32_type);
    const Id late = m.Name(m.OpLabel(), "late");
    m.OpBranch(late);
    m.AddLabel(late);
    // Requested while the block late is open, yet the expected text has it in the first block,
    // ahead of the branch already written there. SPIR-V allows function variables nowhere else.
    const Id variable =
        m.Name(m.AddLocalVariable(pointer, spv::StorageClass::Function, m.Constant(u32_type, 9u)),
               "variable");
    // The Aligned bit calls for one extra operand, the alignment in bytes, passed in the list
    // after the mask.
    m.OpStore(variable, m.OpLoad(u32_type, variable, spv::MemoryAccessMask::Aligned,
                                 std::array{Sirit::Operand{4u}}));
    // Closed by hand instead of through Finish, which would assemble the module before the next
    // two functions exist.
    m.OpReturn();
    m.OpFunctionEnd();

    const Id function_type = m.TypeFunction(u32_type, u32_type);
    // Has no variables, so the expected text shows that the first function's variable is not
    // repeated here and that the third function's does not land here.
    m.Name(m.OpFunction(u32_type, spv::FunctionControlMask::MaskNone, function_type), "plain");
    const Id x = m.Name(m.OpFunctionParameter(u32_type), "x");
    m.AddLabel();
    m.OpReturnValue(x);
    m.OpFunctionEnd();

    m.Name(m.OpFunction(u32_type, spv::FunctionControlMask::Const, function_type), "counted");
    const Id y = m.Name(m.OpFunctionParameter(u32_type), "y");
    m.AddLabel();
    const Id sum = m.Name(m.OpIAdd(u32_type, y, y), "sum");
    // Made after sum, so its id is the higher one, but it is printed before it.
    const Id held = m.Name(m.AddLocalVariable(pointer, spv::StorageClass::Function), "held");
    m.OpStore(held, sum);
    m.OpReturnValue(m.OpLoad(u32_type, held));
    m.OpFunctionEnd();

    m.AddEntryPoint(spv::ExecutionModel::GLCompute, c.main, "main");
    m.AddExecutionMode(c.main, spv::ExecutionMode::LocalSize, 1, 1, 1);
    const std::vector<u32> words = m.Assemble();
    EXPECT_EQ(SpirvTest::Validate(words), "");
    const std::string text = SpirvTest::Disassemble(words);
    // Starts after main's result id, leaving out names, types and constants, whose contents the
    // other tests compare.
    EXPECT_EQ(text.substr(text.find(" = OpFunction ")), R"( = OpFunction %void None %2
%4 = OpLabel
%variable = OpVariable %_ptr_Function_uint Function %uint_9
OpBranch %late
%late = OpLabel
%10 = OpLoad %uint %variable Aligned 4
OpStore %variable %10
OpReturn
OpFunctionEnd
%plain = OpFunction %uint None %11
%x = OpFunctionParameter %uint
%14 = OpLabel
OpReturnValue %x
OpFunctionEnd
%counted = OpFunction %uint Const %11
%y = OpFunctionParameter %uint
%17 = OpLabel
%held = OpVariable %_ptr_Function_uint Function
%sum = OpIAdd %uint %y %y
OpStore %held %sum
%20 = OpLoad %uint %held
OpReturnValue %20
OpFunctionEnd
)");
}

// Each AMD extended instruction set is also an extension; the others are
// not. Imports and extensions are declared once however often asked for.
TEST(SpirvBuilder, AnAmdInstructionSetBringsItsExtension) {
    const struct {
        const char* what;
        std::function<void(Sirit::Module&, Id f32_type, Id x)> use;
        // The whole disassembly ahead of the memory model. The type and constant made by the loop
        // take ids 5 and 6, so the first id a case makes is 7.
        const char* header;
    } cases[] = {
        {"GLSL.std.450 imported twice",
         [](Sirit::Module& m, Id, Id) {
             m.AddExtInstImport("GLSL.std.450");
             // Asking by name and through the getter yields the same import.
             m.GetGLSLstd450();
         },
         "OpCapability Shader\n%7 = OpExtInstImport \"GLSL.std.450\"\n"},
        {"trinary min/max imported, then used",
         [](Sirit::Module& m, Id f32_type, Id x) {
             m.AddExtInstImport("SPV_AMD_shader_trinary_minmax");
             m.OpFMid3AMD(f32_type, x, x, x);
             m.OpFMax3AMD(f32_type, x, x, x);
         },
         "OpCapability Shader\nOpExtension \"SPV_AMD_shader_trinary_minmax\"\n"
         "%7 = OpExtInstImport \"SPV_AMD_shader_trinary_minmax\"\n"},
        {"gcn shader used without an import",
         [](Sirit::Module& m, Id f32_type, Id x) {
             // The vector type and the composite take ids 7 and 8, which leaves 9 for the import
             // that the next call triggers.
             const Id vector = m.OpCompositeConstruct(m.TypeVector(f32_type, 3), x, x, x);
             m.OpCubeFaceIndexAMD(f32_type, vector);
         },
         "OpCapability Shader\nOpExtension \"SPV_AMD_gcn_shader\"\n"
         "%9 = OpExtInstImport \"SPV_AMD_gcn_shader\"\n"},
        {"two AMD sets and GLSL",
         [](Sirit::Module& m, Id f32_type, Id x) {
             m.OpFMin(f32_type, x, x);
             const Id s32_type = m.TypeSInt(32);
             const Id one = m.Constant(s32_type, 1);
             m.OpSMin3AMD(s32_type, one, one, one);
             // An import alone, with no instruction using the set, is enough to bring the
             // extension.
             m.AddExtInstImport("SPV_AMD_shader_explicit_vertex_parameter");
         },
         "OpCapability Shader\nOpExtension \"SPV_AMD_shader_trinary_minmax\"\n"
         "OpExtension \"SPV_AMD_shader_explicit_vertex_parameter\"\n"
         "%7 = OpExtInstImport \"GLSL.std.450\"\n"
         "%11 = OpExtInstImport \"SPV_AMD_shader_trinary_minmax\"\n"
         "%13 = OpExtInstImport \"SPV_AMD_shader_explicit_vertex_parameter\"\n"},
    };
    for (const auto& test : cases) {
        ComputeMain c;
        const Id f32_type = c.m.TypeFloat(32);
        test.use(c.m, f32_type, c.m.Constant(f32_type, 0.5f));
        const std::vector<u32> words = c.Finish();
        EXPECT_EQ(SpirvTest::Validate(words), "") << test.what;
        const std::string text = SpirvTest::Disassemble(words);
        EXPECT_EQ(text.substr(0, text.find("OpMemoryModel")), test.header) << test.what;
    }
}

// A broken invariant of ours ends the process with exit code 23 and the
// check's message; each case runs in a child process.
TEST(SpirvBuilderDeath, MisuseEndsTheProcessWithTheCheckMessage) {
    // Members are initialised in the order declared, and each initialiser uses the ones above it,
    // so the order has to stay. The type and the constant take ids 5 and 6.
    struct Fixture {
        ComputeMain c;
        Sirit::Module& m = c.m;
        Id u32_type = m.TypeUInt(32);
        Id one = m.Constant(u32_type, 1u);
    };
    const struct {
        const char* what;
        std::function<void(Fixture&)> misuse;
        // Operands count from 0 and include the result type and result id, so the first argument
        // of OpIAdd is operand 2. An extended instruction also carries its set and number, which
        // makes its first argument operand 4. In the constant's case, 70000 is 0x11170, which
        // needs 17 bits.
        const char* message;
    } cases[] = {
        {"operand", [](Fixture& f) { f.m.OpIAdd(f.u32_type, Id{}, f.one); },
         "Operand 2 of OpIAdd is id 0"},
        {"result type", [](Fixture& f) { f.m.OpIAdd(Id{}, f.one, f.one); },
         "Operand 0 of OpIAdd is id 0"},
        {"in a list",
         [](Fixture& f) { f.m.OpCompositeConstruct(f.m.TypeVector(f.u32_type, 2), f.one, Id{}); },
         "Operand 3 of OpCompositeConstruct is id 0"},
        {"in a mask's operands",
         [](Fixture& f) {
             const Id pointer =
                 f.m.AddGlobalVariable(f.m.TypePointer(spv::StorageClass::Private, f.u32_type),
                                       spv::StorageClass::Private);
             // The mask itself is operand 3, so the id belonging to it is operand 4.
             f.m.OpLoad(f.u32_type, pointer, spv::MemoryAccessMask::MakePointerVisible,
                        std::array{Sirit::Operand{Id{}}});
         },
         "Operand 4 of OpLoad is id 0"},
        {"of a type", [](Fixture& f) { f.m.TypeVector(Id{}, 4); },
         "Operand 1 of OpTypeVector is id 0"},
        {"of an extended instruction",
         [](Fixture& f) { f.m.OpFMin(f.m.TypeFloat(32), Id{}, Id{}); },
         "Operand 4 of OpExtInst is id 0"},
        {"decorated", [](Fixture& f) { f.m.Decorate(Id{}, spv::Decoration::Block); },
         "Operand 0 of OpDecorate is id 0"},
        {"as a phi's value",
         [](Fixture& f) {
             const Id parent = f.m.OpLabel();
             f.m.DeferredOpPhi(f.u32_type, std::array{parent});
             // Deferring the phi is accepted; the check trips when its value is supplied.
             f.m.PatchDeferredPhi([&](u32, Id p) { return Sirit::PhiIncoming{Id{}, p}; });
         },
         "Operand 2 of OpPhi is id 0"},
        {"never made", [](Fixture& f) { f.m.OpIAdd(f.u32_type, Id{999}, f.one); },
         "Operand 2 of OpIAdd is id 999, which the module never made"},
        {"a label placed twice",
         [](Fixture& f) {
             // Called without an argument, AddLabel makes a label and places it at once, so
             // placing it again fails. It is the fixture's next id, the 7 in the message.
             const Id label = f.m.AddLabel();
             f.m.AddLabel(label);
         },
         "%7 is not a label waiting to be placed"},
        {"mask without its operands",
         [](Fixture& f) {
             const Id pointer =
                 f.m.AddGlobalVariable(f.m.TypePointer(spv::StorageClass::Private, f.u32_type),
                                       spv::StorageClass::Private);
             f.m.OpLoad(f.u32_type, pointer, spv::MemoryAccessMask::Aligned);
         },
         "OpLoad: its operand mask asks for 1 words, 0 given"},
        {"a constant too wide", [](Fixture& f) { f.m.Constant(f.m.TypeUInt(16), 70000); },
         "Constant 0x11170 does not fit the 16-bit type"},
        {"an unpatched phi",
         [](Fixture& f) {
             // Deferring alone is legal; the check comes when Finish assembles the module with the
             // phi still open.
             f.m.DeferredOpPhi(f.u32_type, std::array{f.m.OpLabel()});
             (void)f.c.Finish();
         },
         "Assembling a module with 1 unpatched phis"},
    };
    for (const auto& test : cases) {
        std::string pattern = "Assertion Failed!\n";
        for (const char ch : std::string_view{test.message}) {
            // EXPECT_EXIT reads its last argument as a regular expression, so characters with a
            // special meaning get a backslash to match literally: "a.b" would become "a\.b".
            if (std::string_view{"\\^$.|?*+()[]{}"}.find(ch) != std::string_view::npos) {
                pattern += '\\';
            }
            pattern += ch;
        }
        // The fixture is built inside the statement, so the module and its misuse exist only in
        // the child process. A case that returns normally fails the test, as the statement has to
        // exit with the given code.
        EXPECT_EXIT(
            {
                Fixture fixture;
                test.misuse(fixture);
            },
            ::testing::ExitedWithCode(23), pattern)
            << test.what;
    }
}

} // namespace
