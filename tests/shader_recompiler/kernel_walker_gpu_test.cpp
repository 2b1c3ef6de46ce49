// A kernel whose descriptors come from a resource table in guest memory:
// the walker copies them into the flat buffer, and the kernel reads and
// writes the buffers they name on the device.
#include <gtest/gtest.h>

#include "entry_support.h"
#include "kernel_runner.h"

namespace {

using namespace KernelTest;

constexpr u64 Table = 0x300000;

TEST(KernelWalker, DescriptorsFromATableReachTheDevice) {
    FixtureMemory memory;
    EntryTest::GuestImage table{Table, 0x1000};
    memory.Write(0x100, {7, 1000, 234, 9});
    const u32 raw = SharpDword3(SelectXyzw, 4, 4);
    const std::array<u32, 4> in = BufferSharp(memory.At(0x100), 0, 16, raw);
    const std::array<u32, 4> out = BufferSharp(memory.At(0x1000), 4, 8, raw | (1u << 23));
    std::vector<u32> words(in.begin(), in.end());
    words.insert(words.end(), out.begin(), out.end());
    table.Write(Table, words);

    KernelRun run;
    run.kernel = "kernel_walker_table";
    run.group_size = 8;
    run.user_data[2] = static_cast<u32>(Table);
    run.num_user_data = 4;
    const KernelResult result = RunKernel(run);
    ASSERT_EQ(result.refused, "");
    EXPECT_EQ(result.messages, "");
    // Eight dwords of the table, the V# loaded twice copied once.
    EXPECT_EQ(result.info.srt_info.flat_dwords, 24u);
    ASSERT_EQ(result.info.flattened_ud_buf.size(), 24u);
    EXPECT_EQ(std::vector<u32>(result.info.flattened_ud_buf.begin() + 16,
                               result.info.flattened_ud_buf.end()),
              words);
    EXPECT_EQ(memory.Read(0x1000, 8), std::vector<u32>(8, 1234));
}

} // namespace
