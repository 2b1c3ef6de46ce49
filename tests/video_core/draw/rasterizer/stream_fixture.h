// PM4 streams with llvm-mc shaders through the real command processor and
// the rasterizer, over a 64x64 guest colour target read back from the GPU.
// A test writes guest memory with the CPU before the GPU first uses it.
#pragma once

#include <bit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../gcn_test_program.h"
#include "core/libraries/gnmdriver/builders.h"
#include "rasterizer_fixture.h"

namespace RasterizerTest {

constexpr u32 Size = 64;
constexpr u64 TargetBytes = Size * Size * 4;
constexpr u64 VsAddress = Base + 0x1000;
constexpr u64 PsAddress = Base + 0x2000;
constexpr u64 CsAddress = Base + 0x3000;
constexpr u64 TargetAddress = Base + 0x100000;
constexpr u64 CommandAddress = Base + 0x200000;
constexpr u64 OutputAddress = Base + 0x300000;
// R 0x10, G 0x20, B 0x30, A 0xFF.
constexpr u32 Background = 0xFF302010;
// What ps_orange exports: 1.0, 0.2, 0.0, 1.0.
constexpr u32 Orange = 0xFF0033FF;

using GcnTest::Type3;
using GcnTest::WriteShader;

inline std::vector<u32> Gcn(const std::string& name) {
    return GcnTest::ReadProgram(RASTERIZER_GCN_DIR, name);
}

struct StreamFixture : RasterizerFixture {
    void SetUp() override {
        WriteShader(VsAddress, Gcn("vs_corners"), 0x7500);
        WriteShader(PsAddress, Gcn("ps_orange"), 0x7501);
        WriteShader(CsAddress, Gcn("cs_store"), 0x7502);
        FillTarget(TargetAddress, Background);
        Vulkan::RasterizerOptions options = QuietOptions();
        options.pipeline_cache.force_sync_shaders = true;
        Build(true, options);
    }

    void FillTarget(u64 address, u32 colour, u64 bytes = TargetBytes) {
        for (u64 i = 0; i < bytes; i += 4) {
            std::memcpy(guest.Bytes(address - Base + i), &colour, 4);
        }
    }
    u32 Word(u64 address) {
        u32 word;
        std::memcpy(&word, guest.Bytes(address - Base), 4);
        return word;
    }

    void Ctx(u32 reg, u32 value) {
        stream.insert(stream.end(), {Type3(0x69, 1), reg - 0xA000, value});
    }
    void Sh(u32 reg, u32 value) {
        stream.insert(stream.end(), {Type3(0x76, 1), reg - 0x2C00, value});
    }
    void Uconfig(u32 reg, u32 value) {
        stream.insert(stream.end(), {Type3(0x79, 1), reg - 0xC000, value});
    }
    void Float(u32 reg, float value) { Ctx(reg, std::bit_cast<u32>(value)); }

    // Colour target slot over a 64x64 8_8_8_8 surface at address.
    void ColorTarget(u32 slot, u64 address, u32 attrib = 8) {
        const u32 reg = 0xA318 + slot * 15;
        Ctx(reg, static_cast<u32>(address >> 8));
        Ctx(reg + 1, Size / 8 - 1);         // PITCH
        Ctx(reg + 2, Size * Size / 64 - 1); // SLICE
        Ctx(reg + 4, 10u << 2);             // INFO: 8_8_8_8, Unorm
        Ctx(reg + 5, attrib);               // ATTRIB: linear aligned
    }

    // The target at `target` with viewport and scissors over it,
    // vs_corners and ps_orange, a triangle list.
    void DrawState(u64 ps_address = PsAddress) {
        Sh(0x2C08, static_cast<u32>(ps_address >> 8));
        Sh(0x2C09, static_cast<u32>(ps_address >> 40));
        Sh(0x2C48, static_cast<u32>(VsAddress >> 8));
        Sh(0x2C49, static_cast<u32>(VsAddress >> 40));
        Ctx(0xA202, (1u << 4) | (0xCCu << 16)); // CB_COLOR_CONTROL: normal, copy
        Ctx(0xA08E, 0xF);                       // CB_TARGET_MASK
        Ctx(0xA08F, 0xF);                       // CB_SHADER_MASK
        Ctx(0xA1C5, 9);                         // SPI_SHADER_COL_FORMAT: 32_ABGR
        ColorTarget(0, target);
        Ctx(0xA00C, 0); // screen scissor
        Ctx(0xA00D, Size | (Size << 16));
        Ctx(0xA081, 0x80000000); // window scissor, no offset
        Ctx(0xA082, Size | (Size << 16));
        Ctx(0xA090, 0x80000000); // generic scissor
        Ctx(0xA091, Size | (Size << 16));
        Ctx(0xA206, 0x3F); // PA_CL_VTE_CNTL: scales and offsets
        Float(0xA10F, Size / 2.0f);
        Float(0xA110, Size / 2.0f);
        Float(0xA111, Size / 2.0f);
        Float(0xA112, Size / 2.0f);
        Float(0xA113, 0.5f);
        Float(0xA114, 0.5f);
        Uconfig(0xC242, 4); // triangle list
    }

    void DrawAuto(u32 vertices) {
        const std::size_t at = stream.size();
        stream.resize(at + 7);
        ASSERT_EQ(Libraries::GnmDriver::sceGnmDrawIndexAuto(stream.data() + at, 7, vertices, 0), 0);
    }

    // cs_store's registers: thread i of one group of 64 stores i at 4 * i of
    // the V# at address over bytes.
    void KernelState(u64 address, u32 bytes = 256) {
        Sh(0x2E07, 64); // COMPUTE_NUM_THREAD_X
        Sh(0x2E08, 1);
        Sh(0x2E09, 1);
        Sh(0x2E0C, static_cast<u32>(CsAddress >> 8));
        Sh(0x2E0D, static_cast<u32>(CsAddress >> 40));
        Sh(0x2E13, 4u << 1); // COMPUTE_PGM_RSRC2: four user registers
        Sh(0x2E40, static_cast<u32>(address));
        Sh(0x2E41, static_cast<u32>(address >> 32));
        Sh(0x2E42, bytes);
        Sh(0x2E43, 0x24FAC); // x, y, z, w selectors; 32-bit Uint
    }
    void Dispatch(u32 x) { stream.insert(stream.end(), {Type3(0x15, 3), x, 1, 1, 1}); }

    // DMA_DATA: source select, destination select, the source address or
    // datum, the destination, the byte count.
    void Dma(u32 src_sel, u32 dst_sel, u64 src, u64 dst, u32 bytes) {
        stream.insert(stream.end(), {Type3(0x50, 5), (src_sel << 29) | (dst_sel << 20),
                                     static_cast<u32>(src), static_cast<u32>(src >> 32),
                                     static_cast<u32>(dst), static_cast<u32>(dst >> 32), bytes});
    }
    void SetBase(u64 address) {
        stream.insert(stream.end(), {Type3(0x11, 2), 1, static_cast<u32>(address),
                                     static_cast<u32>(address >> 32)});
    }

    // Submits the stream from guest memory and waits for the processor and
    // then the device.
    void Run() {
        using namespace std::chrono_literals;
        std::memcpy(guest.Bytes(CommandAddress - Base), stream.data(), stream.size() * 4);
        liverpool->SubmitGfx({reinterpret_cast<const u32*>(CommandAddress), stream.size()}, {});
        liverpool->SubmitDone();
        ASSERT_TRUE(WaitFor([&] { return liverpool->IsGpuIdle(); }, 20s));
        scheduler.Finish();
        stream.clear();
    }

    template <typename F> static bool WaitFor(F&& done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
        return true;
    }

    std::vector<u32> Pixels() { return Pixels(target); }
    // A target's texels as the GPU holds them; empty when no image exists.
    std::vector<u32> Pixels(u64 address) {
        VideoCore::GuestTextureCache& textures = rasterizer->Textures();
        const VideoCore::ImageId id = textures.FindImageFromRange(address, TargetBytes, false);
        if (id == VideoCore::NullImageId) return {};
        VideoCore::Image& image = textures.GetImage(id);
        VideoCore::Buffer readback{instance, 0, TargetBytes, VideoCore::MemoryType::HostUncached};
        const vk::BufferImageCopy copy{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {Size, Size, 1}};
        // Recorded where the processor records, never beside it.
        OnProcessor([&] {
            runtime.DownloadImage(&image, &readback, {&copy, 1});
            runtime.FlushBarriers();
            scheduler.Finish();
        });
        std::vector<u32> pixels(Size * Size);
        std::memcpy(pixels.data(), readback.Mapped().data(), TargetBytes);
        return pixels;
    }
    static u32 At(const std::vector<u32>& pixels, u32 x, u32 y) { return pixels[y * Size + x]; }

    GuestMemory guest{Base, 4 * MiB};
    std::vector<u32> stream;
    // Where DrawState points colour target 0.
    u64 target = TargetAddress;
};

} // namespace RasterizerTest
