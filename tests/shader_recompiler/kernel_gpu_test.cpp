// Assembled compute kernels through decoding, translation, every pass and
// the SPIR-V back end, run on the device over fixture memory: the buffers
// they leave must be exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel_runner.h"

namespace {

using namespace KernelTest;

// Places in the fixture memory. Write and Read take them as they are, while a V# or a pointer the
// kernel follows must hold the address that At returns for them.
constexpr u64 In = 0x10000;
constexpr u64 Out = 0x20000;
// The first two are number formats and the last two data formats; SharpDword3 takes them in that
// order after the swizzle.
constexpr u32 Float = 7;
constexpr u32 Unorm = 0;
constexpr u32 Format32 = 4;
constexpr u32 Format8x4 = 10;

u32 Bits(f32 value) {
    return std::bit_cast<u32>(value);
}

// Puts a V# in four consecutive user-data dwords from first on. It does not touch num_user_data,
// which the caller must set high enough to cover them.
void SetSharp(KernelRun& run, u32 first, const std::array<u32, 4>& sharp) {
    for (u32 i = 0; i < 4; ++i) {
        run.user_data[first + i] = sharp[i];
    }
}

// setup fills the memory and the run before the kernel starts. expected is called afterwards, and
// the length of its result decides how many dwords are read back from Out, so a shorter vector
// checks less.
struct Case {
    const char* what;
    std::function<void(FixtureMemory&, KernelRun&)> setup;
    // The output's dwords the kernel must leave.
    std::function<std::vector<u32>()> expected;
};

// A rising ramp, a falling ramp and a sawtooth, so that each of the three is the median somewhere:
// lane 7 gives 7 from the first, lane 30 gives 10 from the second, lane 5 gives 17.5 from the
// third. The setup and the expected result both call this, which keeps them in step.
f32 Input(u32 lane, u32 which) {
    const f32 values[3] = {static_cast<f32>(lane), 40.0f - static_cast<f32>(lane),
                           static_cast<f32>(lane % 7) * 3.5f};
    return values[which];
}

std::vector<Case> Cases() {
    return {
        {"median of three, stored per lane, then a signed minimum",
         [](FixtureMemory& m, KernelRun& run) {
             run.kernel = "kernel_med3_store";
             std::vector<u32> in(192);
             for (u32 lane = 0; lane < 64; ++lane) {
                 for (u32 k = 0; k < 3; ++k) {
                     in[k * 64 + lane] = Bits(Input(lane, k));
                 }
             }
             m.Write(In, in);
             // The dword right after the 64 lane results starts at 5, which the signed minimum has
             // to lower.
             m.Write(Out + 256, {5});
             // 260 bytes are the 64 lane dwords and the one for the minimum. With a stride of 0
             // the count is in bytes; with a stride, as in later cases, it counts records.
             SetSharp(run, 0, BufferSharp(m.At(Out), 0, 260, SharpDword3(SelectXyzw, 4, Format32)));
             SetSharp(run, 4, BufferSharp(m.At(In), 0, 768, SharpDword3(SelectXyzw, 4, Format32)));
             run.num_user_data = 8;
         },
         [] {
             std::vector<u32> out(65);
             for (u32 lane = 0; lane < 64; ++lane) {
                 const f32 a = Input(lane, 0), b = Input(lane, 1), c = Input(lane, 2);
                 // The larger of the lower of a and b, and c capped by the higher. Lane 5 has 5,
                 // 35 and 17.5: the lower is 5, c capped at 35 stays 17.5, and the larger is 17.5.
                 out[lane] = Bits(std::fmax(std::fmin(a, b), std::fmin(std::fmax(a, b), c)));
             }
             // This is -31, stored as 0xFFFFFFE1. An unsigned minimum would have kept the 5, so
             // the value also shows that the comparison was signed.
             out[64] = static_cast<u32>(32 - 63);
             return out;
         }},
        {"typed load of 8_8_8_8 unorm with the swizzle (6,5,4,7) gives (B,G,R,A)",
         [](FixtureMemory& m, KernelRun& run) {
             run.kernel = "kernel_load_format";
             std::vector<u32> in(64);
             for (u32 lane = 0; lane < 64; ++lane) {
                 // The channels use separate ranges, 0 to 63, 64 to 127, 128 to 191 and 255, so a
                 // channel taken from the wrong place cannot give the right value by chance.
                 in[lane] = lane | (0x40 + lane) << 8 | (0x80 + lane) << 16 | 0xFFu << 24;
             }
             m.Write(In, in);
             // Three bits per result component, X lowest. Selectors 4 to 7 pick R, G, B and A, so
             // X reads B and Z reads R.
             const u32 swizzle = 6 | (5 << 3) | (4 << 6) | (7 << 9);
             SetSharp(run, 0,
                      BufferSharp(m.At(Out), 0, 1024, SharpDword3(SelectXyzw, 4, Format32)));
             SetSharp(run, 4, BufferSharp(m.At(In), 4, 64, SharpDword3(swizzle, Unorm, Format8x4)));
             run.num_user_data = 8;
         },
         [] {
             std::vector<u32> out(256);
             for (u32 lane = 0; lane < 64; ++lane) {
                 const u32 r = lane, g = 0x40 + lane, b = 0x80 + lane;
                 out[lane * 4 + 0] = Bits(static_cast<f32>(b) / 255.0f);
                 out[lane * 4 + 1] = Bits(static_cast<f32>(g) / 255.0f);
                 out[lane * 4 + 2] = Bits(static_cast<f32>(r) / 255.0f);
                 out[lane * 4 + 3] = Bits(1.0f);
             }
             return out;
         }},
        {"a typed load from a null V# gives zeros",
         [](FixtureMemory& m, KernelRun& run) {
             run.kernel = "kernel_load_format";
             // The output is filled first so that the expected zeros must come from the kernel's
             // stores and not from memory it never wrote.
             m.Write(Out, std::vector<u32>(256, 0xDEADBEEF));
             SetSharp(run, 0,
                      BufferSharp(m.At(Out), 0, 1024, SharpDword3(SelectXyzw, 4, Format32)));
             SetSharp(run, 4, {0, 0, 0, 0});
             run.num_user_data = 8;
         },
         [] { return std::vector<u32>(256, 0); }},
        {"a swizzled V# puts index 17, offset 6 at byte 198",
         [](FixtureMemory& m, KernelRun& run) {
             run.kernel = "kernel_swizzled_byte";
             std::vector<u32> in(128);
             for (u32 i = 0; i < 128 * 4; ++i) {
                 // The factor 7 is odd, so no value repeats within 256 consecutive bytes and a
                 // nearby wrong address gives a wrong value.
                 in[i / 4] |= ((i * 7 + 3) & 0xFF) << (8 * (i % 4));
             }
             m.Write(In, in);
             // Element size 4 bytes (1), index stride 16 (1), stride 8.
             const u32 dword3 = SharpDword3(SelectXyzw, 4, Format32) | (1u << 19) | (1u << 21);
             auto sharp = BufferSharp(m.At(In), 8, 64, dword3);
             // Turns swizzling on. Index 17 is group 1, slot 1 with an index stride of 16, and
             // offset 6 is element 1, byte 2. The address is (1 * 8 + 1 * 4) * 16 + 1 * 4 + 2 =
             // 198, whereas linear addressing gives 17 * 8 + 6 = 142. The byte at 198 is 0x6D.
             sharp[1] |= 1u << 31;
             SetSharp(run, 0, BufferSharp(m.At(Out), 0, 256, SharpDword3(SelectXyzw, 4, Format32)));
             SetSharp(run, 4, sharp);
             run.num_user_data = 8;
         },
         [] { return std::vector<u32>(64, (198 * 7 + 3) & 0xFF); }},
        {"a V# in a table behind a pointer in the user-data table",
         [](FixtureMemory& m, KernelRun& run) {
             run.kernel = "kernel_nested_table";
             constexpr u64 Outer = 0x30000;
             constexpr u64 Inner = 0x31000;
             const u64 inner = m.At(Inner);
             // The pointer sits 8 bytes into the outer table, low dword first, and the V# 16 bytes
             // into the inner one. As neither offset is 0, losing one on the way makes the load
             // read the wrong place.
             m.Write(Outer + 8, {static_cast<u32>(inner), static_cast<u32>(inner >> 32)});
             const auto sharp =
                 BufferSharp(m.At(Out), 0, 256, SharpDword3(SelectXyzw, 4, Format32));
             m.Write(Inner + 16, {sharp[0], sharp[1], sharp[2], sharp[3]});
             const u64 outer = m.At(Outer);
             run.user_data[0] = static_cast<u32>(outer);
             run.user_data[1] = static_cast<u32>(outer >> 32);
             run.num_user_data = 2;
         },
         [] {
             std::vector<u32> out(64);
             for (u32 lane = 0; lane < 64; ++lane) {
                 out[lane] = 100 + lane;
             }
             return out;
         }},
        {"a V# that adds the thread id indexes by lane",
         [](FixtureMemory& m, KernelRun& run) {
             run.kernel = "kernel_add_tid";
             run.group_size = 8;
             // Bit 23 makes the lane number part of the index. With a stride of 4, lane 5 writes
             // at byte 20, where 15 is expected.
             const u32 dword3 = SharpDword3(SelectXyzw, 4, Format32) | (1u << 23);
             SetSharp(run, 0, BufferSharp(m.At(Out), 4, 8, dword3));
             run.num_user_data = 4;
         },
         [] {
             std::vector<u32> out(8);
             for (u32 lane = 0; lane < 8; ++lane) {
                 out[lane] = lane * 3;
             }
             return out;
         }},
        {"a loop back to the first instruction sets the registers up once",
         [](FixtureMemory& m, KernelRun& run) {
             // The branch goes back to the place where the user data is first put in registers. If
             // that set-up ran again on each turn, s4 would return to 0 and the count would not
             // reach 4.
             run.kernel = "kernel_loop_to_start";
             SetSharp(run, 0, BufferSharp(m.At(Out), 0, 256, SharpDword3(SelectXyzw, 4, Format32)));
             // s4 is user data holding 0: the loop counts it to 4.
             run.num_user_data = 5;
         },
         [] { return std::vector<u32>(64, 4); }},
    };
}

TEST(KernelEndToEnd, BuffersAreExact) {
    // The vector returned by Cases() lives until the loop ends, since the range-for binds it to a
    // reference.
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        // Each case gets new memory because they all write at Out; nothing left by an earlier
        // kernel can satisfy a later check.
        FixtureMemory memory;
        KernelRun run;
        c.setup(memory, run);
        const KernelResult result = RunKernel(run);
        // Checked before the buffers are read, so a refused or faulty run is reported as such and
        // not as a wrong dword. A failed ASSERT also ends the test, so the cases after it do not
        // run.
        ASSERT_EQ(result.refused, "");
        ASSERT_EQ(result.messages, "");
        const std::vector<u32> expected = c.expected();
        const std::vector<u32> actual = memory.Read(Out, expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(actual[i], expected[i]) << "dword " << i;
        }
    }
}

// A v_cmpx right before a branch target cannot mask the code there: the
// shader is refused, not run unmasked nor ended on a duplicate edge.
TEST(KernelEndToEnd, CmpxBeforeABranchTargetIsRefused) {
    // No V# is set up, because only the text of the refusal is checked.
    KernelRun run;
    run.kernel = "kernel_cmpx_at_label";
    const KernelResult result = RunKernel(run);
    EXPECT_NE(result.refused.find("its exec mask would not reach"), std::string::npos)
        << result.refused;
}

// A typed load of no format logs why it reads zeros.
TEST(KernelEndToEnd, NullBufferIsNamedInTheLog) {
    FixtureMemory memory;
    KernelRun run;
    run.kernel = "kernel_load_format";
    SetSharp(run, 0, BufferSharp(memory.At(Out), 0, 1024, SharpDword3(SelectXyzw, 4, Format32)));
    // Eight dwords are passed but only the first four are set, so the input V# keeps the contents
    // a new KernelRun starts with, which is the null V# the log line is about.
    run.num_user_data = 8;
    // The capture covers only the run, and the call that fetches the text also ends it, so nothing
    // that can leave the test early belongs between the two.
    testing::internal::CaptureStderr();
    const KernelResult result = RunKernel(run);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.refused, "");
    EXPECT_NE(log.find("Skipping lowering for null buffer sharp"), std::string::npos) << log;
}

// SnormNz has conversions for 8- and 16-bit components only: a typed load of
// 32-bit ones refuses the shader rather than reading raw integers as floats.
TEST(KernelEndToEnd, SnormNzOfThirtyTwoBitsIsRefused) {
    constexpr u32 SnormNz = 6;
    FixtureMemory memory;
    KernelRun run;
    run.kernel = "kernel_load_format";
    SetSharp(run, 0, BufferSharp(memory.At(Out), 0, 1024, SharpDword3(SelectXyzw, 4, Format32)));
    // Nothing is written at In: the shader is refused for the format in the V#, whatever the data
    // would be.
    SetSharp(run, 4, BufferSharp(memory.At(In), 4, 64, SharpDword3(SelectXyzw, SnormNz, Format32)));
    run.num_user_data = 8;
    const KernelResult result = RunKernel(run);
    EXPECT_EQ(result.refused, "Number format SnormNz of data format 4 has no conversion");
}

// 48 KiB of LDS is more than the device holds, so it moves to a storage
// buffer of one slice per group. A write past the slice stays in the
// group's own (clamped to its last dword, as workgroup memory clamps) and
// never reaches the next group's bytes.
TEST(KernelEndToEnd, LdsInStorageStaysInItsGroupsSlice) {
    constexpr u32 Slice = 48 * 1024;
    FixtureMemory memory;
    KernelRun run;
    run.kernel = "kernel_lds_outside";
    run.shared_bytes = Slice;
    run.groups = 2;
    const KernelResult result = RunKernel(run);
    ASSERT_EQ(result.refused, "");
    ASSERT_EQ(result.messages, "");
    // One slice for each of the two groups, 98304 bytes in all. The reads below go up to the last
    // dword of the second slice, so the size has to be right first.
    ASSERT_EQ(result.shared_storage.size(), 2 * Slice);
    const auto dword = [&](u32 byte) {
        u32 value = 0;
        std::memcpy(&value, result.shared_storage.data() + byte, 4);
        return value;
    };
    for (u32 group = 0; group < 2; ++group) {
        SCOPED_TRACE(group);
        const u32 base = group * Slice;
        for (u32 lane = 0; lane < 64; ++lane) {
            // For group 1 these are the bytes directly behind group 0's slice, where a write
            // running past its end would land.
            EXPECT_EQ(dword(base + 4 * lane), 0u) << "lane " << lane;
            EXPECT_EQ(dword(base + 256 + 4 * lane), 0x600Du) << "lane " << lane;
        }
        // The clamped write ends at byte 49148 of the slice, its last dword.
        EXPECT_EQ(dword(base + Slice - 4), 0xBADu);
    }
}

// A 32_32_32_32 float V# moves four dwords per lane unchanged.
TEST(KernelEndToEnd, FloatQuadsKeepTheirBits) {
    FixtureMemory memory;
    KernelRun run;
    run.kernel = "kernel_load_format";
    std::vector<u32> in(256);
    // Quarters from 0 to 63.75 are exact as f32 and all different, so a swapped or shifted
    // component shows up.
    for (u32 i = 0; i < 256; ++i) {
        in[i] = Bits(static_cast<f32>(i) * 0.25f);
    }
    memory.Write(In, in);
    SetSharp(run, 0, BufferSharp(memory.At(Out), 0, 1024, SharpDword3(SelectXyzw, 4, Format32)));
    SetSharp(run, 4,
             BufferSharp(memory.At(In), 16, 64, SharpDword3(SelectXyzw, Float, 14 /* 32x4 */)));
    run.num_user_data = 8;
    const KernelResult result = RunKernel(run);
    ASSERT_EQ(result.refused, "");
    ASSERT_EQ(result.messages, "");
    // Compared as dwords, not floats, so a change of any bit fails.
    EXPECT_EQ(memory.Read(Out, 256), in);
}

} // namespace

// Every lane of the group takes its own slot of the append counter: the
// host makes one atomic per invocation, so the guest's lane rank goes.
TEST(KernelEndToEnd, AppendGivesEveryLaneItsOwnSlot) {
    FixtureMemory memory;
    KernelRun run;
    run.kernel = "kernel_append";
    SetSharp(run, 0, BufferSharp(memory.At(Out), 0, 256, SharpDword3(SelectXyzw, 4, Format32)));
    run.num_user_data = 4;
    const KernelResult result = RunKernel(run);
    ASSERT_EQ(result.refused, "");
    ASSERT_EQ(result.messages, "");
    // Must stop the test when the list is empty, because back() on an empty list is undefined.
    ASSERT_FALSE(result.info.buffers.empty());
    EXPECT_EQ(result.info.buffers.back().buffer_type,
              static_cast<u8>(Shader::BufferType::GdsBuffer));
    std::vector<u32> slots = memory.Read(Out, 64);
    // Which lane gets which slot is not fixed, so the slots are sorted first. They must then read
    // 0 to 63: if two lanes both got slot 5, entry 6 would hold 5 and fail.
    std::sort(slots.begin(), slots.end());
    for (u32 i = 0; i < 64; ++i) {
        ASSERT_EQ(slots[i], i);
    }
}
