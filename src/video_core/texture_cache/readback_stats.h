// Per-source statistics of the settled image readbacks, for the readback
// profile.
#pragma once

#include <array>
#include <cstdio>

#include "common/types.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

struct ReadbackSourceStats {
    static constexpr u32 Sources = 11;
    struct Record {
        u64 hits = 0;
        u64 waits = 0;
        u64 wait_ns = 0;
        u64 max_wait_ns = 0;
        u64 bytes = 0;
    };
    std::array<Record, Sources> records{};

    // Sources past the last known one count as "unknown".
    Record& For(ReadbackSource source) {
        const u32 index = static_cast<u32>(source);
        return records[index < Sources ? index : 0];
    }
    // Prints every source with hits and zeroes all records.
    void Report(std::FILE* file);
};

const char* ReadbackSourceName(ReadbackSource source);

} // namespace VideoCore
