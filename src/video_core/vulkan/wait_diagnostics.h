// Where the back end's threads block on the GPU: with the wait profile of
// its options (ZARN_PERF_DIAG=1) a scheduler charges every wait to its
// caller's source location, and video out prints the sites, most expensive
// first, with its frame statistics.
//
// Add may run on any thread that waits; Report on the presentation thread.
// File texts are referenced, not copied: they must have static storage, as
// source locations do.
#pragma once

#include <array>
#include <mutex>
#include <string_view>

#include "common/types.h"

namespace Vulkan {

class WaitDiagnostics {
  public:
    struct Entry {
        std::string_view file;
        u32 line = 0;
        // 0 marks a free entry.
        u32 calls = 0;
        u64 submit_ns = 0;
        u64 wait_ns = 0;
        u64 max_wait_ns = 0;
    };
    static constexpr u32 Sites = 64;
    static constexpr std::string_view OtherSites = "other wait sites";

    // The process's profile.
    static WaitDiagnostics& Get();

    // Sites beyond the 63rd of a period are summed under OtherSites, line 0.
    void Add(std::string_view file, u32 line, u64 submit_ns, u64 wait_ns);
    // Prints the period's sites on standard output, largest submit plus wait
    // time first, and starts a new period; nothing when no wait was added.
    void Report();

  private:
    std::mutex mutex;
    std::array<Entry, Sites> entries{};
};

} // namespace Vulkan
