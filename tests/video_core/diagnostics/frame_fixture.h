// Frames through the real command processor and rasterizer on the device: a
// 64x64 colour target, llvm-mc shaders and PM4 streams built here.
#pragma once

#include <bit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../gcn_test_program.h"
#include "../draw/rasterizer/rasterizer_fixture.h"
#include "core/libraries/gnmdriver/builders.h"

namespace DiagnosticsTest {

using namespace RasterizerTest;
using namespace std::chrono_literals;

constexpr u32 Size = 64;
constexpr u64 VsAddress = Base + 0x1000;
constexpr u64 PsAddress = Base + 0x2000;
constexpr u64 CsAddress = Base + 0x3000;
constexpr u64 PsSampleAddress = Base + 0x4000;
constexpr u64 TextureAddress = Base + 0x10000;
constexpr u64 TargetAddress = Base + 0x100000;
constexpr u64 CommandAddress = Base + 0x200000;
constexpr u64 OutputAddress = Base + 0x300000;
constexpr u64 VsHash = 0x7500;
constexpr u64 PsHash = 0x7501;
constexpr u64 CsHash = 0x7502;
constexpr u64 PsSampleHash = 0x7503;

using GcnTest::Type3;
using GcnTest::WriteShader;

inline std::vector<u32> Gcn(const std::string& name) {
    return GcnTest::ReadProgram(DIAGNOSTICS_GCN_DIR, name);
}

struct FrameFixture : RasterizerFixture {
    void WriteShaders() {
        WriteShader(VsAddress, Gcn("vs_corners"), VsHash);
        WriteShader(PsAddress, Gcn("ps_orange"), PsHash);
        WriteShader(CsAddress, Gcn("cs_store"), CsHash);
        WriteShader(PsSampleAddress, Gcn("ps_sample"), PsSampleHash);
    }
    void BuildProcessor() {
        Vulkan::RasterizerOptions options = QuietOptions();
        options.pipeline_cache.force_sync_shaders = true;
        Build(true, options);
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

    // The 64x64 8_8_8_8 target at TargetAddress, viewport and scissors over
    // it, vs_corners and the pixel shader, a triangle list.
    void DrawState(u64 ps_address = PsAddress) {
        Sh(0x2C08, static_cast<u32>(ps_address >> 8));
        Sh(0x2C09, static_cast<u32>(ps_address >> 40));
        Sh(0x2C48, static_cast<u32>(VsAddress >> 8));
        Sh(0x2C49, static_cast<u32>(VsAddress >> 40));
        Ctx(0xA202, (1u << 4) | (0xCCu << 16)); // CB_COLOR_CONTROL: normal, copy
        Ctx(0xA08E, 0xF);                       // CB_TARGET_MASK
        Ctx(0xA08F, 0xF);                       // CB_SHADER_MASK
        Ctx(0xA1C5, 9);                         // SPI_SHADER_COL_FORMAT: 32_ABGR
        Ctx(0xA318, static_cast<u32>(TargetAddress >> 8));
        Ctx(0xA319, Size / 8 - 1);         // PITCH
        Ctx(0xA31A, Size * Size / 64 - 1); // SLICE
        Ctx(0xA31C, 10u << 2);             // INFO: 8_8_8_8, Unorm
        Ctx(0xA31D, 8);                    // ATTRIB: linear aligned
        Ctx(0xA00C, 0);                    // screen scissor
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

    // cs_store (or the program at cs_address) over one group of 64 threads
    // into the buffer at output.
    void Dispatch(u64 cs_address = CsAddress, u64 output = OutputAddress) {
        Sh(0x2E07, 64); // COMPUTE_NUM_THREAD_X
        Sh(0x2E08, 1);
        Sh(0x2E09, 1);
        Sh(0x2E0C, static_cast<u32>(cs_address >> 8));
        Sh(0x2E0D, static_cast<u32>(cs_address >> 40));
        Sh(0x2E13, 4u << 1); // COMPUTE_PGM_RSRC2: four user registers
        Sh(0x2E40, static_cast<u32>(output));
        Sh(0x2E41, static_cast<u32>(output >> 32));
        Sh(0x2E42, 256);
        Sh(0x2E43, 0x24FAC); // x, y, z, w selectors; 32-bit Uint
        stream.insert(stream.end(), {Type3(0x15, 3), 1, 1, 1, 1});
    }

    // Submits the stream from guest memory and waits for the processor and
    // then the device.
    void Run() {
        std::memcpy(guest.Bytes(CommandAddress - Base), stream.data(), stream.size() * 4);
        liverpool->SubmitGfx({reinterpret_cast<const u32*>(CommandAddress), stream.size()}, {});
        liverpool->SubmitDone();
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!liverpool->IsGpuIdle()) {
            ASSERT_LT(std::chrono::steady_clock::now(), end);
            std::this_thread::sleep_for(1ms);
        }
        scheduler.Finish();
        stream.clear();
    }

    GuestMemory guest{Base, 4 * MiB};
    std::vector<u32> stream;
};

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

} // namespace DiagnosticsTest
