// A scalar-closed loop and a 64-bit float add through the whole recompiler on
// the device: the loop's phis must carry every iteration, also of a double,
// and the add must agree whether the device runs it natively or as 32-bit
// floats.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kernel_runner.h"

namespace {

using namespace KernelTest;

constexpr u64 In = 0x10000;
constexpr u64 Out = 0x20000;
constexpr u32 Format32 = 4;

void SetSharp(KernelRun& run, u32 first, const std::array<u32, 4>& sharp) {
    for (u32 i = 0; i < 4; ++i) {
        run.user_data[first + i] = sharp[i];
    }
}

TEST(KernelLoopF64, ScalarLoopRunsEveryIteration) {
    FixtureMemory memory;
    KernelRun run;
    run.kernel = "kernel_scc1_loop";
    SetSharp(run, 0, BufferSharp(memory.At(Out), 0, 256, SharpDword3(SelectXyzw, 4, Format32)));
    run.num_user_data = 4;
    const KernelResult result = RunKernel(run);
    ASSERT_EQ(result.refused, "");
    ASSERT_EQ(result.messages, "");
    const std::vector<u32> out = memory.Read(Out, 64);
    for (u32 lane = 0; lane < 64; ++lane) {
        u32 value = lane;
        for (u32 counter = 1; counter <= 8; ++counter) {
            value = value * 2 + counter;
        }
        ASSERT_EQ(out[lane], value) << "lane " << lane;
    }
}

struct F64Run {
    std::vector<f64> sums;
    std::string failure;
    bool uses_fp64 = false; // the module still holds 64-bit floats
};

F64Run AddDoubles(const std::vector<f64>& a, const std::vector<f64>& b, bool native) {
    FixtureMemory memory;
    std::vector<u32> in(256);
    for (u32 lane = 0; lane < 64; ++lane) {
        const u64 x = std::bit_cast<u64>(a[lane]);
        const u64 y = std::bit_cast<u64>(b[lane]);
        in[lane * 2] = static_cast<u32>(x);
        in[lane * 2 + 1] = static_cast<u32>(x >> 32);
        in[128 + lane * 2] = static_cast<u32>(y);
        in[128 + lane * 2 + 1] = static_cast<u32>(y >> 32);
    }
    memory.Write(In, in);
    KernelRun run;
    run.kernel = "kernel_add_f64";
    SetSharp(run, 0, BufferSharp(memory.At(Out), 0, 512, SharpDword3(SelectXyzw, 4, Format32)));
    SetSharp(run, 4, BufferSharp(memory.At(In), 0, 1024, SharpDword3(SelectXyzw, 4, Format32)));
    run.num_user_data = 8;
    Shader::Profile profile = KernelProfile();
    profile.support_float64 = native ? 1 : 0;
    const KernelResult result = RunKernel(run, profile);
    F64Run ran;
    ran.failure = result.refused + result.messages;
    ran.uses_fp64 = result.info.features.uses_fp64;
    const std::vector<u32> out = memory.Read(Out, 128);
    for (u32 lane = 0; lane < 64; ++lane) {
        ran.sums.push_back(std::bit_cast<f64>(u64{out[lane * 2]} | u64{out[lane * 2 + 1]} << 32));
    }
    return ran;
}

TEST(KernelLoopF64, AddF64AgreesNativeAndLowered) {
    std::vector<f64> a, b;
    for (u32 lane = 0; lane < 64; ++lane) {
        // Thirds and sevenths carry more mantissa than an f32 keeps.
        a.push_back(static_cast<f64>(lane) / 3.0 - 10.0);
        b.push_back(static_cast<f64>(lane * lane) / 7.0 + 0.125);
    }
    // Exact sums, signed zero, infinity and a cancellation to zero.
    const std::pair<f64, f64> special[] = {
        {1.0, -2.0}, {-0.0, -0.0}, {INFINITY, 1.0}, {1e30, -1e30}};
    for (u32 i = 0; i < 4; ++i) {
        a[i] = special[i].first;
        b[i] = special[i].second;
    }
    const F64Run native = AddDoubles(a, b, true);
    ASSERT_EQ(native.failure, "");
    const F64Run lowered = AddDoubles(a, b, false);
    ASSERT_EQ(lowered.failure, "");
    EXPECT_TRUE(native.uses_fp64);
    EXPECT_FALSE(lowered.uses_fp64);
    for (u32 lane = 0; lane < 64; ++lane) {
        SCOPED_TRACE(lane);
        ASSERT_EQ(native.sums[lane], a[lane] + b[lane]);
        const f64 n = native.sums[lane];
        const f64 l = lowered.sums[lane];
        if (!std::isfinite(n) || n == 0.0) {
            ASSERT_EQ(std::bit_cast<u64>(l), std::bit_cast<u64>(n));
            continue;
        }
        // Operands lose their low bits to f32 and the add rounds once more:
        // the error scales with the operands, not with a cancelled sum.
        const f64 scale = std::fabs(a[lane]) + std::fabs(b[lane]);
        ASSERT_LE(std::fabs(l - n), std::ldexp(scale, -22)) << l << " vs " << n;
    }
}

// The loop's phis carry the double itself once the two halves' phis are
// merged: natively a 64-bit float phi, lowered an f32 one.
TEST(KernelLoopF64, LoopCarriedDoubleOnTheDevice) {
    for (const bool native : {true, false}) {
        SCOPED_TRACE(native ? "native" : "lowered");
        FixtureMemory memory;
        KernelRun run;
        run.kernel = "kernel_loop_f64";
        SetSharp(run, 0, BufferSharp(memory.At(Out), 0, 512, SharpDword3(SelectXyzw, 4, Format32)));
        run.num_user_data = 4;
        Shader::Profile profile = KernelProfile();
        profile.support_float64 = native ? 1 : 0;
        const KernelResult result = RunKernel(run, profile);
        ASSERT_EQ(result.refused, "");
        ASSERT_EQ(result.messages, "");
        const std::vector<u32> out = memory.Read(Out, 128);
        for (u32 lane = 0; lane < 64; ++lane) {
            const f64 sum = std::bit_cast<f64>(u64{out[lane * 2]} | u64{out[lane * 2 + 1]} << 32);
            ASSERT_EQ(sum, static_cast<f64>(lane) + 4.0) << "lane " << lane;
        }
    }
}

} // namespace
