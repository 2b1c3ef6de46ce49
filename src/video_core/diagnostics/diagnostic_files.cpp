/*
 * Helpers around dump files: a trigger consumed by deleting it, a length-checked path, and a GPU
 * buffer written out through DumpFile once the scheduler runs the deferred operation.
 */
#include "video_core/diagnostics/diagnostic_files.h"

#include <cstdarg>
#include <cstdio>
#include <tuple>
#include <utility>

#include "video_core/diagnostics/dump_file.h"
#include "video_core/vulkan/scheduler.h"

namespace Vulkan::DiagnosticFiles {

bool ConsumeTrigger(const char* path) {
    return path != nullptr && path[0] != '\0' && std::remove(path) == 0;
}

std::optional<std::string> FormatPath(const char* format, ...) {
    char path[MaxPath + 1];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(path, sizeof(path), format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs: 511 characters fit beside the terminator,
    // 512 would be cut.
    if (length < 0 || static_cast<std::size_t>(length) > MaxPath) return std::nullopt;
    return std::string{path, static_cast<std::size_t>(length)};
}

void DeferRawFile(Scheduler& scheduler, MemoryAllocator& allocator, vk::Buffer buffer,
                  Allocation allocation, u64 bytes, std::string path) {
    // The allocator takes its own lock, so freeing on the priority thread is
    // safe beside the recording thread's allocations.
    scheduler.DeferPriorityOperation(
        [&allocator, buffer, allocation, bytes, path = std::move(path)] {
            // Makes the GPU's writes visible through the mapping before it is read; the buffer is
            // destroyed last because the mapping belongs to its allocation.
            std::ignore = allocator.Invalidate(allocation, 0, VK_WHOLE_SIZE);
            DumpFile file{path};
            file.Write(allocator.GetInfo(allocation).mapped, bytes);
            file.Finish();
            allocator.DestroyBuffer(buffer, allocation);
        });
}

} // namespace Vulkan::DiagnosticFiles
