// A guest address space of one mapping that ends at a no-access page, and a
// key refresher whose stage lookups answer from shader records the test
// registers by hash.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "shader_recompiler/info.h"
#include "amdgpu/regs.h"
#include "video_core/draw/pipelines/keys.h"

namespace KeyTest {

// Guest addresses [Base, Base + Bytes) are mapped; the page after them is
// not readable, so a read past the mapping faults instead of passing.
class GuestMemory {
  public:
    static constexpr u64 Base = 0x1000'0000;
    static constexpr u64 Bytes = 64 * 1024;

    GuestMemory();
    ~GuestMemory();
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;

    u8* Host(u64 address) const { return bytes + (address - Base); }
    // Writes a program: the 0xBEEB03FF header word, `body` dwords of
    // s_nop, s_endpgm and the information block naming `code_dwords` (the
    // real count when 0) and hash. Returns the program's address.
    u64 WriteProgram(u64 address, u64 hash, u32 body = 2, u32 code_dwords = 0);
    // The same with the block found by scanning (no header word).
    u64 WriteScannedProgram(u64 address, u64 hash);
    // Unmaps whole pages from the address on: no longer mapped for guest
    // queries, and not accessible to a read through an old host pointer.
    void Unmap(u64 address, u64 size);

  private:
    u8* bytes = nullptr;
    std::size_t mapped = 0;
};

// Writes SPI_SHADER_PGM_LO/HI of a stage, whose first register is pgm_lo.
void SetProgram(AmdGpu::Regs& regs, u32 pgm_lo, u64 address);

class Keys : public Vulkan::PipelineKeys {
  public:
    explicit Keys(const Vulkan::PipelineDeviceCaps& caps = {}, const Shader::Profile& profile = {},
                  const Vulkan::Instance* instance = nullptr);

    // Lookups of hash answer with this Info; an unknown hash is not ready.
    Shader::Info& AddShader(u64 hash, Shader::HwStage hw, Shader::SwStage sw);
    std::optional<Shader::Gcn::FetchShaderData> fetch_data;
    std::vector<u32> compute_regs = std::vector<u32>(0x50, 0);
    u32 lookups = 0;

  protected:
    Vulkan::StageProgram GetProgram(Vulkan::PipelineSelection& selection, Shader::HwStage hw,
                                    Shader::SwStage sw, const Shader::ShaderParams& params,
                                    Shader::Backend::Bindings& bindings) override;
    std::span<const u32> ComputeRegisters() const override { return compute_regs; }

  private:
    std::map<u64, Shader::Info> shaders;
};

// Captures standard error (the log) while alive.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string Take();

  private:
    bool taken = false;
};

} // namespace KeyTest
