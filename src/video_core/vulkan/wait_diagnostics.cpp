/*
 * Sums GPU wait times per source line in a fixed table of 64 entries and prints it on request. One
 * mutex guards the table: Add updates it in place, while Report copies and clears it under the
 * lock, then sorts and prints the copy, so slow output does not hold up waiting threads. Slots
 * fill from the front without gaps, and both methods rely on that.
 */
#include "video_core/vulkan/wait_diagnostics.h"

#include <algorithm>
#include <cstdio>

namespace Vulkan {

WaitDiagnostics& WaitDiagnostics::Get() {
    static WaitDiagnostics diagnostics;
    return diagnostics;
}

void WaitDiagnostics::Add(std::string_view file, u32 line, u64 submit_ns, u64 wait_ns) {
    const std::scoped_lock lock{mutex};
    Entry* entry = nullptr;
    for (u32 i = 0; i + 1 < Sites; ++i) {
        Entry& candidate = entries[i];
        // With no gaps, the first free slot proves that the site is not stored yet, so the search
        // may end here.
        if (candidate.calls == 0) {
            candidate.file = file;
            candidate.line = line;
            entry = &candidate;
            break;
        }
        // The whole text is compared: one file name in two directories is
        // two sites.
        if (candidate.line == line && candidate.file == file) {
            entry = &candidate;
            break;
        }
    }
    if (entry == nullptr) {
        // Slot 63 stays outside the search; its line is not set and remains 0.
        entry = &entries[Sites - 1];
        entry->file = OtherSites;
    }
    entry->calls += 1;
    entry->submit_ns += submit_ns;
    entry->wait_ns += wait_ns;
    entry->max_wait_ns = std::max(entry->max_wait_ns, wait_ns);
}

void WaitDiagnostics::Report() {
    std::array<Entry, Sites> snapshot;
    {
        // Waits recorded while printing belong to the next period.
        const std::scoped_lock lock{mutex};
        // Without the profile nothing is ever added: no copy, no sort.
        if (entries[0].calls == 0) return;
        snapshot = entries;
        entries.fill(Entry{});
    }
    std::sort(snapshot.begin(), snapshot.end(), [](const Entry& a, const Entry& b) {
        return a.submit_ns + a.wait_ns > b.submit_ns + b.wait_ns;
    });
    for (const Entry& entry : snapshot) {
        // A used site whose times are both 0 sorts equal to free entries and may follow them, so
        // skip instead of stopping.
        if (entry.calls == 0) continue;
        std::string_view name = entry.file;
        const std::size_t slash = name.find_last_of("/\\");
        if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
        std::printf("Wait profile: %.*s:%u; %u calls, CPU submit %.3f ms, semaphore wait %.3f ms, "
                    "max wait %.3f ms\n",
                    static_cast<int>(name.size()), name.data(), entry.line, entry.calls,
                    static_cast<double>(entry.submit_ns) / 1e6,
                    static_cast<double>(entry.wait_ns) / 1e6,
                    static_cast<double>(entry.max_wait_ns) / 1e6);
    }
}

} // namespace Vulkan
