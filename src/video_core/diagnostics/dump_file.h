// One raw dump file written in pieces. A dump cut short (a full disk, a
// file size limit) is not left behind looking whole: one line says so and
// the partial file is removed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace Vulkan::DiagnosticFiles {

class DumpFile {
  public:
    // Opens the path for writing ("wb"); a file that cannot be opened is
    // skipped without a word, as every dump is.
    explicit DumpFile(std::string path);
    ~DumpFile();
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    [[nodiscard]] bool IsOpen() const { return file != nullptr; }
    // Nothing more is written after a short write.
    void Write(const void* data, std::size_t bytes);
    // Closes the file; true when every byte reached it. Otherwise prints
    // "Dump: <path> was not written whole (<reason>); removed" and removes it.
    bool Finish();

  private:
    std::string path;
    std::FILE* file = nullptr;
    int error = 0;
};

} // namespace Vulkan::DiagnosticFiles
