// Packets whose guest-chosen types, opcodes, selects or counts the walkers do
// not support: each walker logs one line for the kind, skips the packet and
// runs the ones after it. Every row is met twice in its stream.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/singleton.h"
#include "core/platform/irq_controller.h"
#include "test_support.h"

namespace {

using namespace AmdGpuTest;
using namespace std::chrono_literals;

// Picks the walker a row is aimed at, and with it where the test places the packets: the ring, the
// constant buffer or the graphics buffer.
enum class Queue { Graphics, ConstantEngine, Compute };

struct Row {
    // Becomes the test's name suffix, so gtest needs it unique and made of letters, digits or
    // underscores.
    const char* name;
    Queue queue;
    // Puts the refused packet; scratch is mapped memory it may name.
    std::function<void(Stream&, u64 scratch)> put;
    // Searched for as a substring of the captured stderr, so a row may give just the telling part
    // of the message.
    const char* line;
};

// Fills a register packet's body with 0 to n - 1. A type 3 count is one less than the body's
// dwords, so n equals the header's count: count 11 covers the register offset and 11 values.
void Values(Stream& s, u32 n) {
    for (u32 i = 0; i < n; ++i) {
        s.Put({i});
    }
}

// Waits for a masked value of 0 at address. The control dword is left to the row: its low three
// bits are the compare function, bit 4 selects memory and bit 8 the engine, so 0x17 is function 7
// on memory and 0x110 is engine 1 with function 0.
void WaitRegMem(Stream& s, u64 address, u32 control) {
    s.Put({Type3(0x3C, 5), control, static_cast<u32>(address), static_cast<u32>(address >> 32), 0,
           0xFFFFFFFF, 10});
}

// Writes the single dword 9 with a control dword of the row's choosing: the destination sits from
// bit 8 and the one-address flag at bit 16, so (5u << 8) | (1u << 16) reads as dst_sel 5,
// wr_one_addr 1.
void RawWriteData(Stream& s, u64 address, u32 control) {
    s.Put({Type3(0x37, 3), control, static_cast<u32>(address), static_cast<u32>(address >> 32), 9});
}

const Row Rows[] = {
    {"GfxType0", Queue::Graphics,
     [](Stream& s, u64) {
         // The top two bits are 0 for the type and the count field holds 1, so the two dwords
         // after the header are its body and must be skipped with it.
         s.Put({0x00012000, 1, 2});
     },
     "Graphics: PM4 type 0 packet"},
    {"GfxType1", Queue::Graphics, [](Stream& s, u64) { s.Put({0x40000000}); },
     "Graphics: PM4 type 1 packet"},
    {"GfxOpcode", Queue::Graphics,
     [](Stream& s, u64) {
         s.Put({Type3(0xFF, 1), 0, 0});
     },
     "Graphics: unknown PM4 type 3 opcode 0xff"},
    {"GfxSetBase", Queue::Graphics,
     [](Stream& s, u64) {
         s.Put({Type3(0x11, 2), 2, 0, 0});
     },
     "SetBase of base index 2"},
    {"GfxEosCommand", Queue::Graphics,
     [](Stream& s, u64 a) {
         // The command shares its dword with the high address bits and takes the top three; the
         // address bits there stay 0.
         s.Put({Type3(0x48, 3), 0x6, static_cast<u32>(a), (3u << 29), 1});
     },
     "EventWriteEos command 3"},
    {"GfxEosGdsCount", Queue::Graphics,
     [](Stream& s, u64 a) {
         // For command 1 the last dword describes the GDS range, with the size in its upper half:
         // 2u << 16 asks for 2 dwords.
         s.Put({Type3(0x48, 3), 0x6, static_cast<u32>(a), (1u << 29), 2u << 16});
     },
     "EventWriteEos GDS read of 2 dwords"},
    {"GfxEopData", Queue::Graphics, [](Stream& s, u64 a) { s.EventWriteEop(a, 5, 0, 1); },
     "EventWriteEop data_sel = 5, int_sel = 0"},
    {"GfxEopInterrupt", Queue::Graphics, [](Stream& s, u64 a) { s.EventWriteEop(a, 1, 3, 1); },
     "EventWriteEop data_sel = 1, int_sel = 3"},
    {"GfxEopInterruptWithData", Queue::Graphics,
     [](Stream& s, u64 a) { s.EventWriteEop(a, 1, 1, 1); },
     "EventWriteEop data_sel = 1, int_sel = 1"},
    {"GfxDmaGdsToGds", Queue::Graphics,
     [](Stream& s, u64 a) { s.DmaData((1u << 29) | (1u << 20), a, a, 4); },
     "DmaData src_sel = 1, dst_sel = 1"},
    {"GfxDmaRegisterCount", Queue::Graphics,
     [](Stream& s, u64 a) { s.DmaData(0, a, a, (1u << 27) | 4); }, "byte count 0x8000004"},
    // Destination 1, not 0: the walk test's one-dword WriteData, which has no
    // control dword, is refused as destination 0 in the same process.
    {"GfxWriteDataDest", Queue::Graphics, [](Stream& s, u64 a) { RawWriteData(s, a, 1u << 8); },
     "Graphics WriteData dst_sel = 1"},
    {"GfxWriteDataOneAddress", Queue::Graphics,
     [](Stream& s, u64 a) { RawWriteData(s, a, (5u << 8) | (1u << 16)); },
     "Graphics WriteData dst_sel = 5, wr_one_addr = 1"},
    {"GfxWriteDataNoAddress", Queue::Graphics,
     [](Stream& s, u64 a) {
         // Count 1 leaves room for two body dwords, the control and the low address half, so
         // neither the high half nor any data is present.
         s.Put({Type3(0x37, 1), 5u << 8, static_cast<u32>(a)});
     },
     "WriteData with count 1 carries no address"},
    {"GfxCbHint", Queue::Graphics,
     [](Stream& s, u64) {
         // The hint would be a NOP right behind this packet. What follows is the row's second copy
         // or the closing WriteData, so neither copy has one.
         s.Put({Type3(0x69, 11), 0x318});
         Values(s, 11);
     },
     "NOP hint is missing in CB setup"},
    {"GfxCmaskHint", Queue::Graphics,
     [](Stream& s, u64) {
         s.Put({Type3(0x69, 4), 0x31F});
         Values(s, 4);
     },
     "NOP hint is missing in CB setup"},
    {"GfxDbHint", Queue::Graphics,
     [](Stream& s, u64) {
         s.Put({Type3(0x69, 8), 0x10});
         Values(s, 8);
     },
     "NOP hint is missing in DB setup"},
    {"GfxComputeStateCount", Queue::Graphics,
     [](Stream& s, u64) {
         // The body is the offset 0x200 and 81 values, 83 dwords with the header, all of which the
         // walker has to step over.
         s.Put({Type3(0x76, 81), 0x200});
         Values(s, 81);
     },
     "SetShReg of 81 compute registers"},
    {"GfxWaitFunction", Queue::Graphics, [](Stream& s, u64 a) { WaitRegMem(s, a, 0x17); },
     "WaitRegMem function 7"},
    {"CeType0", Queue::ConstantEngine,
     [](Stream& s, u64) {
         s.Put({0x00012000, 1, 2});
     },
     "Constant engine: PM4 type 0 packet"},
    {"CeOpcode", Queue::ConstantEngine,
     [](Stream& s, u64) {
         s.Put({Type3(0xFF, 0), 0});
     },
     "Constant engine: unknown PM4 type 3 opcode 0xff"},
    {"ComputeType0", Queue::Compute,
     [](Stream& s, u64) {
         s.Put({0x00012000, 1, 2});
     },
     "Compute: PM4 type 0 packet"},
    {"ComputeType1", Queue::Compute, [](Stream& s, u64) { s.Put({0x40000000}); },
     "Compute: PM4 type 1 packet"},
    {"ComputeOpcode", Queue::Compute,
     [](Stream& s, u64) {
         s.Put({Type3(0xFF, 1), 0, 0});
     },
     "Compute: unknown PM4 type 3 opcode 0xff"},
    {"ComputeStateCount", Queue::Compute,
     [](Stream& s, u64) {
         s.Put({Type3(0x76, 81), 0x200});
         Values(s, 81);
     },
     "Compute SetShReg of 81 state registers"},
    {"ComputeWaitEngine", Queue::Compute, [](Stream& s, u64 a) { WaitRegMem(s, a, 0x110); },
     "Compute WaitRegMem engine 1"},
    {"ComputeReleaseNoData", Queue::Compute, [](Stream& s, u64 a) { s.ReleaseMem(a, 0, 0, 1); },
     "ReleaseMem data_sel = 0, int_sel = 0"},
    {"ComputeReleaseInterrupt", Queue::Compute, [](Stream& s, u64 a) { s.ReleaseMem(a, 1, 1, 1); },
     "ReleaseMem data_sel = 1, int_sel = 1"},
    {"ComputeDmaRegisterDest", Queue::Compute,
     [](Stream& s, u64 a) { s.DmaData(2u << 20, a, a, 4); }, "DmaData src_sel = 0, dst_sel = 2"},
    {"ComputeWriteDataDest", Queue::Compute, [](Stream& s, u64 a) { RawWriteData(s, a, 0); },
     "Compute WriteData dst_sel = 0"},
    {"ComputeWriteDataNoAddress", Queue::Compute,
     [](Stream& s, u64 a) {
         s.Put({Type3(0x37, 1), 5u << 8, static_cast<u32>(a)});
     },
     "WriteData with count 1 carries no address"},
};

// Adds nothing to the gtest base; it exists to tie the Row parameter to the suite's name.
class HostilePacket : public ::testing::TestWithParam<Row> {};

// Counts matches, overlapping ones included, because the search resumes one character after the
// last hit: "aa" is found twice in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST_P(HostilePacket, IsLoggedOnceAndSkipped) {
    const Row& row = GetParam();
    Common::Singleton<Platform::IrqController>::Instance();
    Arena arena{1 << 20};
    FakeDrawPath draw_path;
    // Declared before the processor, like the arena and the draw path, so that they outlive it
    // even when an assertion returns early.
    u32 read_index = 0;
    auto lp = std::make_unique<AmdGpu::Liverpool>(arena, Irq(), AmdGpu::LiverpoolOptions{});
    lp->SetDrawPath(&draw_path);
    const u32 vqid = lp->MapComputeQueue(arena.Addr(0x10000), &read_index, 0x1000, 3);
    ASSERT_NE(vqid, 0u);
    const u64 scratch = arena.Addr(0x30000);
    // Kept apart from scratch, so a refused packet that wrote there after all could not change the
    // value the test checks.
    const u64 label = arena.Addr(0x80000);

    Stream bad;
    row.put(bad, scratch);
    row.put(bad, scratch);
    Stream after;
    after.WriteData(label, {0x600D});

    ::testing::internal::CaptureStderr();
    if (row.queue == Queue::Compute) {
        bad.Append(after.words.data(), after.size());
        // The compute packets must lie at the address the queue was mapped with, since the
        // submitted span is part of that ring.
        std::memcpy(arena.At(0x10000), bad.words.data(), bad.size() * 4);
        lp->SubmitAsc(vqid, {arena.At(0x10000), bad.size()});
    } else if (row.queue == Queue::ConstantEngine) {
        // The closing write goes to the graphics buffer while the refused packets fill the
        // constant buffer alone. Here the label shows that the draw side finished, and going idle
        // that the constant walker did too.
        std::memcpy(arena.At(0), after.words.data(), after.size() * 4);
        std::memcpy(arena.At(0x1000), bad.words.data(), bad.size() * 4);
        lp->SubmitGfx({arena.At(0), after.size()}, {arena.At(0x1000), bad.size()});
    } else {
        bad.Append(after.words.data(), after.size());
        std::memcpy(arena.At(0), bad.words.data(), bad.size() * 4);
        lp->SubmitGfx({arena.At(0), bad.size()}, {});
    }
    // Kept in a variable and asserted later: returning here would leave stderr captured.
    const bool idle = WaitFor([&] { return lp->IsGpuIdle(); }, 5s);
    // With a draw path attached the label write is posted, not done during the walk, so the label
    // changes only when the posted work runs. That needs the walk to be over, and must precede the
    // end of the capture to catch what the posted work logs.
    draw_path.RunPosted();
    const std::string log = ::testing::internal::GetCapturedStderr();
    lp->SetDrawPath(nullptr);
    lp.reset();

    ASSERT_TRUE(idle);
    EXPECT_EQ(*arena.At(0x80000), 0x600Du) << "the packets after it must still run";
    // Zero would mean the packet was accepted silently or its kind was already reported in this
    // process; two, that the repeat was logged again.
    EXPECT_EQ(Occurrences(log, row.line), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(Walkers, HostilePacket, ::testing::ValuesIn(Rows),
                         [](const auto& row_info) { return std::string{row_info.param.name}; });

} // namespace
