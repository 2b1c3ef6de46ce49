/*
 * Turns environment variables into the options record and derives sizes and keys for the title
 * fixes from it. Reading comes first and only notes which fixes are wanted; applying a resolution
 * then fills in their sizes, and the key functions give 0 until that has happened. Text that does
 * not parse raises no error: it leaves a fix off or a hash list shorter.
 */
#include "shader_recompiler/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/env.h"

namespace Shader {

namespace {

// Presence alone counts: a variable set to 0 or to nothing still turns its switch on.
bool IsSet(const char* name) {
    return std::getenv(name) != nullptr;
}

bool BeginsWithOne(const char* name) {
    return Common::EnvBeginsWith(name, '1');
}

void NoticeFix(const char* what, const TitleFixSize& size, const char* name) {
    if (!size.On()) return;
    std::printf("Shader recompiler: %s scaled to %ux%u (%s)\n", what, size.width, size.height,
                name);
    std::fflush(stdout);
}

} // namespace

bool RecompilerOptions::Holds(const std::vector<u64>& list, u64 hash) noexcept {
    // An empty list holds no shader, while one AllShaders entry matches whatever hash is asked
    // for.
    return std::find(list.begin(), list.end(), hash) != list.end() ||
           std::find(list.begin(), list.end(), AllShaders) != list.end();
}

const RecompilerOptions& DefaultRecompilerOptions() {
    static const RecompilerOptions defaults{};
    return defaults;
}

RecompilerOptions ReadRecompilerOptions() {
    RecompilerOptions options;
    options.direct_memory_access = Common::EnvFlag("ZARN_DIRECT_MEMORY_ACCESS", false);
    // Clamping happens on signed 64-bit numbers before the narrowing, so -5 becomes 16 instead of
    // wrapping to a huge u32, and 10000 becomes 4096.
    options.const_window_dwords =
        static_cast<u32>(std::clamp<s64>(Common::EnvNumber("ZARN_WINDOW_DWORDS", 256), 16, 4096));
    options.window_trace = IsSet("ZARN_WINDOW_TRACE");
    options.window_addr64_only = IsSet("ZARN_WINDOW_ADDR64_ONLY");
    options.scope_split_scalar = BeginsWithOne("ZARN_SCOPE_SPLIT_SCALAR");
    if (options.scope_split_scalar) {
        std::fputs("Shader recompiler: scalar instructions inside divergence scopes run for the "
                   "whole wave\n",
                   stdout);
        std::fflush(stdout);
    }
    options.no_addr64 = BeginsWithOne("ZARN_NO_ADDR64");
    options.adjust_vertex_ids = BeginsWithOne("ZARN_A_VSIDS");
    options.no_early_z = BeginsWithOne("ZARN_NO_EARLY_Z");
    const char* raw_slice = std::getenv("ZARN_RAW_SLICE");
    // The whole text must be 1 here, so 10 leaves this switch off.
    options.raw_slice = raw_slice != nullptr && std::strcmp(raw_slice, "1") == 0;
    options.log_lds = BeginsWithOne("ZARN_LOG_LDS");
    const char* multiwave = std::getenv("ZARN_LDS_BARRIERS_MULTIWAVE");
    // A string_view must not be built from a null pointer, so an unset variable becomes empty
    // text.
    const std::string_view multiwave_text = multiwave != nullptr ? multiwave : "";
    // Here 1 selects the built-in shaders and is not parsed as a hash. Unset, empty or 0 leaves
    // the list empty.
    if (multiwave_text == "1") {
        options.lds_barriers_multiwave.assign(std::begin(RecompilerOptions::BuiltInLdsShaders),
                                              std::end(RecompilerOptions::BuiltInLdsShaders));
    } else if (!multiwave_text.empty() && multiwave_text != "0") {
        options.lds_barriers_multiwave = ParseHashes(multiwave_text);
    }
    if (const char* regions = std::getenv("ZARN_LDS_BARRIER_REGIONS")) {
        // A set variable replaces the default list instead of adding to it, so 0 or empty text
        // clears it.
        options.lds_barrier_regions = ParseHashes(regions);
    }
    options.dump_shaders = Common::EnvFlag("ZARN_DUMP_SHADERS", false);
    options.resolution_literal_log = BeginsWithOne("ZARN_RES_LITERAL_LOG");
    options.movie_fix = BeginsWithOne("ZARN_FH3_MOVIE_FIX");
    options.dof_focus_fix = BeginsWithOne("ZARN_DOF_FOCUS_FIX");
    return options;
}

void ApplyTitleResolution(RecompilerOptions& options, const char* resolution) {
    const TitleFixSize size = ParseTitleResolution(resolution);
    // A fix that is not wanted is put back to 0x0, which also silences its notice.
    options.movie = options.movie_fix ? size : TitleFixSize{};
    options.dof_focus = options.dof_focus_fix ? size : TitleFixSize{};
    NoticeFix("movie picture", options.movie, "ZARN_FH3_MOVIE_FIX");
    NoticeFix("aim focus point", options.dof_focus, "ZARN_DOF_FOCUS_FIX");
}

u32 MovieFixKey(const RecompilerOptions& options) noexcept {
    if (!options.movie.On()) return 0;
    // Bits 18 to 29 take the low 12 bits of the sum, and bit 17 keeps the key of an active fix
    // nonzero even when those are all 0. For 3840x2160 the sum is 121200, its low 12 bits are
    // 0x970, and the key is 0x25C20000.
    return (((options.movie.width * 31 + options.movie.height) << 18) & 0x3FFC0000u) | 0x20000u;
}

u32 DofFocusFixKey(const RecompilerOptions& options) noexcept {
    if (!options.dof_focus.On()) return 0;
    // Nonzero whenever the fix is on, as both sizes are: 1280x720 gives 40400.
    return options.dof_focus.width * 31 + options.dof_focus.height;
}

TitleFixSize ParseTitleFixSize(const char* fix, const char* resolution) {
    if (fix == nullptr || fix[0] != '1') return {};
    return ParseTitleResolution(resolution);
}

TitleFixSize ParseTitleResolution(const char* resolution) {
    if (resolution == nullptr) return {};
    unsigned w = 0;
    unsigned h = 0;
    // Both numbers must convert: 2560 alone yields one and leaves the size off.
    if (std::sscanf(resolution, "%ux%u", &w, &h) != 2) return {};
    if (w < 640 || w > 7680 || h < 360 || h > 4320 || (w == 1920 && h == 1080)) return {};
    return {static_cast<u32>(w), static_cast<u32>(h)};
}

std::vector<u64> ParseHashes(std::string_view text) {
    if (text == "all") return {RecompilerOptions::AllShaders};
    std::vector<u64> hashes;
    std::size_t at = 0;
    while (at < text.size()) {
        // The prefix is skipped for each entry, so prefixed and bare hashes can be mixed in one
        // list.
        if (text.substr(at).starts_with("0x") || text.substr(at).starts_with("0X")) at += 2;
        u64 value = 0;
        std::size_t digits = 0;
        for (; at < text.size(); ++at, ++digits) {
            const char c = text[at];
            u32 digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<u32>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<u32>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<u32>(c - 'A' + 10);
            } else {
                break;
            }
            value = (value << 4) | digit;
        }
        // An entry without digits ends the list but keeps what came before: 12,,34 gives just
        // 0x12.
        if (digits == 0) break;
        if (value > 1) hashes.push_back(value);
        // The hash is already stored when its separator is checked, so other text after it stops
        // the parsing without losing it.
        if (at >= text.size() || text[at] != ',') break;
        ++at;
    }
    return hashes;
}

} // namespace Shader
