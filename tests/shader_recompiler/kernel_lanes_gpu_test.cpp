// Assembled kernels of lane operations and LDS traffic through the whole
// recompiler on the device, whose subgroups are smaller than a guest wave:
// the buffers they leave must be exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kernel_runner.h"

namespace {

using namespace KernelTest;

constexpr u64 Out = 0x20000;
constexpr u32 Format32 = 4;

struct Case {
    const char* kernel;
    u32 shared_bytes;
    u32 out_dwords;
    std::function<u32(u32)> expected; // dword i of the output
};

TEST(KernelLanes, BuffersAreExact) {
    const Case cases[] = {
        {"kernel_lane_ops", 0, 256,
         [](u32 i) {
             switch (i % 4) {
             case 0:
             case 1:
                 return 0x55555555u; // the even lanes of the wave
             case 2:
                 return i / 4; // rank in the wave
             default:
                 return 40u * 7; // lane 40's value
             }
         }},
        {"kernel_lds_exchange", 256, 64, [](u32 i) { return (i ^ 9) + 1; }},
        {"kernel_lds_halves", 128, 64,
         [](u32 i) {
             const u32 k = i & 31;
             return (0x1000 + 2 * k) | (0x1000 + 2 * k + 1) << 16;
         }},
        {"kernel_lds_large", 48 * 1024, 64, [](u32 i) { return (i ^ 1) + 5; }},
        // The lane read's scratch finds room once the LDS is in storage.
        {"kernel_lds_large_lanes", 48 * 1024, 128,
         [](u32 i) { return i % 2 == 0 ? ((i / 2) ^ 1) + 5 : (40 ^ 1) + 5; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kernel);
        FixtureMemory memory;
        memory.Write(Out, std::vector<u32>(c.out_dwords, 0xDEADBEEF));
        KernelRun run;
        run.kernel = c.kernel;
        run.shared_bytes = c.shared_bytes;
        const auto sharp =
            BufferSharp(memory.At(Out), 0, c.out_dwords * 4, SharpDword3(SelectXyzw, 4, Format32));
        std::copy(sharp.begin(), sharp.end(), run.user_data.begin());
        run.num_user_data = 4;
        const KernelResult result = RunKernel(run);
        EXPECT_EQ(result.refused, "");
        EXPECT_EQ(result.messages, "");
        if (!result.refused.empty() || !result.messages.empty()) continue;
        const std::vector<u32> actual = memory.Read(Out, c.out_dwords);
        u32 wrong = 0;
        std::string first;
        for (u32 i = 0; i < c.out_dwords; ++i) {
            if (actual[i] == c.expected(i)) continue;
            if (wrong++ == 0) {
                first = fmt::format("dword {}: {:#x}, expected {:#x}", i, actual[i], c.expected(i));
            }
        }
        EXPECT_EQ(wrong, 0u) << first;
        const bool in_storage =
            std::any_of(result.info.buffers.begin(), result.info.buffers.end(), [](const auto& b) {
                return b.buffer_type == static_cast<u8>(Shader::BufferType::SharedMemory);
            });
        EXPECT_EQ(in_storage, c.shared_bytes > 32 * 1024) << "shared memory held in storage";
    }
}

} // namespace
