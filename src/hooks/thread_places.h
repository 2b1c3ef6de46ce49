// Where a sampled thread is: code addresses named for the diagnostics
// threads, return addresses told from other stack words, and the filter of
// thread names the sampler takes.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t rip_where_size = 292;

// "eboot+0x%llx" inside the guest image, "%s+0x%llx" inside a host module,
// else "0x%llx".
void rip_where(uint64_t address, char* text);
// Nonzero when the bytes before address end with a call instruction.
int rip_after_call(uint64_t address);
// True when the thread name is selected by the filter text: "*" alone
// selects all, else any token (separated by ',' or '+', 1 to 63 characters)
// that is a substring of the name.
bool rip_filter_matches(const char* filter, const char* name);
