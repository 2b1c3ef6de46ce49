/*
 * Backs the key tests with a small guest address space in host memory and with stage lookups that
 * need no real shader compilation. GuestMemory maps the bytes and registers a region query that
 * answers from file-level state, so one instance should be alive at a time. Tests write programs
 * with an information block into it, point stage registers at them and register a record under the
 * same hash. Keys::GetProgram then answers a refresh from those records, and LogCapture collects
 * what is logged meanwhile.
 */
#include "key_test_support.h"

#include <cstring>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/log.h"
#include "shader_recompiler/guest_memory.h"

namespace KeyTest {

namespace {

const GuestMemory* g_memory = nullptr;
u8* g_bytes = nullptr;
// An unmapped range inside the mapping; empty when start == end.
u64 g_hole_start = 0;
u64 g_hole_end = 0;

// Reports the largest range around the address with one mapping state. With a hole at Base +
// 0x8000 to Base + 0x9000, an address below it gets [Base, Base + 0x8000) and one above it gets
// [Base + 0x9000, end). Inside the hole the call still returns true, but with mapped false and no
// backing; false is for addresses outside the space.
bool Region(u64 address, u64* start, u64* end, bool* mapped, void** backing) {
    if (g_bytes == nullptr || address < GuestMemory::Base ||
        address >= GuestMemory::Base + GuestMemory::Bytes) {
        return false;
    }
    *start = GuestMemory::Base;
    *end = GuestMemory::Base + GuestMemory::Bytes;
    *mapped = true;
    *backing = g_bytes + (address - GuestMemory::Base);
    if (address >= g_hole_start && address < g_hole_end) {
        *start = g_hole_start;
        *end = g_hole_end;
        *mapped = false;
        *backing = nullptr;
    } else if (g_hole_start != g_hole_end && address < g_hole_start) {
        *end = g_hole_start;
    } else if (g_hole_start != g_hole_end) {
        *start = g_hole_end;
    }
    return true;
}

constexpr u32 SNop = 0xBF800000;
constexpr u32 SEndpgm = 0xBF810000;

// The block takes 24 bytes: signature, length word, a zeroed word and the hash. Shifting dwords by
// 10 puts the length in bytes at bit 8, so 6 dwords become 24 << 8 = 0x1800.
void WriteBlock(u8* at, u32 code_dwords, u64 hash) {
    const char signature[8] = {'O', 'r', 'b', 'S', 'h', 'd', 'r', 7};
    std::memcpy(at, signature, 8);
    const u32 length = code_dwords << 10;
    std::memcpy(at + 8, &length, 4);
    std::memset(at + 12, 0, 4);
    std::memcpy(at + 16, &hash, 8);
}

} // namespace

GuestMemory::GuestMemory() {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    mapped = Bytes + page;
    void* area = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(area, MAP_FAILED);
    bytes = static_cast<u8*>(area);
    // The guard page directly follows the last guest byte, so an overrun faults at once.
    mprotect(bytes + Bytes, page, PROT_NONE);
    g_memory = this;
    g_bytes = bytes;
    Shader::SetRuntimeQueries({.disabled_optimizations = nullptr, .region_backing = Region});
}

// The query is withdrawn before the memory goes, so no later lookup is handed a dead pointer.
// Clearing the hole lets the next instance start fully mapped.
GuestMemory::~GuestMemory() {
    Shader::SetRuntimeQueries({});
    g_memory = nullptr;
    g_bytes = nullptr;
    g_hole_start = g_hole_end = 0;
    munmap(bytes, mapped);
}

u64 GuestMemory::WriteProgram(u64 address, u64 hash, u32 body, u32 code_dwords) {
    // Header pair, body, s_endpgm; the block follows at (second * 2 + 2).
    const u32 total = 2 + body + 1;
    // Rounds up so that the block starts on an even dword. With body 2, total is 5, second is 2
    // and block is 6, leaving one padding word, filled with s_endpgm below; body 3 gives the same
    // block with no padding.
    const u32 second = (total - 2 + 1) / 2;
    const u32 block = second * 2 + 2;
    std::vector<u32> words(block, 0);
    words[0] = 0xBEEB03FF;
    words[1] = second;
    for (u32 i = 0; i < body; ++i) {
        words[2 + i] = SNop;
    }
    words[2 + body] = SEndpgm;
    for (u32 i = total; i < block; ++i) {
        words[i] = SEndpgm;
    }
    std::memcpy(Host(address), words.data(), words.size() * 4);
    // A nonzero code_dwords goes into the block as given, so a test can state a length other than
    // the real one.
    WriteBlock(Host(address) + block * 4, code_dwords != 0 ? code_dwords : block, hash);
    return address;
}

u64 GuestMemory::WriteScannedProgram(u64 address, u64 hash) {
    const u32 words[4] = {SNop, SNop, SNop, SEndpgm};
    std::memcpy(Host(address), words, sizeof(words));
    WriteBlock(Host(address) + sizeof(words), 4, hash);
    return address;
}

// Rounds outward to whole pages: with 4 KiB pages, 0x100 bytes at Base + 0x8000 take the page up
// to Base + 0x9000. The range stays reserved, so an old host pointer faults and the destructor can
// still release the area in one call. The query knows one hole, the latest.
void GuestMemory::Unmap(u64 address, u64 size) {
    const u64 page = static_cast<u64>(sysconf(_SC_PAGESIZE));
    const u64 start = address & ~(page - 1);
    const u64 end = (address + size + page - 1) & ~(page - 1);
    g_hole_start = start;
    g_hole_end = end;
    mprotect(Host(start), end - start, PROT_NONE);
}

// The registers hold the address shifted right by 8, so programs must start on a 256-byte
// boundary.
void SetProgram(AmdGpu::Regs& regs, u32 pgm_lo, u64 address) {
    regs[pgm_lo] = static_cast<u32>(address >> 8);
    regs[pgm_lo + 1] = static_cast<u32>(address >> 40);
}

Keys::Keys(const Vulkan::PipelineDeviceCaps& caps_, const Shader::Profile& profile_,
           const Vulkan::Instance* instance_)
    : Vulkan::PipelineKeys{caps_, profile_, instance_} {}

// The reference stays valid as more shaders are added, because map nodes do not move. Adding a
// hash again returns the same record with its stages overwritten.
Shader::Info& Keys::AddShader(u64 hash, Shader::HwStage hw, Shader::SwStage sw) {
    Shader::Info& info = shaders[hash];
    info.pgm_hash = hash;
    info.stage = hw;
    info.l_stage = sw;
    return info;
}

Vulkan::StageProgram Keys::GetProgram(Vulkan::PipelineSelection& sel, Shader::HwStage hw,
                                      Shader::SwStage sw, const Shader::ShaderParams& params,
                                      Shader::Backend::Bindings&) {
    ++lookups;
    // Runs before the record is looked up, so the runtime information is built even for a hash
    // that then answers as not ready.
    BuildRuntimeInfo(sel, hw, sw);
    const auto it = shaders.find(params.hash);
    if (it == shaders.end()) {
        return {};
    }
    it->second.user_data = params.user_data;
    it->second.user_data_dwords = 16;
    Vulkan::StageProgram program{
        .info = &it->second,
        .module = {},
        .fetch_data = sw == Shader::SwStage::Vertex ? fetch_data : std::nullopt,
        .hash = Vulkan::PermutationHash(params.hash, 0),
    };
    return program;
}

LogCapture::LogCapture() {
    testing::internal::CaptureStderr();
}

LogCapture::~LogCapture() {
    // A capture must be ended exactly once, so the destructor ends it only if Take has not; Take
    // is therefore for one call per object.
    if (!taken) {
        testing::internal::GetCapturedStderr();
    }
}

std::string LogCapture::Take() {
    taken = true;
    // Flushed first so that lines the logger still holds are part of the returned text.
    Common::Log::Flush();
    return testing::internal::GetCapturedStderr();
}

} // namespace KeyTest
