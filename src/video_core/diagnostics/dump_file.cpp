/*
 * Writes a file and remembers the first error, after which Write does nothing and Finish removes
 * the file. The destructor calls Finish too.
 */
#include "video_core/diagnostics/dump_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace Vulkan::DiagnosticFiles {

DumpFile::DumpFile(std::string path_) : path{std::move(path_)} {
    file = std::fopen(path.c_str(), "wb");
}

DumpFile::~DumpFile() {
    Finish();
}

void DumpFile::Write(const void* data, std::size_t bytes) {
    if (file == nullptr || error != 0 || bytes == 0) return;
    errno = 0;
    // A short write may leave errno at 0, so EIO stands in to keep the error set.
    if (std::fwrite(data, 1, bytes, file) != bytes) error = errno != 0 ? errno : EIO;
}

bool DumpFile::Finish() {
    // Also reached on a second call, which returns false even after a successful first one.
    if (file == nullptr) return false;
    // Buffered bytes that do not fit show only at the flush or the close.
    errno = 0;
    if (error == 0 && std::fflush(file) != 0) error = errno != 0 ? errno : EIO;
    errno = 0;
    if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    file = nullptr;
    if (error == 0) return true;
    std::printf("Dump: %s was not written whole (%s); removed\n", path.c_str(),
                std::strerror(error));
    std::fflush(stdout);
    std::remove(path.c_str());
    return false;
}

} // namespace Vulkan::DiagnosticFiles
