/*
 * Backs the recompiler's guest-memory queries with host pages mapped at the guest addresses
 * themselves, and turns translated programs into text that can be compared. An image enters a
 * shared, locked map once its pages exist, and the region query, installed during static
 * initialisation, finds it there until its destructor takes it out. A shader setup fills the
 * records a translation needs and lends its own user data to them. Dumps are numbered in program
 * order and stripped of host addresses, so that they match a golden file from run to run.
 */
#include "entry_support.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>
#include <sstream>

#include "frontend_support.h"
#include "shader_recompiler/guest_memory.h"

namespace EntryTest {

namespace {

std::mutex g_mutex;
std::map<u64, GuestImage*> g_images; // by base address
u64 g_disabled = 0;

// The first image based above the address is one too far, so the one before it is the only
// candidate. With images of 0x1000 bytes at 0x10000 and 0x20000, 0x10800 falls in the first, while
// 0x11000 is its exclusive end and is refused. The end is the image's own, not that of its last
// page.
bool RegionBacking(u64 address, u64* start, u64* end, bool* mapped, void** backing) {
    std::scoped_lock lock{g_mutex};
    auto it = g_images.upper_bound(address);
    if (it == g_images.begin()) return false;
    --it;
    GuestImage& image = *it->second;
    if (address >= image.End()) return false;
    *start = image.Base();
    *end = image.End();
    *mapped = true;
    *backing = image.Host(address);
    return true;
}

u64 DisabledMask() {
    return g_disabled;
}

// The variable exists for its initialiser, which installs both queries without any test having to
// call something.
[[maybe_unused]] const bool g_installed = [] {
    Shader::SetRuntimeQueries({DisabledMask, RegionBacking});
    return true;
}();

} // namespace

GuestImage::GuestImage(u64 address, std::size_t size_) : base{address}, size{size_} {
    constexpr u64 Page = 4096;
    map_start = base & ~(Page - 1);
    // Rounds out to whole pages: 16 bytes at 0x50000 map 0x1000. The maximum covers size 0 at an
    // aligned base, where the rounding gives 0 and mmap would fail.
    map_length = std::max<u64>(Page, (base + size + Page - 1) / Page * Page - map_start);
    // Host() uses the guest address as a pointer, so no other place will do. MAP_FIXED_NOREPLACE
    // fails instead of replacing a mapping already there; kernels that do not know the flag may
    // choose another address, which the comparison also catches.
    void* mapped = mmap(reinterpret_cast<void*>(map_start), map_length, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (mapped != reinterpret_cast<void*>(map_start)) {
        std::fprintf(stderr, "Guest image at %#llx could not be mapped\n",
                     static_cast<unsigned long long>(base));
        std::abort();
    }
    std::scoped_lock lock{g_mutex};
    g_images[base] = this;
}

GuestImage::~GuestImage() {
    {
        // Leaves the map before the pages go, so that a query cannot hand out memory already
        // unmapped.
        std::scoped_lock lock{g_mutex};
        g_images.erase(base);
    }
    munmap(reinterpret_cast<void*>(map_start), map_length);
}

void GuestImage::Write(u64 address, std::span<const u32> words) {
    std::memcpy(Host(address), words.data(), words.size_bytes());
}

void SetDisabledOptimizations(u64 mask) {
    g_disabled = mask;
}

std::string DumpText(const Shader::IR::Program& program) {
    std::map<const Shader::IR::Block*, std::size_t> block_numbers;
    // Numbers all blocks first, as an instruction may refer to a block further on.
    for (const Shader::IR::Block* block : program.blocks) {
        block_numbers.emplace(block, block_numbers.size());
    }
    std::map<const Shader::IR::Inst*, std::size_t> inst_numbers;
    std::size_t counter = 0;
    std::string text;
    for (const Shader::IR::Block* block : program.blocks) {
        text += Shader::IR::DumpBlock(*block, block_numbers, inst_numbers, counter);
    }
    return WithoutAddresses(text);
}

std::string WithoutAddresses(const std::string& dump) {
    // Each instruction line begins "[<hex>] ".
    std::string text;
    std::size_t at = 0;
    while (at < dump.size()) {
        std::size_t end = dump.find('\n', at);
        end = end == std::string::npos ? dump.size() : end + 1;
        std::string_view line{dump.data() + at, end - at};
        const std::size_t close = line.find("] ");
        if (line.starts_with('[') && close != std::string_view::npos) line.remove_prefix(close + 2);
        text += line;
        at = end;
    }
    return text;
}

void ExpectGolden(const std::string& text, const std::string& name) {
    const std::string path = std::string{GCN_SOURCE_DIR} + "/" + name;
    // Update mode compares nothing, so the test passes here whatever the text holds.
    if (std::getenv("GCN_UPDATE_GOLDEN") != nullptr) {
        std::ofstream{path} << text;
        return;
    }
    std::ifstream file{path};
    std::stringstream golden;
    golden << file.rdbuf();
    EXPECT_EQ(text, golden.str()) << "golden " << name;
}

std::vector<u32> Code(const std::string& name) {
    return FrontendTest::LoadShader(name);
}

namespace {

// The entry's cases translate with dumps on: some read the dumps back.
const Shader::RecompilerOptions& DumpingOptions() {
    static const Shader::RecompilerOptions options = [] {
        Shader::RecompilerOptions dumping;
        dumping.dump_shaders = true;
        return dumping;
    }();
    return options;
}

} // namespace

ShaderSetup::ShaderSetup(Shader::HwStage stage, Shader::SwStage l_stage, u64 hash) {
    info.options = &DumpingOptions();
    info.stage = stage;
    info.l_stage = l_stage;
    info.pgm_hash = hash;
    // Points into this object, which is why a setup cannot be copied.
    info.user_data = user_data.data();
    info.user_data_dwords = 16;
    runtime.stage = stage;
    runtime.l_stage = l_stage;
}

void ShaderSetup::SetPacked(u32 vgprs, u32 num_user_data, u32 vertex_components) {
    // Nothing is masked. SetPacked(8, 4, 3) gives 0x800 | 0x80000 | 0xC00000 = 0xC80800.
    runtime.packed = (vgprs << 8) | (num_user_data << 17) | (vertex_components << 22);
}

void ShaderSetup::SetPointer(u32 dword, u64 address) {
    user_data[dword] = static_cast<u32>(address);
    user_data[dword + 1] = static_cast<u32>(address >> 32);
}

} // namespace EntryTest
