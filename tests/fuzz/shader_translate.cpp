// The shader road: GCN words through the recompiler entry (decoding, graph,
// translation and every built pass) and on to a SPIR-V module. A guest
// shader either translates or is refused with a TranslationError at either
// step; every module that comes out passes the SPIR-V validator.
//
// Input: a stage byte, the pipeline state record after its two stage
// fields, 16 user-data dwords, then the code. The code and what follows it
// are also guest memory at CodeAddress, so user data that points there
// reaches fetch subroutines and resource tables in the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <spirv-tools/libspirv.hpp>
#include <vector>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/guest_memory.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/srt_walker.h"
#include "spirv_emit_support.h"

using namespace Shader;

namespace {

constexpr u64 CodeAddress = 0x10000;
constexpr size_t RuntimeBytes = sizeof(RuntimeInfo) - offsetof(RuntimeInfo, packed);
constexpr size_t HeaderBytes = 1 + RuntimeBytes + 16 * sizeof(u32);

std::span<const u8> g_memory;

bool RegionBacking(u64 address, u64* start, u64* end, bool* mapped, void** backing) {
    const u64 last = CodeAddress + g_memory.size();
    if (g_memory.empty() || address >= last) return false;
    if (address < CodeAddress) {
        *start = 0;
        *end = CodeAddress;
        *mapped = false;
        *backing = nullptr;
        return true;
    }
    *start = CodeAddress;
    *end = last;
    *mapped = true;
    *backing = const_cast<u8*>(g_memory.data() + (address - CodeAddress));
    return true;
}

// The guest memory here is a heap buffer, not mapped at its guest
// addresses: walkers read tables through its view.
Shader::SrtPtr LoadThroughView(const u8* host_base, u64, u64 offset) {
    u64 value = 0;
    std::memcpy(&value, host_base + offset, sizeof(value));
    value &= (u64{1} << 48) - 1;
    const std::span<const u8> view = Shader::GuestMemoryView(value, 1);
    return {view.empty() ? 0 : reinterpret_cast<u64>(view.data()), value};
}

u64 NoDisabledOptimizations() {
    return 0;
}

struct Stage {
    HwStage hw;
    SwStage sw;
};
constexpr Stage Stages[] = {
    {HwStage::Cs, SwStage::Compute},
    {HwStage::Vs, SwStage::Vertex},
    {HwStage::Fs, SwStage::Fragment},
};

void Validate(const std::vector<u32>& words) {
    static spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    static std::string messages;
    static const bool consumer = [] {
        tools.SetMessageConsumer(
            [](spv_message_level_t, const char*, const spv_position_t& at, const char* message) {
                messages += "word " + std::to_string(at.index) + ": " + message + "\n";
            });
        return true;
    }();
    (void)consumer;
    messages.clear();
    if (!tools.Validate(words)) {
        fprintf(stderr, "invalid SPIR-V module:\n%s", messages.c_str());
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool installed = [] {
        SetRuntimeQueries({NoDisabledOptimizations, RegionBacking});
        Shader::SetSrtWalkerHooks(LoadThroughView, nullptr, nullptr);
        return true;
    }();
    (void)installed;
    if (size < HeaderBytes + 4) return 0;
    const Stage stage = Stages[data[0] % std::size(Stages)];
    RuntimeInfo runtime{};
    std::memcpy(&runtime.packed, data + 1, RuntimeBytes);
    runtime.stage = stage.hw;
    runtime.l_stage = stage.sw;
    std::array<u32, 16> user_data;
    std::memcpy(user_data.data(), data + 1 + RuntimeBytes, sizeof(user_data));

    // Whole words, on the heap, nothing after them.
    const size_t count = (size - HeaderBytes) / 4;
    std::vector<u32> code(count);
    std::memcpy(code.data(), data + HeaderBytes, count * 4);
    g_memory = {reinterpret_cast<const u8*>(code.data()), count * 4};

    Info info;
    info.stage = stage.hw;
    info.l_stage = stage.sw;
    info.pgm_hash = 0x5eed;
    info.user_data = user_data.data();
    info.user_data_dwords = 16;
    static const Profile profile = SpirvEmitTest::DeviceProfile();
    Pools pools;
    try {
        IR::Program program = TranslateProgram(code, pools, info, runtime, profile);
        Backend::Bindings bindings{};
        Validate(Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings));
    } catch (const TranslationError&) {
    }
    g_memory = {};
    return 0;
}
