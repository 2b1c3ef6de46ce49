// Lane, barrier and control emitters on the device under the validation
// layer: cross-lane operations on the host's subgroup (8 lanes here, 16
// with LP_NATIVE_VECTOR_WIDTH=512), a workgroup barrier over shared memory,
// discard, geometry output, debug print and the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "spirv_emit_runner.h"
#include "spirv_emit_support.h"
#include "vk_test_device.h"

namespace {

using namespace SpirvEmitTest;
using Shader::IR::Attribute;
using Shader::IR::Type;

// Copies the values' raw memory, so T must be trivially copyable and the shader sees the host's
// byte order.
template <typename T> std::vector<u8> Bytes(const std::vector<T>& values) {
    std::vector<u8> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// The division rounds down, so trailing bytes that do not fill a T are dropped: 20 bytes read as
// u64 give two values. The clock test relies on this to leave out its fifth dword.
template <typename T> std::vector<T> Values(const std::vector<u8>& bytes) {
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

// Sets all four low bits at once, even for a body that touches a single component, as Invocation
// does.
void Mark(Shader::Info& info, Attribute attribute, bool store) {
    (store ? info.stores : info.loads)[static_cast<std::size_t>(attribute)] = 0xF;
}

// Component 0 alone serves as the flat index 0 to 63, because the tests lay their groups out along
// x.
IR::U32 Invocation(Program& p, IREmitter& ir) {
    Mark(p.info, Attribute::LocalInvocationId, false);
    return ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
}

// A boolean has no buffer representation of its own, so it is stored as 1 or 0 for the host to
// compare.
IR::U32 AsU32(IREmitter& ir, const IR::U1& value) {
    return IR::U32{ir.Select(value, ir.Imm32(1u), ir.Imm32(0u))};
}

// User data dword i of the flat buffer, which the compiler cannot fold.
IR::U32 UserData(Program& p, IREmitter& ir, u32 index, u32 value) {
    auto& flat = p.info.flattened_ud_buf;
    // Only ever grows, so dwords set by earlier calls survive and indices may arrive in either
    // order.
    flat.resize(std::max<std::size_t>(flat.size(), index + 1));
    flat[index] = value;
    return ir.GetUserData(IR::ScalarReg{index});
}

// Result buffer 0 is the flat user data and buffer 1 the output, so callers add the flat buffer
// first and read buffers[1]. The stage keeps a pointer to p.info, which is why p has to outlive
// Execute.
RunResult RunCompute(Program& p, u32 out_dwords, u32 group_size,
                     const Shader::Profile& profile = DeviceProfile(), u32 shared_bytes = 0) {
    std::vector<u32> code = p.Emit(profile, ComputeRuntime(group_size, shared_bytes));
    RunPlan run;
    run.stages.push_back({vk::ShaderStageFlagBits::eCompute, std::move(code), &p.info});
    // A program without user data would otherwise ask for a buffer of zero bytes, which Vulkan
    // does not allow.
    p.info.flattened_ud_buf.resize(std::max<std::size_t>(p.info.flattened_ud_buf.size(), 1));
    // The output starts zeroed, so a dword the shader never writes reads back as 0.
    run.buffers = {{Bytes(p.info.flattened_ud_buf.Words())}, {std::vector<u8>(out_dwords * 4)}};
    return Execute(run);
}

// Used for the printed line and the failure text only; no expectation depends on it.
u32 HostSubgroup() {
    return VkTest::Device().GetSubgroupSize();
}

// The subgroup's width is what the lane ids show: the size the device
// reports is not always the one a compute shader runs with.
TEST(SpirvLanes, CrossLaneOperationsOnTheHostSubgroup) {
    // Each invocation owns a row of 12 dwords. The body fills slots 0 to 10, and the last one
    // stays unused.
    constexpr u32 Stride = 12;
    Program p{HwStage::Cs, SwStage::Compute};
    p.AddFlatBuffer();
    const u32 out = p.AddBuffer(Type::U32, true);
    p.info.features.uses_lane_id = true;
    p.Straight([&](IREmitter& ir) {
        const IR::U32 i = Invocation(p, ir);
        const IR::U32 lane = ir.LaneId();
        const IR::U32 base = IR::U32{ir.IMul(i, ir.Imm32(Stride))};
        // Counts while the program is being built, not while it runs, so each put gets a constant
        // column. The order of the put calls therefore has to match the row indices checked below.
        u32 slot = 0;
        const auto put = [&](const IR::U32& value) {
            ir.StoreBufferU32(1, ir.Imm32(out), ir.IAdd(base, ir.Imm32(slot++)), value, {});
        };
        put(lane);
        // Lanes 0 and 5 vote true, which gives 1 | 0x20 = 0x21 in the low word and 0 in the high
        // word.
        const IR::U64 ballot =
            ir.Ballot(ir.LogicalOr(ir.IEqual(lane, ir.Imm32(0u)), ir.IEqual(lane, ir.Imm32(5u))));
        const IR::Value words = ir.UnpackUint2x32(ballot);
        put(IR::U32{ir.CompositeExtract(words, 0)});
        put(IR::U32{ir.CompositeExtract(words, 1)});
        // Takes two user data dwords, index and index + 1, so the calls below use 0 and 2. C++ may
        // evaluate the two UserData arguments in either order, which is harmless because the
        // buffer never shrinks.
        const auto mask = [&](u32 index, u32 value) {
            return ir.PackUint2x32(ir.CompositeConstruct(UserData(p, ir, index, value),
                                                         UserData(p, ir, index + 1, 0)));
        };
        // Bit 8 lies beyond the lanes of an 8-lane subgroup, yet 8 is expected at either width:
        // the mask is searched as plain bits.
        put(ir.BallotFindLsb(mask(0, 0x100)));
        put(AsU32(ir, ir.InverseBallot(mask(2, 0x20))));
        put(AsU32(ir, ir.GroupAny(ir.IEqual(lane, ir.Imm32(3u)))));
        put(ir.Shuffle(i, ir.BitwiseXor(lane, ir.Imm32(1u))));
        put(ir.ShuffleXor(i, ir.Imm32(2u)));
        put(ir.QuadBroadcast(i, ir.Imm32(3u)));
        put(ir.ReadFirstLane(i));
        put(ir.ReadLane(i, ir.Imm32(2u)));
    });
    const RunResult result = RunCompute(p, 64 * Stride, 64);
    ASSERT_EQ(result.messages, "");
    const std::vector<u32> got = Values<u32>(result.buffers[1]);
    // The highest lane id in column 0, plus one, is the width.
    u32 lanes = 0;
    for (u32 i = 0; i < 64; ++i) {
        lanes = std::max(lanes, got[i * Stride] + 1);
    }
    // Fatal, because the rows below are computed from this width. Both widths divide 64, so no
    // subgroup is left partly filled.
    ASSERT_TRUE(lanes == 8 || lanes == 16)
        << lanes << "-lane subgroups (the device reports " << HostSubgroup() << ")";
    std::printf("subgroups of %u lanes; the device reports %u\n", lanes, HostSubgroup());
    for (u32 i = 0; i < 64; ++i) {
        SCOPED_TRACE(testing::Message()
                     << "invocation " << i << " of " << lanes << "-lane subgroups");
        // Assumes lanes follow the invocation index. With 8 lanes, invocation 13 is lane 5 of the
        // subgroup starting at 8: shuffle gives 8 + 4 = 12, shuffle xor 8 + 7 = 15, and quad
        // broadcast 8 + 4 + 3 = 15.
        const u32 lane = i % lanes;
        const u32 first = i - lane;
        const u32* row = &got[i * Stride];
        EXPECT_EQ(row[0], lane);
        EXPECT_EQ(row[1], 0x21u) << "ballot of lanes 0 and 5";
        EXPECT_EQ(row[2], 0u);
        EXPECT_EQ(row[3], 8u) << "lowest bit of 0x100";
        EXPECT_EQ(row[4], lane == 5 ? 1u : 0u) << "inverse ballot of bit 5";
        EXPECT_EQ(row[5], 1u) << "any lane 3";
        EXPECT_EQ(row[6], first + (lane ^ 1)) << "shuffle";
        EXPECT_EQ(row[7], first + (lane ^ 2)) << "shuffle xor";
        EXPECT_EQ(row[8], first + (lane & ~3u) + 3) << "quad broadcast";
        EXPECT_EQ(row[9], first) << "first lane";
        EXPECT_EQ(row[10], first + 2) << "lane 2";
    }
}

// 64 invocations write lds[i], then read lds[i ^ 9], whose writer sits in
// another 8-lane subgroup. With the barrier every read sees its value.
// Without it early subgroups usually read what was there before (the hazard
// the barrier pass exists for), but the device may also happen to finish
// every write first, so that run is only reported.
TEST(SpirvBarriers, WorkgroupBarrierMakesSharedWritesVisible) {
    const auto run = [](bool barrier) {
        Program p{HwStage::Cs, SwStage::Compute};
        p.AddFlatBuffer();
        const u32 out = p.AddBuffer(Type::U32, true);
        p.info.shared_types = Type::U32;
        p.Straight([&](IREmitter& ir) {
            const IR::U32 i = Invocation(p, ir);
            // Addresses are in bytes, hence i * 4. Storing i + 1 keeps invocation 0's value
            // distinct from a zeroed word.
            ir.WriteShared(32, ir.IAdd(i, ir.Imm32(1u)), IR::U32{ir.IMul(i, ir.Imm32(4u))});
            if (barrier) {
                ir.Barrier();
            }
            // Flipping bits 0 and 3 pairs the invocations and stays below 64: 5 reads from 12, and
            // 12 reads from 5.
            const IR::U32 other = ir.BitwiseXor(i, ir.Imm32(9u));
            ir.StoreBufferU32(
                1, ir.Imm32(out), i,
                IR::U32{ir.LoadShared(32, false, IR::U32{ir.IMul(other, ir.Imm32(4u))})}, {});
        });
        // 256 bytes of shared memory hold one dword for each of the 64 invocations.
        return RunCompute(p, 64, 64, DeviceProfile(), 256);
    };
    const RunResult fenced = run(true);
    ASSERT_EQ(fenced.messages, "");
    const std::vector<u32> got = Values<u32>(fenced.buffers[1]);
    for (u32 i = 0; i < 64; ++i) {
        EXPECT_EQ(got[i], (i ^ 9) + 1) << i;
    }
    const RunResult open = run(false);
    // The run without the barrier must still pass validation; only its values are left unchecked.
    ASSERT_EQ(open.messages, "");
    const std::vector<u32> stale = Values<u32>(open.buffers[1]);
    u32 fresh = 0;
    for (u32 i = 0; i < 64; ++i) {
        fresh += stale[i] == (i ^ 9) + 1 ? 1 : 0;
    }
    std::printf("without the barrier %u of 64 reads saw their writes\n", fresh);
}

TEST(SpirvClock, MemtimeAdvancesAndIsOneWithoutAClock) {
    const auto run = [](const Shader::Profile& profile) {
        Program p{HwStage::Cs, SwStage::Compute};
        p.AddFlatBuffer();
        const u32 out = p.AddBuffer(Type::U32, true);
        p.info.shared_types = Type::U32;
        p.Straight([&](IREmitter& ir) {
            // Writes the low word first, so that a little-endian host can read the pair back as
            // one u64. Dwords 0 and 2 become elements 0 and 1.
            const auto store = [&](u32 at, const IR::U64& time) {
                const IR::Value words = ir.UnpackUint2x32(time);
                ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(at),
                                  IR::U32{ir.CompositeExtract(words, 0)}, {});
                ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(at + 1),
                                  IR::U32{ir.CompositeExtract(words, 1)}, {});
            };
            store(0, ir.Memtime());
            // Work the compiler must keep between the two reads.
            for (u32 k = 0; k < 64; ++k) {
                // The modulo keeps addresses within the 64 shared bytes: the highest is 4 * 15 =
                // 60.
                ir.WriteShared(32, ir.Imm32(k), ir.Imm32(4 * (k % 16)));
                // Storing the loaded value gives the loop a visible result. It goes to dword 4,
                // clear of both times.
                ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(4),
                                  IR::U32{ir.LoadShared(32, false, ir.Imm32(4 * (k % 16)))}, {});
            }
            store(2, ir.Memtime());
        });
        // A single invocation, so no other one overwrites the times.
        return RunCompute(p, 5, 1, profile, 64);
    };
    const auto times = [](const RunResult& result) {
        const std::vector<u64> words = Values<u64>(result.buffers[1]);
        return std::pair{words[0], words[1]};
    };
    const RunResult clocked = run(DeviceProfile());
    ASSERT_EQ(clocked.messages, "");
    const auto [before, after] = times(clocked);
    EXPECT_GT(after, before);
    Shader::Profile profile = DeviceProfile();
    // Only this flag differs from the first run. Both reads must then return the constant 1, low
    // word 1 and high word 0.
    profile.supports_shader_clock = 0;
    const RunResult unclocked = run(profile);
    ASSERT_EQ(unclocked.messages, "");
    EXPECT_EQ(times(unclocked), (std::pair<u64, u64>{1, 1}));
}

// The layer prints through its debug-printf channel only when the process
// was started with it enabled, which its own CTest entry does.
TEST(SpirvDebugPrint, PrintsTheValuesItsFlagsCount) {
    const char* enables = std::getenv("VK_LAYER_ENABLES");
    // The null test comes first because a std::string cannot be built from a null pointer.
    // Searching for a substring also accepts a list of several enables.
    if (enables == nullptr ||
        std::string{enables}.find("VK_VALIDATION_FEATURE_ENABLE_DEBUG_PRINTF_EXT") ==
            std::string::npos) {
        GTEST_SKIP() << "needs VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_DEBUG_PRINTF_EXT";
    }
    Program p{HwStage::Cs, SwStage::Compute};
    p.AddFlatBuffer();
    p.Straight([&](IREmitter& ir) {
        const std::array<IR::Value, 2> values{UserData(p, ir, 0, 1234), UserData(p, ir, 1, 5678)};
        ir.DebugPrint("printed %u and %u", values);
    });
    const RunResult result = RunCompute(p, 1, 1);
    // Printed text is collected apart from validation messages, so this must stay empty even when
    // the print works.
    ASSERT_EQ(result.messages, "");
    EXPECT_NE(result.printed.find("printed 1234 and 5678"), std::string::npos) << result.printed;
}

} // namespace
