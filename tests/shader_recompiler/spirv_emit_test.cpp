// The SPIR-V emitter on hand-built programs, checked by SPIRV-Tools and on
// the disassembly: the descriptor contract, structured control flow, phi
// parents, float-mode notices, forms the test device cannot run, and guest
// values that no module can express.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "spirv_emit_support.h"
#include "spirv_test_support.h"

namespace {

using namespace SpirvEmitTest;
using Shader::IR::Type;

// Counts matches that do not overlap, as the search resumes after the whole needle. The needle
// must not be empty, or the position would not advance. It is plain text, so callers end it with a
// space or newline where a longer word or number could match: "OpBranch " leaves out
// OpBranchConditional, and "Binding 1\n" leaves out Binding 10.
int Count(const std::string& text, const std::string& needle) {
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// A T# in the flat buffer: swizzle x y z w, tiling index 13.
std::array<u32, 8> TSharp(u32 type, u32 data_format, u32 number_format, u32 base, u32 last) {
    // The fields are shifted in without masks, so each argument has to fit its width; base and
    // last have four bits each. The swizzle is 4, 5, 6, 7 in three-bit steps, which makes 0xFAC.
    // With type 9, base 2 and last 5 the fourth word becomes 0x90D52FAC.
    return {0,
            (data_format << 20) | (number_format << 26),
            (63u << 0) | (63u << 14),
            0xFACu | (base << 12) | (last << 16) | (13u << 20) | (type << 28),
            0,
            0,
            0,
            0};
}

// Places the descriptor at dword `at` of the flattened user data and records an image resource
// whose source points there, so the emitter can read the image's type, format and levels from it.
// The returned reference points into the program's own record; callers set the remaining flags on
// it straight away, before adding anything else.
Shader::ImageResource& AddImage(Program& program, const std::array<u32, 8>& sharp, u32 at) {
    auto& flat = program.info.flattened_ud_buf;
    // Grows the buffer only when the eight dwords would not fit, so an earlier descriptor at a
    // lower offset is kept.
    if (flat.size() < at + 8) {
        flat.resize(at + 8);
    }
    std::copy(sharp.begin(), sharp.end(), flat.MutableData() + at);
    Shader::ImageResource& image = program.info.images.emplace_back();
    image.source_kind = Shader::SourceKind::UserData;
    image.ud_indices[0] = static_cast<u16>(at);
    return image;
}

std::string Text(const std::vector<u32>& code) {
    return SpirvTest::Disassemble(code);
}

// Checks the numbering the pipeline layout depends on. The fragment shader's two buffers take
// bindings 0 and 1, and its image takes one binding for each of levels 2 to 5, that is 2, 3, 4 and
// 5. The vertex shader's buffer then gets binding 6, which leaves the counters at 7 bindings and 3
// buffers.
TEST(SpirvContract, BindingsAndBufferIndicesRunAcrossStages) {
    Program fragment{HwStage::Fs, SwStage::Fragment};
    fragment.AddBuffer(Type::U32, false);
    fragment.AddBuffer(Type::U32 | Type::F32, true);
    AddImage(fragment, TSharp(9, 10, 0, 2, 5), 0).mip_storage = 1;
    fragment.Straight([](IREmitter&) {});
    Program vertex{HwStage::Vs, SwStage::Vertex};
    vertex.AddBuffer(Type::U32, false);
    vertex.Straight([](IREmitter&) {});

    Shader::Backend::Bindings bindings{};
    // The order of these two calls is part of the test: each one starts from the counters the
    // previous one left behind. Emitting the vertex shader first would give its buffer binding 0.
    const std::vector<u32> fs = fragment.Emit(DeviceProfile(), FragmentRuntime(), bindings);
    const std::vector<u32> vs = vertex.Emit(DeviceProfile(), VertexRuntime(), bindings);
    EXPECT_EQ(bindings.binding, 7u);
    EXPECT_EQ(bindings.buffer, 3u);
    ASSERT_EQ(SpirvTest::Validate(fs), "");
    ASSERT_EQ(SpirvTest::Validate(vs), "");
    const std::string fs_text = Text(fs);
    EXPECT_NE(fs_text.find("OpDecorate %ssbo_1 Binding 0"), std::string::npos) << fs_text;
    // Two typed views of one buffer share its binding.
    EXPECT_EQ(Count(fs_text, "Binding 1\n"), 2) << fs_text;
    EXPECT_NE(fs_text.find("OpDecorate %fs_img0 Binding 2"), std::string::npos);
    // The vertex shader's only buffer is the third of the pipeline, so its name carries 3 rather
    // than starting again at 1.
    EXPECT_NE(Text(vs).find("OpDecorate %ssbo_3 Binding 6"), std::string::npos);

    // A shader without resources leaves the counters alone.
    Program empty{HwStage::Cs, SwStage::Compute};
    empty.Straight([](IREmitter&) {});
    // Binding 5 and buffer index 9 are arbitrary nonzero starts, so a reset to zero would show as
    // well as an increment.
    Shader::Backend::Bindings untouched{5, 9};
    ASSERT_EQ(SpirvTest::Validate(empty.Emit(DeviceProfile(), ComputeRuntime(1), untouched)), "");
    EXPECT_EQ(untouched.binding, 5u);
    EXPECT_EQ(untouched.buffer, 9u);
}

// The push block has one offset byte for each buffer index from 0 to 55. A shader that needs
// offsets and reaches index 56 must be refused when it is emitted, since it would otherwise read a
// byte that belongs to another field.
TEST(SpirvContract, BufferIndexWithoutOffsetByteIsRefused) {
    const auto emit = [](u8 offsets) {
        Program program{HwStage::Cs, SwStage::Compute};
        program.AddBuffer(Type::U32, false);
        program.Straight([](IREmitter&) {});
        Shader::Profile profile = DeviceProfile();
        profile.needs_buffer_offsets = offsets;
        // Starts at the first buffer index without an offset byte, as if earlier stages had used
        // 56 buffers. The program's single buffer is then enough to cross the bound.
        Shader::Backend::Bindings bindings{0, Shader::PushData::MaxBufferOffsets};
        return program.Emit(profile, ComputeRuntime(1), bindings);
    };
    try {
        (void)emit(1);
        FAIL() << "buffer index 56 was given an offset";
    } catch (const Shader::TranslationError& error) {
        EXPECT_NE(std::string{error.what()}.find("Buffer index 56"), std::string::npos)
            << error.what();
    }
    // The same index is accepted when the device needs no offsets, because the shader then reads
    // no offset byte.
    EXPECT_EQ(SpirvTest::Validate(emit(0)), "");

    // The host side has the same bound.
    Shader::PushData push{};
    // Index 55 is the last one accepted. Its byte sits at 71 in the block, so the offsets occupy
    // bytes 16 to 71.
    EXPECT_TRUE(push.AddOffset(55, 7));
    EXPECT_EQ(reinterpret_cast<const u8*>(&push)[71], 7);
    // Both calls must fail and leave the block as it was: index 56 lies past the array, and 256
    // does not fit in one byte. The two checks below look at the field that must not be
    // overwritten and at the refused slot.
    EXPECT_FALSE(push.AddOffset(56, 9));
    EXPECT_FALSE(push.AddOffset(3, 256));
    EXPECT_EQ(push.motion_param, 0u);
    EXPECT_EQ(push.buf_offsets[3], 0);
}

// Builds an if followed by a loop with a conditional break, using blocks that are mostly empty so
// that the branches counted at the end come from the syntax list alone.
TEST(SpirvEmission, SyntaxListBecomesStructuredControlFlow) {
    Program p{HwStage::Cs, SwStage::Compute};
    // The condition reads user data, which the emitter can only do through a flat buffer.
    p.AddFlatBuffer();
    IR::Block* entry = p.NewBlock();
    IR::Block* then_block = p.NewBlock();
    IR::Block* after_if = p.NewBlock();
    IR::Block* header = p.NewBlock();
    IR::Block* body = p.NewBlock();
    IR::Block* continue_block = p.NewBlock();
    IR::Block* exit = p.NewBlock();
    IREmitter ir{*entry};
    ir.Prologue();
    // Computed once in the entry block and reused by the if, the break and the repeat. The entry
    // block dominates all the others, so the value is valid at each use.
    const IR::U1 cond = ir.ConditionRef(ir.IEqual(ir.GetUserData(IR::ScalarReg{0}), ir.Imm32(0u)));
    IREmitter{*exit}.Epilogue();
    // The list has to nest the way SPIR-V's structured control flow does: the block before the
    // loop node is the loop's header, and the continue block comes last, right before the repeat
    // that closes the loop.
    p.AddBlock(entry);
    p.AddIf(cond, then_block, after_if);
    p.AddBlock(then_block);
    p.AddEndIf(after_if);
    p.AddBlock(after_if);
    p.AddBlock(header);
    p.AddLoop(body, continue_block, exit);
    p.AddBlock(body);
    p.AddBreak(cond, exit, continue_block);
    p.AddBlock(continue_block);
    p.AddRepeat(cond, header, exit);
    p.AddBlock(exit);
    p.AddReturn();

    const std::vector<u32> code = p.Emit(DeviceProfile(), ComputeRuntime(1));
    ASSERT_EQ(SpirvTest::Validate(code), "");
    const std::string text = Text(code);
    // Block after Block, Block before EndIf and Loop each branch; If, Break
    // and Repeat branch conditionally; Break before a Block does not branch.
    EXPECT_EQ(Count(text, "OpBranch "), 3) << text;
    // The three plain branches are then_block to after_if, after_if to header, and header to body.
    // The three conditional ones leave entry, body and continue_block.
    EXPECT_EQ(Count(text, "OpBranchConditional"), 3) << text;
    // Only the if needs a selection merge. The break leaves through the loop's merge block, which
    // the loop merge already declares.
    EXPECT_EQ(Count(text, "OpSelectionMerge"), 1);
    EXPECT_EQ(Count(text, "OpLoopMerge"), 1);
    EXPECT_EQ(Count(text, "OpReturn\n"), 1);
}

// One IR block can become several SPIR-V blocks. Here the atomic block is split by the selection
// that the float minimum opens, so the phi's parent must be the last label emitted for that block
// and not the label it started with.
TEST(SpirvEmission, PhiParentIsTheLastBlockOfItsPredecessor) {
    Program p{HwStage::Cs, SwStage::Compute};
    p.AddFlatBuffer();
    const u32 handle = p.AddBuffer(Type::U32, true);
    // Set by hand because no pass runs over this program to collect its features.
    p.info.features.uses_buffer_float_minmax = true;
    IR::Block* entry = p.NewBlock();
    IR::Block* atomic = p.NewBlock();
    IR::Block* merge = p.NewBlock();
    IREmitter ir{*entry};
    ir.Prologue();
    const IR::U1 cond = ir.ConditionRef(ir.IEqual(ir.GetUserData(IR::ScalarReg{0}), ir.Imm32(0u)));
    IREmitter atomic_ir{*atomic};
    // Without native float atomics the minimum opens a selection of its own.
    const IR::Value old = atomic_ir.BufferAtomicFMin(atomic_ir.Imm32(handle), atomic_ir.Imm32(0u),
                                                     atomic_ir.Imm32(1.0f), {});
    // Phis must come before every other instruction of a block, hence the insertion at the
    // beginning. The instruction's flags carry the phi's result type.
    IR::Inst& phi =
        *merge->PrependNewInst(merge->begin(), IR::Opcode::Phi, {}, static_cast<u32>(Type::F32));
    // Each operand is paired with the IR block it arrives from: the constant 2.0 when the
    // condition skips the atomic, and the atomic's old value otherwise.
    phi.AddPhiOperand(entry, IR::Value{2.0f});
    phi.AddPhiOperand(atomic, old);
    IREmitter merge_ir{*merge};
    merge_ir.StoreBufferF32(1, merge_ir.Imm32(handle), merge_ir.Imm32(1u), IR::F32{IR::Value{&phi}},
                            {});
    merge_ir.Epilogue();
    // The atomic and the float store use different views of the buffer, so both types must be
    // recorded before Emit declares its variables. The reference is looked up again by handle.
    p.info.buffers[handle].used_types = Type::U32 | Type::F32;
    p.AddBlock(entry);
    p.AddIf(cond, atomic, merge);
    p.AddBlock(atomic);
    p.AddEndIf(merge);
    p.AddBlock(merge);
    p.AddReturn();

    Shader::Profile profile = DeviceProfile();
    // Takes away the native float minimum that DeviceProfile grants, which forces the longer form
    // with its own control flow.
    profile.supports_buffer_float_minmax = 0;
    const std::vector<u32> code = p.Emit(profile, ComputeRuntime(1));
    // The validator checks that every phi parent branches to the phi.
    EXPECT_EQ(SpirvTest::Validate(code), "") << Text(code);
    // One selection comes from the syntax list's if and one from the atomic. A count of 1 would
    // mean that the block was not split and the test no longer covers its case.
    EXPECT_EQ(Count(Text(code), "OpSelectionMerge"), 2);
}

// A loop back to the guest's first instruction leaves the prologue under a
// first-pass condition: the buffer offsets it brings must still dominate an
// access after the condition.
TEST(SpirvEmission, PrologueUnderAConditionDominatesLaterAccesses) {
    Program p{HwStage::Cs, SwStage::Compute};
    p.AddFlatBuffer();
    const u32 handle = p.AddBuffer(Type::U32, true);
    IR::Block* entry = p.NewBlock();
    IR::Block* first = p.NewBlock();
    IR::Block* merge = p.NewBlock();
    IREmitter ir{*entry};
    // The entry block deliberately has no prologue. It can jump straight to merge, so nothing
    // defined in the block `first` dominates the store there.
    const IR::U1 cond = ir.ConditionRef(ir.IEqual(ir.GetUserData(IR::ScalarReg{0}), ir.Imm32(0u)));
    IREmitter{*first}.Prologue();
    IREmitter merge_ir{*merge};
    // This store needs the buffer's offset from the push block, since the test profile asks for
    // offsets.
    merge_ir.StoreBufferU32(1, merge_ir.Imm32(handle), merge_ir.Imm32(4u), merge_ir.Imm32(7u), {});
    merge_ir.Epilogue();
    p.AddBlock(entry);
    p.AddIf(cond, first, merge);
    p.AddBlock(first);
    p.AddEndIf(merge);
    p.AddBlock(merge);
    p.AddReturn();

    const std::vector<u32> code = p.Emit(DeviceProfile(), ComputeRuntime(1));
    EXPECT_EQ(SpirvTest::Validate(code), "") << Text(code);
    // The module must really contain the offset value. Without this check the test would also pass
    // for a shader that used no offset at all, where dominance is not in question.
    EXPECT_NE(Text(code).find("dword_off"), std::string::npos) << Text(code);
}

// A value of each type the IR makes, carried around a loop: the header's
// phi takes it from the entry and from the continue block. A type the
// module declares no host type for refuses the shader.
TEST(SpirvEmission, LoopCarriedValuesOfEveryType) {
    using Make = std::function<IR::Value(IREmitter&)>;
    // Values are derived from user data rather than constants, so each block that calls the maker
    // gets an instruction of its own and the phi joins two separate definitions.
    const auto seed = [](IREmitter& ir) { return ir.GetUserData(IR::ScalarReg{0}); };
    const auto f32 = [seed](IREmitter& ir) { return ir.ConvertUToF(32, 32, seed(ir)); };
    // The two flags mark rows whose type needs a feature declared in the shader record. Rows with
    // neither flag are emitted once; the others are also tried without the declaration.
    struct Row {
        Type type;
        Make make;
        bool fp16 = false;
        bool fp64 = false;
    };
    const Row rows[] = {
        {Type::U1, [seed](IREmitter& ir) { return ir.IEqual(seed(ir), ir.Imm32(0u)); }},
        {Type::U8, [seed](IREmitter& ir) { return ir.UConvert(8, seed(ir)); }},
        {Type::U16, [seed](IREmitter& ir) { return ir.UConvert(16, seed(ir)); }},
        {Type::U32, [seed](IREmitter& ir) { return seed(ir); }},
        {Type::U64, [seed](IREmitter& ir) { return ir.UConvert(64, seed(ir)); }},
        {Type::F16, [f32](IREmitter& ir) { return ir.FPConvert(16, f32(ir)); }, true},
        {Type::F32, f32},
        {Type::F64, [seed](IREmitter& ir) { return ir.ConvertUToF(64, 32, seed(ir)); }, false,
         true},
        {Type::U32x2, [seed](IREmitter& ir) { return ir.CompositeConstruct(seed(ir), seed(ir)); }},
        {Type::U32x3,
         [seed](IREmitter& ir) { return ir.CompositeConstruct(seed(ir), seed(ir), seed(ir)); }},
        {Type::U32x4,
         [seed](IREmitter& ir) {
             return ir.CompositeConstruct(seed(ir), seed(ir), seed(ir), seed(ir));
         }},
        {Type::F32x2, [f32](IREmitter& ir) { return ir.CompositeConstruct(f32(ir), f32(ir)); }},
        {Type::F32x3,
         [f32](IREmitter& ir) { return ir.CompositeConstruct(f32(ir), f32(ir), f32(ir)); }},
        {Type::F32x4,
         [f32](IREmitter& ir) {
             return ir.CompositeConstruct(f32(ir), f32(ir), f32(ir), f32(ir));
         }},
    };
    const auto emit = [seed](const Row& row, bool declared) {
        Program p{HwStage::Cs, SwStage::Compute};
        p.AddFlatBuffer();
        // The feature is declared only when the row needs it and the caller asks for it, so the
        // undeclared run differs from the good one in this flag and in the values made below.
        p.info.features.uses_fp16 = row.fp16 && declared;
        p.info.features.uses_fp64 = row.fp64 && declared;
        IR::Block* entry = p.NewBlock();
        IR::Block* header = p.NewBlock();
        IR::Block* body = p.NewBlock();
        IR::Block* continue_block = p.NewBlock();
        IR::Block* exit = p.NewBlock();
        IREmitter ir{*entry};
        ir.Prologue();
        // Undeclared, the phi is refused before any operand is read.
        const Make make = declared ? row.make : Make{seed};
        // The maker runs once in the entry block and once in the continue block. The second value
        // is defined later in the program than the phi that uses it, so the emitter has to cope
        // with a forward reference along the back edge.
        const IR::Value first = make(ir);
        IREmitter continue_ir{*continue_block};
        const IR::Value next = make(continue_ir);
        // The repeat condition is computed inside the loop from another user register, which keeps
        // it apart from the carried value.
        const IR::U1 again = continue_ir.ConditionRef(
            continue_ir.IEqual(continue_ir.GetUserData(IR::ScalarReg{1}), continue_ir.Imm32(0u)));
        // The row's type goes into the phi's flags, and this is where the emitter learns which
        // SPIR-V type to declare for the result.
        IR::Inst& phi = *header->PrependNewInst(header->begin(), IR::Opcode::Phi, {},
                                                static_cast<u32>(row.type));
        phi.AddPhiOperand(entry, first);
        phi.AddPhiOperand(continue_block, next);
        IREmitter{*exit}.Epilogue();
        p.AddBlock(entry);
        p.AddBlock(header);
        p.AddLoop(body, continue_block, exit);
        p.AddBlock(body);
        p.AddBlock(continue_block);
        p.AddRepeat(again, header, exit);
        p.AddBlock(exit);
        p.AddReturn();
        return p.Emit(DeviceProfile(), ComputeRuntime(1));
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(IR::NameOf(row.type));
        try {
            const std::vector<u32> code = emit(row, true);
            EXPECT_EQ(SpirvTest::Validate(code), "") << Text(code);
            // A single phi shows that the value is carried by the header alone; the loop's other
            // blocks must not add phis of their own.
            EXPECT_EQ(Count(Text(code), "OpPhi"), 1);
        } catch (const Shader::TranslationError& error) {
            ADD_FAILURE() << error.what();
        }
        // Only 16-bit and 64-bit floats depend on a declared feature, so the refusal is tested for
        // those rows alone.
        if (!row.fp16 && !row.fp64) continue;
        try {
            (void)emit(row, false);
            ADD_FAILURE() << "emitted without the type declared";
        } catch (const Shader::TranslationError& error) {
            // The whole message is compared, not a part of it, so the type's printed name is
            // checked too.
            EXPECT_EQ(
                std::string{error.what()},
                fmt::format("A phi of type {} has no type in this shader's module", row.type));
        }
    }
}

// Two kinds of message with different repeat rules. The missing rounding mode is reported once
// although two separate programs ask for it, while the tessellation fallback is reported at each
// compile. Two rounds therefore give counts of 1 and 2.
TEST(SpirvEmission, FloatNoticeOnceAndPow2WarningEachTime) {
    Shader::RuntimeInfo compute = ComputeRuntime(1);
    compute.packed = 3 << 4; // f32 rounding toward zero, which the device cannot set
    Shader::RuntimeInfo evaluation{};
    evaluation.l_stage = SwStage::TessellationEval;
    evaluation.stage = HwStage::Vs;
    evaluation.sw.tes.tess_type = 1;
    evaluation.sw.tes.tess_partitioning = 1; // Pow2
    // Capture has to begin before the first Emit, because a message that is printed only once
    // would otherwise be missed.
    testing::internal::CaptureStderr();
    for (int compile = 0; compile < 2; ++compile) {
        Program p{HwStage::Cs, SwStage::Compute};
        p.Straight([](IREmitter&) {});
        ASSERT_EQ(SpirvTest::Validate(p.Emit(DeviceProfile(), compute)), "");
        Program tes{HwStage::Vs, SwStage::TessellationEval};
        tes.Straight([](IREmitter&) {});
        const std::vector<u32> code = tes.Emit(DeviceProfile(), evaluation);
        ASSERT_EQ(SpirvTest::Validate(code), "");
        // The warning alone is not enough: the module must also carry the spacing mode that the
        // warning names.
        EXPECT_NE(Text(code).find("SpacingEqual"), std::string::npos);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(log, "Float32 rounding to zero is not supported by the GPU"), 1) << log;
    EXPECT_EQ(Count(log, "Tessellation partitioning Pow2 has no Vulkan equivalent, falling back "
                         "to SpacingEqual"),
              2)
        << log;
}

TEST(SpirvEmission, EarlyDepthTestWithDepthExportIsDroppedWithAWarning) {
    Program p{HwStage::Fs, SwStage::Fragment};
    // A bare SetAttribute does not declare the output variable. The stores mask does, with bit 0
    // standing for the first component, and Emit reads it before it reaches the instruction.
    p.info.stores[static_cast<std::size_t>(IR::Attribute::Depth)] = 1;
    p.Straight([](IREmitter& ir) { ir.SetAttribute(IR::Attribute::Depth, ir.Imm32(0.5f)); });
    Shader::RuntimeInfo runtime = FragmentRuntime();
    // Early tests would run before the shader's own depth is known, so this flag conflicts with
    // the export above. The export wins: the module keeps DepthReplacing, has no
    // EarlyFragmentTests, and the log says so.
    runtime.hw.fs.flags = Shader::FsFlag::EarlyDepthTest;
    testing::internal::CaptureStderr();
    const std::vector<u32> code = p.Emit(DeviceProfile(), runtime);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(SpirvTest::Validate(code), "");
    const std::string text = Text(code);
    EXPECT_NE(text.find("DepthReplacing"), std::string::npos);
    EXPECT_EQ(text.find("EarlyFragmentTests"), std::string::npos);
    EXPECT_NE(log.find("DEPTH_BEFORE_SHADER enabled with depth exporting shader"),
              std::string::npos)
        << log;
}

// Device forms the test device lacks: valid SPIR-V with a forced profile.
TEST(SpirvEmission, ForcedProfileFormsValidate) {
    struct Case {
        const char* what;
        std::function<void(Program&, Shader::Profile&, Shader::RuntimeInfo&)> setup;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"trinary minimum and median",
         [](Program& p, Shader::Profile& profile, Shader::RuntimeInfo&) {
             profile.supports_trinary_minmax = 1;
             // This buffer gets handle 0 and the flat buffer added after the body gets handle 1.
             // Adding the flat buffer late works because the program is only translated at Emit,
             // after setup has returned.
             const u32 out = p.AddBuffer(Type::U32, true);
             p.Straight([&](IREmitter& ir) {
                 const IR::U32 a = ir.GetUserData(IR::ScalarReg{0});
                 ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(0u),
                                   ir.SMedTri(a, ir.Imm32(1u), ir.UMinTri(a, a, ir.Imm32(2u))), {});
             });
             p.AddFlatBuffer();
         },
         "SMid3AMD"},
        {"flush and round-toward-zero controls",
         [](Program& p, Shader::Profile& profile, Shader::RuntimeInfo& runtime) {
             // The controls need both sides: the profile says the device supports them, and the
             // packed float mode below asks for them.
             profile.support_fp32_denorm_flush = 1;
             profile.support_fp32_round_to_zero = 1;
             profile.support_fp64_denorm_preserve = 1;
             profile.support_fp16_denorm_preserve = 1;
             p.info.features.uses_fp64 = true;
             runtime.packed = (3 << 4) | (3 << 2);
             p.Straight([](IREmitter&) {});
         },
         "RoundingModeRTZ 32"},
        {"shared memory of several widths with an explicit layout",
         [](Program& p, Shader::Profile& profile, Shader::RuntimeInfo& runtime) {
             profile.supports_workgroup_explicit_memory_layout = 1;
             runtime.hw.cs.shared_memory_size = 256;
             // Two widths over the same shared memory need two overlapping variables, and SPIR-V
             // requires those to be marked Aliased.
             p.info.shared_types = Type::U32 | Type::U64;
             p.Straight([](IREmitter& ir) {
                 ir.WriteShared(32, ir.Imm32(1u), ir.Imm32(4u));
                 ir.WriteShared(64, ir.Imm64(u64{2}), ir.Imm32(8u));
             });
         },
         "Aliased"},
    };
    for (const Case& c : cases) {
        Program p{HwStage::Cs, SwStage::Compute};
        Shader::Profile profile = DeviceProfile();
        Shader::RuntimeInfo runtime = ComputeRuntime(1);
        // Setup must run before Emit and receives references, so its changes to the profile and
        // runtime apply to this case only.
        c.setup(p, profile, runtime);
        const std::vector<u32> code = p.Emit(profile, runtime);
        EXPECT_EQ(SpirvTest::Validate(code), "") << c.what << "\n" << Text(code);
        EXPECT_NE(Text(code).find(c.expected), std::string::npos) << c.what;
    }
}

// The counterpart of the explicit-layout case above: with one width there is nothing to overlap,
// so no Aliased decoration may appear. WriteShared takes the value first and the byte address
// second.
TEST(SpirvEmission, SharedMemoryOfOneWidthIsAPlainArray) {
    Program p{HwStage::Cs, SwStage::Compute};
    p.info.shared_types = Type::U32;
    p.Straight([](IREmitter& ir) { ir.WriteShared(32, ir.Imm32(1u), ir.Imm32(4u)); });
    // Shared size 0 is passed on purpose. SPIR-V does not allow an array of length zero, so the
    // declared length must be raised to 1.
    const std::vector<u32> code = p.Emit(DeviceProfile(), ComputeRuntime(1, 0));
    ASSERT_EQ(SpirvTest::Validate(code), "");
    const std::string text = Text(code);
    EXPECT_EQ(text.find("Aliased"), std::string::npos);
    // A zero shared size still declares one element.
    EXPECT_NE(text.find("OpTypeArray %u32_id %u32_id_1"), std::string::npos) << text;
}

// Guest values no module can express raise the translation error with
// their text; the process goes on.
TEST(SpirvEmission, BadInputRaisesTranslationError) {
    struct Case {
        const char* message;
        HwStage stage;
        SwStage l_stage;
        std::function<void(Program&, Shader::RuntimeInfo&)> setup;
    };
    // Fills the output vertex count and invocations with usable values, so that only the two
    // primitive types can be at fault.
    const auto gs = [](u32 in, u32 out) {
        return [in, out](Program&, Shader::RuntimeInfo& runtime) {
            runtime.hw.gs.in_primitive = in;
            runtime.hw.gs.out_primitive = out;
            runtime.hw.gs.max_output_vertices = 3;
            runtime.hw.gs.num_invocations = 1;
        };
    };
    // The row with type 3 tests the primitive; the row with type 1 and partitioning 7 has a valid
    // type, so the check reaches the spacing.
    const auto tes = [](u32 type, u32 partitioning) {
        return [type, partitioning](Program&, Shader::RuntimeInfo& runtime) {
            runtime.sw.tes.tess_type = type;
            runtime.sw.tes.tess_partitioning = partitioning;
        };
    };
    const std::vector<Case> cases{
        {"Unknown input primitive type 5", HwStage::Gs, SwStage::Geometry, gs(5, 0)},
        {"Unknown output primitive type 7", HwStage::Gs, SwStage::Geometry, gs(4, 7)},
        {"Tessellation primitive 3", HwStage::Vs, SwStage::TessellationEval, tes(3, 0)},
        {"Tessellation spacing 7", HwStage::Vs, SwStage::TessellationEval, tes(1, 7)},
        {"Invalid texture type Color2DMsaaArray", HwStage::Cs, SwStage::Compute,
         [](Program& p, Shader::RuntimeInfo&) {
             // The sharp alone describes a multisampled array; the resource must also be marked as
             // an array for that texture type to be used.
             AddImage(p, TSharp(15, 10, 0, 0, 0), 0).is_array = true;
         }},
        {"Unknown storage format data_format=12, num_format=4", HwStage::Cs, SwStage::Compute,
         [](Program& p, Shader::RuntimeInfo&) {
             Shader::ImageResource& image = AddImage(p, TSharp(9, 12, 4, 0, 0), 0);
             image.is_atomic = true;
             image.is_written = true;
         }},
        {"last mip level 2 below its base level 5", HwStage::Cs, SwStage::Compute,
         [](Program& p, Shader::RuntimeInfo&) {
             // Base level 5 and last level 2 would give a negative number of levels, and a
             // resource bound per level needs that number for its bindings.
             AddImage(p, TSharp(9, 10, 0, 5, 2), 0).mip_storage = 1;
         }},
        {"Input control-point stride of 4096 bytes exceeds 512 bytes", HwStage::Hs,
         SwStage::TessellationControl,
         [](Program&, Shader::RuntimeInfo& runtime) {
             // The output control point count is set to a valid 3, so the stride is the only wrong
             // value. The row below leaves the stride at zero and breaks the count instead.
             runtime.sw.tcs.ls_stride = 4096;
             runtime.sw.tcs.output_control_points = 3;
         }},
        {"Hull shader with 33 output control points", HwStage::Hs, SwStage::TessellationControl,
         [](Program&, Shader::RuntimeInfo& runtime) { runtime.sw.tcs.output_control_points = 33; }},
        {"Workgroup size 0 outside 1 to 1024", HwStage::Cs, SwStage::Compute,
         [](Program&, Shader::RuntimeInfo& runtime) { runtime.hw.cs.workgroup_size[1] = 0; }},
        {"Shared memory of 65536 bytes exceeds the device's 32768", HwStage::Cs, SwStage::Compute,
         [](Program& p, Shader::RuntimeInfo& runtime) {
             // The shared type makes the program use shared memory at all. The size is twice the
             // 32768 bytes that DeviceProfile allows.
             p.info.shared_types = Type::U32;
             runtime.hw.cs.shared_memory_size = 65536;
         }},
        {"Shared memory in a", HwStage::Fs, SwStage::Fragment,
         [](Program& p, Shader::RuntimeInfo&) { p.info.shared_types = Type::U32; }},
        // The input registers' 5-bit offset, moved up by the clip distances.
        {"Fragment input 0 at location 32, past the 32", HwStage::Fs, SwStage::Fragment,
         [](Program&, Shader::RuntimeInfo& runtime) {
             // Location 31 is the last valid one. The clip-distance flag moves the inputs up by
             // one, so input 0 lands on 32.
             runtime.hw.fs.num_inputs = 2;
             runtime.hw.fs.inputs[0] = 31;
             runtime.hw.fs.flags = Shader::FsFlag::ClipDistanceInput;
         }},
        {"at most two MRT exports (3)", HwStage::Fs, SwStage::Fragment,
         [](Program& p, Shader::RuntimeInfo& runtime) {
             // The render target attributes are consecutive, so adding k reaches targets 0 to 2.
             // Each mask of 0xF marks all four components as written. Dual-source blending takes
             // two exports, and the third triggers the error.
             for (u32 k = 0; k < 3; ++k) {
                 p.info.stores[static_cast<std::size_t>(IR::Attribute::RenderTarget0) + k] = 0xF;
             }
             runtime.hw.fs.flags = Shader::FsFlag::DualSourceBlending;
         }},
    };
    for (const Case& c : cases) {
        Program p{c.stage, c.l_stage};
        Shader::RuntimeInfo runtime{};
        runtime.stage = c.stage;
        runtime.l_stage = c.l_stage;
        runtime.hw.cs.workgroup_size = {1, 1, 1};
        // Stages other than compute start with cleared workgroup sizes, so that a value meant for
        // compute does not remain in their stage data. This must happen before setup fills in the
        // stage's own fields.
        if (c.l_stage != SwStage::Compute) {
            runtime.hw.cs.workgroup_size = {};
        }
        c.setup(p, runtime);
        // Restores a usable size only if x is zero. The bad-workgroup row sets y to zero and
        // leaves x at 1, so its sizes of 1, 0, 1 reach Emit unchanged.
        if (c.l_stage == SwStage::Compute && runtime.hw.cs.workgroup_size[0] == 0) {
            runtime.hw.cs.workgroup_size = {1, 1, 1};
        }
        // The body is empty, so the error has to come from the declarations and not from an
        // instruction.
        p.Straight([](IREmitter&) {});
        try {
            (void)p.Emit(DeviceProfile(), runtime);
            ADD_FAILURE() << "no error for: " << c.message;
        } catch (const Shader::TranslationError& error) {
            EXPECT_NE(std::string{error.what()}.find(c.message), std::string::npos)
                << "wanted: " << c.message << "\ngot: " << error.what();
        }
    }
}

// Two input registers routed to one location share its variable; they
// cannot when they interpolate differently.
TEST(SpirvEmission, FragmentInputsSharingALocation) {
    // Only input 1 gets the kind under test; input 0 keeps the default. Kind 0 leaves the pair
    // compatible and the module must validate, while kind 4 makes them differ and must raise the
    // error.
    for (const u8 kind : {u8{0}, u8{4}}) {
        Program p{HwStage::Fs, SwStage::Fragment};
        p.info.fs_interpolation[1].kind = kind;
        Shader::RuntimeInfo runtime = FragmentRuntime();
        runtime.hw.fs.num_inputs = 2;
        // Both inputs are routed to location 3, which is also the number the error text must name.
        runtime.hw.fs.inputs[0] = 3;
        runtime.hw.fs.inputs[1] = 3;
        p.Straight([](IREmitter&) {});
        if (kind == 0) {
            EXPECT_EQ(SpirvTest::Validate(p.Emit(DeviceProfile(), runtime)), "");
            continue;
        }
        try {
            (void)p.Emit(DeviceProfile(), runtime);
            ADD_FAILURE() << "no error for inputs that interpolate differently";
        } catch (const Shader::TranslationError& error) {
            EXPECT_NE(std::string{error.what()}.find("share location 3"), std::string::npos)
                << error.what();
        }
    }
}

// The motion inputs' locations, 30 and 31, belong to the guest's inputs
// when it uses them; that shader draws without motion vectors.
TEST(SpirvEmission, MotionVectorsGiveWayToGuestInputs) {
    // Location 3 leaves 30 and 31 free, so the motion inputs are declared. The other two values
    // each occupy one of the pair, and losing either is enough to drop motion vectors altogether.
    for (const u16 location : {u16{3}, u16{30}, u16{31}}) {
        Program p{HwStage::Fs, SwStage::Fragment};
        Shader::RuntimeInfo runtime = FragmentRuntime();
        runtime.hw.fs.num_inputs = 1;
        runtime.hw.fs.inputs[0] = location;
        runtime.hw.fs.flags = Shader::FsFlag::MotionVectors;
        p.Straight([](IREmitter&) {});
        const std::vector<u32> code = p.Emit(DeviceProfile(), runtime);
        EXPECT_EQ(SpirvTest::Validate(code), "") << "input at " << location;
        // Compares two truths: the motion variable is present exactly when the guest's input is at
        // location 3. The shader must be valid in all three runs.
        EXPECT_EQ(Text(code).find("motion_cur") != std::string::npos, location == 3)
            << "input at " << location;
    }
}

// Unlike the bad stage data above, these errors come from instructions, so each case supplies the
// body that Straight fills in between the prologue and the epilogue.
TEST(SpirvEmission, InstructionErrorsRaiseTranslationError) {
    struct Case {
        // The order of the two stage fields is the reverse of the earlier case tables: the logical
        // stage comes first here.
        const char* message;
        SwStage l_stage;
        HwStage stage;
        std::function<void(Program&, IREmitter&)> body;
    };
    const std::vector<Case> cases{
        {"Buffer handle 3 past the shader's 1 buffers", SwStage::Compute, HwStage::Cs,
         [](Program& p, IREmitter& ir) {
             // Resources may be added while the body is being built, because Emit reads the record
             // afterwards. One buffer means that only handle 0 exists, so 3 is out of range.
             p.AddBuffer(Type::U32, false);
             (void)ir.LoadBufferU32(1, ir.Imm32(3u), ir.Imm32(0u), {});
         }},
        // Image atomics on a format or texel type they cannot take.
        {"Image atomics on data_format=10, num_format=0", SwStage::Compute, HwStage::Cs,
         [](Program& p, IREmitter& ir) {
             Shader::ImageResource& image = AddImage(p, TSharp(9, 10, 0, 0, 0), 0);
             image.is_atomic = true;
             image.is_written = true;
             (void)ir.ImageAtomicFMax(ir.Imm32(0u),
                                      ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u)),
                                      ir.Imm32(1.0f), {});
         }},
        {"A float image atomic on an integer image", SwStage::Compute, HwStage::Cs,
         [](Program& p, IREmitter& ir) {
             // Data format 4 is used in both type-mismatch cases. Number format 4 makes the texel
             // an integer here and 7 makes it a float below, so only the kind of atomic is wrong.
             Shader::ImageResource& image = AddImage(p, TSharp(9, 4, 4, 0, 0), 0);
             image.is_atomic = true;
             image.is_written = true;
             (void)ir.ImageAtomicFMin(ir.Imm32(0u),
                                      ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u)),
                                      ir.Imm32(1.0f), {});
         }},
        {"An integer image atomic on a float image", SwStage::Compute, HwStage::Cs,
         [](Program& p, IREmitter& ir) {
             Shader::ImageResource& image = AddImage(p, TSharp(9, 4, 7, 0, 0), 0);
             image.is_atomic = true;
             image.is_written = true;
             (void)ir.ImageAtomicIAdd(
                 ir.Imm32(0u), ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u)), ir.Imm32(1u), {});
         }},
        {"Reading patch TessellationLodLeft", SwStage::TessellationControl, HwStage::Hs,
         [](Program&, IREmitter& ir) { (void)ir.GetPatch(IR::Patch::TessellationLodLeft); }},
        {"Multi-viewport with shader clip space conversion not yet implemented.", SwStage::Vertex,
         HwStage::Vs,
         [](Program& p, IREmitter& ir) {
             // Marks the output as written, so that translation gets past the undeclared-variable
             // error and reaches the viewport check. The Param0 case further down omits this mark
             // and expects exactly that other error.
             p.info.stores[static_cast<std::size_t>(IR::Attribute::ViewportIndex)] = 1;
             ir.SetAttribute(IR::Attribute::ViewportIndex, ir.Imm32(0.0f));
         }},
        {"reads user data but has no flat buffer", SwStage::Compute, HwStage::Cs,
         [](Program&, IREmitter& ir) { (void)ir.GetUserData(IR::ScalarReg{1}); }},
        {"Param0 is used but its variable is not declared", SwStage::Vertex, HwStage::Vs,
         [](Program&, IREmitter& ir) { ir.SetAttribute(IR::Attribute::Param0, ir.Imm32(1.0f)); }},
        {"Write attribute <reserved attribute 18>", SwStage::Fragment, HwStage::Fs,
         [](Program&, IREmitter& ir) {
             // The cast produces a value without a name in the enum, so the error text must fall
             // back to the number.
             ir.SetAttribute(static_cast<IR::Attribute>(18), ir.Imm32(1.0f));
         }},
        // What a block that nothing branches to keeps after SSA construction.
        {"SetGotoVariable is left in the program", SwStage::Compute, HwStage::Cs,
         [](Program&, IREmitter& ir) { ir.SetGotoVariable(0, ir.Imm1(true)); }},
        {"GetScalarRegister is left in the program", SwStage::Compute, HwStage::Cs,
         [](Program&, IREmitter& ir) { (void)ir.GetScalarReg(IR::ScalarReg{3}); }},
        // What a lowering pass not built yet leaves for the emitter.
        {"WarpId is left in the program by the passes", SwStage::Compute, HwStage::Cs,
         [](Program&, IREmitter& ir) { (void)ir.WarpId(); }},
    };
    for (const Case& c : cases) {
        Program p{c.stage, c.l_stage};
        Shader::RuntimeInfo runtime{};
        runtime.stage = c.stage;
        runtime.l_stage = c.l_stage;
        runtime.hw.cs.workgroup_size = {1, 1, 1};
        // Clip-space conversion is switched on for both vertex cases, though only the viewport
        // case depends on it. The stage data is cleared first, since the workgroup size was
        // written to it just above.
        if (c.l_stage == SwStage::Vertex) {
            runtime.hw = {};
            runtime.hw.vs.convert_to_clip_space = 1;
        } else if (c.l_stage == SwStage::TessellationControl) {
            // A valid count keeps the hull stage's own declaration check from failing before the
            // patch read is reached.
            runtime.sw.tcs.output_control_points = 3;
        }
        // The body needs the program as well as the emitter, because several cases add resources
        // from inside it.
        p.Straight([&](IREmitter& ir) { c.body(p, ir); });
        try {
            (void)p.Emit(DeviceProfile(), runtime);
            ADD_FAILURE() << "no error for: " << c.message;
        } catch (const Shader::TranslationError& error) {
            EXPECT_NE(std::string{error.what()}.find(c.message), std::string::npos)
                << "wanted: " << c.message << "\ngot: " << error.what();
        }
    }
}

} // namespace

namespace {

// Small forms the validator holds the emitter to.
TEST(SpirvEmission, SmallFormsValidate) {
    struct Case {
        const char* what;
        HwStage stage;
        SwStage l_stage;
        std::function<void(Program&, IREmitter&)> body;
        // Optional: a case without expected text is only checked by the validator.
        std::vector<const char*> expected = {};
    };
    const std::vector<Case> cases{
        {"an undefined 64-bit value", HwStage::Cs, SwStage::Compute,
         [](Program& p, IREmitter& ir) {
             const u32 out = p.AddBuffer(Type::U64, true);
             // There is no emitter call here for an undefined value, so the instruction is created
             // by its opcode and wrapped as a 64-bit integer.
             ir.StoreBufferU64(ir.Imm32(out), ir.Imm32(0u), IR::U64{ir.Inst(IR::Opcode::UndefU64)},
                               {});
         }},
        {"clip and cull distances",
         HwStage::Vs,
         SwStage::Vertex,
         [](Program& p, IREmitter& ir) {
             // Both masks are needed for the outputs to be declared, and each kind of distance
             // brings a capability that the module must list.
             p.info.stores[static_cast<std::size_t>(IR::Attribute::ClipDistance)] = 1;
             p.info.stores[static_cast<std::size_t>(IR::Attribute::CullDistance)] = 1;
             ir.SetAttribute(IR::Attribute::ClipDistance, ir.Imm32(1.0f), 0);
             ir.SetAttribute(IR::Attribute::CullDistance, ir.Imm32(1.0f), 1);
         },
         {"OpCapability ClipDistance", "OpCapability CullDistance"}},
        {"an atomic on a signed 32-bit storage image", HwStage::Cs, SwStage::Compute,
         [](Program& p, IREmitter& ir) {
             // The texel type is signed while the operand 5 is an unsigned constant. SPIR-V wants
             // an atomic's value and result to match the image's texel type, so the emitter has to
             // convert around the operation.
             Shader::ImageResource& image = AddImage(p, TSharp(9, 4, 5, 0, 0), 0);
             image.is_atomic = true;
             image.is_written = true;
             (void)ir.ImageAtomicIMax(ir.Imm32(0u),
                                      ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u)),
                                      ir.Imm32(5u), true, {});
         }},
        {"a float maximum on a 32-bit float storage image",
         HwStage::Cs,
         SwStage::Compute,
         [](Program& p, IREmitter& ir) {
             Shader::ImageResource& image = AddImage(p, TSharp(9, 4, 7, 0, 0), 0);
             image.is_atomic = true;
             image.is_written = true;
             // The native instruction needs the feature in the shader record as well as support in
             // the profile, which DeviceProfile already grants. The expected opcode shows that
             // both were seen.
             p.info.features.uses_image_float_minmax = true;
             (void)ir.ImageAtomicFMax(ir.Imm32(0u),
                                      ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u)),
                                      ir.Imm32(1.0f), {});
         },
         {"OpAtomicFMaxEXT"}},
    };
    for (const Case& c : cases) {
        Program p{c.stage, c.l_stage};
        // The table holds compute and vertex cases only; a case for another stage would need its
        // own runtime here.
        Shader::RuntimeInfo runtime =
            c.l_stage == SwStage::Compute ? ComputeRuntime(1) : VertexRuntime();
        p.Straight([&](IREmitter& ir) { c.body(p, ir); });
        const std::vector<u32> code = p.Emit(DeviceProfile(), runtime);
        EXPECT_EQ(SpirvTest::Validate(code), "") << c.what << "\n" << Text(code);
        for (const char* text : c.expected) {
            EXPECT_NE(Text(code).find(text), std::string::npos) << c.what << ": " << text;
        }
    }
}

// A storage write at a constant level on a device that cannot address
// levels binds that one level as a plain view: the module is valid.
TEST(SpirvContract, OneBoundLevelIsAPlainView) {
    Program p{HwStage::Cs, SwStage::Compute};
    // Levels 0 to 3 exist, so a write at level 2 is in range and differs from the base level. A
    // view bound at the wrong level would therefore show.
    const std::array<u32, 8> sharp = TSharp(9, 10, 0, 0, 3);
    // The passes read the descriptor's real contents from here while they work out the resource,
    // so the data must be in place before discovery runs.
    p.info.flattened_ud_buf.assign(sharp.begin(), sharp.end());
    p.info.flattened_ud_buf.resize(16);
    IR::TextureInstInfo flags{};
    // Tells the passes that the coordinates carry a level. For this 2D image it follows x and y,
    // so the 2 in the third component is the level and must be a constant.
    flags.has_lod = 1;
    p.Straight([&](IREmitter& ir) {
        IR::Value d[8];
        for (u32 i = 0; i < 8; ++i)
            d[i] = ir.GetUserData(IR::ScalarReg{i});
        // The handle is put together from eight user data reads in the same way as guest code
        // would supply a descriptor, which gives discovery something to trace back to dwords 0 to
        // 7.
        const IR::Value handle = ir.ImageHandle(ir.CompositeConstruct(d[0], d[1], d[2], d[3]),
                                                ir.CompositeConstruct(d[4], d[5], d[6], d[7]));
        const IR::Value at =
            ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u), ir.Imm32(2u), ir.Imm32(0u));
        const IR::Value texel =
            ir.CompositeConstruct(ir.Imm32(1.0f), ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(1.0f));
        ir.ImageWrite(handle, at, {}, {}, texel, flags);
    });
    const Shader::Profile profile = DeviceProfile();
    // Discovery has to run first, as patching works through the list it returns and fills
    // info.images from it.
    const auto list = Shader::Optimization::ResourceDiscoverPass(p.program, profile);
    Shader::Optimization::ResourcePatchingPass(p.info, list, profile);
    // Straight fills the block list and the syntax list only. With a single block every order is
    // the same, so the list can simply be copied for the dead-code pass.
    p.program.post_order_blocks = p.program.blocks;
    // Emit refuses user data reads without a flat buffer, and this test adds none itself, so
    // descriptor reads that patching left unused should be gone before then.
    Shader::Optimization::DeadCodeEliminationPass(p.program);
    ASSERT_EQ(p.info.images.size(), 1u);
    // Storage mode 2 stands for one bound level, where the first contract test set 1 to bind every
    // level. The level recorded beside it must be the constant from the write.
    EXPECT_EQ(p.info.images[0].mip_storage, 2);
    EXPECT_EQ(p.info.images[0].mip_level, 2);
    const std::vector<u32> code = p.Emit(profile, ComputeRuntime(1));
    EXPECT_EQ(SpirvTest::Validate(code), "");
}

} // namespace
