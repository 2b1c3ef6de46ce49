// A vertex shader's fetch subroutine in guest memory. Input: the register
// pair that holds its address (a byte), 16 user-data dwords, then the bytes
// at the subroutine's address, which end the guest memory. A parse that
// succeeds covers whole words inside the memory and the length cap, answers
// the same from the thread's cache, survives its cache record, and a
// snapshot gives each attribute the V# the live read gives.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/guest_memory.h"
#include "shader_recompiler/info.h"

using namespace Shader;
using namespace Shader::Gcn;

namespace {

constexpr u64 CodeAddress = 0x10000;
constexpr size_t HeaderBytes = 1 + 16 * sizeof(u32);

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

u64 NoDisabledOptimizations() {
    return 0;
}

bool SameSharp(const AmdGpu::Buffer& a, const AmdGpu::Buffer& b) {
    return std::memcmp(a.raw.data(), b.raw.data(), sizeof(a.raw)) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool installed = [] {
        SetRuntimeQueries({NoDisabledOptimizations, RegionBacking});
        return true;
    }();
    (void)installed;
    if (size < HeaderBytes) return 0;
    std::array<u32, 16> user_data;
    std::memcpy(user_data.data(), data + 1, sizeof(user_data));
    const u32 sgpr = data[0] % 16;
    if (sgpr < 15) {
        user_data[sgpr] = static_cast<u32>(CodeAddress);
        user_data[sgpr + 1] = 0;
    }
    // Exactly the input's bytes after the header, nothing after them.
    std::vector<u8> memory(data + HeaderBytes, data + size);
    g_memory = memory;

    Info info;
    info.stage = HwStage::Vs;
    info.l_stage = SwStage::Vertex;
    info.user_data = user_data.data();
    info.user_data_dwords = 16;
    info.has_fetch_shader = true;
    info.fetch_shader_sgpr = sgpr;

    FetchShaderData parsed;
    if (ParseFetchShader(info, parsed)) {
        if (parsed.size == 0 || parsed.size % 4 != 0 || parsed.size > memory.size() ||
            parsed.size > MaxFetchShaderBytes)
            abort();
        FetchShaderData cached;
        if (!ParseFetchShader(info, cached) || !(cached == parsed)) abort();

        Serialization::Archive archive;
        parsed.Serialize(archive);
        archive.position = 0;
        FetchShaderData stored;
        if (!stored.Deserialize(archive) || !(stored == parsed)) abort();

        FetchShaderSnapshot snapshot;
        snapshot.Capture(info);
        if (!snapshot.data || snapshot.sharps.size() != parsed.attributes.size()) abort();
        ScopedFetchShaderSnapshot scope{snapshot};
        for (size_t i = 0; i < parsed.attributes.size(); ++i) {
            if (!SameSharp(parsed.attributes[i].GetSharp(info), snapshot.sharps[i])) abort();
        }
    }
    g_memory = {};
    return 0;
}
