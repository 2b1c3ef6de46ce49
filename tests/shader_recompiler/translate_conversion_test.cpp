// The number conversions of typed reads and writes, run in the IR
// evaluator bit for bit, and the rule that picks them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "ir_eval.h"
#include "shader_recompiler/frontend/translate/number_conversion.h"
#include "shader_recompiler/pools.h"

namespace {

using AmdGpu::NumberConversion;
using namespace Shader::IR;

// Comparing bits rather than floats makes the checks exact: 0.0 and -0.0 count as different, and a
// result that is off in its last place fails. For example, 1.0f becomes 0x3F800000.
u32 Bits(f32 value) {
    return std::bit_cast<u32>(value);
}

// v1 = the conversion of v0, whose bits are `input`, in every lane.
u32 Convert(NumberConversion conversion, bool write, u32 input) {
    // The block comes from these pools and is reached through a plain pointer, so they have to
    // live until the evaluation is done. Being local, they also give each call a fresh block.
    Shader::Pools pools;
    Block* const block = pools.block_pool.Create(pools.inst_pool);
    IREmitter ir{*block};
    const F32 value = ir.GetVectorReg<F32>(VectorReg{0});
    // The result goes to a register other than the input's, so v1 can only match because the
    // conversion wrote it.
    ir.SetVectorReg(VectorReg{1}, write ? ApplyWriteNumberConversion(ir, value, conversion)
                                        : ApplyReadNumberConversion(ir, value, conversion));
    IrEval::WaveState state;
    state.SetVector(0, input);
    const IrEval::Report report = IrEval::Evaluate(*block, state);
    // This has to be an EXPECT: gtest's ASSERT macros return without a value, which a function
    // returning u32 cannot do.
    EXPECT_TRUE(report.Clean()) << report.Text();
    // The lanes share one input, so lane 0 is read to stand for them.
    return state.vgpr[1][0];
}

TEST(NumberConversion, EachKindReadsAndWritesBitExactly) {
    struct Row {
        // Held as a plain number and wrapped into a NumberConversion at the call, which also lets
        // the failure message print it.
        u32 kind;
        bool write;
        u32 input;
        // Raw bits, like the input. Whether they are a float or an integer depends on the kind and
        // direction: UintToFloat reads 3 as Bits(3.0f) and writes Bits(3.0f) as 3.
        u32 expected;
    };
    const f32 k = std::bit_cast<f32>(0x3F72A76Fu);
    // The signed rows pin both ends of the range and zero. The 8-bit reads fit (2 * x + 1) / 255:
    // -128 gives -255 / 255 = -1, 127 gives 255 / 255 = 1, and 0 gives 1 / 255, so no input reads
    // as exactly zero. A write of 0.0 still has to give 0. The sRGB rows test 0.04045 itself,
    // which takes the multiplication, and 1.0, which takes the power. Their constants are spelled
    // as bits so that no decimal rounding comes between the test and the expected result.
    const Row rows[] = {
        {NumberConversion::None, false, 0x12345678, 0x12345678},
        {NumberConversion::UintToFloat, false, 3, Bits(3.0f)},
        {NumberConversion::SintToFloat, false, 0xFFFFFFFF, Bits(-1.0f)},
        {NumberConversion::UnitToBipolar, false, Bits(0.0f), Bits(-1.0f)},
        {NumberConversion::UnitToBipolar, false, Bits(0.5f), Bits(0.0f)},
        {NumberConversion::UnitToBipolar, false, Bits(1.0f), Bits(1.0f)},
        {NumberConversion::Snorm8NonZero, false, 0xFFFFFF80, Bits(-1.0f)},
        {NumberConversion::Snorm8NonZero, false, 127, Bits(1.0f)},
        {NumberConversion::Snorm8NonZero, false, 0, Bits(1.0f / 255.0f)},
        {NumberConversion::Snorm16NonZero, false, 0xFFFF8000, Bits(-1.0f)},
        {NumberConversion::Snorm16NonZero, false, 32767, Bits(1.0f)},
        {NumberConversion::Uint32ToUnit, false, 0, Bits(0.0f)},
        {NumberConversion::Uint32ToUnit, false, 0xFFFFFFFF, Bits(1.0f)},
        {NumberConversion::SrgbToLinear, false, Bits(0.04045f),
         Bits(0.04045f * std::bit_cast<f32>(0x3D9E8391u))},
        {NumberConversion::SrgbToLinear, false, Bits(1.0f),
         Bits(std::pow((1.0f + std::bit_cast<f32>(0x3D6147AEu)) * k,
                       std::bit_cast<f32>(0x4019999Au)))},
        {NumberConversion::SrgbToLinear, false, Bits(0.0f), Bits(0.0f)},
        {NumberConversion::UintToFloat, true, Bits(3.0f), 3},
        {NumberConversion::SintToFloat, true, Bits(-1.0f), 0xFFFFFFFF},
        {NumberConversion::UnitToBipolar, true, Bits(-1.0f), Bits(0.0f)},
        {NumberConversion::UnitToBipolar, true, Bits(1.0f), Bits(1.0f)},
        {NumberConversion::Snorm8NonZero, true, Bits(1.0f), 127},
        {NumberConversion::Snorm8NonZero, true, Bits(-1.0f), 0xFFFFFF80},
        {NumberConversion::Snorm8NonZero, true, Bits(0.0f), 0},
        {NumberConversion::Snorm16NonZero, true, Bits(1.0f), 32767},
        // 1.0 scales to 2^32: the largest value instead of an undefined one.
        {NumberConversion::Uint32ToUnit, true, Bits(1.0f), 0xFFFFFFFF},
        {NumberConversion::Uint32ToUnit, true, Bits(0.5f), 0x80000000},
        {NumberConversion::Uint32ToUnit, true, Bits(2.0f), 0xFFFFFFFF},
    };
    for (const Row& row : rows) {
        // The kind prints in decimal because std::hex comes after it, and the input prints in hex.
        // A mismatch doesn't stop the loop, so one run lists each failing row.
        EXPECT_EQ(Convert({row.kind}, row.write, row.input), row.expected)
            << "kind " << row.kind << (row.write ? " write of " : " read of ") << std::hex
            << row.input;
    }
}

// Checks the choice alone, without building IR. The kind depends on both formats together, so
// several number formats appear twice with different data formats: Unorm converts for 32-bit
// components but not for 8_8_8_8, and SnormNz picks its 8-bit or 16-bit form by component width.
TEST(NumberConversion, MapPicksTheKindByFormats) {
    using AmdGpu::DataFormat;
    using AmdGpu::NumberFormat;
    struct Row {
        NumberFormat number;
        DataFormat data;
        u32 kind;
    };
    const Row rows[] = {
        {NumberFormat::Unorm, DataFormat::Format32, NumberConversion::Uint32ToUnit},
        {NumberFormat::Unorm, DataFormat::Format32_32_32_32, NumberConversion::Uint32ToUnit},
        {NumberFormat::Unorm, DataFormat::Format8_8_8_8, NumberConversion::None},
        {NumberFormat::Uscaled, DataFormat::Format16, NumberConversion::UintToFloat},
        {NumberFormat::Sscaled, DataFormat::Format16, NumberConversion::SintToFloat},
        {NumberFormat::SnormNz, DataFormat::Format8_8, NumberConversion::Snorm8NonZero},
        {NumberFormat::SnormNz, DataFormat::Format16_16_16_16, NumberConversion::Snorm16NonZero},
        {NumberFormat::Srgb, DataFormat::FormatBc6, NumberConversion::SrgbToLinear},
        {NumberFormat::Srgb, DataFormat::Format8_8_8_8, NumberConversion::None},
        {NumberFormat::Ubnorm, DataFormat::Format8, NumberConversion::UnitToBipolar},
        {NumberFormat::Float, DataFormat::Format32, NumberConversion::None},
        // Not supported: converts nothing (a shader using it is refused).
        {NumberFormat::SnormNz, DataFormat::Format32, NumberConversion::None},
    };
    for (const Row& row : rows) {
        // Only the kind is compared. The casts print both formats as numbers, to be looked up in
        // their enums.
        EXPECT_EQ(AmdGpu::MapNumberConversion(row.number, row.data).kind, row.kind)
            << static_cast<u32>(row.number) << " " << static_cast<u32>(row.data);
    }
}

} // namespace
