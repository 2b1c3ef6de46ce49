// Support of the recompiler-entry tests: guest memory made of host buffers
// at low guest addresses, shaders set up for translation, and golden texts.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace EntryTest {

// A mapping of the fake guest memory: bytes mapped at their guest address,
// as the runtime maps guest memory, and readable through the recompiler's
// guest-memory queries while the image lives.
class GuestImage {
  public:
    GuestImage(u64 address, std::size_t size);
    ~GuestImage();
    GuestImage(const GuestImage&) = delete;
    GuestImage& operator=(const GuestImage&) = delete;

    void Write(u64 address, std::span<const u32> words);
    [[nodiscard]] u8* Host(u64 address) { return reinterpret_cast<u8*>(address); }
    [[nodiscard]] u64 Base() const { return base; }
    [[nodiscard]] u64 End() const { return base + size; }

  private:
    u64 base;
    u64 size;
    u64 map_start;
    u64 map_length;
};

// The optimisation mask the queries report.
void SetDisabledOptimizations(u64 mask);

// One shader's records, with 16 user-data dwords of its own.
struct ShaderSetup {
    ShaderSetup(Shader::HwStage stage, Shader::SwStage l_stage, u64 hash);
    ShaderSetup(const ShaderSetup&) = delete;
    ShaderSetup& operator=(const ShaderSetup&) = delete;

    // Vector registers in use, user-data registers, vertex components.
    void SetPacked(u32 vgprs, u32 num_user_data, u32 vertex_components = 0);
    void SetPointer(u32 dword, u64 address);

    std::array<u32, 16> user_data{};
    Shader::Info info;
    Shader::RuntimeInfo runtime;
    Shader::Profile profile;
    Shader::Pools pools;
};

// The program's blocks as one text, numbered like the program dumps,
// without the instructions' host addresses.
std::string DumpText(const Shader::IR::Program& program);
std::string WithoutAddresses(const std::string& dump);
// Compares with tests/shader_recompiler/gcn/<name>; GCN_UPDATE_GOLDEN=1
// rewrites the file instead (review the diff).
void ExpectGolden(const std::string& text, const std::string& name);
// The raw code of gcn/<name>.s as the build assembled it.
std::vector<u32> Code(const std::string& name);

} // namespace EntryTest
