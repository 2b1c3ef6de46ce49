// The IR evaluator itself: results SPIR-V leaves undefined are reported
// where they reach guest state, a select keeps only what it selects, and
// the lane operations see the whole wave.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ir_eval.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/pools.h"

namespace {

using namespace Shader::IR;
using IrEval::WaveState;

// Runs small IR programs through the evaluator and checks the guest state and the report that come
// back. Evaluate builds one block in fresh pools, lets a callback emit into it, seeds the wave,
// applies an optional setup and returns state and report together. The tests then look for
// undefined results by register and reason, or compare single lanes of the final registers. The
// last test builds its blocks by hand, because it needs an operand from a second block.
constexpr VectorReg V1{1};
constexpr VectorReg V2{2};
constexpr VectorReg V3{3};

// Held by value, since the pools and the block are locals of Evaluate and are gone when it
// returns.
struct Outcome {
    WaveState state;
    IrEval::Report report;
};

// Emits into one block, then evaluates it from a state with v2 = 10 + lane
// and v3 = 40 + lane.
Outcome Evaluate(const std::function<void(IREmitter&)>& emit,
                 const std::function<void(WaveState&)>& setup = {}) {
    Shader::Pools pools;
    Block* const block = pools.block_pool.Create(pools.inst_pool);
    IREmitter ir{*block};
    emit(ir);
    Outcome run;
    for (u32 lane = 0; lane < IrEval::WaveSize; ++lane) {
        run.state.vgpr[2][lane] = 10 + lane;
        run.state.vgpr[3][lane] = 40 + lane;
    }
    // Runs after the seeding so that a test can override v2 and v3 as well. The check is needed
    // because calling an empty std::function throws.
    if (setup) setup(run.state);
    run.report = IrEval::Evaluate(*block, run.state);
    return run;
}

TEST(IrEval, UndefinedResultsAreReportedWhereTheyReachState) {
    struct Row {
        const char* what;
        std::function<void(IREmitter&)> emit;
        const char* reason;
    };
    const auto v2 = [](IREmitter& ir) { return ir.GetVectorReg(V2); };
    const auto v2f = [](IREmitter& ir) { return ir.GetVectorReg<F32>(V2); };
    // Each row has one source of undefined values and one write to guest state, so one report
    // entry is expected. The values sit just outside or well outside the range: 3e9 exceeds the
    // signed maximum 2147483647, and lane 64 follows the last lane, 63.
    const Row rows[] = {
        {"a shift by the width",
         [&](IREmitter& ir) { ir.SetVectorReg(V1, ir.ShiftLeftLogical(v2(ir), ir.Imm32(32u))); },
         "ShiftLeftLogical32"},
        {"a 64-bit shift by 64",
         [&](IREmitter& ir) {
             // Widened first so that the 64-bit shift is chosen; a count of 64 is then the first
             // one out of range.
             const U64 wide = ir.UConvert(64, v2(ir));
             const U64 shifted = ir.ShiftRightLogical(wide, ir.Imm32(64u));
             ir.SetVectorReg(V1, U32{ir.CompositeExtract(ir.UnpackUint2x32(shifted), 0)});
         },
         "ShiftRightLogical64"},
        {"a bit field past bit 31",
         [&](IREmitter& ir) {
             // 20 + 13 = 33, one bit more than the register has.
             ir.SetVectorReg(V1, ir.BitFieldExtract(v2(ir), ir.Imm32(20u), ir.Imm32(13u)));
         },
         "BitFieldUExtract"},
        {"an insert past bit 31",
         [&](IREmitter& ir) {
             ir.SetVectorReg(V1,
                             U32{ir.BitFieldInsert(v2(ir), v2(ir), ir.Imm32(17u), ir.Imm32(16u))});
         },
         "BitFieldInsert32"},
        {"a conversion out of range",
         [&](IREmitter& ir) { ir.SetVectorReg(V1, ir.ConvertFToS(32, ir.Imm32(3e9f))); },
         "ConvertS32F32"},
        {"an unsigned conversion of a negative number",
         [&](IREmitter& ir) { ir.SetVectorReg(V1, ir.ConvertFToU(32, ir.Imm32(-1.0f))); },
         "ConvertU32F32"},
        {"a conversion of NaN",
         [&](IREmitter& ir) { ir.SetVectorReg(V1, ir.ConvertFToS(32, ir.Imm32(NAN))); },
         "ConvertS32F32"},
        {"the minimum of a NaN",
         [&](IREmitter& ir) { ir.SetVectorReg(V1, F32{ir.FPMin(v2f(ir), ir.Imm32(NAN))}); },
         "FPMin32"},
        {"the clamp of a NaN",
         [&](IREmitter& ir) {
             ir.SetVectorReg(V1, F32{ir.FPClamp(ir.Imm32(NAN), ir.Imm32(0.0f), ir.Imm32(1.0f))});
         },
         "FPClamp32"},
        {"a value carried through other instructions to SCC",
         [&](IREmitter& ir) {
             // 31 + 2 = 33 makes the field undefined. The addition and the comparison are defined
             // themselves, so the reason must still name the extraction.
             const U32 field = ir.BitFieldExtract(v2(ir), ir.Imm32(31u), ir.Imm32(2u));
             ir.SetScc(ir.IEqual(ir.IAdd(field, ir.Imm32(1u)), ir.Imm32(0u)));
         },
         "BitFieldUExtract"},
        {"a lane index past the wave",
         [&](IREmitter& ir) { ir.SetVectorReg(V1, ir.ReadLane(v2(ir), ir.Imm32(64u))); },
         "ReadLane"},
        {"a lane index that differs between lanes",
         [&](IREmitter& ir) { ir.SetVectorReg(V1, ir.ReadLane(v2(ir), v2(ir))); }, "ReadLane"},
        {"the lowest bit of an empty ballot",
         [&](IREmitter& ir) { ir.SetVectorReg(V1, ir.BallotFindLsb(ir.Ballot(ir.Imm1(false)))); },
         "BallotFindLsb"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Outcome run = Evaluate(row.emit);
        // Must stop the test on failure, because the next check indexes entry 0.
        ASSERT_EQ(run.report.undefined.size(), 1u) << run.report.Text();
        EXPECT_NE(run.report.undefined[0].find(row.reason), std::string::npos)
            << run.report.undefined[0];
    }
}

TEST(IrEval, SelectKeepsOnlyTheChosenValue) {
    // Lanes below 32 choose the defined value: only the others are
    // undefined.
    const Outcome run = Evaluate([](IREmitter& ir) {
        const U32 lane = ir.LaneId();
        const U1 low = ir.ILessThan(lane, ir.Imm32(32u), false);
        // A count of 40 leaves this undefined in all lanes, so what gets reported depends on the
        // selects alone.
        const U32 shifted = ir.ShiftLeftLogical(ir.GetVectorReg(V2), ir.Imm32(40u));
        ir.SetVectorReg(V1, U32{ir.Select(low, ir.Imm32(7u), shifted)});
        // The condition is true in every lane, so the undefined operand is dropped and VGPR3 must
        // add no second entry.
        ir.SetVectorReg(V3, U32{ir.Select(ir.Imm1(true), ir.Imm32(9u), shifted)});
    });
    ASSERT_EQ(run.report.undefined.size(), 1u) << run.report.Text();
    // One bit per lane: lanes 32 to 63, where the comparison fails, are the upper half of the
    // mask.
    EXPECT_NE(run.report.undefined[0].find("VGPR1 (lanes 0xffffffff00000000)"), std::string::npos)
        << run.report.undefined[0];
    EXPECT_EQ(run.state.vgpr[1][0], 7u);
    EXPECT_EQ(run.state.vgpr[3][63], 9u);
}

TEST(IrEval, LaneOperationsSeeTheWholeWave) {
    const Outcome run = Evaluate(
        [](IREmitter& ir) {
            const U32 lane = ir.LaneId();
            // Lanes 0 and 33.
            const U1 picked =
                ir.LogicalOr(ir.IEqual(lane, ir.Imm32(0u)), ir.IEqual(lane, ir.Imm32(33u)));
            // Execution is off in all lanes here, yet both picked lanes must count. Bit 33 is bit
            // 1 of the upper word, so the halves are 1 and 2.
            const U64 mask = ir.Ballot(picked);
            const Value halves = ir.UnpackUint2x32(mask);
            ir.SetScalarReg(ScalarReg{0}, U32{ir.CompositeExtract(halves, 0)});
            ir.SetScalarReg(ScalarReg{1}, U32{ir.CompositeExtract(halves, 1)});
            ir.SetVccLo(ir.ReadLane(ir.GetVectorReg(V2), ir.Imm32(63u)));
            // Turns bit 5 of the mask into a condition true in lane 5 alone, which is the new
            // exec.
            ir.SetExec(ir.InverseBallot(ir.Imm64(u64{1} << 5)));
            // With exec now holding lane 5, the expected 40 is still lane 0's value (lane 5 would
            // give 45), and it must also reach lane 12, which is inactive.
            ir.SetVectorReg(V1, ir.ReadFirstLane(ir.GetVectorReg(V3)));
            ir.SetM0(ir.BallotFindLsb(ir.Imm64(u64{0x100})));
        },
        [](WaveState& state) { state.exec = 0; });
    EXPECT_TRUE(run.report.Clean()) << run.report.Text();
    EXPECT_EQ(run.state.sgpr[0][7], 1u);
    EXPECT_EQ(run.state.sgpr[1][7], 2u);
    EXPECT_EQ(run.state.vcc_lo[0], 10u + 63);
    EXPECT_EQ(run.state.exec, u64{1} << 5);
    EXPECT_EQ(run.state.vgpr[1][12], 40u);
    EXPECT_EQ(run.state.m0[3], 8u);
}

TEST(IrEval, OperandsFromOutsideTheBlockAreUnsupported) {
    Shader::Pools pools;
    Block* const first = pools.block_pool.Create(pools.inst_pool);
    Block* const second = pools.block_pool.Create(pools.inst_pool);
    const U32 value = IREmitter{*first}.GetVectorReg(V2);
    IREmitter{*second}.SetVectorReg(V1, value);
    WaveState state;
    // Given the second block alone, the evaluator has no value for the operand and must report the
    // instruction that uses it.
    const IrEval::Report report = IrEval::Evaluate(*second, state);
    ASSERT_EQ(report.unsupported.size(), 1u);
    EXPECT_NE(report.unsupported[0].find("SetVectorRegister"), std::string::npos);
}

} // namespace
