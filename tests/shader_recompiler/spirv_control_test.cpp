// The second half of the emitters on the disassembly and SPIRV-Tools: every
// opcode's dispatch row and which rows are fatal, barrier scopes, the merge
// label a discard leaves for phis, forms this device cannot run, guest
// values that no module can express, and the generated auxiliary stages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "shader_recompiler/backend/spirv/emit_spirv_discard_frag.h"
#include "shader_recompiler/backend/spirv/emit_spirv_quad_rect.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/ir/opcodes.h"
#include "spirv_emit_support.h"
#include "spirv_test_support.h"

namespace {

using namespace SpirvEmitTest;
using Shader::IR::Opcode;
using Shader::IR::Type;

// Builds small IR programs, emits them to SPIR-V words and checks the disassembled text together
// with the SPIRV-Tools validator's answer; no shader is run on a device here. The usual path fills
// a Program with resources, appends a body through IREmitter, calls Emit with a profile and a
// runtime, and searches the text for exact instructions. Tests of refusals catch
// Shader::TranslationError instead and compare its message. Descriptors and feature flags have to
// be in p.info before Emit, while the body may still be adding them, because Straight runs its
// callback at once. The two auxiliary generators are called directly, without a Program.
int Count(const std::string& text, const std::string& needle) {
    int count = 0;
    // The search resumes a whole needle past each hit, so overlapping matches count once: "aa" in
    // "aaaa" gives 2. The needle must not be empty, since the position would then never advance.
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

std::string Text(const std::vector<u32>& code) {
    return SpirvTest::Disassemble(code);
}

// A T#: swizzle x y z w, tiling index 13, 64 by 64.
std::array<u32, 8> TSharp(u32 type, u32 data_format, u32 number_format, u32 last_level = 0) {
    // Width and height are stored minus one, so 63 in both fields is 64 by 64. The swizzle packs
    // four 3-bit selectors from the low end: 0xFAC is 4, 5, 6, 7. Arguments are shifted in without
    // masks, so a data_format above 63 would spill into number_format. TSharp(9, 4, 4) has
    // 0x10400000 in its second dword.
    return {0,
            (data_format << 20) | (number_format << 26),
            63u | (63u << 14),
            0xFACu | (last_level << 16) | (13u << 20) | (type << 28),
            0,
            0,
            0,
            0};
}

// Stores the descriptor in the flat buffer and registers an image that finds it there. The caller
// gets the new entry to set is_written, is_atomic or the like before Emit reads them.
Shader::ImageResource& AddImage(Program& p, const std::array<u32, 8>& sharp) {
    // Taken before the new image is appended, so image n has its eight dwords at n * 8: the first
    // at 0, the second at 8.
    const u32 at = static_cast<u32>(p.info.images.size()) * 8;
    auto& flat = p.info.flattened_ud_buf;
    // The four extra dwords are the room AddSampler points at. The first image asks for 12 dwords,
    // which puts the sampler at dword 8; a buffer that is already longer is not cut.
    flat.resize(std::max<std::size_t>(flat.size(), at + 8 + 4));
    std::copy(sharp.begin(), sharp.end(), flat.MutableData() + at);
    Shader::ImageResource& image = p.info.images.emplace_back();
    image.source_kind = Shader::SourceKind::UserData;
    image.ud_indices[0] = static_cast<u16>(at);
    return image;
}

// Registers a sampler whose descriptor is the last four dwords of the flat buffer. Call it after
// the last AddImage: with fewer than four dwords the subtraction would wrap, and a further image
// could be copied over the dwords the sampler names.
void AddSampler(Program& p) {
    Shader::SamplerResource& sampler = p.info.samplers.emplace_back();
    sampler.source_kind = Shader::SourceKind::UserData;
    sampler.ud_indices[0] = static_cast<u16>(p.info.flattened_ud_buf.size() - 4);
}

// The opcodes whose producers the passes remove before emission: guest
// registers and flags, the image handle and raw sample that resource
// patching resolves, the lowered class compare, lane count and typed
// buffer accesses, and the few the front end never makes. Guest code can
// leave one behind while a pass misses it: the shader is refused.
const std::set<Opcode> LeftoverRows{
    Opcode::GetScalarRegister,
    Opcode::SetScalarRegister,
    Opcode::GetVectorRegister,
    Opcode::SetVectorRegister,
    Opcode::GetVirtualRegister,
    Opcode::SetVirtualRegister,
    Opcode::GetGotoVariable,
    Opcode::SetGotoVariable,
    Opcode::GetScc,
    Opcode::GetExec,
    Opcode::GetVcc,
    Opcode::GetVccLo,
    Opcode::GetVccHi,
    Opcode::GetM0,
    Opcode::SetScc,
    Opcode::SetExec,
    Opcode::SetVcc,
    Opcode::SetVccLo,
    Opcode::SetVccHi,
    Opcode::SetM0,
    Opcode::UndefU8,
    Opcode::FPCmpClass32,
    Opcode::WarpId,
    Opcode::ImageHandle,
    Opcode::ImageSampleRaw,
    Opcode::MaskedBitCount32,
    Opcode::LoadBufferFormatF32,
    Opcode::StoreBufferFormatF32,
    Opcode::ImageAtomicInc32,
    Opcode::ImageAtomicDec32,
    Opcode::DataAppend,
    Opcode::DataConsume,
};

// An argument of the IR type an opcode takes there; attributes of a kind
// each attribute opcode reads or writes, which compute does not declare.
IR::Value Argument(IR::Block& block, Opcode op, Type type) {
    // Returns an immediate where the type has one at hand, and otherwise appends to the block an
    // instruction that produces the type.
    IREmitter ir{block};
    // Inserting before end() appends. The helper instructions therefore come ahead of the opcode
    // under test, which EmitAlone inserts last, and each value is defined before it is used.
    const auto inst = [&](Opcode made, std::initializer_list<IR::Value> args) {
        return IR::Value{&*block.PrependNewInst(block.end(), made, args)};
    };
    const IR::Value u = ir.Imm32(0u);
    const IR::Value f = ir.Imm32(0.0f);
    switch (type) {
    case Type::U1:
        return ir.Imm1(false);
    case Type::U8:
        return inst(Opcode::ConvertU8U32, {u});
    case Type::U16:
        return inst(Opcode::ConvertU16U32, {u});
    case Type::F16:
        return inst(Opcode::ConvertF16F32, {f});
    case Type::U64:
        return ir.Imm64(u64{0});
    case Type::F64:
        return ir.Imm64(0.0);
    case Type::F32:
        return f;
    case Type::U32x2:
        return inst(Opcode::CompositeConstructU32x2, {u, u});
    case Type::U32x3:
        return inst(Opcode::CompositeConstructU32x3, {u, u, u});
    case Type::U32x4:
        return inst(Opcode::CompositeConstructU32x4, {u, u, u, u});
    case Type::F32x2:
        return inst(Opcode::CompositeConstructF32x2, {f, f});
    case Type::F32x3:
        return inst(Opcode::CompositeConstructF32x3, {f, f, f});
    case Type::F32x4:
        return inst(Opcode::CompositeConstructF32x4, {f, f, f, f});
    case Type::Attribute:
        // The choice goes with what EmitAlone declares: LocalInvocationId is marked in loads for
        // compute, and Position0 in stores for the vertex shader.
        switch (op) {
        case Opcode::GetAttributeU32:
            return IR::Value{IR::Attribute::LocalInvocationId};
        case Opcode::GetAttributeU1:
            return IR::Value{IR::Attribute::IsFrontFace};
        case Opcode::SetAttribute:
            return IR::Value{IR::Attribute::Position0};
        default:
            return IR::Value{IR::Attribute::Param0};
        }
    case Type::Patch:
        return IR::Value{IR::Patch{}};
    case Type::ScalarReg:
        return IR::Value{IR::ScalarReg{0}};
    case Type::VectorReg:
        return IR::Value{IR::VectorReg{0}};
    case Type::VirtualReg:
        return IR::Value{IR::VirtualReg{0, Type::U32}};
    case Type::StringLiteral:
        return IR::Value{"value %u"};
    default:
        return u; // handles and values of any type
    }
}

// One compute shader (a vertex shader for an attribute write) holding op
// with arguments of its types: the TranslationError's message when it is
// refused, empty when it emits.
std::string EmitAlone(Opcode op) {
    // SetAttribute writes Position0 here, an output that compute has no place for, so this one
    // opcode gets a vertex shader.
    const bool vertex = op == Opcode::SetAttribute;
    Program p{vertex ? HwStage::Vs : HwStage::Cs, vertex ? SwStage::Vertex : SwStage::Compute};
    p.AddFlatBuffer();
    // One writable buffer carries all five access types, so a load, store or atomic of any of
    // these widths finds its type declared.
    p.AddBuffer(Type::U8 | Type::U16 | Type::U32 | Type::U64 | Type::F32, true);
    // A single image serves the image opcodes. Marked as written and atomic it is bound as
    // storage, so an opcode that samples it may be refused, which the completeness test accepts
    // for rows outside LeftoverRows.
    Shader::ImageResource& image = AddImage(p, TSharp(9, 4, 4));
    image.is_written = true;
    image.is_atomic = true;
    AddSampler(p);
    p.info.features.uses_fp16 = true;
    p.info.features.uses_fp64 = true;
    p.info.features.uses_lane_id = true;
    if (vertex) {
        p.info.stores[static_cast<std::size_t>(IR::Attribute::Position0)] = 0xF;
    } else {
        p.info.shared_types = Type::U16 | Type::U32 | Type::U64;
        p.info.loads[static_cast<std::size_t>(IR::Attribute::LocalInvocationId)] = 1;
    }
    p.Straight([&](IREmitter& ir) {
        // The opcode is known only at run time, so the instruction goes straight into the block
        // instead of through a named IREmitter method.
        IR::Block& block = *p.program.blocks.back();
        std::vector<IR::Value> args;
        for (std::size_t i = 0; i < IR::NumArgsOf(op); ++i) {
            args.push_back(Argument(block, op, IR::ArgTypeOf(op, i)));
        }
        // Pads with empty values, so the indices used below are in range whatever the opcode's
        // argument count.
        args.resize(8);
        const auto& a = args;
        const auto end = block.end();
        // PrependNewInst is given a braced list, whose length is fixed when the code is compiled,
        // so each argument count needs a call of its own. The default row passes seven.
        switch (IR::NumArgsOf(op)) {
        case 0:
            block.PrependNewInst(end, op, {});
            break;
        case 1:
            block.PrependNewInst(end, op, {a[0]});
            break;
        case 2:
            block.PrependNewInst(end, op, {a[0], a[1]});
            break;
        case 3:
            block.PrependNewInst(end, op, {a[0], a[1], a[2]});
            break;
        case 4:
            block.PrependNewInst(end, op, {a[0], a[1], a[2], a[3]});
            break;
        case 5:
            block.PrependNewInst(end, op, {a[0], a[1], a[2], a[3], a[4]});
            break;
        case 6:
            block.PrependNewInst(end, op, {a[0], a[1], a[2], a[3], a[4], a[5]});
            break;
        default:
            block.PrependNewInst(end, op, {a[0], a[1], a[2], a[3], a[4], a[5], a[6]});
            break;
        }
        (void)ir;
    });
    Shader::Profile profile = DeviceProfile();
    // shared_types above asks for 16-, 32- and 64-bit views of the same shared memory. Explicit
    // workgroup layout is the SPIR-V feature that lets such blocks alias.
    profile.supports_workgroup_explicit_memory_layout = 1;
    // Only a TranslationError becomes a message. An abort or an exception of another type is left
    // to end the child process that EXPECT_EXIT started.
    try {
        (void)p.Emit(profile, vertex ? VertexRuntime() : ComputeRuntime(64, 256));
    } catch (const Shader::TranslationError& error) {
        return error.what();
    }
    return {};
}

// Each row in a process of its own: every one emits or is refused, the
// removed ones refused by name.
TEST(SpirvCompleteness, EveryOpcodeHasItsRowAndRemovedOnesAreRefused) {
    // A change in the number of opcodes stops the test here, before the loop. Whoever updates the
    // number has to decide whether the new opcode belongs in LeftoverRows and whether Argument can
    // supply its types.
    ASSERT_EQ(IR::Detail::NUM_OPCODES, 427u);
    // The cast relies on the opcodes being numbered without gaps from 0.
    for (std::size_t i = 0; i < IR::Detail::NUM_OPCODES; ++i) {
        const Opcode op = static_cast<Opcode>(i);
        if (op == Opcode::Phi) {
            continue; // made by the program emission, tested there
        }
        if (LeftoverRows.contains(op)) {
            // The child exits with 0 only if the message begins with the opcode's name followed by
            // " is left in". An opcode that emits gives an empty message and exits with 1, so a
            // removed opcode that gained a row by accident fails too.
            EXPECT_EXIT(
                {
                    const std::string error = EmitAlone(op);
                    std::exit(error.starts_with(std::string{IR::NameOf(op)} + " is left in") ? 0
                                                                                             : 1);
                },
                ::testing::ExitedWithCode(0), "")
                << IR::NameOf(op);
        } else {
            // The result is dropped on purpose: a TranslationError has already become a return
            // value, so both emitting and refusing exit with 0. What fails this branch is a
            // process that dies inside the emitter.
            EXPECT_EXIT(
                {
                    (void)EmitAlone(op);
                    std::exit(0);
                },
                ::testing::ExitedWithCode(0), "")
                << IR::NameOf(op);
        }
    }
}

TEST(SpirvBarriers, ScopesByStage) {
    // Builds a one-block shader for the stage, validates it and returns its text, so that the two
    // stages differ only in the memory barriers that tessellation control leaves out.
    const auto barrier = [](HwStage stage, SwStage l_stage, Shader::RuntimeInfo runtime) {
        Program p{stage, l_stage};
        // Workgroup memory scope is not for tessellation control.
        const bool memory = l_stage != SwStage::TessellationControl;
        p.Straight([memory](IREmitter& ir) {
            ir.Barrier();
            if (memory) {
                ir.WorkgroupMemoryBarrier();
                ir.DeviceMemoryBarrier();
                ir.SubgroupBarrier();
            }
        });
        const std::vector<u32> code = p.Emit(DeviceProfile(), runtime);
        EXPECT_EQ(SpirvTest::Validate(code), "");
        return Text(code);
    };
    Shader::RuntimeInfo control{};
    control.stage = HwStage::Hs;
    control.l_stage = SwStage::TessellationControl;
    control.sw.tcs.input_control_points = 4;
    control.sw.tcs.output_control_points = 4;
    control.sw.tcs.ls_stride = 16;
    // Execution only: memory scope Invocation, no semantics.
    const std::string tcs = barrier(HwStage::Hs, SwStage::TessellationControl, control);
    // In SPIR-V scope 2 is Workgroup and 4 is Invocation, so the patch's invocations wait for one
    // another while no memory is ordered.
    EXPECT_EQ(Lines(tcs, "OpControlBarrier"),
              (std::vector<std::string>{"OpControlBarrier %u32_id_2 %u32_id_4 %u32_id_0"}))
        << tcs;
    const std::string cs = barrier(HwStage::Cs, SwStage::Compute, ComputeRuntime(64));
    // The lines are compared in the order of the calls above. Scopes 1, 2 and 3 are Device,
    // Workgroup and Subgroup. Semantics 264 is AcquireRelease (8) plus WorkgroupMemory (256); 3400
    // adds UniformMemory (64), AtomicCounterMemory (1024) and ImageMemory (2048) to that.
    EXPECT_EQ(Lines(cs, "Barrier"),
              (std::vector<std::string>{"OpControlBarrier %u32_id_2 %u32_id_2 %u32_id_264",
                                        "OpMemoryBarrier %u32_id_2 %u32_id_3400",
                                        "OpMemoryBarrier %u32_id_1 %u32_id_3400",
                                        "OpMemoryBarrier %u32_id_3 %u32_id_264"}))
        << cs;
}

// The phi after a selection whose body held a DiscardCond names the label
// that really branches to it: the merge of the discard's own selection.
TEST(SpirvDiscard, PhiAfterDiscardCondNamesTheDiscardsMergeLabel) {
    Program p{HwStage::Fs, SwStage::Fragment};
    p.info.stores[static_cast<std::size_t>(IR::Attribute::RenderTarget0)] = 1;
    p.info.loads[static_cast<std::size_t>(IR::Attribute::FragCoord)] = 0xF;
    // entry goes to body when x < 8 and to merge otherwise; body discards when x < 4 and doubles
    // x. The output is therefore 12 for x = 6 and 1 for x = 10.
    IR::Block* entry = p.NewBlock();
    IR::Block* body = p.NewBlock();
    IR::Block* merge = p.NewBlock();
    IREmitter ir{*entry};
    ir.Prologue();
    const IR::F32 x = ir.GetAttribute(IR::Attribute::FragCoord, 0);
    const IR::U1 cond = ir.ConditionRef(ir.FPLessThan(x, ir.Imm32(8.0f)));
    IREmitter body_ir{*body};
    body_ir.Discard(body_ir.FPLessThan(x, ir.Imm32(4.0f)));
    const IR::F32 doubled = body_ir.FPMul(x, body_ir.Imm32(2.0f));
    // A phi has to lead its block, hence begin(). Its type travels in the instruction's flags,
    // because it is created without operands that could tell it.
    IR::Inst& phi =
        *merge->PrependNewInst(merge->begin(), IR::Opcode::Phi, {}, static_cast<u32>(Type::F32));
    phi.AddPhiOperand(entry, IR::Value{1.0f});
    // The operand names the IR block body. The discard splits that block in the emitted module, so
    // the label the phi needs is not the one body started with.
    phi.AddPhiOperand(body, doubled);
    IREmitter merge_ir{*merge};
    merge_ir.SetAttribute(IR::Attribute::RenderTarget0, IR::F32{IR::Value{&phi}}, 0);
    merge_ir.Epilogue();
    // The blocks already hold their code; these calls give the structured order the emitter
    // follows. The block passed to AddEndIf is the merge block named in AddIf.
    p.AddBlock(entry);
    p.AddIf(cond, body, merge);
    p.AddBlock(body);
    p.AddEndIf(merge);
    p.AddBlock(merge);
    p.AddReturn();
    const std::vector<u32> code = p.Emit(DeviceProfile(), FragmentRuntime());
    const std::string text = Text(code);
    EXPECT_EQ(SpirvTest::Validate(code), "") << text;
    // The demote is followed directly by the branch out of the discard's selection, so matching
    // both lines finds that branch and not another one.
    const std::size_t demote = text.find("OpDemoteToHelperInvocation\nOpBranch %");
    ASSERT_NE(demote, std::string::npos) << text;
    // OpDemoteToHelperInvocation has no operands, so the first % after it is the branch target,
    // and the name runs to the end of that line.
    const std::size_t label = text.find('%', demote);
    const std::string discard_merge = text.substr(label, text.find('\n', label) - label);
    const std::vector<std::string> phis = Lines(text, "OpPhi");
    ASSERT_EQ(phis.size(), 1u) << text;
    EXPECT_NE(phis[0].find(" " + discard_merge), std::string::npos)
        << phis[0] << " does not name " << discard_merge;
}

TEST(SpirvDiscard, DiscardShaderReadsLocation0AndRefusesLaterDistances) {
    using Shader::Output;
    // Steps from ClipDist0 to ClipDist n by arithmetic, which needs the enumerators to be
    // consecutive.
    const auto clip = [](u32 n) {
        return static_cast<Output>(static_cast<u32>(Output::ClipDist0) + n);
    };
    std::array<std::array<Output, 4>, 3> outputs{};
    // Distances 1 and 3 are among the four that Location 0 carries (0 to 3), so each gets a plane
    // and a demote of its own. Distance 4 in the next row is past them and is only logged.
    outputs[0] = {Output::PointSize, clip(1), Output::None, clip(3)};
    outputs[1] = {clip(4), Output::None, Output::None, Output::None};
    // The capture surrounds the emission alone, because the log line is the only sign of the
    // distance that was left out.
    testing::internal::CaptureStderr();
    const std::vector<u32> code = Shader::Backend::SPIRV::EmitDiscardFragmentShader(outputs);
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string text = Text(code);
    EXPECT_EQ(SpirvTest::Validate(code), "") << text;
    EXPECT_EQ(Lines(text, "OpDecorate %ccdist0_in Location 0").size(), 1u) << text;
    // Two planes are read but one Location is decorated: both distances are components of the same
    // input.
    EXPECT_EQ(Lines(text, "Location").size(), 1u) << text;
    EXPECT_EQ(Lines(text, "%plane1 = ").size(), 1u) << text;
    EXPECT_EQ(Lines(text, "%plane3 = ").size(), 1u) << text;
    EXPECT_EQ(Count(text, "OpDemoteToHelperInvocation"), 2) << text;
    EXPECT_NE(log.find("Clip distance 4 is not among the four passed at Location 0"),
              std::string::npos)
        << log;

    // With no clip distances at all the module must still be valid, with neither an input nor a
    // demote in it.
    const std::vector<u32> none = Shader::Backend::SPIRV::EmitDiscardFragmentShader({});
    EXPECT_EQ(SpirvTest::Validate(none), "");
    EXPECT_EQ(Count(Text(none), "Input"), 0);
    EXPECT_EQ(Count(Text(none), "OpDemoteToHelperInvocation"), 0);
}

TEST(SpirvAuxiliary, GenericAttributesFollowTheFragmentInputs) {
    using Shader::Backend::SPIRV::AuxShaderType;
    using Shader::Backend::SPIRV::EmitAuxilaryTessShader;
    // Bit 5 decides: 5 | 32 = 37 is a default value and gets no Location, while 7 | 64 = 71 has
    // that bit clear and still names Location 7.
    Shader::HwFragmentRuntimeInfo fs{};
    fs.num_inputs = 3;
    fs.inputs[0] = 2;             // Location 2
    fs.inputs[1] = 5 | (1u << 5); // a default value: no attribute
    fs.inputs[2] = 7 | (2u << 5); // Location 7
    for (const AuxShaderType type :
         {AuxShaderType::RectListTCS, AuxShaderType::QuadListTCS, AuxShaderType::PassthroughTES}) {
        const std::vector<u32> code = EmitAuxilaryTessShader(type, fs);
        const std::string text = Text(code);
        EXPECT_EQ(SpirvTest::Validate(code), "") << text;
        // Each of the three shaders passes an attribute on, so every Location appears once on an
        // input and once on an output.
        EXPECT_EQ(Lines(text, "Location 2").size(), 2u) << text; // in and out
        EXPECT_EQ(Lines(text, "Location 7").size(), 2u) << text;
        EXPECT_EQ(Lines(text, "Location 5").size(), 0u) << text;
        // A fragment shader without inputs leaves nothing to pass on, and the shader must validate
        // without a single Location.
        const std::vector<u32> bare = EmitAuxilaryTessShader(type, {});
        EXPECT_EQ(SpirvTest::Validate(bare), "");
        EXPECT_EQ(Lines(Text(bare), "Location").size(), 0u) << Text(bare);
    }
}

// Forms this device cannot run, checked by SPIRV-Tools with the profile
// forced: the AMD cube-face instruction, load/store LOD operands, and a
// storage read of a format no SPIR-V format names (16-bit unsigned RGBA),
// which only a device reading without formats takes.
TEST(SpirvImageForms, ForcedProfileFormsValidate) {
    Program p{HwStage::Cs, SwStage::Compute};
    p.AddFlatBuffer();
    const u32 out = p.AddBuffer(Type::U32, true);
    AddImage(p, TSharp(9, 12, 4, 3)).is_written = true;
    p.Straight([&](IREmitter& ir) {
        // The level comes from user data, so it is unknown at emission and cannot be folded into a
        // choice of binding.
        const IR::U32 level = ir.GetUserData(IR::ScalarReg{60});
        const IR::Value coords = ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u));
        const IR::Value texel = ir.ImageRead(ir.Imm32(0u), coords, level, {}, {});
        ir.ImageWrite(ir.Imm32(0u), coords, level, {}, texel, {});
        // Only a float operand that is no constant is wanted for the cube-face instruction; its
        // value does not matter, as nothing is run.
        const IR::F32 x = ir.BitCast<IR::F32, IR::U32>(level);
        ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(0u),
                          ir.BitCast<IR::U32, IR::F32>(ir.CubeFaceIndex(x, x, x)), {});
    });
    // Register 60 lies past the 12 dwords that AddImage asks for. The buffer is grown after the
    // body is built and before Emit.
    p.info.flattened_ud_buf.resize(64);
    // Starts from the device's profile and switches on just the three forms under test, so the
    // rest of the module is emitted as for the device.
    Shader::Profile profile = DeviceProfile();
    profile.supports_amd_cube_face = 1;
    profile.supports_image_load_store_lod = 1;
    profile.supports_image_read_without_format = 1;
    const std::vector<u32> code = p.Emit(profile, ComputeRuntime(1));
    const std::string text = Text(code);
    EXPECT_EQ(SpirvTest::Validate(code), "") << text;
    EXPECT_EQ(Lines(text, "CubeFaceIndexAMD").size(), 1u) << text;
    EXPECT_EQ(Lines(text, "OpImageRead").size(), 1u);
    EXPECT_NE(Lines(text, "OpImageRead")[0].find(" Lod "), std::string::npos) << text;
    EXPECT_NE(Lines(text, "OpImageWrite")[0].find(" Lod "), std::string::npos) << text;
    // A storage image declared with format Unknown may be read only with the
    // StorageImageReadWithoutFormat capability, so the two checks belong together.
    EXPECT_NE(Lines(text, "OpTypeImage")[0].find("Unknown"), std::string::npos) << text;
    EXPECT_EQ(Lines(text, "StorageImageReadWithoutFormat").size(), 1u) << text;
}

// Storage images and multisampled ones cannot be asked their levels: the
// count comes from the T#, levels 0 to 3 here. A read storage image carries
// its format.
TEST(SpirvImageForms, StorageLevelsComeFromTheDescriptor) {
    Program p{HwStage::Cs, SwStage::Compute};
    p.AddFlatBuffer();
    const u32 out = p.AddBuffer(Type::U32, true);
    AddImage(p, TSharp(9, 4, 4, 3)).is_written = true;
    p.Straight([&](IREmitter& ir) {
        // Component 3 of the result is the level count, which is the one stored below.
        const IR::Value size =
            ir.ImageQueryDimension(ir.Imm32(0u), ir.Imm32(0u), ir.Imm1(true), {});
        ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(0u), IR::U32{ir.CompositeExtract(size, 3)},
                          {});
        (void)ir.ImageRead(ir.Imm32(0u), ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u)), {}, {},
                           {});
    });
    const std::vector<u32> code = p.Emit(DeviceProfile(), ComputeRuntime(1));
    const std::string text = Text(code);
    EXPECT_EQ(SpirvTest::Validate(code), "") << text;
    EXPECT_EQ(Lines(text, "OpImageQueryLevels").size(), 0u) << text;
    EXPECT_EQ(Lines(text, "OpCompositeConstruct %u32vec4_id %").size(), 1u);
    // The T# has last_level 3 and starts at level 0, so the count is 3 + 1 = 4, placed in the
    // result as a constant.
    EXPECT_NE(Lines(text, "OpCompositeConstruct %u32vec4_id %")[0].find("%u32_id_4"),
              std::string::npos)
        << text;
    // This T# has a format SPIR-V can name, so the type carries R32ui and the capability for reads
    // without a format must stay out.
    EXPECT_NE(Lines(text, "OpTypeImage")[0].find("R32ui"), std::string::npos) << text;
    EXPECT_EQ(Lines(text, "StorageImageReadWithoutFormat").size(), 0u) << text;
}

// Guest values and pass results no module can express are refused through
// TranslationError, never the process's end.
TEST(SpirvImageForms, BadInputRaisesTranslationError) {
    // A body that has to be refused, with a part of the message it must give. The body receives
    // the Program as well, because each case adds its own image and sampler.
    struct Case {
        const char* message;
        std::function<void(Program&, IREmitter&)> body;
    };
    const auto origin = [](IREmitter& ir) {
        return ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u));
    };
    const std::vector<Case> cases{
        {"Unsupported ImageRead with Lod",
         [&](Program& p, IREmitter& ir) {
             // The T# has levels 0 to 2 and the read asks for level 1, but mip_storage is not set,
             // so there is no binding per level to choose from.
             AddImage(p, TSharp(9, 4, 4, 2)).is_written = true;
             (void)ir.ImageRead(ir.Imm32(0u), origin(ir), ir.Imm32(1u), {}, {});
         }},
        {"ImageWrite with LOD to an image not bound per mip level",
         [&](Program& p, IREmitter& ir) {
             AddImage(p, TSharp(9, 4, 4, 2)).is_written = true;
             ir.ImageWrite(ir.Imm32(0u), origin(ir), ir.Imm32(1u), {},
                           ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f),
                                                 ir.Imm32(0.0f)),
                           {});
         }},
        {"Unknown storage format data_format=12, num_format=4",
         [&](Program& p, IREmitter& ir) {
             // The same format pair emits in ForcedProfileFormsValidate, where reads without a
             // format are switched on. With the plain device profile the read needs a format name
             // and there is none.
             AddImage(p, TSharp(9, 12, 4)).is_written = true;
             (void)ir.ImageRead(ir.Imm32(0u), origin(ir), {}, {}, {});
         }},
        {"Invalid texture type Color2DMsaaArray",
         [&](Program& p, IREmitter& ir) {
             AddImage(p, TSharp(15, 4, 4)).is_array = true;
             (void)ir.ImageQueryDimension(ir.Imm32(0u), ir.Imm32(0u), ir.Imm1(true), {});
         }},
        {"Image 0 is sampled but bound as storage",
         [&](Program& p, IREmitter& ir) {
             AddImage(p, TSharp(9, 4, 4)).is_written = true;
             AddSampler(p);
             (void)ir.ImageSampleExplicitLod(ir.Imm32(0u),
                                             ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(0.0f)),
                                             ir.Imm32(0.0f), {}, {});
         }},
        {"Sampler handle 1 past the shader's 1 samplers",
         [&](Program& p, IREmitter& ir) {
             // The image is not marked as written, so it is bound for sampling and the check on
             // the sampler is reached. The handle 1 << 16 names image 0 in its low half and
             // sampler 1 in its high half, while only sampler 0 exists.
             AddImage(p, TSharp(9, 4, 7));
             AddSampler(p);
             (void)ir.ImageGather(ir.Imm32(1u << 16),
                                  ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(0.0f)), {}, {});
         }},
    };
    for (const Case& c : cases) {
        Program p{HwStage::Cs, SwStage::Compute};
        // The body is built outside the try block, so a case passes only when Emit is what throws.
        p.Straight([&](IREmitter& ir) { c.body(p, ir); });
        try {
            (void)p.Emit(DeviceProfile(), ComputeRuntime(1));
            ADD_FAILURE() << "emitted: " << c.message;
        } catch (const Shader::TranslationError& error) {
            EXPECT_NE(std::string{error.what()}.find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(SpirvLanes, LeftoverWriteLaneIsReportedOncePerShader) {
    const auto emit = [] {
        Program p{HwStage::Cs, SwStage::Compute};
        p.AddFlatBuffer();
        const u32 out = p.AddBuffer(Type::U32, true);
        p.Straight([&](IREmitter& ir) {
            // Two WriteLane instructions per shader, both used by a store, so that reporting per
            // instruction and reporting per shader give different counts.
            for (u32 lane = 0; lane < 2; ++lane) {
                ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(lane),
                                  ir.WriteLane(ir.Imm32(1u), ir.Imm32(2u), ir.Imm32(lane)), {});
            }
        });
        EXPECT_EQ(SpirvTest::Validate(p.Emit(DeviceProfile(), ComputeRuntime(1))), "");
    };
    testing::internal::CaptureStderr();
    emit();
    emit();
    const std::string log = testing::internal::GetCapturedStderr();
    // Two shaders with two WriteLanes each: 2 means one report per shader. Reports per instruction
    // would give 4, and a report remembered across shaders would give 1.
    EXPECT_EQ(Count(log, "keeps a WriteLane, whose result reads as 0"), 2) << log;
}

// Arrays of storage images cannot be indexed at run time here: a level
// known only at run time selects among the levels' bindings, each named by
// a constant index.
TEST(SpirvImageForms, RuntimeLevelSelectsAmongTheBoundLevels) {
    Program p{HwStage::Cs, SwStage::Compute};
    p.AddFlatBuffer();
    Shader::ImageResource& image = AddImage(p, TSharp(9, 4, 4, 2));
    image.is_written = true;
    // Gives each level its own binding. The T# has last_level 2, which makes three levels.
    image.mip_storage = 1;
    p.Straight([&](IREmitter& ir) {
        const IR::Value coords = ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u));
        const IR::U32 level = ir.GetUserData(IR::ScalarReg{12});
        ir.ImageWrite(ir.Imm32(0u), coords, level, {},
                      ir.ImageRead(ir.Imm32(0u), coords, level, {}, {}), {});
    });
    // Register 12 is just past the 12 dwords of AddImage, so the buffer is grown to 16 before
    // Emit.
    p.info.flattened_ud_buf.resize(16);
    const std::vector<u32> code = p.Emit(DeviceProfile(), ComputeRuntime(1));
    const std::string text = Text(code);
    EXPECT_EQ(SpirvTest::Validate(code), "") << text;
    // The read and the write each choose their level with a switch of their own.
    EXPECT_EQ(Lines(text, "OpSwitch").size(), 2u) << text;
    const std::vector<std::string> chains = Lines(text, "OpAccessChain %_ptr_UniformConstant");
    EXPECT_EQ(chains.size(), 6u) << text; // three levels, read and written
    for (const std::string& chain : chains) {
        EXPECT_NE(chain.find("%cs_img0 %u32_id_"), std::string::npos) << chain;
    }
}

// The device runs lane operations in fragment and compute stages only; in
// the others their modules are checked by SPIRV-Tools.
TEST(SpirvLanes, LaneOperationsOfOtherStagesValidate) {
    Program p{HwStage::Vs, SwStage::Vertex};
    p.AddFlatBuffer();
    const u32 out = p.AddBuffer(Type::U32, true);
    p.info.features.uses_lane_id = true;
    p.Straight([&](IREmitter& ir) {
        const IR::U32 lane = ir.LaneId();
        const IR::U32 value = ir.GetUserData(IR::ScalarReg{0});
        const IR::U1 odd = ir.IEqual(ir.BitwiseAnd(lane, ir.Imm32(1u)), ir.Imm32(1u));
        const IR::U64 mask = ir.Ballot(odd);
        // Every lane operation is added into sum, and the remaining two guard the select, so each
        // result has a use that leads to the store.
        IR::U32 sum = ir.IAdd(ir.BallotFindLsb(mask), ir.Shuffle(value, ir.Imm32(1u)));
        sum = ir.IAdd(sum, ir.ShuffleXor(value, ir.Imm32(2u)));
        sum = ir.IAdd(sum, ir.QuadBroadcast(value, ir.Imm32(3u)));
        sum = ir.IAdd(sum, ir.ReadFirstLane(value));
        sum = ir.IAdd(sum, ir.ReadLane(value, ir.Imm32(2u)));
        sum = IR::U32{
            ir.Select(ir.LogicalAnd(ir.InverseBallot(mask), ir.GroupAny(odd)), sum, ir.Imm32(0u))};
        ir.StoreBufferU32(1, ir.Imm32(out), lane, sum, {});
    });
    const std::vector<u32> code = p.Emit(DeviceProfile(), VertexRuntime());
    EXPECT_EQ(SpirvTest::Validate(code), "") << Text(code);
}

} // namespace
