// Hostile descriptors, sizes, offsets and transfers in small command streams
// through the real command processor: each is bound null, clamped or skipped
// with a line, the process goes on, and nothing off the guest's mapping is
// touched (the mapping ends 4 MiB past its base, and the runtime's fault
// handler would end the process at any access beyond).
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../texture_cache/descriptor_builders.h"
#include "stream_fixture.h"

namespace RasterizerTest {
namespace {

constexpr u64 TextureAddress = Base + 0x280000;
constexpr u64 IndexAddress = Base + 0x2C0000;
constexpr u64 Unmapped = Base + 8 * MiB;
constexpr u64 MappingEnd = Base + 4 * MiB;
constexpr u32 Untouched = 0xCDCDCDCD;
constexpr u32 Texel = 0xFF00FF00;
constexpr u64 PsSample = Base + 0x4000;
constexpr u64 VsFetch = Base + 0x5000;
constexpr u64 FetchAddress = Base + 0x6000;
constexpr u64 TableAddress = Base + 0x40000;
constexpr u64 Positions = Base + 0x8000;

struct BadInput : StreamFixture {
    // The current row's 256-byte output and fetch table, a page each.
    u64 output = OutputAddress;
    u64 table = TableAddress;

    void SetUp() override {
        WriteShader(PsSample, Gcn("ps_sample"), 0x7510);
        WriteShader(VsFetch, Gcn("vs_fetch"), 0x7511);
        const std::vector<u32> fetch = Gcn("fetch");
        std::memcpy(guest.Bytes(FetchAddress - Base), fetch.data(), fetch.size() * 4);
        const std::array<f32, 12> corners{-0.5f, -0.5f, 0.0f, 1.0f, 0.5f, -0.5f,
                                          0.0f,  1.0f,  0.5f, 0.5f, 0.0f, 1.0f};
        std::memcpy(guest.Bytes(Positions - Base), corners.data(), sizeof(corners));
        StreamFixture::SetUp();
        // Rows of linear-aligned texels lie 64 texels apart.
        FillTarget(TextureAddress, Texel, 0x4000);
    }

    // ps_sample over the T# and S# given, in PS user data 0 to 11.
    void SampleDraw(const AmdGpu::Image& image, std::array<u32, 4> sampler = {}) {
        DrawState(PsSample);
        Sh(0x2C0B, 12u << 1); // SPI_SHADER_PGM_RSRC2_PS: twelve user registers
        for (u32 i = 0; i < 8; ++i)
            Sh(0x2C0C + i, image.raw[i]);
        for (u32 i = 0; i < 4; ++i)
            Sh(0x2C14 + i, sampler[i]);
        DrawAuto(3);
    }
    static TestDescriptors::TSharp Texture() {
        return TestDescriptors::Texture2D(8, 8).Address(TextureAddress);
    }

    // The triangle through vs_fetch, its position and attribute from one
    // vertex V# of the given address, stride and record count.
    void VertexDraw(u64 address, u32 stride, u32 records) {
        const u32 float4 = (4 | 5 << 3 | 6 << 6 | 7 << 9) | 7u << 12 | 14u << 15;
        const std::array<u32, 4> sharp{static_cast<u32>(address),
                                       static_cast<u32>(address >> 32) | stride << 16, records,
                                       float4};
        std::memcpy(guest.Bytes(table - Base + 16), sharp.data(), 16);
        std::memcpy(guest.Bytes(table - Base + 32), sharp.data(), 16);
        DrawState();
        Sh(0x2C48, static_cast<u32>(VsFetch >> 8));
        Sh(0x2C49, static_cast<u32>(VsFetch >> 40));
        Sh(0x2C4B, 4u << 1); // SPI_SHADER_PGM_RSRC2_VS: four user registers
        Sh(0x2C4C, static_cast<u32>(FetchAddress));
        Sh(0x2C4D, static_cast<u32>(FetchAddress >> 32));
        Sh(0x2C4E, static_cast<u32>(table));
        Sh(0x2C4F, static_cast<u32>(table >> 32));
        DrawAuto(3);
    }

    // cs_store over a V# of the given stride and record count at address.
    void StoreDispatch(u64 address, u32 stride, u32 records) {
        KernelState(address, records);
        Sh(0x2E41, static_cast<u32>(address >> 32) | (stride << 16));
        Dispatch(1);
    }
};

TEST_F(BadInput, HostileStreamsBindNullClampOrSkip) {
    using AmdGpu::DataFormat;
    using AmdGpu::NumberFormat;
    enum class Check {
        Sampled, // the draw sampled the texel
        Pixel,   // the draw sampled zeros or the texel, drew orange, or was skipped
        Stored,  // the kernel stored its ids, or nothing
        Output,  // the output stays untouched or holds the transfer's words
    };
    struct Case {
        const char* name;
        std::function<void(BadInput&)> build;
        Check check;
    };
    const Case cases[] = {
        {"T# and S# of the good form", [](BadInput& t) { t.SampleDraw(Texture()); },
         Check::Sampled},
        {"T# at address 0", [](BadInput& t) { t.SampleDraw(Texture().Address(0)); }, Check::Pixel},
        {"T# at 2^40", [](BadInput& t) { t.SampleDraw(Texture().Address(1ull << 40)); },
         Check::Pixel},
        {"T# of data format 15",
         [](BadInput& t) { t.SampleDraw(Texture().Format(DataFormat(15), NumberFormat::Unorm)); },
         Check::Pixel},
        {"T# of 4 GiB",
         [](BadInput& t) {
             t.SampleDraw(TestDescriptors::Texture2D(16384, 16384)
                              .Address(TextureAddress)
                              .Format(DataFormat::Format32_32_32_32, NumberFormat::Float));
         },
         Check::Pixel},
        {"S# of filter mode 3",
         [](BadInput& t) {
             t.SampleDraw(Texture(), {0, 0, (3u << 20) | (3u << 22), 0});
         },
         Check::Pixel},
        {"vertex V# of stride 16, the good form",
         [](BadInput& t) { t.VertexDraw(Positions, 16, 3); }, Check::Pixel},
        {"vertex V# of stride 0", [](BadInput& t) { t.VertexDraw(Positions, 0, 3); }, Check::Pixel},
        {"vertex V# of stride 16383", [](BadInput& t) { t.VertexDraw(Positions, 16383, 3); },
         Check::Pixel},
        {"vertex V# of 4 GiB at the mapping's end",
         [](BadInput& t) { t.VertexDraw(MappingEnd - 48, 16, 0xFFFFFFFF); }, Check::Pixel},
        {"V# stride 0 over 4 GiB", [](BadInput& t) { t.StoreDispatch(t.output, 0, 0xFFFFFFFF); },
         Check::Stored},
        {"V# stride 16383 past the mapping",
         [](BadInput& t) { t.StoreDispatch(t.output, 16383, 256); }, Check::Stored},
        {"V# stride 16383 over 2^32 - 1 records",
         [](BadInput& t) { t.StoreDispatch(t.output, 16383, 0xFFFFFFFF); }, Check::Stored},
        {"32-bit indices at a misaligned offset",
         [](BadInput& t) {
             const std::array<u32, 3> indices{0, 1, 2};
             std::memcpy(t.guest.Bytes(IndexAddress - Base + 2), indices.data(), 12);
             t.DrawState();
             t.stream.insert(t.stream.end(), {Type3(0x2A, 0), 1}); // INDEX_TYPE: 32-bit
             const std::size_t at = t.stream.size();
             t.stream.resize(at + 10);
             ASSERT_EQ(Libraries::GnmDriver::sceGnmDrawIndex(t.stream.data() + at, 10, 3,
                                                             IndexAddress + 2, 0, 0),
                       0);
         },
         Check::Pixel},
        {"indirect draws of stride 12",
         [](BadInput& t) {
             const std::array<u32, 4> arguments{3, 1, 0, 0};
             std::memcpy(t.guest.Bytes(IndexAddress + 0x1000 - Base), arguments.data(), 16);
             t.DrawState();
             t.SetBase(IndexAddress + 0x1000);
             t.stream.insert(t.stream.end(), {Type3(0x2C, 5), 0, 0, 0, 1, 12, 2});
         },
         Check::Pixel},
        {"fill off the mapping", [](BadInput& t) { t.Dma(2, 0, 0x5A5A5A5A, Unmapped, 256); },
         Check::Output},
        {"fill running past the mapping's end",
         [](BadInput& t) { t.Dma(2, 0, 0x5A5A5A5A, MappingEnd - 128, 256); }, Check::Output},
        {"copy from off the mapping", [](BadInput& t) { t.Dma(0, 0, Unmapped, t.output, 256); },
         Check::Output},
        {"copy to off the mapping", [](BadInput& t) { t.Dma(0, 0, t.output, Unmapped, 256); },
         Check::Output},
        {"copy to 2^48 - 128", [](BadInput& t) { t.Dma(0, 0, t.output, (1ull << 48) - 128, 256); },
         Check::Output},
        {"GDS fill past its end", [](BadInput& t) { t.Dma(2, 1, 0x5A5A5A5A, 0xFFF0, 0x100); },
         Check::Output},
        {"GDS copy from past its end", [](BadInput& t) { t.Dma(1, 0, 0xFFF0, t.output, 0x100); },
         Check::Output},
        {"GDS copy into it past its end", [](BadInput& t) { t.Dma(0, 1, t.output, 0xFFF0, 0x100); },
         Check::Output},
    };
    // Each row its own target and output, written before any GPU use; the
    // last target for a good draw after them all.
    const u64 rows = std::size(cases);
    for (u64 row = 0; row <= rows; ++row) {
        FillTarget(TargetAddress + row * TargetBytes, Background);
        FillTarget(OutputAddress + row * 0x1000, Untouched, 256);
    }
    u64 row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target = TargetAddress + row * TargetBytes;
        output = OutputAddress + row * 0x1000;
        table = TableAddress + row++ * 0x1000;
        std::string text;
        {
            CacheTest::LogCapture log;
            c.build(*this);
            Run();
            text = log.Text();
        }
        EXPECT_EQ(text.find("DebugUtilsCallback"), std::string::npos) << text;
        switch (c.check) {
        case Check::Sampled: {
            const std::vector<u32> pixels = Pixels();
            ASSERT_EQ(pixels.size(), Size * Size);
            EXPECT_EQ(At(pixels, 44, 32), Texel);
            break;
        }
        case Check::Pixel: {
            const std::vector<u32> pixels = Pixels();
            if (pixels.empty()) break;
            const u32 inside = At(pixels, 44, 32);
            EXPECT_TRUE(inside == 0 || inside == Background || inside == Orange || inside == Texel)
                << std::hex << inside;
            break;
        }
        case Check::Stored:
        case Check::Output: {
            ASSERT_TRUE(rasterizer->ReadMemory(output, 256, false));
            const u32 first = Word(output);
            for (u32 i = 0; i < 64; ++i) {
                const u32 word = Word(output + 4 * i);
                if (c.check == Check::Stored) {
                    EXPECT_TRUE(word == i || word == Untouched) << i << ": " << std::hex << word;
                } else {
                    // A refused transfer leaves the words; a clamped one
                    // writes the same word throughout.
                    EXPECT_EQ(word, first) << i;
                }
            }
            break;
        }
        }
    }
    // The processor is still whole: a good draw after them all lands.
    target = TargetAddress + rows * TargetBytes;
    DrawState();
    DrawAuto(3);
    Run();
    const std::vector<u32> pixels = Pixels();
    ASSERT_EQ(pixels.size(), Size * Size);
    EXPECT_EQ(At(pixels, 44, 32), Orange);
}

} // namespace
} // namespace RasterizerTest
