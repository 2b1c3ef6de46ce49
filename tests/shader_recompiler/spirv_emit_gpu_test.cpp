// Compute kernels built as IR, emitted, and run on the device under the
// validation layer: arithmetic and packing against exact values and the
// host, buffer offsets from the push block, atomics, shared memory and
// constant reads from the flat buffer and from guest memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "shader_recompiler/exception.h"
#include "shader_recompiler/options.h"
#include "spirv_emit_runner.h"
#include "spirv_emit_support.h"

namespace {

using namespace SpirvEmitTest;
using Shader::IR::Type;

// Builds compute kernels as IR, runs them on the device and compares the bytes they leave in
// buffers and images with known values or with the host's own results. A kernel goes from Program
// through Emit into a RunPlan, by RunCompute or by hand where the test needs shared memory or an
// image, and Execute returns the final contents along with the layer's messages. Those messages
// are checked first, since contents mean little after an error. The buffers of a plan are listed
// in the order in which the Program added them, with the flat buffer first when there is one.
template <typename T> std::vector<u8> Bytes(const std::vector<T>& values) {
    std::vector<u8> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// The inverse of Bytes, used on buffers read back from the device. Bytes at the end that do not
// fill a whole T are dropped.
template <typename T> std::vector<T> Values(const std::vector<u8>& bytes) {
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

// The parameter is a float, so an integer argument is converted first: Bits(1) is the pattern of
// 1.0f, 0x3F800000, and not 1.
u32 Bits(f32 value) {
    return std::bit_cast<u32>(value);
}

// One invocation's index across the dispatch (64 per group).
IR::U32 Invocation(Program& p, IREmitter& ir) {
    // Reading the attributes and marking them as loaded happen together, so a kernel that calls
    // this needs no marks of its own. Group 2, local index 5 gives 2 * 64 + 5 = 133. Kernels with
    // another group size use it with one group only, where the group's term is 0.
    p.info.loads[static_cast<std::size_t>(IR::Attribute::LocalInvocationId)] = 1;
    p.info.loads[static_cast<std::size_t>(IR::Attribute::WorkgroupId)] = 1;
    return IR::U32{
        ir.IAdd(ir.GetAttributeU32(IR::Attribute::LocalInvocationId, 0),
                ir.IMul(ir.GetAttributeU32(IR::Attribute::WorkgroupId, 0), ir.Imm32(64u)))};
}

// Emits p for one group size, runs it over the given buffers and returns what they hold
// afterwards. It passes no shared memory size, so tests with shared memory fill in a RunPlan
// themselves.
RunResult RunCompute(Program& p, const Shader::Profile& profile, std::vector<BufferData> buffers,
                     u32 groups = 1, u32 group_size = 64, Shader::Backend::Bindings bindings = {},
                     Shader::PushData push = {}) {
    // Read before bindings is handed to Emit, so the run uses the index the caller gave, whatever
    // Emit does with the bindings.
    const u32 first_buffer = bindings.buffer;
    std::vector<u32> code = p.Emit(profile, ComputeRuntime(group_size), bindings);
    RunPlan run;
    // The stage keeps a pointer to p.info, so the Program has to live until Execute returns.
    run.stages.push_back({vk::ShaderStageFlagBits::eCompute, std::move(code), &p.info});
    run.buffers = std::move(buffers);
    run.groups = groups;
    run.push = push;
    run.first_buffer_index = first_buffer;
    return Execute(run);
}

// One row of a table test. The inputs and the expected result are raw 32-bit patterns, so floats
// are written with Bits; op builds the operation from the inputs and returns a U32 or an F32.
struct Case {
    const char* what;
    std::vector<u32> inputs;
    std::function<IR::Value(IREmitter&, const std::vector<IR::U32>&)> op;
    u32 expected;
};

// Every case in one kernel: its inputs from the flat buffer, its result
// to its own dword of the output.
void RunTable(const std::vector<Case>& cases, const Shader::Profile& profile,
              const std::function<void(Program&)>& features = {}) {
    Program p{HwStage::Cs, SwStage::Compute};
    p.AddFlatBuffer();
    const u32 out = p.AddBuffer(Type::U32, true);
    // The hook runs before Emit, where the feature flags are read; an empty function means that no
    // extra flags are needed.
    if (features) {
        features(p);
    }
    std::vector<u32> flat;
    p.Straight([&](IREmitter& ir) {
        for (std::size_t c = 0; c < cases.size(); ++c) {
            std::vector<IR::U32> inputs;
            for (const u32 input : cases[c].inputs) {
                // The register number is the flat buffer's size before the push, so each input is
                // read from the dword it is about to occupy. If the first case has three inputs,
                // it takes dwords 0 to 2 and the next case starts at 3.
                inputs.push_back(ir.GetUserData(IR::ScalarReg{static_cast<u32>(flat.size())}));
                flat.push_back(input);
            }
            const IR::Value result = cases[c].op(ir, inputs);
            // A float result is stored as its bits, so the comparison below is exact and tells 0.0
            // from -0.0. Anything that is not F32 is taken as U32.
            const IR::U32 bits = result.Type() == Type::F32
                                     ? ir.BitCast<IR::U32, IR::F32>(IR::F32{result})
                                     : IR::U32{result};
            ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(static_cast<u32>(c)), bits, {});
        }
    });
    // A table without inputs would otherwise ask for a buffer of size zero.
    flat.resize(std::max<std::size_t>(flat.size(), 1));
    const RunResult result =
        RunCompute(p, profile, {{Bytes(flat)}, {std::vector<u8>(cases.size() * 4)}}, 1, 1);
    // An ASSERT in a helper leaves only the helper: the calling test goes on after RunTable
    // returns.
    ASSERT_EQ(result.messages, "");
    const std::vector<u32> outputs = Values<u32>(result.buffers[1]);
    for (std::size_t c = 0; c < cases.size(); ++c) {
        EXPECT_EQ(outputs[c], cases[c].expected) << cases[c].what << std::hex << " got 0x"
                                                 << outputs[c] << " wanted 0x" << cases[c].expected;
    }
}

// Inputs travel as integers, so this gives an operation its float operand with every bit kept.
IR::F32 F(IREmitter& ir, const IR::U32& bits) {
    return ir.BitCast<IR::F32, IR::U32>(bits);
}
// The low word comes first: Wide(0, 1) is 2^32, and Wide(0, 0x80000000) is 2^63.
IR::U64 Wide(IREmitter& ir, const IR::U32& lo, const IR::U32& hi) {
    return ir.PackUint2x32(ir.CompositeConstruct(lo, hi));
}

TEST(SpirvCompute, ArithmeticTable) {
    const f32 nan = std::nanf("");
    // Some expected values follow from conventions: searching for a bit in 0 gives all ones, FPSin
    // counts in turns so that 0.25 is the sine's peak, and frexp splits 8 into 0.5 * 2^4. The
    // position of each row matters, as the second run below picks rows by index.
    const std::vector<Case> cases{
        {"medTri(1, NaN, 3)",
         {Bits(1), Bits(nan), Bits(3)},
         [](IREmitter& ir, const auto& in) {
             // With a NaN among the operands the expected result is the smaller of the other two,
             // 1 here.
             return ir.FPMedTri(F(ir, in[0]), F(ir, in[1]), F(ir, in[2]));
         },
         Bits(1)},
        {"medTri(5, 1, 3)",
         {Bits(5), Bits(1), Bits(3)},
         [](IREmitter& ir, const auto& in) {
             return ir.FPMedTri(F(ir, in[0]), F(ir, in[1]), F(ir, in[2]));
         },
         Bits(3)},
        {"FindUMsb64(2^32)",
         {0, 1},
         [](IREmitter& ir, const auto& in) { return ir.FindUMsb(Wide(ir, in[0], in[1])); },
         32},
        {"FindUMsb64(1)",
         {1, 0},
         [](IREmitter& ir, const auto& in) { return ir.FindUMsb(Wide(ir, in[0], in[1])); },
         0},
        {"FindUMsb64(0)",
         {0, 0},
         [](IREmitter& ir, const auto& in) { return ir.FindUMsb(Wide(ir, in[0], in[1])); },
         ~0u},
        {"FindILsb64(2^63)",
         {0, 0x80000000u},
         [](IREmitter& ir, const auto& in) { return ir.FindILsb(Wide(ir, in[0], in[1])); },
         63},
        {"FindILsb64(0)",
         {0, 0},
         [](IREmitter& ir, const auto& in) { return ir.FindILsb(Wide(ir, in[0], in[1])); },
         ~0u},
        {"BitCount64(~0)",
         {~0u, ~0u},
         [](IREmitter& ir, const auto& in) { return ir.BitCount(Wide(ir, in[0], in[1])); },
         64},
        {"SMulHi(-1, 1)",
         {~0u, 1},
         [](IREmitter& ir, const auto& in) { return ir.IMulHi(in[0], in[1], true); },
         ~0u},
        {"UMulHi(0xFFFFFFFF, 2)",
         {~0u, 2},
         [](IREmitter& ir, const auto& in) { return ir.IMulHi(in[0], in[1], false); },
         1},
        {"FPSin(0.25)",
         {Bits(0.25f)},
         [](IREmitter& ir, const auto& in) { return ir.FPSin(F(ir, in[0])); },
         Bits(1)},
        {"frexp(8) significand",
         {Bits(8)},
         [](IREmitter& ir, const auto& in) { return ir.FPFrexpSig(F(ir, in[0])); },
         Bits(0.5f)},
        {"frexp(8) exponent",
         {Bits(8)},
         [](IREmitter& ir, const auto& in) { return ir.FPFrexpExp(F(ir, in[0])); },
         4},
        {"UClamp(5, 10, 20)",
         {5, 10, 20},
         [](IREmitter& ir, const auto& in) { return ir.UClamp(in[0], in[1], in[2]); },
         10},
        {"SClamp(-5, 0, 3)",
         {static_cast<u32>(-5), 0, 3},
         [](IREmitter& ir, const auto& in) { return ir.SClamp(in[0], in[1], in[2]); },
         0},
        {"PackUint2x16",
         {0x12345678u, 0x9ABCDEF0u},
         [](IREmitter& ir, const auto& in) {
             // The operands are integer patterns carried in float registers. Each contributes its
             // low 16 bits without clamping: 0x5678 goes to the low half and 0xDEF0 to the high
             // half.
             return ir.Pack2x16(AmdGpu::NumberFormat::Uint,
                                ir.CompositeConstruct(F(ir, in[0]), F(ir, in[1])));
         },
         0xDEF05678u},
        {"PackUnorm2_10_10_10(1, .5, 0, 1)",
         {Bits(1), Bits(0.5f), Bits(0), Bits(1)},
         [](IREmitter& ir, const auto& in) {
             // Each channel is scaled and rounded: 1 is 0x3FF, 0.5 is 511.5 and rounds to 0x200 at
             // bit 10, 0 stays 0, and alpha 1 is 3 at bit 30. Together that is 0xC00803FF.
             return ir.Pack2_10_10_10(
                 AmdGpu::NumberFormat::Unorm,
                 ir.CompositeConstruct(F(ir, in[0]), F(ir, in[1]), F(ir, in[2]), F(ir, in[3])));
         },
         0xC00803FFu},
    };
    Shader::Profile profile = DeviceProfile();
    RunTable(cases, profile);
    // The clamps once more through minimum and maximum.
    profile.avoid_clamp_instructions = 1;
    // Rows 13 and 14 are UClamp and SClamp. A row inserted above them shifts these indices.
    RunTable({cases[13], cases[14]}, profile);
}

// The 11- and 10-bit unsigned float of a code, as the format defines it.
f32 DecodeSmallFloat(u32 code, u32 mantissa_bits) {
    // The exponent is taken without a mask, so code must hold nothing above its five exponent
    // bits. With 6 mantissa bits 0x3C0 has exponent 15 and mantissa 0, which is 1.0.
    const u32 exponent = code >> mantissa_bits;
    const u32 mantissa = code & ((1u << mantissa_bits) - 1);
    const f32 fraction = static_cast<f32>(mantissa) / static_cast<f32>(1u << mantissa_bits);
    if (exponent == 0) {
        // Denormals have no implied leading one: code 1 with 6 mantissa bits is 1/64 * 2^-14 =
        // 2^-20.
        return std::ldexp(fraction, -14);
    }
    if (exponent == 31) {
        return mantissa == 0 ? INFINITY : NAN;
    }
    // The exponent's bias is 15. Code 0x7BF has exponent 30 and mantissa 63, so it is (1 + 63/64)
    // * 2^15 = 65024.
    return std::ldexp(1.0f + fraction, static_cast<int>(exponent) - 15);
}

// Every code through unpacking and packing again; values past the largest
// finite one pack to infinity.
TEST(SpirvCompute, SmallFloatsEveryCode) {
    Program p{HwStage::Cs, SwStage::Compute};
    const u32 unpacked = p.AddBuffer(Type::U32, true);
    const u32 repacked = p.AddBuffer(Type::U32, true);
    // Each direction has its own flag, and this kernel both packs and unpacks.
    p.info.features.uses_pack_unorm_small_float = true;
    p.info.features.uses_unpack_unorm_small_float = true;
    // 2^11, the number of codes of an 11-bit field. The 10-bit field has half as many and goes
    // through them twice.
    constexpr u32 Codes = 2048;
    p.Straight([&](IREmitter& ir) {
        const IR::U32 i = Invocation(p, ir);
        // The same code goes into all three fields, at bits 0, 11 and 22, the last one cut to its
        // ten bits. For i = 1 the word is 0x400801.
        const IR::U32 word = IR::U32{
            ir.BitwiseOr(ir.BitwiseOr(i, ir.ShiftLeftLogical(i, ir.Imm32(11u))),
                         ir.ShiftLeftLogical(ir.BitwiseAnd(i, ir.Imm32(1023u)), ir.Imm32(22u)))};
        const IR::Value floats = ir.Unpack10_11_11(AmdGpu::NumberFormat::Float, word);
        for (u32 c = 0; c < 3; ++c) {
            const IR::U32 index = IR::U32{ir.IAdd(ir.IMul(i, ir.Imm32(3u)), ir.Imm32(c))};
            ir.StoreBufferF32(1, ir.Imm32(unpacked), index, ir.CompositeExtract(floats, c), {});
        }
        ir.StoreBufferU32(1, ir.Imm32(repacked), i,
                          ir.Pack10_11_11(AmdGpu::NumberFormat::Float, floats), {});
    });
    // The buffer was added as U32 but the kernel stores floats into it, so the declared type is
    // replaced before Emit.
    p.info.buffers[unpacked].used_types = Type::F32;
    // Each invocation writes three floats, 12 bytes, and one packed dword. 2048 codes at 64
    // invocations per group make 32 groups.
    const RunResult result =
        RunCompute(p, DeviceProfile(),
                   {{std::vector<u8>(Codes * 12)}, {std::vector<u8>(Codes * 4)}}, Codes / 64);
    ASSERT_EQ(result.messages, "");
    const std::vector<f32> values = Values<f32>(result.buffers[0]);
    const std::vector<u32> packed = Values<u32>(result.buffers[1]);
    for (u32 i = 0; i < Codes; ++i) {
        const u32 codes[3] = {i, i, i & 1023};
        for (u32 c = 0; c < 3; ++c) {
            const u32 mantissa_bits = c < 2 ? 6 : 5;
            const f32 expected = DecodeSmallFloat(codes[c], mantissa_bits);
            const f32 got = values[i * 3 + c];
            // A NaN may come back with any payload, so it is only asked to be a NaN; other values
            // are compared bit by bit.
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(got)) << "code " << codes[c];
            } else {
                EXPECT_EQ(Bits(got), Bits(expected)) << "code " << codes[c] << " field " << c;
            }
        }
        // NaN codes come back as the one NaN the packer makes.
        const auto canonical = [](u32 code, u32 mantissa_bits) {
            // A NaN code has all five exponent bits set and a mantissa other than 0. With 6
            // mantissa bits 0x7C5 becomes 0x7C1, while infinity, 0x7C0, stays as it is.
            const bool nan = (code >> mantissa_bits) == 31 && (code & ((1u << mantissa_bits) - 1));
            return nan ? (31u << mantissa_bits) | 1 : code;
        };
        const u32 expected_word =
            canonical(i, 6) | (canonical(i, 6) << 11) | (canonical(i & 1023, 5) << 22);
        ASSERT_EQ(packed[i], expected_word) << "code " << i;
    }

    // These inputs lie outside what unpacking can produce. The biased exponent of 65536 = 2^16
    // would be 31, the code of infinity itself, and that of 2^17 would be 32, which no longer fits
    // the five bits.
    const std::vector<Case> large{
        {"65536 packs to infinity",
         {Bits(65536.0f)},
         [](IREmitter& ir, const auto& in) {
             return ir.Pack10_11_11(
                 AmdGpu::NumberFormat::Float,
                 ir.CompositeConstruct(F(ir, in[0]), F(ir, in[0]), F(ir, in[0])));
         },
         0x7C0u | (0x7C0u << 11) | (0x3E0u << 22)},
        {"2^17 packs to infinity",
         {Bits(131072.0f)},
         [](IREmitter& ir, const auto& in) {
             return ir.Pack10_11_11(
                 AmdGpu::NumberFormat::Float,
                 ir.CompositeConstruct(F(ir, in[0]), F(ir, in[0]), F(ir, in[0])));
         },
         0x7C0u | (0x7C0u << 11) | (0x3E0u << 22)},
        {"65024 is the largest finite uf11",
         {Bits(65024.0f), Bits(0), Bits(0)},
         [](IREmitter& ir, const auto& in) {
             return ir.Pack10_11_11(
                 AmdGpu::NumberFormat::Float,
                 ir.CompositeConstruct(F(ir, in[0]), F(ir, in[1]), F(ir, in[2])));
         },
         0x7BFu},
    };
    RunTable(large, DeviceProfile(),
             [](Program& table) { table.info.features.uses_pack_unorm_small_float = true; });
}

// Random operands through integer, comparison, shift and conversion
// operations, against the same operations on the host.
TEST(SpirvCompute, RandomIntegerOperationsMatchTheHost) {
    // One operation in two forms: emit builds it in the kernel, and host computes the expected
    // dword from the same two operands.
    struct Op {
        const char* what;
        std::function<IR::Value(IREmitter&, const IR::U32&, const IR::U32&)> emit;
        std::function<u32(u32, u32)> host;
    };
    // Comparisons give a U1, which cannot be stored as a dword. Selecting 1 or 0 matches the
    // host's cast from bool.
    const auto flag = [](IREmitter& ir, const IR::U1& value) {
        return ir.Select(value, ir.Imm32(1u), ir.Imm32(0u));
    };
    const std::vector<Op> ops{
        {"IAdd", [](IREmitter& ir, auto a, auto b) { return ir.IAdd(a, b); },
         [](u32 a, u32 b) { return a + b; }},
        {"ISub", [](IREmitter& ir, auto a, auto b) { return ir.ISub(a, b); },
         [](u32 a, u32 b) { return a - b; }},
        {"IMul", [](IREmitter& ir, auto a, auto b) { return ir.IMul(a, b); },
         [](u32 a, u32 b) { return a * b; }},
        {"UDiv",
         [](IREmitter& ir, auto a, auto b) {
             // Setting the lowest bit keeps the divisor from being 0, for which neither SPIR-V nor
             // C++ defines a result. The host does the same.
             return ir.IDiv(a, ir.BitwiseOr(b, ir.Imm32(1u)), false);
         },
         [](u32 a, u32 b) { return a / (b | 1); }},
        {"UMod",
         [](IREmitter& ir, auto a, auto b) {
             return ir.IMod(a, ir.BitwiseOr(b, ir.Imm32(1u)), false);
         },
         [](u32 a, u32 b) { return a % (b | 1); }},
        {"Xor", [](IREmitter& ir, auto a, auto b) { return ir.BitwiseXor(a, b); },
         [](u32 a, u32 b) { return a ^ b; }},
        {"ShiftLeft",
         [](IREmitter& ir, auto a, auto b) {
             // Shifting by 32 or more is undefined on both sides, so the count is cut to 0 to 31
             // here and on the host.
             return ir.ShiftLeftLogical(a, ir.BitwiseAnd(b, ir.Imm32(31u)));
         },
         [](u32 a, u32 b) { return a << (b & 31); }},
        {"ShiftRight",
         [](IREmitter& ir, auto a, auto b) {
             return ir.ShiftRightLogical(a, ir.BitwiseAnd(b, ir.Imm32(31u)));
         },
         [](u32 a, u32 b) { return a >> (b & 31); }},
        {"ShiftRightArithmetic",
         [](IREmitter& ir, auto a, auto b) {
             return ir.ShiftRightArithmetic(a, ir.BitwiseAnd(b, ir.Imm32(31u)));
         },
         [](u32 a, u32 b) { return static_cast<u32>(static_cast<s32>(a) >> (b & 31)); }},
        {"SLessThan",
         [&](IREmitter& ir, auto a, auto b) { return flag(ir, ir.ILessThan(a, b, true)); },
         [](u32 a, u32 b) { return static_cast<u32>(static_cast<s32>(a) < static_cast<s32>(b)); }},
        {"ULessThan",
         [&](IREmitter& ir, auto a, auto b) { return flag(ir, ir.ILessThan(a, b, false)); },
         [](u32 a, u32 b) { return static_cast<u32>(a < b); }},
        {"SGreaterThanEqual",
         [&](IREmitter& ir, auto a, auto b) { return flag(ir, ir.IGreaterThanEqual(a, b, true)); },
         [](u32 a, u32 b) { return static_cast<u32>(static_cast<s32>(a) >= static_cast<s32>(b)); }},
        {"SMin", [](IREmitter& ir, auto a, auto b) { return ir.SMin(a, b); },
         [](u32 a, u32 b) {
             return static_cast<u32>(std::min(static_cast<s32>(a), static_cast<s32>(b)));
         }},
        {"UMax", [](IREmitter& ir, auto a, auto b) { return ir.UMax(a, b); },
         [](u32 a, u32 b) { return std::max(a, b); }},
        {"BitFieldUExtract",
         [](IREmitter& ir, auto a, auto b) {
             // The offset is at most 15 and the width is 8, so the field ends at bit 23 or below
             // and stays inside the word.
             return ir.BitFieldExtract(a, ir.BitwiseAnd(b, ir.Imm32(15u)), ir.Imm32(8u));
         },
         [](u32 a, u32 b) { return (a >> (b & 15)) & 0xFF; }},
        {"BitFieldSExtract",
         [](IREmitter& ir, auto a, auto b) {
             return ir.BitFieldExtract(a, ir.BitwiseAnd(b, ir.Imm32(15u)), ir.Imm32(8u), true);
         },
         [](u32 a, u32 b) {
             // Moves the field to the top of the word and shifts it back arithmetically, which
             // copies its sign bit down. For offset 4 the left shift is 20, taking bits 4 to 11 to
             // bits 24 to 31.
             return static_cast<u32>(static_cast<s32>(a << (24 - (b & 15))) >> 24);
         }},
        {"FindSMsb", [](IREmitter& ir, auto a, auto) { return ir.FindSMsb(a); },
         [](u32 a, u32) {
             // For a negative number the highest bit that differs from the sign is wanted, so the
             // value is inverted first. 0 and -1 both become 0 here and give all ones.
             const u32 v = static_cast<s32>(a) < 0 ? ~a : a;
             return v == 0 ? ~0u : 31 - static_cast<u32>(std::countl_zero(v));
         }},
        {"BitReverse", [](IREmitter& ir, auto a, auto) { return ir.BitReverse(a); },
         [](u32 a, u32) {
             u32 r = 0;
             for (u32 bit = 0; bit < 32; ++bit) {
                 r |= ((a >> bit) & 1) << (31 - bit);
             }
             return r;
         }},
        {"SignExtend16",
         [](IREmitter& ir, auto a, auto) { return ir.SConvert(32, ir.UConvert(16, a)); },
         [](u32 a, u32) { return static_cast<u32>(static_cast<s32>(static_cast<s16>(a))); }},
        {"Truncate8",
         [](IREmitter& ir, auto a, auto) { return ir.UConvert(32, ir.UConvert(8, a)); },
         [](u32 a, u32) { return a & 0xFF; }},
        {"FloatFromSigned", [](IREmitter& ir, auto a, auto) { return ir.ConvertSToF(32, 32, a); },
         [](u32 a, u32) { return Bits(static_cast<f32>(static_cast<s32>(a))); }},
        {"UnsignedFromFloat",
         [](IREmitter& ir, auto a, auto) {
             // The shift leaves 24 bits, the most a 32-bit float holds exactly for every integer,
             // so the way there and back loses nothing.
             return ir.ConvertFToU(32,
                                   ir.ConvertUToF(32, 32, ir.ShiftRightLogical(a, ir.Imm32(8u))));
         },
         [](u32 a, u32) { return a >> 8; }},
    };
    constexpr u32 Pairs = 64;
    std::mt19937 random{1234};
    // The seed is fixed and the standard defines the generator's sequence, so each run tests the
    // same pairs.
    std::vector<u32> inputs(Pairs * 2);
    for (u32& input : inputs) {
        input = random();
    }
    // The first two pairs are edge values: the smallest signed number with all ones, and 0 with
    // the largest signed number.
    inputs[0] = 0x80000000u, inputs[1] = ~0u, inputs[2] = 0, inputs[3] = 0x7FFFFFFFu;

    Program p{HwStage::Cs, SwStage::Compute};
    const u32 in = p.AddBuffer(Type::U32, false);
    const u32 out = p.AddBuffer(Type::U32, true);
    p.Straight([&](IREmitter& ir) {
        const IR::U32 i = Invocation(p, ir);
        // The operands are interleaved: invocation i finds a at dword 2i and b at 2i + 1.
        const IR::U32 a = IR::U32{ir.LoadBufferU32(1, ir.Imm32(in), ir.IMul(i, ir.Imm32(2u)), {})};
        const IR::U32 b = IR::U32{
            ir.LoadBufferU32(1, ir.Imm32(in), ir.IAdd(ir.IMul(i, ir.Imm32(2u)), ir.Imm32(1u)), {})};
        // This loop runs while the kernel is built, so each invocation performs all the operations
        // in sequence. Operation k of pair i is written to i * ops.size() + k, the index the check
        // below uses.
        for (u32 k = 0; k < ops.size(); ++k) {
            IR::Value value = ops[k].emit(ir, a, b);
            if (value.Type() == Type::F32) {
                value = ir.BitCast<IR::U32, IR::F32>(IR::F32{value});
            }
            const IR::U32 index =
                IR::U32{ir.IAdd(ir.IMul(i, ir.Imm32(static_cast<u32>(ops.size()))), ir.Imm32(k))};
            ir.StoreBufferU32(1, ir.Imm32(out), index, value, {});
        }
    });
    const RunResult result = RunCompute(
        p, DeviceProfile(), {{Bytes(inputs)}, {std::vector<u8>(Pairs * ops.size() * 4)}}, 1, Pairs);
    ASSERT_EQ(result.messages, "");
    const std::vector<u32> outputs = Values<u32>(result.buffers[1]);
    for (u32 i = 0; i < Pairs; ++i) {
        for (u32 k = 0; k < ops.size(); ++k) {
            const u32 a = inputs[i * 2];
            const u32 b = inputs[i * 2 + 1];
            ASSERT_EQ(outputs[i * ops.size() + k], ops[k].host(a, b))
                << ops[k].what << " of 0x" << std::hex << a << ", 0x" << b;
        }
    }
}

// Each block binds a buffer at an offset, the second member of its BufferData, and the shader has
// to add it to its own index in units of the element it accesses.
TEST(SpirvMemory, BufferOffsetsComeFromThePushBlock) {
    // Push byte 8 of a dword view is dword 2.
    {
        Program p{HwStage::Cs, SwStage::Compute};
        const u32 in = p.AddBuffer(Type::U32, false);
        const u32 out = p.AddBuffer(Type::U32, true);
        p.Straight([&](IREmitter& ir) {
            ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(0u),
                              ir.LoadBufferU32(1, ir.Imm32(in), ir.Imm32(0u), {}), {});
        });
        const RunResult result =
            RunCompute(p, DeviceProfile(),
                       {{Bytes(std::vector<u32>{10, 11, 12, 13}), 8}, {std::vector<u8>(4)}}, 1, 1);
        ASSERT_EQ(result.messages, "");
        EXPECT_EQ(Values<u32>(result.buffers[1])[0], 12u);
    }
    // A buffer read only as floats takes the same dword offset.
    {
        Program p{HwStage::Cs, SwStage::Compute};
        const u32 in = p.AddBuffer(Type::F32, false);
        const u32 out = p.AddBuffer(Type::F32, true);
        // Index 1 plus 8 bytes, which is two floats, makes index 3, so 4.5 is expected.
        p.Straight([&](IREmitter& ir) {
            ir.StoreBufferF32(1, ir.Imm32(out), ir.Imm32(0u),
                              ir.LoadBufferF32(1, ir.Imm32(in), ir.Imm32(1u), {}), {});
        });
        const RunResult result = RunCompute(
            p, DeviceProfile(),
            {{Bytes(std::vector<f32>{1.5f, 2.5f, 3.5f, 4.5f}), 8}, {std::vector<u8>(4)}}, 1, 1);
        ASSERT_EQ(result.messages, "");
        EXPECT_EQ(Values<f32>(result.buffers[1])[0], 4.5f);
    }
    // A byte store at 3 with a byte offset of 2 lands on byte 5.
    {
        Program p{HwStage::Cs, SwStage::Compute};
        const u32 out = p.AddBuffer(Type::U8, true);
        // Comparing the whole buffer afterwards also shows that the bytes around the target stayed
        // 0.
        p.Straight([&](IREmitter& ir) {
            ir.StoreBufferU8(ir.Imm32(out), ir.Imm32(3u), ir.Imm8(0xAB), {});
        });
        const RunResult result = RunCompute(p, DeviceProfile(), {{std::vector<u8>(16), 2}}, 1, 1);
        ASSERT_EQ(result.messages, "");
        std::vector<u8> expected(16);
        expected[5] = 0xAB;
        EXPECT_EQ(result.buffers[0], expected);
    }
    // The pipeline's 56th buffer reads the last offset byte, push byte 71.
    {
        Program p{HwStage::Cs, SwStage::Compute};
        const u32 in = p.AddBuffer(Type::U32, true);
        p.Straight([&](IREmitter& ir) {
            ir.StoreBufferU32(1, ir.Imm32(in), ir.Imm32(0u),
                              ir.LoadBufferU32(1, ir.Imm32(in), ir.Imm32(1u), {}), {});
        });
        // The bindings start at buffer 55. The offset of 4 bytes moves both accesses by one dword:
        // the load at 1 reads dword 2, which holds 3, and the store at 0 writes dword 1.
        const RunResult result = RunCompute(
            p, DeviceProfile(), {{Bytes(std::vector<u32>{1, 2, 3, 4, 5, 6}), 4}}, 1, 1, {0, 55});
        ASSERT_EQ(result.messages, "");
        EXPECT_EQ(Values<u32>(result.buffers[0]), (std::vector<u32>{1, 3, 3, 4, 5, 6}));
    }
}

TEST(SpirvMemory, FloatMinMaxNativeAndFallbackAgree) {
    struct Pair {
        f32 stored;
        f32 operand;
    };
    const std::vector<Pair> pairs{{1.0f, -2.0f}, {-1.0f, 3.0f},  {0.0f, -0.0f},
                                  {-0.0f, 0.0f}, {-3.0f, -5.0f}, {2.0f, 7.0f}};
    std::vector<std::vector<u32>> results;
    // The native form runs first, so results[0] is the device's atomic and results[1] the
    // fallback.
    for (const u8 native : {1, 0}) {
        Program p{HwStage::Cs, SwStage::Compute};
        const u32 minimum = p.AddBuffer(Type::U32 | Type::F32, true);
        const u32 maximum = p.AddBuffer(Type::U32 | Type::F32, true);
        // This buffer has three uses: dwords 0 to 7 take the old values of the minimum, 8 to 15
        // those of the maximum, and the operands are read from 16 on.
        const u32 old = p.AddBuffer(Type::U32, true);
        p.info.features.uses_buffer_float_minmax = true;
        p.Straight([&](IREmitter& ir) {
            const IR::U32 i = Invocation(p, ir);
            const IR::F32 operand =
                IR::F32{ir.LoadBufferF32(1, ir.Imm32(old), ir.IAdd(i, ir.Imm32(16u)), {})};
            const IR::Value min_old = ir.BufferAtomicFMin(ir.Imm32(minimum), i, operand, {});
            const IR::Value max_old = ir.BufferAtomicFMax(ir.Imm32(maximum), i, operand, {});
            ir.StoreBufferF32(1, ir.Imm32(old), i, min_old, {});
            ir.StoreBufferF32(1, ir.Imm32(old), ir.IAdd(i, ir.Imm32(8u)), max_old, {});
        });
        // The kernel only loads and stores floats here, so the U32 the buffer was added with is
        // replaced before Emit.
        p.info.buffers[old].used_types = Type::F32;
        Shader::Profile profile = DeviceProfile();
        profile.supports_buffer_float_minmax = native;
        // Eight slots for six pairs: the last two have no invocation and stay 0 in both runs.
        std::vector<f32> stored(8), olds(32);
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            stored[i] = pairs[i].stored;
            olds[16 + i] = pairs[i].operand;
        }
        const RunResult result =
            RunCompute(p, profile, {{Bytes(stored)}, {Bytes(stored)}, {Bytes(olds)}}, 1,
                       static_cast<u32>(pairs.size()));
        ASSERT_EQ(result.messages, "") << "native " << int{native};
        std::vector<u32> words = Values<u32>(result.buffers[0]);
        const std::vector<u32> max_words = Values<u32>(result.buffers[1]);
        const std::vector<u32> old_words = Values<u32>(result.buffers[2]);
        // Joined into one list, the minima are at 0 to 7, the maxima at 8 to 15 and the old values
        // at 16 to 31, without the operands.
        words.insert(words.end(), max_words.begin(), max_words.end());
        words.insert(words.end(), old_words.begin(), old_words.begin() + 16);
        results.push_back(words);
    }
    // As numbers: the device's own atomics may keep either zero of a +0
    // and -0 pair, as IEEE minimum and maximum allow.
    for (std::size_t i = 0; i < results[0].size(); ++i) {
        EXPECT_EQ(std::bit_cast<f32>(results[0][i]), std::bit_cast<f32>(results[1][i])) << i;
    }
    // The exact values are checked on the fallback; the loop above has already tied the native
    // results to them.
    const std::vector<u32>& words = results[1];
    EXPECT_EQ(words[0], Bits(-2.0f)); // min(1, -2) stores -2
    EXPECT_EQ(words[1], Bits(-1.0f)); // min(-1, 3) keeps -1
    EXPECT_EQ(words[8 + 1], Bits(3.0f));
    EXPECT_EQ(words[16 + 0], Bits(1.0f)); // the old values come back
    EXPECT_EQ(words[16 + 1], Bits(-1.0f));
}

TEST(SpirvMemory, AtomicsOnBuffers) {
    Program p{HwStage::Cs, SwStage::Compute};
    const u32 words = p.AddBuffer(Type::U32 | Type::F32, true);
    const u32 wide = p.AddBuffer(Type::U64, true);
    p.info.features.uses_buffer_atomic_u64 = true;
    p.Straight([&](IREmitter& ir) {
        // 0.0 and -0.0 differ as bit patterns: slot 0 keeps its +0.0.
        const IR::Value kept = ir.BufferAtomicFCmpSwap(ir.Imm32(words), ir.Imm32(0u),
                                                       ir.Imm32(5.0f), ir.Imm32(-0.0f), {});
        // The operand before the last argument but one is the new value and the one after it the
        // value compared with. Slot 1 holds -0.0, the same bits, so 6.0 is stored and -0.0 is
        // returned.
        const IR::Value swapped = ir.BufferAtomicFCmpSwap(ir.Imm32(words), ir.Imm32(1u),
                                                          ir.Imm32(6.0f), ir.Imm32(-0.0f), {});
        ir.StoreBufferF32(1, ir.Imm32(words), ir.Imm32(2u), kept, {});
        ir.StoreBufferF32(1, ir.Imm32(words), ir.Imm32(3u), swapped, {});
        // The addition has to carry between the words: 0xFFFFFFFF + 0x100000001 = 0x200000000. Two
        // separate 32-bit additions would lose the carry.
        const IR::Value added =
            ir.BufferAtomicIAdd(ir.Imm32(wide), ir.Imm32(0u), ir.Imm64(u64{0x1'0000'0001}), {});
        // Both low words are 0, so the high words, 7 and 8, decide the maximum.
        ir.BufferAtomicIMax(ir.Imm32(wide), ir.Imm32(1u), ir.Imm64(u64{0x8'0000'0000}), false, {});
        ir.StoreBufferU64(ir.Imm32(wide), ir.Imm32(2u), IR::U64{added}, {});
    });
    const RunResult result = RunCompute(p, DeviceProfile(),
                                        {{Bytes(std::vector<u32>{Bits(0.0f), Bits(-0.0f), 0, 0})},
                                         {Bytes(std::vector<u64>{0xFFFF'FFFFu, 0x7'0000'0000, 0})}},
                                        1, 1);
    ASSERT_EQ(result.messages, "");
    EXPECT_EQ(Values<u32>(result.buffers[0]),
              (std::vector<u32>{Bits(0.0f), Bits(6.0f), Bits(0.0f), Bits(-0.0f)}));
    EXPECT_EQ(Values<u64>(result.buffers[1]),
              (std::vector<u64>{0x2'0000'0000, 0x8'0000'0000, 0xFFFF'FFFFu}));
}

TEST(SpirvMemory, SharedAtomicAddHandsOutEveryValueOnce) {
    constexpr u32 Invocations = 256;
    Program p{HwStage::Cs, SwStage::Compute};
    const u32 out = p.AddBuffer(Type::U32, true);
    p.info.shared_types = Type::U32;
    p.info.loads[static_cast<std::size_t>(IR::Attribute::LocalInvocationIndex)] = 1;
    p.Straight([&](IREmitter& ir) {
        const IR::U32 i = ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex, 0);
        // The atomic returns the value from before its addition, so no two of the 256 invocations
        // may get the same one.
        const IR::Value old = ir.SharedAtomicIAdd(ir.Imm32(0u), ir.Imm32(1u), false);
        ir.StoreBufferU32(1, ir.Imm32(out), i, old, {});
    });
    // Emitted here and not through RunCompute because the runtime needs its second argument, the
    // size of shared memory in bytes.
    std::vector<u32> code = p.Emit(DeviceProfile(), ComputeRuntime(Invocations, 64));
    RunPlan run;
    run.stages.push_back({vk::ShaderStageFlagBits::eCompute, std::move(code), &p.info});
    run.buffers = {{std::vector<u8>(Invocations * 4)}};
    const RunResult result = Execute(run);
    ASSERT_EQ(result.messages, "");
    // Shared memory starts undefined: the values are consecutive from it.
    std::vector<u32> values = Values<u32>(result.buffers[0]);
    // Invocations reach the counter in any order. Once sorted, a value handed out twice or skipped
    // breaks the sequence.
    std::sort(values.begin(), values.end());
    for (u32 i = 0; i < Invocations; ++i) {
        ASSERT_EQ(values[i], values[0] + i);
    }
}

TEST(SpirvMemory, SharedRoundTripsAtEachWidth) {
    for (const u32 bits : {16u, 32u, 64u}) {
        Program p{HwStage::Cs, SwStage::Compute};
        const u32 out = p.AddBuffer(Type::U32, true);
        p.info.shared_types = bits == 16 ? Type::U16 : bits == 32 ? Type::U32 : Type::U64;
        p.Straight([&](IREmitter& ir) {
            const IR::U32 i = Invocation(p, ir);
            // Shared memory is addressed in bytes, so the step between slots is 2, 4 or 8. Each
            // invocation reads back only the slot it wrote, so no barrier is needed.
            const IR::U32 address = IR::U32{ir.IMul(i, ir.Imm32(bits / 8))};
            // Both halves of the value depend on i: for i = 2 it is 0x20009, of which the 16-bit
            // pass must return just 0x0009.
            const IR::U32 value = IR::U32{ir.IAdd(ir.IMul(i, ir.Imm32(0x10001u)), ir.Imm32(7u))};
            if (bits == 16) {
                ir.WriteShared(16, ir.UConvert(16, value), address);
                ir.StoreBufferU32(1, ir.Imm32(out), i,
                                  ir.UConvert(32, IR::U16{ir.LoadShared(16, false, address)}), {});
            } else if (bits == 32) {
                ir.WriteShared(32, value, address);
                ir.StoreBufferU32(1, ir.Imm32(out), i, ir.LoadShared(32, false, address), {});
            } else {
                // The value is the low word and the index the high one. The output is the XOR of
                // both words, so losing either half shows: for i = 2 it is 0x20009 ^ 2 = 0x2000B.
                ir.WriteShared(64, ir.PackUint2x32(ir.CompositeConstruct(value, i)), address);
                const IR::Value words =
                    ir.UnpackUint2x32(IR::U64{ir.LoadShared(64, false, address)});
                ir.StoreBufferU32(1, ir.Imm32(out), i,
                                  ir.BitwiseXor(IR::U32{ir.CompositeExtract(words, 0)},
                                                IR::U32{ir.CompositeExtract(words, 1)}),
                                  {});
            }
        });
        // 64 slots of 8 bytes are enough for the widest pass; the narrower ones use only the
        // start.
        std::vector<u32> code = p.Emit(DeviceProfile(), ComputeRuntime(64, 64 * 8));
        RunPlan run;
        run.stages.push_back({vk::ShaderStageFlagBits::eCompute, std::move(code), &p.info});
        run.buffers = {{std::vector<u8>(64 * 4)}};
        const RunResult result = Execute(run);
        ASSERT_EQ(result.messages, "") << bits;
        const std::vector<u32> values = Values<u32>(result.buffers[0]);
        for (u32 i = 0; i < 64; ++i) {
            const u32 value = i * 0x10001u + 7;
            const u32 expected = bits == 16 ? value & 0xFFFF : bits == 32 ? value : value ^ i;
            ASSERT_EQ(values[i], expected) << bits << "-bit slot " << i;
        }
    }
}

TEST(SpirvConstants, WindowReadClampsItsOffset) {
    Program p{HwStage::Cs, SwStage::Compute};
    p.AddFlatBuffer();
    const u32 out = p.AddBuffer(Type::U32, true);
    p.Straight([&](IREmitter& ir) {
        const IR::Value base = ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u));
        for (u32 k = 0; k < 2; ++k) {
            const IR::U32 value = ir.ReadConst(base, ir.Imm32(k == 0 ? 1000u : 7u));
            // The flags go on the instruction after it is made and have to be there before Emit.
            // The expected values show what the 16 does: offsets count from dword 16 of the flat
            // buffer.
            value.Inst()->SetFlags<u64>(0x10000 | 16);
            ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(k), value, {});
        }
    });
    // The 16 dwords ahead of the window and the whole window after them, so that a read at its
    // last dword stays inside the buffer.
    std::vector<u32> flat(16 + Shader::DefaultRecompilerOptions().const_window_dwords);
    for (u32 i = 0; i < flat.size(); ++i) {
        flat[i] = i * 3;
    }
    const RunResult result =
        RunCompute(p, DeviceProfile(), {{Bytes(flat)}, {std::vector<u8>(8)}}, 1, 1);
    ASSERT_EQ(result.messages, "");
    // Each dword holds three times its index. Offset 1000 is cut to 255, the window's last dword,
    // and reads dword 271, or 813; offset 7 is inside and reads dword 23, or 69.
    EXPECT_EQ(Values<u32>(result.buffers[1]), (std::vector<u32>{(16 + 255) * 3, (16 + 7) * 3}));
}

// The Program's info keeps only a pointer to its options, so they are held in a static that
// outlives each test.
const Shader::RecompilerOptions& DirectMemoryOptions() {
    static const Shader::RecompilerOptions options = [] {
        Shader::RecompilerOptions direct;
        direct.direct_memory_access = true;
        return direct;
    }();
    return options;
}

// Guest memory read through the page table: a page without a device copy
// reads 0 and sets its bit of the fault bitmap.
TEST(SpirvDirectMemory, DynamicReadsGoThroughThePageTable) {
    AddressableBuffer guest{4096};
    for (u32 i = 0; i < 1024; ++i) {
        // Each dword carries its own index, so a wrong address shows in the value that is read.
        reinterpret_cast<u32*>(guest.Mapped())[i] = 0xA0000000u + i;
    }
    Program p{HwStage::Cs, SwStage::Compute};
    p.info.options = &DirectMemoryOptions();
    p.AddFlatBuffer();
    const u32 out = p.AddBuffer(Type::U32, true);
    p.AddDirectMemory();
    p.info.readconst_types = 3;
    p.Straight([&](IREmitter& ir) {
        // With pages of 0x1000 bytes these are the start of page 0, the start of page 1, and byte
        // 0x100 of page 2.
        const u32 bases[3] = {0x0, 0x1000, 0x2100};
        for (u32 k = 0; k < 3; ++k) {
            const IR::Value base = ir.CompositeConstruct(ir.Imm32(bases[k]), ir.Imm32(0u));
            const IR::U32 value = ir.ReadConst(base, ir.Imm32(5u));
            value.Inst()->SetFlags<u64>(0x20000);
            ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(k), value, {});
        }
    });
    // Pages 0 and 2 have device copies (page 2 at the buffer's second
    // kilobyte), page 1 has none.
    const std::vector<u64> table{guest.Address(), 0, guest.Address() + 1024, 0};
    // The buffers are the flat buffer, the output, the page table and the fault bitmap, in the
    // order in which the Program got them.
    const RunResult result = RunCompute(
        p, DeviceProfile(),
        {{std::vector<u8>(64)}, {std::vector<u8>(12)}, {Bytes(table)}, {std::vector<u8>(16)}}, 1,
        1);
    ASSERT_EQ(result.messages, "");
    // The third read adds up in dwords: 256 for the 1024 bytes at which page 2 is placed, 64 for
    // byte 0x100 within the page, and 5 for the offset of the read. The second is 0 because page 1
    // has no copy.
    EXPECT_EQ(Values<u32>(result.buffers[1]),
              (std::vector<u32>{0xA0000005u, 0, 0xA0000000u + 256 + 64 + 5}));
    // Only page 1 faulted, so bit 1 is the only one set.
    EXPECT_EQ(Values<u32>(result.buffers[3])[0], 1u << 1);
}

// Invocations that fault on the pages of one bitmap word together keep
// every bit.
TEST(SpirvDirectMemory, ConcurrentFaultsKeepEveryBit) {
    Program p{HwStage::Cs, SwStage::Compute};
    p.info.options = &DirectMemoryOptions();
    p.AddFlatBuffer();
    const u32 out = p.AddBuffer(Type::U32, true);
    p.AddDirectMemory();
    p.info.readconst_types = 3;
    p.Straight([&](IREmitter& ir) {
        const IR::U32 i = Invocation(p, ir);
        // The index shifted by 12 is an address at the start of page i, so the 64 invocations
        // touch 64 different pages.
        const IR::Value base =
            ir.CompositeConstruct(ir.ShiftLeftLogical(i, ir.Imm32(12u)), ir.Imm32(0u));
        const IR::U32 value = ir.ReadConst(base, ir.Imm32(0u));
        value.Inst()->SetFlags<u64>(0x20000);
        ir.StoreBufferU32(1, ir.Imm32(out), i, value, {});
    });
    // The page table is 64 entries of 8 bytes, all 0, so every page is without a copy. The
    // bitmap's 8 bytes have one bit for each of them.
    const RunResult result = RunCompute(p, DeviceProfile(),
                                        {{std::vector<u8>(64)},
                                         {std::vector<u8>(64 * 4)},
                                         {std::vector<u8>(64 * 8)},
                                         {std::vector<u8>(8)}},
                                        1, 64);
    ASSERT_EQ(result.messages, "");
    EXPECT_EQ(Values<u32>(result.buffers[1]), std::vector<u32>(64, 0));
    // 32 invocations set bits in each word at the same time. An update that is not atomic could
    // write back a stale word and drop another invocation's bit.
    EXPECT_EQ(Values<u32>(result.buffers[3]), (std::vector<u32>{~0u, ~0u}));
}

// Accesses past the shared array land on its last element, never past it.
TEST(SpirvMemory, SharedAccessesStayInsideTheArray) {
    Program p{HwStage::Cs, SwStage::Compute};
    const u32 out = p.AddBuffer(Type::U32, true);
    p.info.shared_types = Type::U32;
    p.Straight([&](IREmitter& ir) {
        // The array has 256 bytes, so its last dword is at byte 252. This address is far past it,
        // and the first load below looks for the value there.
        ir.WriteShared(32, ir.Imm32(0x5EEDu), ir.Imm32(0x10000000u));
        ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(0u), ir.LoadShared(32, false, ir.Imm32(252u)),
                          {});
        // A load past the end is moved to the same dword, even from the highest address that is a
        // multiple of 4.
        ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(1u),
                          ir.LoadShared(32, false, ir.Imm32(0xFFFFFFFCu)), {});
    });
    std::vector<u32> code = p.Emit(DeviceProfile(), ComputeRuntime(1, 256));
    RunPlan run;
    run.stages.push_back({vk::ShaderStageFlagBits::eCompute, std::move(code), &p.info});
    run.buffers = {{std::vector<u8>(8)}};
    const RunResult result = Execute(run);
    ASSERT_EQ(result.messages, "");
    EXPECT_EQ(Values<u32>(result.buffers[0]), (std::vector<u32>{0x5EEDu, 0x5EEDu}));
}

// Atomics on a signed image go through a signed texel pointer.
TEST(SpirvMemory, AtomicsOnASignedImage) {
    Program p{HwStage::Cs, SwStage::Compute};
    // Sizes are stored minus one: 3 and 0 describe an image of 4 by 1, the size of the one given
    // to the run below.
    p.info.flattened_ud_buf = {
        0, (4u << 20) | (5u << 26), 3u | (0u << 14), 0xFACu | (13u << 20) | (9u << 28), 0, 0, 0, 0};
    Shader::ImageResource& image = p.info.images.emplace_back();
    image.source_kind = Shader::SourceKind::UserData;
    image.is_atomic = true;
    image.is_written = true;
    p.Straight([&](IREmitter& ir) {
        // Each invocation works on a texel of its own, so its two atomics take effect in the order
        // written.
        const IR::U32 i = Invocation(p, ir);
        const IR::Value coords = ir.CompositeConstruct(i, ir.Imm32(0u));
        (void)ir.ImageAtomicIMax(ir.Imm32(0u), coords, ir.Imm32(static_cast<u32>(-3)), true, {});
        (void)ir.ImageAtomicIMin(ir.Imm32(0u), coords, ir.Imm32(static_cast<u32>(-7)), true, {});
    });
    std::vector<u32> code = p.Emit(DeviceProfile(), ComputeRuntime(4));
    RunPlan run;
    run.stages.push_back({vk::ShaderStageFlagBits::eCompute, std::move(code), &p.info});
    // The texels start on both sides of the two operands, and the signed format agrees with the
    // signed atomics.
    run.images = {{vk::Format::eR32Sint, 4, 1, Bytes(std::vector<s32>{-10, -5, 0, 10})}};
    const RunResult result = Execute(run);
    ASSERT_EQ(result.messages, "");
    // The maximum with -3 turns -10 and -5 into -3 and leaves 0 and 10; the minimum with -7 then
    // brings all four to -7. The first texel shows that the maximum ran, since it would otherwise
    // still be -10.
    EXPECT_EQ(Values<s32>(result.images[0]), (std::vector<s32>{-7, -7, -7, -7}));
}

} // namespace
