// Files the diagnostics read and write: trigger files that fire once when
// removed and paths with a fixed limit; the dump directory is an option
// (diagnostics/options.h). Shared by the draw dumps and the frame capture,
// so a trigger both watch fires one of them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/types.h"
#include "video_core/vulkan/memory.h"

namespace Vulkan {
class Scheduler;
} // namespace Vulkan

namespace Vulkan::DiagnosticFiles {

// The longest path a diagnostic file is written under.
inline constexpr std::size_t MaxPath = 511;

// Removes the trigger file; true only when the removal succeeded (the file
// existed), so each creation of the file fires exactly one caller. A null or
// empty path never fires.
bool ConsumeTrigger(const char* path);

// The formatted path, or nothing when it is longer than MaxPath: a path cut
// short could name another file.
[[gnu::format(printf, 1, 2)]] std::optional<std::string> FormatPath(const char* format, ...);

// Hands the file writer of a filled buffer to the scheduler's priority
// thread: once the GPU is past what was recorded so far it writes the
// buffer's bytes to the path ("wb"; a file that cannot be opened is
// skipped, one cut short is removed with a line) and frees the buffer in
// every case. Shared by every raw dump.
void DeferRawFile(Scheduler& scheduler, MemoryAllocator& allocator, vk::Buffer buffer,
                  Allocation allocation, u64 bytes, std::string path);

} // namespace Vulkan::DiagnosticFiles
