// A write the command processor hands to the draw pipe's stage B lands
// before the next draw reads the resource table it rewrote, or the constant
// buffer the table leads to: the draw before the write shows the old colour,
// the draw after it the new one. A vertex V# rewritten in its table moves
// the triangle the same way, and a replaced scalar copy whose source V# is
// rewritten in its table copies from the new source.
// Stage B is held while the processor walks the stream, so a draw that read
// the table before stage B made the write is caught every time.
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "stream_fixture.h"
#include "video_core/draw/shader_hle.h"

namespace RasterizerTest {
namespace {

using namespace std::chrono_literals;

constexpr u64 TableAddress = Base + 0x340000;
constexpr u64 StagingAddress = Base + 0x348000;
// One red constant buffer per row, 0x100 apart.
constexpr u64 RedAddress = Base + 0x350000;
constexpr u64 GreenAddress = Base + 0x360000;
constexpr u32 Red = 0xFF0000FF;
constexpr u32 Green = 0xFF00FF00;
// vs_fetch, its fetch subroutine, and the three corners of the triangle
// below the diagonal x = y.
constexpr u64 VsFetch = Base + 0x5000;
constexpr u64 FetchAddress = Base + 0x6000;
constexpr u64 Corners = Base + 0x8000;
constexpr u64 CopyAddress = Base + 0x9000;
// The compute queue's ring and the buffer submitted to it.
constexpr u64 RingAddress = Base + 0x370000;
constexpr u64 ComputeAddress = Base + 0x378000;

std::atomic<bool> hold{false};
void Hold(AmdGpu::DrawPath*, const u8*) {
    while (hold.load())
        std::this_thread::yield();
}

std::array<u32, 4> RedWords() {
    return {std::bit_cast<u32>(1.0f), 0, 0, std::bit_cast<u32>(1.0f)};
}
std::array<u32, 4> GreenWords() {
    return {0, std::bit_cast<u32>(1.0f), 0, std::bit_cast<u32>(1.0f)};
}

// A constant buffer's V# over 16 bytes of floats.
std::array<u32, 4> Sharp(u64 address) {
    return {static_cast<u32>(address), static_cast<u32>(address >> 32), 16, 0x24FAC};
}

// The corners' V#: three float4 records, x and y swapped when `mirrored`,
// which mirrors the triangle over the diagonal.
std::array<u32, 4> CornerSharp(bool mirrored) {
    const u32 select = mirrored ? (5 | 4 << 3) : (4 | 5 << 3);
    return {static_cast<u32>(Corners), static_cast<u32>(Corners >> 32) | 16u << 16, 3,
            select | 6 << 6 | 7 << 9 | 7u << 12 | 14u << 15};
}

struct TableWrites : StreamFixture {
    u32 queue = 0;
    u32 read_index = 0;

    void SetUp() override {
        StreamFixture::SetUp();
        WriteShader(PsAddress + 0x800, Gcn("ps_table_constant"), 0x7602);
        std::memcpy(guest.Bytes(GreenAddress - Base), GreenWords().data(), 16);
        WriteShader(VsFetch, Gcn("vs_fetch"), 0x7603);
        const std::vector<u32> fetch = Gcn("fetch");
        std::memcpy(guest.Bytes(FetchAddress - Base), fetch.data(), fetch.size() * 4);
        const std::array<f32, 12> corners{-0.5f, -0.5f, 0.0f, 1.0f, 0.5f, -0.5f,
                                          0.0f,  1.0f,  0.5f, 0.5f, 0.0f, 1.0f};
        std::memcpy(guest.Bytes(Corners - Base), corners.data(), sizeof(corners));
        std::ifstream file{std::string{DRAW_PIPE_GCN_DIR} + "/cs_table_copy.bin", std::ios::binary};
        std::vector<char> bytes{std::istreambuf_iterator<char>{file}, {}};
        ASSERT_FALSE(bytes.empty());
        std::vector<u32> copy(bytes.size() / 4);
        std::memcpy(copy.data(), bytes.data(), copy.size() * 4);
        WriteShader(CopyAddress, copy, Vulkan::ScalarCopy64ShaderHash);
        // Again with copies replaced, and a compute queue whose copies and
        // kernels run in order.
        RasterizerFixture::TearDown();
        Vulkan::RasterizerOptions options = QuietOptions();
        options.pipeline_cache.force_sync_shaders = true;
        options.shader_hle.scalar_copy = true;
        options.shader_hle.in_order_gfx = true;
        AmdGpu::LiverpoolOptions processor;
        processor.compute_in_order = true;
        liverpool = std::make_unique<AmdGpu::Liverpool>(AmdGpu::RuntimeMemoryChecker(), interrupts,
                                                        processor);
        rasterizer = std::make_unique<Vulkan::Rasterizer>(instance, scheduler, runtime,
                                                          liverpool.get(), options);
        queue = liverpool->MapComputeQueue(RingAddress, &read_index, 1024, 0);
    }

    // The pixel shader reads its colour through the table at `table`.
    void TableDraw(u64 table) {
        Sh(0x2C0B, 2u << 1); // two user registers: the table pointer
        Sh(0x2C0C, static_cast<u32>(table));
        Sh(0x2C0D, static_cast<u32>(table >> 32));
        DrawAuto(3);
    }

    // ps_orange over the triangle vs_fetch reads through the V#s at dwords 4
    // and 8 of the table at `table`.
    void VertexDraw(u64 table) {
        Sh(0x2C08, static_cast<u32>(PsAddress >> 8));
        Sh(0x2C09, static_cast<u32>(PsAddress >> 40));
        Sh(0x2C48, static_cast<u32>(VsFetch >> 8));
        Sh(0x2C49, static_cast<u32>(VsFetch >> 40));
        Sh(0x2C4B, 4u << 1); // four user registers: the subroutine and the table
        Sh(0x2C4C, static_cast<u32>(FetchAddress));
        Sh(0x2C4D, static_cast<u32>(FetchAddress >> 32));
        Sh(0x2C4E, static_cast<u32>(table));
        Sh(0x2C4F, static_cast<u32>(table >> 32));
        DrawAuto(3);
    }

    // cs_table_copy's registers: four dwords from the source V# in the table
    // at `table` to `destination`, one group of 64.
    void CopyState(u64 table, u64 destination) {
        Sh(0x2E07, 64); // COMPUTE_NUM_THREAD_X
        Sh(0x2E08, 1);
        Sh(0x2E09, 1);
        Sh(0x2E0C, static_cast<u32>(CopyAddress >> 8));
        Sh(0x2E0D, static_cast<u32>(CopyAddress >> 40));
        Sh(0x2E13, (12u << 1) | (1u << 7)); // twelve user registers, group id x
        const std::array<u32, 4> out = CopySharp(destination);
        const std::array<u32, 12> user_data{static_cast<u32>(table),
                                            static_cast<u32>(table >> 32),
                                            0,
                                            0,
                                            64,
                                            0,
                                            4,
                                            0,
                                            out[0],
                                            out[1],
                                            out[2],
                                            out[3]};
        for (u32 i = 0; i < 12; ++i)
            Sh(0x2E40 + i, user_data[i]);
        stream.insert(stream.end(), {Type3(0x15, 3), 1, 1, 1, 1});
    }
    // Four dwords, stride 4.
    static std::array<u32, 4> CopySharp(u64 address) {
        return {static_cast<u32>(address), static_cast<u32>(address >> 32) | 4u << 16, 4, 0x24FAC};
    }

    void WriteData(u64 address, const std::array<u32, 4>& words) {
        stream.insert(stream.end(), {Type3(0x37, 6), 5u << 8, static_cast<u32>(address),
                                     static_cast<u32>(address >> 32)});
        stream.insert(stream.end(), words.begin(), words.end());
    }

    // Runs the stream with stage B held until the processor has had time to
    // walk all of it.
    // `compute` goes to the compute queue after the stream.
    void RunHeld(const std::vector<u32>& compute = {}) {
        std::memcpy(guest.Bytes(CommandAddress - Base), stream.data(), stream.size() * 4);
        std::memcpy(guest.Bytes(ComputeAddress - Base), compute.data(), compute.size() * 4);
        const bool pipe = rasterizer->HasDrawPipe();
        hold = pipe;
        OnProcessor([&] {
            if (pipe) rasterizer->RunInOrder(&Hold, nullptr, 0, 0);
            liverpool->SubmitGfx({reinterpret_cast<const u32*>(CommandAddress), stream.size()}, {});
            liverpool->SubmitDone();
            if (!compute.empty()) {
                liverpool->SubmitAsc(
                    queue, {reinterpret_cast<const u32*>(ComputeAddress), compute.size()});
            }
        });
        std::this_thread::sleep_for(200ms);
        hold = false;
        ASSERT_TRUE(WaitFor([&] { return liverpool->IsGpuIdle(); }, 20s));
        scheduler.Finish();
        stream.clear();
    }
};

TEST_F(TableWrites, AWriteOverATableBeforeADrawIsWhatTheDrawReads) {
    enum class Op {
        WriteData,
        DmaFill,
        DmaCopy,
        EopLow,
        EopBoth,
        Eos,
        WriteBuffer,
        VertexSharp,
        InOrderCopy,
        QueueCopy
    };
    struct Case {
        const char* name;
        Op op;
    };
    const Case cases[] = {
        {"WRITE_DATA of the whole V#", Op::WriteData},
        {"DMA_DATA fill of the V#'s first word", Op::DmaFill},
        {"DMA_DATA copy of a V# from memory", Op::DmaCopy},
        {"EVENT_WRITE_EOP of 32 bits", Op::EopLow},
        {"EVENT_WRITE_EOP of 64 bits", Op::EopBoth},
        {"EVENT_WRITE_EOS of 32 bits", Op::Eos},
        {"WRITE_DATA over the constant buffer itself", Op::WriteBuffer},
        {"WRITE_DATA of a fetch subroutine's vertex V#", Op::VertexSharp},
        {"WRITE_DATA of an in-order copy's source V#", Op::InOrderCopy},
        {"WRITE_DATA of the compute queue's in-order copy's source V#", Op::QueueCopy},
    };
    // Every row's memory written before the GPU first uses any.
    for (u32 row = 0; row < std::size(cases); ++row) {
        const std::array<u32, 4> red = Sharp(RedAddress + 0x100 * row);
        const std::array<u32, 4> green = Sharp(GreenAddress);
        std::memcpy(guest.Bytes(TableAddress + 0x100 * row - Base), red.data(), 16);
        std::memcpy(guest.Bytes(StagingAddress + 0x100 * row - Base), green.data(), 16);
        std::memcpy(guest.Bytes(RedAddress + 0x100 * row - Base), RedWords().data(), 16);
        if (cases[row].op == Op::VertexSharp) {
            const std::array<u32, 4> corners = CornerSharp(false);
            std::memcpy(guest.Bytes(TableAddress + 0x100 * row + 16 - Base), corners.data(), 16);
            std::memcpy(guest.Bytes(TableAddress + 0x100 * row + 32 - Base), corners.data(), 16);
        }
        if (cases[row].op == Op::InOrderCopy || cases[row].op == Op::QueueCopy) {
            const std::array<u32, 4> source = CopySharp(RedAddress + 0x100 * row);
            std::memcpy(guest.Bytes(TableAddress + 0x100 * row - Base), source.data(), 16);
        }
    }
    const u64 low = static_cast<u32>(GreenAddress);
    const u64 high = static_cast<u32>(GreenAddress >> 32);
    u32 row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const u64 table = TableAddress + 0x100 * row;
        const u64 red = RedAddress + 0x100 * row;
        const u64 before = TargetAddress + 0x10000 * row;
        const u64 after = before + 0x8000;
        ++row;
        FillTarget(before, Background);
        FillTarget(after, Background);
        if (c.op == Op::InOrderCopy || c.op == Op::QueueCopy) {
            // Replaced on the processor's thread, in order.
            const u64 destination = OutputAddress + 0x100 * row;
            FillTarget(destination, Background, 16);
            WriteData(table, CopySharp(GreenAddress));
            CopyState(table, destination);
            std::vector<u32> compute;
            if (c.op == Op::QueueCopy) {
                // The write stays on the graphics ring, the copy goes to the
                // compute queue.
                compute.assign(stream.begin() + 8, stream.end());
                stream.resize(8);
            }
            const u32 copies = Vulkan::HleCounters().in_order_copies.load();
            RunHeld(compute);
            OnProcessor([&] { rasterizer->Finish(); });
            // Without the pipe the graphics ring's copy is replaced outright.
            if (c.op == Op::QueueCopy || rasterizer->HasDrawPipe()) {
                EXPECT_EQ(Vulkan::HleCounters().in_order_copies.load(), copies + 1);
            }
            std::array<u32, 4> words;
            std::memcpy(words.data(), guest.Bytes(destination - Base), 16);
            EXPECT_EQ(words, GreenWords());
            continue;
        }
        target = before;
        DrawState(PsAddress + 0x800);
        const bool vertex = c.op == Op::VertexSharp;
        if (vertex) {
            VertexDraw(table);
        } else {
            TableDraw(table);
        }
        switch (c.op) {
        case Op::WriteData:
            WriteData(table, Sharp(GreenAddress));
            break;
        case Op::Eos:
            stream.insert(stream.end(),
                          {Type3(0x48, 3), 0x514, static_cast<u32>(table),
                           static_cast<u32>(table >> 32) | (2u << 29), static_cast<u32>(low)});
            break;
        case Op::WriteBuffer:
            WriteData(red, GreenWords());
            break;
        case Op::VertexSharp:
            WriteData(table + 16, CornerSharp(true));
            break;
        case Op::InOrderCopy:
        case Op::QueueCopy:
            break;
        case Op::DmaFill:
            Dma(2, 0, low, table, 4);
            break;
        case Op::DmaCopy:
            Dma(0, 0, StagingAddress + 0x100 * (row - 1), table, 16);
            break;
        case Op::EopLow:
        case Op::EopBoth: {
            const u32 select = c.op == Op::EopLow ? 1u : 2u;
            stream.insert(stream.end(), {Type3(0x47, 4), 0x504, static_cast<u32>(table),
                                         static_cast<u32>(table >> 32) | (select << 29),
                                         static_cast<u32>(low), static_cast<u32>(high)});
            break;
        }
        }
        ColorTarget(0, after);
        if (vertex) {
            VertexDraw(table);
        } else {
            TableDraw(table);
        }
        RunHeld();
        if (vertex) {
            // Right of the centre below the diagonal, left of it above.
            EXPECT_EQ(At(Pixels(before), 44, 32), Orange);
            EXPECT_EQ(At(Pixels(before), 20, 32), Background);
            EXPECT_EQ(At(Pixels(after), 44, 32), Background);
            EXPECT_EQ(At(Pixels(after), 20, 32), Orange);
            continue;
        }
        EXPECT_EQ(At(Pixels(before), 44, 32), Red);
        EXPECT_EQ(At(Pixels(after), 44, 32), Green);
    }
}

} // namespace
} // namespace RasterizerTest
