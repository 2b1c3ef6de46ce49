// Runs an assembled GCN compute kernel through the whole recompiler on the
// test device, standing in for the pipeline and buffer caches: the kernel's
// user data names V#s of fixture memory mapped at low addresses; after
// translation the flat buffer is refreshed (the walker runs when there is
// one), every buffer the Info lists is bound over its V#'s range of that
// memory, the dispatch runs and the bound ranges are written back.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/options.h"
#include "shader_recompiler/profile.h"

namespace EntryTest {
class GuestImage;
}

namespace KernelTest {

// Memory the kernels' descriptors and tables point at: guest memory mapped
// at an address low enough for a V#'s 40-bit base, zeroed.
class FixtureMemory {
  public:
    explicit FixtureMemory(std::size_t size = 1 << 20);
    ~FixtureMemory();
    FixtureMemory(const FixtureMemory&) = delete;
    FixtureMemory& operator=(const FixtureMemory&) = delete;

    [[nodiscard]] u64 Base() const { return base; }
    [[nodiscard]] u64 At(u64 offset) const { return base + offset; }
    template <typename T> T* Host(u64 offset) const {
        return reinterpret_cast<T*>(static_cast<std::uintptr_t>(base + offset));
    }
    void Write(u64 offset, const std::vector<u32>& words);
    [[nodiscard]] std::vector<u32> Read(u64 offset, std::size_t count) const;

  private:
    u64 base = 0;
    std::size_t size = 0;
    std::unique_ptr<EntryTest::GuestImage> image;
};

// A V# of a raw (untyped) buffer of `bytes` bytes at `address`, with the
// stride given; dword 3 as given (format, swizzle, addressing bits).
std::array<u32, 4> BufferSharp(u64 address, u32 stride, u32 num_records, u32 dword3);
// Dword 3 of a V#: destination selectors, number and data format.
constexpr u32 SharpDword3(u32 dst_sel, u32 num_format, u32 data_format) {
    return dst_sel | (num_format << 12) | (data_format << 15);
}
inline constexpr u32 SelectXyzw = 4 | (5 << 3) | (6 << 6) | (7 << 9);

struct KernelRun {
    std::string kernel; // gcn/<kernel>.s
    std::array<u32, 16> user_data{};
    u32 num_user_data = 0;
    u32 group_size = 64;
    u32 groups = 1;
    u32 vgprs = 16;
    u32 shared_bytes = 0;
    bool group_id = false; // the group's x id in the SGPR after the user data
    // The switches it is translated under; the defaults when null.
    const Shader::RecompilerOptions* options = nullptr;
};

struct KernelResult {
    // The TranslationError's text, when the recompiler refused the kernel.
    std::string refused;
    // Validation and layer messages; empty when the run was clean.
    std::string messages;
    // The Info as the recompiler left it.
    Shader::Info info;
    // The bytes of the storage buffer holding the LDS, when it moved there.
    std::vector<u8> shared_storage;
};

// The device's profile, with the subgroup size the device reports.
Shader::Profile KernelProfile();

KernelResult RunKernel(const KernelRun& run, const Shader::Profile& profile = KernelProfile());

} // namespace KernelTest
