// The recompiler's switches, read from the environment once at start-up by
// ReadRecompilerOptions and handed to a translation through Info::options.
// They are kept apart from the Profile: the Profile is compared bytewise as
// part of the pipeline cache's key, and the switches that change emitted
// code reach that key through the pipeline cache's compile-option word.
#pragma once

#include <string_view>
#include <vector>

#include "common/types.h"

namespace Shader {

// A title fix's output size; 0x0 when the fix is off.
struct TitleFixSize {
    u32 width = 0;
    u32 height = 0;

    [[nodiscard]] bool On() const noexcept { return width != 0 && height != 0; }
};

struct RecompilerOptions {
    // The shader hashes the two LDS lists hold by default, and the entry
    // that stands for every shader.
    static constexpr u64 BuiltInLdsShaders[] = {0x1C957B01, 0x809864D3};
    static constexpr u64 AllShaders = ~u64{0};

    // ZARN_DIRECT_MEMORY_ACCESS: unflattened constant reads go to guest
    // memory through the page table.
    bool direct_memory_access = false;
    // ZARN_WINDOW_DWORDS: the flat-buffer window of per-lane constant reads,
    // in dwords, within 16..4096.
    u32 const_window_dwords = 256;
    // ZARN_WINDOW_TRACE: the flattening pass logs its window decisions.
    bool window_trace = false;
    // ZARN_WINDOW_ADDR64_ONLY: only 64-bit-address reads get the window.
    bool window_addr64_only = false;
    // ZARN_SCOPE_SPLIT_SCALAR: scalar instructions inside divergence scopes
    // run for the whole wave.
    bool scope_split_scalar = false;
    // ZARN_NO_ADDR64: 64-bit-address dword loads take the buffer path.
    bool no_addr64 = false;
    // ZARN_A_VSIDS: the vertex index loses the base vertex wherever the
    // fetch subroutine does not add it back itself.
    bool adjust_vertex_ids = false;
    // ZARN_NO_EARLY_Z: fragment shaders never ask for early depth tests.
    bool no_early_z = false;
    // ZARN_RAW_SLICE: raw image samples take the array slice as given.
    bool raw_slice = false;
    // ZARN_LOG_LDS: the LDS barrier pass logs its choice per shader.
    bool log_lds = false;
    // ZARN_LDS_BARRIERS_MULTIWAVE: the shaders given multi-wave barriers.
    std::vector<u64> lds_barriers_multiwave{};
    // ZARN_LDS_BARRIER_REGIONS: the shaders whose multi-wave barriers keep
    // to the regions between the guest's own barriers.
    std::vector<u64> lds_barrier_regions{std::begin(BuiltInLdsShaders),
                                         std::end(BuiltInLdsShaders)};
    // ZARN_DUMP_SHADERS: the IR of every translated shader is dumped.
    bool dump_shaders = false;
    // ZARN_RES_LITERAL_LOG: shaders holding 1080p literals are logged.
    bool resolution_literal_log = false;
    // ZARN_FH3_MOVIE_FIX and ZARN_DOF_FOCUS_FIX beginning with '1': the
    // title fixes are wanted. They take their size from the title resolution
    // the runtime reads (ZARN_FH3_RES), which ApplyTitleResolution hands in.
    bool movie_fix = false;
    bool dof_focus_fix = false;
    // The movie shader's picture size and the aim-focus shader's output;
    // off until a wanted fix is given a resolution.
    TitleFixSize movie{};
    TitleFixSize dof_focus{};

    // Whether a hash list holds the shader (or every shader).
    [[nodiscard]] static bool Holds(const std::vector<u64>& list, u64 hash) noexcept;
};

// The options of a translation given none: every switch at its default.
[[nodiscard]] const RecompilerOptions& DefaultRecompilerOptions();

// Reads the switches; called once at start-up by the room that translates.
[[nodiscard]] RecompilerOptions ReadRecompilerOptions();

// Sizes the wanted title fixes by the title resolution ("<w>x<h>", as
// ParseTitleResolution takes it; null or empty: none) and prints one line
// for each fix that is then on. Called once, where the options are handed
// to the pipeline cache.
void ApplyTitleResolution(RecompilerOptions& options, const char* resolution);

// The title fixes' keys: 0 when off. The movie fix's key is part of the
// pipeline cache's compile-option word; the aim-focus fix's is not.
[[nodiscard]] u32 MovieFixKey(const RecompilerOptions& options) noexcept;
[[nodiscard]] u32 DofFocusFixKey(const RecompilerOptions& options) noexcept;

// The size a title resolution asks for: it reads "<w>x<h>" within 640x360
// to 7680x4320 and is not 1920x1080. Off otherwise.
[[nodiscard]] TitleFixSize ParseTitleResolution(const char* resolution);
// The size a fix switch asks for: the switch begins with '1' and the
// resolution gives a size. Off otherwise.
[[nodiscard]] TitleFixSize ParseTitleFixSize(const char* fix, const char* resolution);

// A list of shader hashes: "all", or hexadecimal hashes (an optional 0x)
// separated by commas, up to the first that is not one; 0 and 1 are left out.
[[nodiscard]] std::vector<u64> ParseHashes(std::string_view text);

} // namespace Shader
