// The small host adaptations: the float class test, the ancillary input,
// the interpolated-integer nudge (through the IR evaluator against host
// arithmetic), the clip-distance inputs and user clip planes, and the
// shader information the back end declares from.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "ir_eval.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "spirv_emit_support.h"

namespace {

using namespace SpirvEmitTest;
using Shader::IR::Attribute;
using Shader::IR::Opcode;

constexpr IR::VectorReg V0{0};
constexpr IR::VectorReg V1{1};

// Walks the blocks the program lists, so an instruction whose result nobody uses still counts. A
// zero means a pass took the opcode out, not merely that its result went unused.
u32 Count(const IR::Program& program, Opcode op) {
    u32 count = 0;
    for (const IR::Block* block : program.blocks) {
        for (const IR::Inst& inst : *block)
            count += inst.GetOpcode() == op ? 1 : 0;
    }
    return count;
}

// The host's view of a float's class, numbered as the guest's mask.
u32 HostClass(u32 bits) {
    // The class is judged from the exact bits. The sign comes from signbit because -0.0 < 0 is
    // false, and negative zero has a class of its own.
    const f32 value = std::bit_cast<f32>(bits);
    const bool negative = std::signbit(value);
    switch (std::fpclassify(value)) {
    case FP_NAN:
        // fpclassify does not tell quiet NaNs from signalling ones, so the top mantissa bit
        // decides: 0x7FC00000 gives 1 and 0x7F800001 gives 0. The sign plays no part here, so
        // 0xFF800001 gives 0 as well.
        return (bits & 0x00400000) != 0 ? 1 : 0;
    case FP_INFINITE:
        return negative ? 2 : 9;
    case FP_ZERO:
        return negative ? 5 : 6;
    case FP_SUBNORMAL:
        return negative ? 4 : 7;
    default:
        // The numbering mirrors around zero: 2 to 5 run from negative infinity up to -0.0, and 6
        // to 9 from +0.0 up to positive infinity. The two numbers in each signed case therefore
        // add up to 11.
        return negative ? 3 : 8;
    }
}

TEST(HardwareIntrinsics, ClassTestMatchesTheHostForEveryMask) {
    // The values sit on the borders between classes, such as 0x007FFFFF, the largest subnormal,
    // beside 0x00800000, the smallest normal. Each of the ten classes has at least one. The list
    // must not outgrow the lanes of a wave, since the check reads one lane per sample.
    const u32 samples[] = {0x7F800001, 0x7FBFFFFF, 0xFF800001, 0x7FC00000, 0xFFFFFFFF,
                           0xFF800000, 0x7F800000, 0xBF800000, 0x80800000, 0xFF7FFFFF,
                           0x807FFFFF, 0x80000001, 0x80000000, 0x00000000, 0x00000001,
                           0x007FFFFF, 0x00800000, 0x3F800000, 0x7F7FFFFF};
    // Masks that join classes: 0x204 is both infinities, 0x060 both zeros, 0x003 both NaNs and
    // 0x1F8 everything finite. 0x000 must match nothing, and 0x2A5 and 0x15A are complements
    // within the ten bits.
    std::vector<u32> masks{0x3FF, 0x204, 0x060, 0x003, 0x1F8, 0x000, 0x2A5, 0x15A};
    // Single-bit masks pin a mismatch to one class, which the joined masks could hide.
    for (u32 bit = 0; bit < 10; ++bit)
        masks.push_back(1u << bit);
    for (const u32 mask : masks) {
        SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << mask);
        Program p{HwStage::Cs, SwStage::Compute};
        IR::Block* block = p.NewBlock();
        IREmitter ir{*block};
        const IR::U1 result = ir.FPCmpClass32(ir.GetVectorReg<IR::F32>(V0), ir.Imm32(mask));
        // The condition becomes 0 or 1 in a register, since the evaluator's vector registers are
        // what the test can read back per lane.
        ir.SetVectorReg(V1, IR::U32{ir.Select(result, ir.Imm32(1u), ir.Imm32(0u))});
        Shader::Optimization::LowerHardwareIntrinsics(p.program, DeviceProfile());
        // With the opcode gone, the evaluation below judges the code that replaced it.
        ASSERT_EQ(Count(p.program, Opcode::FPCmpClass32), 0u);
        IrEval::WaveState state;
        for (u32 lane = 0; lane < IrEval::WaveSize; ++lane) {
            state.vgpr[0][lane] = samples[lane % std::size(samples)];
        }
        const IrEval::Report report = IrEval::Evaluate(*block, state);
        ASSERT_TRUE(report.Clean()) << report.Text();
        for (u32 lane = 0; lane < std::size(samples); ++lane) {
            // For mask 0x204, negative infinity is class 2 and 0x204 >> 2 is 0x81, so the lane
            // must hold 1. Negative zero is class 5, and 0x204 >> 5 is 0x10, so that lane must
            // hold 0.
            EXPECT_EQ(state.vgpr[1][lane], (mask >> HostClass(samples[lane])) & 1)
                << "value 0x" << std::hex << samples[lane];
        }
    }
}

// The lowering needs the mask as an immediate. One that is only known at run time must raise an
// error, not stay in the program.
TEST(HardwareIntrinsics, ClassTestWithARegisterMaskIsRefused) {
    Program p{HwStage::Cs, SwStage::Compute};
    IREmitter ir{*p.NewBlock()};
    ir.SetVectorReg(
        V1, IR::U32{ir.Select(ir.FPCmpClass32(ir.GetVectorReg<IR::F32>(V0), ir.GetVectorReg(V1)),
                              ir.Imm32(1u), ir.Imm32(0u))});
    EXPECT_THROW(Shader::Optimization::LowerHardwareIntrinsics(p.program, DeviceProfile()),
                 Shader::TranslationError);
}

// Sample index in bits 8-11, render-target index in bits 16-26.
TEST(HardwareIntrinsics, AncillaryFieldsBecomeTheirInputs) {
    struct Row {
        u32 offset, count;
        u32 expected; // from sample index 0xB and target index 0x5A3
        bool refused;
    };
    // Partial extracts must shift within their field: bits 9 and 10 are bits 1 and 2 of sample
    // index 0xB (1011), giving 1, and bits 20 to 26 are 0x5A3 >> 4, giving 0x5A. The refused rows
    // lie between the two fields, below both, or run past bit 26.
    const Row rows[] = {
        {8, 4, 0xB, false}, {9, 2, 0x1, false}, {16, 11, 0x5A3, false}, {20, 7, 0x5A, false},
        {12, 4, 0, true},   {0, 8, 0, true},    {24, 4, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "bits " << row.offset << "+" << row.count);
        Program p{HwStage::Fs, SwStage::Fragment};
        IR::Block* block = p.NewBlock();
        IREmitter ir{*block};
        const IR::U32 ancillary = ir.GetAttributeU32(Attribute::PackedAncillary);
        ir.SetVectorReg(
            V0, ir.BitFieldExtract(ancillary, ir.Imm32(row.offset), ir.Imm32(row.count), false));
        // A second use that is not a bit-field extract. It has to become zero without disturbing
        // the extract beside it.
        ir.SetVectorReg(V1, ancillary);
        if (row.refused) {
            EXPECT_THROW(Shader::Optimization::LowerHardwareIntrinsics(p.program, DeviceProfile()),
                         Shader::TranslationError);
            continue;
        }
        Shader::Optimization::LowerHardwareIntrinsics(p.program, DeviceProfile());
        IrEval::WaveState state;
        // All lanes get the same inputs, so looking at lane 0 is enough.
        state.attributes[{static_cast<u32>(Attribute::SampleIndex), 0, 0}].fill(0xB);
        state.attributes[{static_cast<u32>(Attribute::RenderTargetIndex), 0, 0}].fill(0x5A3);
        const IrEval::Report report = IrEval::Evaluate(*block, state);
        ASSERT_TRUE(report.Clean()) << report.Text();
        EXPECT_EQ(state.vgpr[0][0], row.expected);
        EXPECT_EQ(state.vgpr[1][0], 0u) << "other uses of the ancillary value";
    }
}

// Interpolated values a hair below an integer become that integer; an
// integer stays itself under floor and truncation alike.
TEST(InterpolatedInteger, NudgesFloorsUpAndTruncationsAwayFromZero) {
    const f32 below_three = std::nextafter(3.0f, 0.0f); // 2.9999998
    struct Row {
        f32 input;
        f32 floor, trunc;
        s32 to_signed;
    };
    // The signs need different directions. A floor nudged away from zero would turn -3.0 into -4,
    // and a truncation nudged upward would leave -2.9999998 at -2. The 0.5 rows show that the
    // nudge is too small to move a value that is not near an integer.
    const Row rows[] = {
        {below_three, 3.0f, 3.0f, 3}, {-3.0f, -3.0f, -3.0f, -3}, {-below_three, -3.0f, -3.0f, -3},
        {3.0f, 3.0f, 3.0f, 3},        {0.5f, 0.0f, 0.0f, 0},     {-0.5f, -1.0f, -0.0f, 0},
    };
    Program p{HwStage::Fs, SwStage::Fragment};
    IR::Block* block = p.NewBlock();
    IREmitter ir{*block};
    // Emits a separate attribute read for each use, so every rounding below has its own
    // interpolated operand.
    const auto param = [&] { return ir.GetAttribute(Attribute::Param0, 1); };
    ir.SetVectorReg(IR::VectorReg{0}, IR::F32{ir.FPFloor(param())});
    ir.SetVectorReg(IR::VectorReg{1}, IR::F32{ir.FPTrunc(param())});
    ir.SetVectorReg(IR::VectorReg{2}, IR::U32{ir.ConvertFToS(32, param())});
    // The control: the same floor on a register value, which is not interpolated. It must stay out
    // of the count of 3 in the log line.
    ir.SetVectorReg(IR::VectorReg{3},
                    IR::F32{ir.FPFloor(ir.GetVectorReg<IR::F32>(IR::VectorReg{5}))});
    testing::internal::CaptureStdout();
    Shader::Optimization::InterpolatedIntegerPass(p.program);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Shader: interpolated integer fix, 3 truncations in 000000001234abcd\n");
    IrEval::WaveState state;
    auto& values = state.attributes[{static_cast<u32>(Attribute::Param0), 1, 0}];
    for (u32 lane = 0; lane < IrEval::WaveSize; ++lane) {
        values[lane] = std::bit_cast<u32>(rows[lane % std::size(rows)].input);
        state.vgpr[5][lane] = std::bit_cast<u32>(-3.0f);
    }
    const IrEval::Report report = IrEval::Evaluate(*block, state);
    ASSERT_TRUE(report.Clean()) << report.Text();
    for (u32 lane = 0; lane < std::size(rows); ++lane) {
        SCOPED_TRACE(testing::Message() << "input " << rows[lane].input);
        EXPECT_EQ(std::bit_cast<f32>(state.vgpr[0][lane]), rows[lane].floor);
        EXPECT_EQ(std::bit_cast<f32>(state.vgpr[1][lane]), rows[lane].trunc);
        EXPECT_EQ(static_cast<s32>(state.vgpr[2][lane]), rows[lane].to_signed);
        EXPECT_EQ(std::bit_cast<f32>(state.vgpr[3][lane]), -3.0f) << "a register is left alone";
    }
}

TEST(ClipDistances, FragmentReadsTheExtraInputAndDiscards) {
    // The program is returned through a pointer, so it never has to be moved itself. The input
    // count is returned with it because the injection changes the runtime information, which is
    // local here.
    const auto run = [](u32 inputs, u32 flags) {
        auto p = std::make_unique<Program>(HwStage::Fs, SwStage::Fragment);
        p->Straight([](IREmitter& ir) { ir.SetVectorReg(V0, ir.Imm32(1u)); });
        RuntimeInfo runtime = FragmentRuntime();
        runtime.hw.fs.num_inputs = inputs;
        runtime.hw.fs.flags = flags;
        Shader::InjectClipDistanceAttributes(p->program, runtime);
        return std::pair{std::move(p), runtime.hw.fs.num_inputs};
    };
    // Three inputs occupy Param0 to Param2, so the clip distances arrive in Param3 and the count
    // becomes 4, with one conditional discard per component.
    const auto [p, inputs] = run(3, Shader::FsFlag::ClipDistanceInput);
    EXPECT_EQ(inputs, 4u);
    EXPECT_EQ(Count(p->program, Opcode::DiscardCond), 4u);
    u32 components = 0;
    for (const IR::Inst& inst : *p->program.blocks.front()) {
        if (inst.GetOpcode() != Opcode::GetAttribute) continue;
        EXPECT_EQ(inst.Arg(0).Attribute(), Attribute::Param3);
        // Collected as a bit set, so the order of the reads does not matter but a component read
        // twice in place of another leaves a gap.
        components |= 1u << inst.Arg(1).U32();
    }
    EXPECT_EQ(components, 0xFu);
    EXPECT_EQ(run(3, 0).second, 3u);
    // With 32 inputs in use there is no slot for one more, so the injection must throw.
    EXPECT_THROW(run(32, Shader::FsFlag::ClipDistanceInput), Shader::TranslationError);
}

TEST(ClipDistances, UserPlanesOfTheEnableMask) {
    struct Row {
        u8 mask;
        bool own_clip_distance;
        u32 expected; // clip-distance components written
    };
    // Mask bit n enables plane n, which writes component n: 0b000101 writes components 0 and 2. In
    // the last row the shader has clip distances of its own, and the mask is then ignored.
    const Row rows[] = {{0b000101, false, 0b000101},
                        {0, false, 0},
                        {0b111111, false, 0b111111},
                        {0b000101, true, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "mask " << u32{row.mask});
        Program p{HwStage::Vs, SwStage::Vertex};
        p.Straight([](IREmitter& ir) {
            for (u32 c = 0; c < 4; ++c) {
                ir.SetAttribute(Attribute::Position0, ir.GetVectorReg<IR::F32>(IR::VectorReg{c}),
                                c);
            }
        });
        RuntimeInfo runtime = VertexRuntime();
        runtime.hw.vs.clip_plane_mask = row.mask;
        runtime.hw.vs.num_outputs = 1;
        runtime.hw.vs.outputs[0] = {Output::None, Output::None, Output::None, Output::None};
        if (row.own_clip_distance) runtime.hw.vs.outputs[0][1] = Output::ClipDist0;
        Shader::Optimization::LowerUserClipPlanes(p.program, runtime);
        // The plane buffer is declared in every row, even where no plane is written. Only the
        // loads and the attribute writes follow the mask.
        ASSERT_EQ(p.info.buffers.size(), 1u);
        EXPECT_EQ(p.info.buffers[0].buffer_type, static_cast<u8>(BufferType::UserClipPlanes));
        EXPECT_EQ(p.info.buffers[0].used_types, IR::Type::F32);
        u32 written = 0;
        for (const IR::Inst& inst : *p.program.blocks.front()) {
            if (inst.GetOpcode() == Opcode::SetAttribute &&
                inst.Arg(0).Attribute() == Attribute::ClipDistance) {
                written |= 1u << inst.Arg(2).U32();
            }
        }
        EXPECT_EQ(written, row.expected);
        // One four-component load per plane written, so a disabled plane is not fetched: 0b000101
        // gives two loads.
        EXPECT_EQ(Count(p.program, Opcode::LoadBufferF32x4),
                  static_cast<u32>(std::popcount(row.expected)));
    }
}

TEST(ShaderInfo, RecordsWhatTheBackEndDeclares) {
    Program p{HwStage::Cs, SwStage::Compute};
    // Several results are dropped on purpose. The pass records the instructions it finds, and no
    // dead code elimination runs before it here.
    p.Straight([](IREmitter& ir) {
        (void)ir.GetAttributeU32(Attribute::Param2, 3);
        ir.SetPatch(IR::Patch{9}, ir.Imm32(1.0f));
        (void)ir.GetPatch(IR::Patch{14});
        ir.SetPatch(IR::Patch{4}, ir.Imm32(1.0f));
        (void)ir.SharedAtomicIAdd(ir.Imm32(0u), ir.Imm64(u64{1}), false);
        (void)ir.LoadShared(16, false, ir.Imm32(0u));
        const IR::U32 word =
            ir.ReadConst(ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u)), ir.Imm32(0u));
        // Marks the word as held in the flat buffer. That is why the pass lists this buffer below
        // and leaves readconst_types at zero.
        word.Inst()->SetFlags<u64>(17);
        ir.SetVectorReg(V0, ir.ReadLane(word, ir.Imm32(1u)));
        ir.Discard();
    });
    Shader::Optimization::CollectShaderInfoPass(p.program, DeviceProfile());
    const Info& info = p.info;
    EXPECT_EQ(info.loads[static_cast<std::size_t>(Attribute::Param2)], 0b1000);
    // Patches 9 and 14 account for the two bits, one by a write and the other by a read. Patch 4
    // is an inner tessellation level and appears in the features instead.
    EXPECT_EQ(info.patch_components_used, 0b101u);
    EXPECT_TRUE(info.features.stores_tess_levels_inner);
    EXPECT_FALSE(info.features.stores_tess_levels);
    EXPECT_EQ(info.shared_types, IR::Type::U16 | IR::Type::U64);
    EXPECT_TRUE(info.features.uses_shared_atomic_u64);
    // Reading a constant lane counts as ballot use although the program holds no ballot, and it
    // does not need the invocation's own lane id.
    EXPECT_TRUE(info.features.uses_ballot);
    EXPECT_FALSE(info.features.uses_lane_id);
    EXPECT_TRUE(info.features.uses_discard);
    ASSERT_EQ(info.buffers.size(), 1u) << "the flat buffer, once";
    EXPECT_EQ(info.buffers[0].buffer_type, static_cast<u8>(BufferType::Flatbuf));
    EXPECT_EQ(info.readconst_types, 0u);
    EXPECT_FALSE(info.features.uses_direct_memory);

    // The counterpart: a program that reads no constants must not be given a flat buffer.
    Program plain{HwStage::Cs, SwStage::Compute};
    plain.Straight([](IREmitter& ir) { ir.SetVectorReg(V0, ir.Imm32(1u)); });
    Shader::Optimization::CollectShaderInfoPass(plain.program, DeviceProfile());
    EXPECT_TRUE(plain.info.buffers.empty());
    EXPECT_FALSE(plain.info.has_flat_buffer);
}

// The guest's own buffers may fill the list: the host's buffers then
// refuse the shader rather than overrun it.
TEST(ShaderInfo, FullBufferListRefusesTheHostBuffers) {
    for (int pass = 0; pass < 2; ++pass) {
        Program p{pass == 0 ? HwStage::Cs : HwStage::Vs,
                  pass == 0 ? SwStage::Compute : SwStage::Vertex};
        // The user data read makes the collection pass want a host buffer. Without such a use the
        // full list would not matter to it.
        p.Straight([](IREmitter& ir) { ir.SetVectorReg(V0, ir.GetUserData(IR::ScalarReg{0})); });
        // Filled exactly to the limit, so the first buffer a pass adds is the one refused.
        while (p.info.buffers.size() < Shader::MaxBuffers)
            p.AddBuffer(IR::Type::U32, false);
        if (pass == 0) {
            EXPECT_THROW(Shader::Optimization::CollectShaderInfoPass(p.program, DeviceProfile()),
                         Shader::TranslationError);
        } else {
            // No plane mask is set here, because the lowering declares its buffer even for an
            // empty mask.
            RuntimeInfo runtime = VertexRuntime();
            EXPECT_THROW(Shader::Optimization::LowerUserClipPlanes(p.program, runtime),
                         Shader::TranslationError);
        }
    }
}

} // namespace
