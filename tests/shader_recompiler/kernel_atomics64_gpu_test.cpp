// 64-bit LDS atomics on the device, in workgroup memory and moved to a
// storage buffer: a compare-and-swap counter from an assembled kernel, and
// And, Or and Xor on hand-built programs through the storage rewrite. Every
// lane's old value must be one the word really held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <vector>

#include "kernel_runner.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "spirv_emit_runner.h"
#include "spirv_emit_support.h"

namespace {

using namespace KernelTest;
using namespace SpirvEmitTest;
using Shader::IR::Attribute;
using Shader::IR::Type;

constexpr u64 Out = 0x20000;
constexpr u32 Format32 = 4;
constexpr u32 Lanes = 64;

bool InStorage(const Shader::Info& info) {
    return std::any_of(info.buffers.begin(), info.buffers.end(), [](const auto& b) {
        return b.buffer_type == static_cast<u8>(Shader::BufferType::SharedMemory);
    });
}

KernelResult RunCounter(FixtureMemory& memory, u32 shared_bytes,
                        const Shader::Profile& profile = KernelProfile()) {
    memory.Write(Out, std::vector<u32>(Lanes * 4, 0xDEADBEEF));
    KernelRun run;
    run.kernel = "kernel_lds_cmpswap64";
    run.shared_bytes = shared_bytes;
    const auto sharp =
        BufferSharp(memory.At(Out), 0, Lanes * 16, SharpDword3(SelectXyzw, 4, Format32));
    std::copy(sharp.begin(), sharp.end(), run.user_data.begin());
    run.num_user_data = 4;
    return RunKernel(run, profile);
}

// Each lane claims one count: together the counts from the start, each
// once, across the carry into the high dword, and the word ends past them.
TEST(KernelAtomics64, CompareAndSwapCounterIsExact) {
    constexpr u64 Start = 0xFFFF'FFE0;
    for (const u32 shared_bytes : {16u * 1024, 48u * 1024}) {
        SCOPED_TRACE(testing::Message() << shared_bytes << " bytes of LDS");
        FixtureMemory memory;
        const KernelResult result = RunCounter(memory, shared_bytes);
        ASSERT_EQ(result.refused, "");
        ASSERT_EQ(result.messages, "");
        EXPECT_EQ(InStorage(result.info), shared_bytes > 32 * 1024);
        const std::vector<u32> words = memory.Read(Out, Lanes * 4);
        std::vector<u64> claimed(Lanes);
        std::memcpy(claimed.data(), words.data(), Lanes * sizeof(u64));
        std::sort(claimed.begin(), claimed.end());
        std::vector<u64> expected(Lanes);
        std::iota(expected.begin(), expected.end(), Start);
        EXPECT_EQ(claimed, expected);
        for (u32 lane = 0; lane < Lanes; ++lane) {
            u64 final_count = 0;
            std::memcpy(&final_count, &words[2 * (Lanes + lane)], sizeof(u64));
            ASSERT_EQ(final_count, Start + Lanes) << "lane " << lane;
        }
    }
}

// Without 64-bit buffer atomics the moved counter cannot be expressed.
TEST(KernelAtomics64, StorageCounterNeedsBufferInt64Atomics) {
    Shader::Profile profile = KernelProfile();
    profile.supports_buffer_int64_atomics = 0;
    FixtureMemory memory;
    const KernelResult refused = RunCounter(memory, 48 * 1024, profile);
    EXPECT_NE(refused.refused.find("atomic Int64 buffer operations"), std::string::npos)
        << refused.refused;
    // Held in workgroup memory it needs the shared form only.
    const KernelResult kept = RunCounter(memory, 16 * 1024, profile);
    EXPECT_EQ(kept.refused, "");
}

template <typename T> std::vector<u8> Bytes(const std::vector<T>& values) {
    std::vector<u8> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// True when the lanes' old values order into one history: from `initial`,
// each step applies one lane's operand to the old value that lane saw, and
// the last step leaves `final_value`. Torn old values break the chain.
bool OneHistory(u64 initial, const std::vector<u64>& operands, const std::vector<u64>& olds,
                u64 final_value, const std::function<u64(u64, u64)>& apply) {
    std::map<u64, std::size_t> lane_of;
    for (std::size_t lane = 0; lane < olds.size(); ++lane) {
        if (!lane_of.emplace(olds[lane], lane).second) return false;
    }
    u64 word = initial;
    while (!lane_of.empty()) {
        const auto next = lane_of.find(word);
        if (next == lane_of.end()) return false;
        word = apply(word, operands[next->second]);
        lane_of.erase(next);
    }
    return word == final_value;
}

TEST(KernelAtomics64, BitwiseAtomicsMovedToStorageAreWhole) {
    constexpr u32 SharedBytes = 48 * 1024;
    struct Op {
        const char* what;
        u64 initial;
        std::function<u64(u32)> operand; // lane's operand
        std::function<u64(u64, u64)> apply;
    };
    // Operands whose running results never repeat, so that each old value
    // names the one lane that saw it.
    const Op ops[] = {
        {"or", 0, [](u32 lane) { return u64{1} << lane; }, [](u64 a, u64 b) { return a | b; }},
        {"and", ~u64{0}, [](u32 lane) { return ~(u64{1} << lane); },
         [](u64 a, u64 b) { return a & b; }},
        {"xor", 0x0123'4567'89AB'CDEF,
         [](u32 lane) {
             return (u64{1} << lane) | (lane == 63 ? 0 : 0xA5A5'A5A5'A5A5'A5A5ull << (lane + 1));
         },
         [](u64 a, u64 b) { return a ^ b; }},
    };
    Program p{HwStage::Cs, SwStage::Compute};
    const u32 in = p.AddBuffer(Type::U64, false);
    const u32 out = p.AddBuffer(Type::U64, true);
    p.Straight([&](IREmitter& ir) {
        const IR::U32 lane = ir.GetAttributeU32(Attribute::LocalInvocationIndex, 0);
        for (u32 k = 0; k < 3; ++k) {
            ir.WriteShared(64, ir.Imm64(ops[k].initial), ir.Imm32(0x100 + 8 * k));
        }
        ir.Barrier();
        for (u32 k = 0; k < 3; ++k) {
            const IR::U32 at{ir.IAdd(lane, ir.Imm32(Lanes * k))};
            const IR::U64 operand{ir.LoadBufferU64(ir.Imm32(in), at, {})};
            const IR::U32 address = ir.Imm32(0x100 + 8 * k);
            const IR::U64 old = k == 0   ? ir.SharedAtomicOr(address, operand, false)
                                : k == 1 ? ir.SharedAtomicAnd(address, operand, false)
                                         : ir.SharedAtomicXor(address, operand, false);
            ir.StoreBufferU64(ir.Imm32(out), at, old, {});
        }
        ir.Barrier();
        for (u32 k = 0; k < 3; ++k) {
            ir.StoreBufferU64(ir.Imm32(out), ir.Imm32(3 * Lanes + k),
                              IR::U64{ir.LoadShared(64, false, ir.Imm32(0x100 + 8 * k))}, {});
        }
    });
    const Shader::Profile profile = DeviceProfile();
    const Shader::RuntimeInfo runtime = ComputeRuntime(Lanes, SharedBytes);
    Shader::Optimization::SharedMemoryToStoragePass(p.program, runtime, profile);
    Shader::Optimization::CollectShaderInfoPass(p.program, profile);
    ASSERT_TRUE(InStorage(p.info));
    EXPECT_TRUE(p.info.features.uses_buffer_atomic_u64);

    std::vector<u64> operands;
    for (const Op& op : ops) {
        for (u32 lane = 0; lane < Lanes; ++lane)
            operands.push_back(op.operand(lane));
    }
    RunPlan run;
    run.stages.push_back({vk::ShaderStageFlagBits::eCompute, p.Emit(profile, runtime), &p.info});
    run.buffers = {{Bytes(operands)},
                   {std::vector<u8>((3 * Lanes + 3) * sizeof(u64))},
                   {std::vector<u8>(SharedBytes)}};
    const RunResult result = Execute(run);
    ASSERT_EQ(result.messages, "");
    std::vector<u64> words(3 * Lanes + 3);
    std::memcpy(words.data(), result.buffers[1].data(), words.size() * sizeof(u64));
    for (u32 k = 0; k < 3; ++k) {
        SCOPED_TRACE(ops[k].what);
        const auto first = static_cast<std::ptrdiff_t>(Lanes * k);
        const std::vector<u64> lane_operands(operands.begin() + first,
                                             operands.begin() + first + Lanes);
        const std::vector<u64> olds(words.begin() + first, words.begin() + first + Lanes);
        u64 expected = ops[k].initial;
        for (const u64 operand : lane_operands)
            expected = ops[k].apply(expected, operand);
        EXPECT_EQ(words[3 * Lanes + k], expected);
        EXPECT_TRUE(
            OneHistory(ops[k].initial, lane_operands, olds, words[3 * Lanes + k], ops[k].apply));
    }
}

} // namespace
