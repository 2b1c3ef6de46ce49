// 64-lane guest waves on the device's subgroups (8 lanes here, 16 with
// LP_NATIVE_VECTOR_WIDTH=512): ballots, lane counts and constant-lane reads
// after the wave64 lowering, and shared-memory exchanges across subgroups
// ordered by the barrier pass alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "shader_recompiler/ir/passes/ir_passes.h"
#include "spirv_emit_runner.h"
#include "spirv_emit_support.h"
#include "vk_test_device.h"

namespace {

using namespace SpirvEmitTest;
using Shader::IR::Attribute;
using Shader::IR::Type;

std::vector<u32> Words(const std::vector<u8>& bytes) {
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

RunResult RunLowered(Program& p, const Profile& profile, const RuntimeInfo& runtime,
                     u32 out_dwords) {
    Shader::Optimization::LowerHardwareIntrinsics(p.program, profile);
    Shader::Optimization::DeadCodeEliminationPass(p.program);
    Shader::Optimization::CollectShaderInfoPass(p.program, profile);
    std::vector<u32> code = p.Emit(profile, runtime);
    RunPlan run;
    run.stages.push_back({vk::ShaderStageFlagBits::eCompute, std::move(code), &p.info});
    run.buffers = {{std::vector<u8>(4)}, {std::vector<u8>(out_dwords * 4)}};
    return Execute(run);
}

// What a compute shader's subgroups really hold, by the lane ids they see
// and the lanes a ballot of all counts (the two agree): the size the device
// reports is not always the one that runs.
u32 MeasuredSubgroup() {
    static const u32 lanes = [] {
        Program p{HwStage::Cs, SwStage::Compute};
        p.AddFlatBuffer();
        const u32 out = p.AddBuffer(Type::U32, true);
        p.Straight([&](IREmitter& ir) {
            const IR::U32 i = ir.GetAttributeU32(Attribute::LocalInvocationIndex);
            const IR::Value all = ir.UnpackUint2x32(ir.Ballot(ir.Imm1(true)));
            const IR::U32 counted{ir.IAdd(ir.BitCount(IR::U32{ir.CompositeExtract(all, 0)}),
                                          ir.BitCount(IR::U32{ir.CompositeExtract(all, 1)}))};
            const IR::U32 at{ir.IMul(i, ir.Imm32(2u))};
            ir.StoreBufferU32(1, ir.Imm32(out), at, ir.LaneId(), {});
            ir.StoreBufferU32(1, ir.Imm32(out), ir.IAdd(at, ir.Imm32(1u)), counted, {});
        });
        const RunResult result = RunLowered(p, DeviceProfile(), ComputeRuntime(64), 128);
        EXPECT_EQ(result.messages, "");
        const std::vector<u32> words = Words(result.buffers[1]);
        u32 measured = 0;
        for (u32 i = 0; i < 64; ++i)
            measured = std::max(measured, words[2 * i] + 1);
        for (u32 i = 0; i < 64; ++i)
            EXPECT_EQ(words[2 * i + 1], measured) << i;
        std::printf("compute subgroups of %u lanes; the device reports %u\n", measured,
                    VkTest::Device().GetSubgroupSize());
        return measured;
    }();
    return lanes;
}

// The profile as the pipeline cache fills it: the reported size, capped
// at 16 (reports above it are not what runs). The lowering must not depend
// on it being what runs either.
Profile Reported() {
    Profile profile = DeviceProfile();
    profile.subgroup_size = std::min(VkTest::Device().GetSubgroupSize(), 16u);
    return profile;
}

TEST(Wave64Lanes, SubgroupsAreSmallerThanAGuestWave) {
    const u32 lanes = MeasuredSubgroup();
    EXPECT_LT(lanes, 64u);
}

// Per invocation: the ballot of (i % 3 == 0) over its guest wave, its rank
// in the wave (v_mbcnt_lo/hi of all ones) and lane 40's value of its wave.
TEST(Wave64Lanes, BallotsRanksAndLaneReadsSpanTheGuestWave) {
    for (const u32 threads : {64u, 128u, 96u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        constexpr u32 Stride = 5;
        Program p{HwStage::Cs, SwStage::Compute};
        p.AddFlatBuffer();
        const u32 out = p.AddBuffer(Type::U32, true);
        p.Straight([&](IREmitter& ir) {
            const IR::U32 i = ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
            const IR::U1 every_third = ir.IEqual(ir.IMod(i, ir.Imm32(3u)), ir.Imm32(0u));
            const IR::Value words = ir.UnpackUint2x32(ir.Ballot(every_third));
            const IR::U32 low = ir.MaskedBitCount(ir.Imm32(~0u), ir.Imm32(0u), false);
            const IR::U32 rank = ir.MaskedBitCount(ir.Imm32(~0u), low, true);
            const IR::U32 lane40 = ir.ReadLane(IR::U32{ir.IMul(i, ir.Imm32(7u))}, ir.Imm32(40u));
            const IR::U32 base{ir.IMul(i, ir.Imm32(Stride))};
            const IR::U32 values[] = {IR::U32{ir.CompositeExtract(words, 0)},
                                      IR::U32{ir.CompositeExtract(words, 1)}, rank, lane40,
                                      ir.LaneId()};
            for (u32 k = 0; k < Stride; ++k) {
                ir.StoreBufferU32(1, ir.Imm32(out), ir.IAdd(base, ir.Imm32(k)), values[k], {});
            }
        });
        const Profile profile = Reported();
        const RuntimeInfo runtime = ComputeRuntime(threads);
        Shader::Optimization::LowerWave64BallotPass(p.program, runtime, profile);
        const RunResult result = RunLowered(p, profile, runtime, threads * Stride);
        ASSERT_EQ(result.messages, "");
        const std::vector<u32> got = Words(result.buffers[1]);
        u32 lanes = 0;
        for (u32 i = 0; i < threads; ++i)
            lanes = std::max(lanes, got[i * Stride + 4] + 1);
        std::printf("%u threads ran in %u-lane subgroups, profile %u\n", threads, lanes,
                    profile.subgroup_size);
        for (u32 i = 0; i < threads; ++i) {
            SCOPED_TRACE(testing::Message() << "invocation " << i);
            const u32 wave = i / 64;
            u64 mask = 0;
            for (u32 l = 0; l < 64 && wave * 64 + l < threads; ++l) {
                if ((wave * 64 + l) % 3 == 0) mask |= u64{1} << l;
            }
            EXPECT_EQ(got[i * Stride + 0], static_cast<u32>(mask));
            EXPECT_EQ(got[i * Stride + 1], static_cast<u32>(mask >> 32));
            EXPECT_EQ(got[i * Stride + 2], i % 64) << "rank in the wave";
            if (wave * 64 + 40 < threads) {
                EXPECT_EQ(got[i * Stride + 3], (wave * 64 + 40) * 7) << "lane 40";
            }
        }
    }
}

// lds[i] is written and lds[i ^ 9] read in one block, as a guest wave
// may without s_barrier; the writer sits in another host subgroup. The
// pass's barriers make every read fresh; subgroup barriers alone do not.
TEST(Wave64Lanes, SharedExchangeAcrossSubgroupsIsOrderedByThePass) {
    const auto run = [](const Profile& profile) {
        Program p{HwStage::Cs, SwStage::Compute};
        p.AddFlatBuffer();
        const u32 out = p.AddBuffer(Type::U32, true);
        p.Straight([&](IREmitter& ir) {
            const IR::U32 i = ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
            ir.WriteShared(32, ir.IAdd(i, ir.Imm32(1u)), IR::U32{ir.IMul(i, ir.Imm32(4u))});
            const IR::U32 other = ir.BitwiseXor(i, ir.Imm32(9u));
            ir.StoreBufferU32(
                1, ir.Imm32(out), i,
                IR::U32{ir.LoadShared(32, false, IR::U32{ir.IMul(other, ir.Imm32(4u))})}, {});
        });
        const RuntimeInfo runtime = ComputeRuntime(64, 256);
        Shader::Optimization::SharedMemoryBarrierPass(p.program, runtime, profile);
        const RunResult result = RunLowered(p, profile, runtime, 64);
        EXPECT_EQ(result.messages, "");
        const std::vector<u32> got = Words(result.buffers[1]);
        u32 fresh = 0;
        for (u32 i = 0; i < 64; ++i)
            fresh += got[i] == (i ^ 9) + 1 ? 1 : 0;
        return fresh;
    };
    EXPECT_EQ(run(Reported()), 64u);
    // The control: without the pass's barriers some reads are usually stale,
    // which shows the check above can see staleness. The driver gives no
    // order between subgroups, so a run may also read fresh by chance (it did
    // under a loaded machine): only a report, never a failure.
    Profile wave_wide = Reported();
    wave_wide.subgroup_size = 64;
    if (MeasuredSubgroup() == 8) {
        bool stale = false;
        for (u32 attempt = 0; attempt < 8 && !stale; ++attempt) {
            stale = run(wave_wide) < 64u;
        }
        std::printf("without the pass's barriers: %s\n",
                    stale ? "some reads stale" : "every read fresh in 8 runs (no order shown)");
    }
}

} // namespace
