// The back end's one class for host files: a thin owner of a C stream.
//
// Open, close, flush, resize, size and seek failures are logged (class
// Common.Filesystem, level Error) and answered with false or 0; a failed read
// or write of data is fatal. Every write is followed by a flush, so what was
// written has reached the host when the call returns. One thread at a time.
#pragma once

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/enum_names.h"
#include "common/types.h"

namespace Common::FS {

#define ZARN_FILE_ACCESS_MODES(X)                                                                  \
    X(Read, 1) X(Write, 2) X(ReadWrite, 3) X(Append, 4) X(ReadAppend, 5) X(Create, 8)
ZARN_DEFINE_ENUM(FileAccessMode, u32, ZARN_FILE_ACCESS_MODES)

#define ZARN_FILE_TYPES(X) X(BinaryFile, 0) X(TextFile, 1)
ZARN_DEFINE_ENUM(FileType, u32, ZARN_FILE_TYPES)

// The host has no share modes: the flag is kept for callers and not enforced.
#define ZARN_FILE_SHARE_FLAGS(X)                                                                   \
    X(ShareNone, 0) X(ShareReadOnly, 1) X(ShareWriteOnly, 2) X(ShareReadWrite, 3)
ZARN_DEFINE_ENUM(FileShareFlag, u32, ZARN_FILE_SHARE_FLAGS)

#define ZARN_SEEK_ORIGINS(X) X(SetOrigin, 0) X(CurrentPosition, 1) X(End, 2)
ZARN_DEFINE_ENUM(SeekOrigin, u32, ZARN_SEEK_ORIGINS)

class IOFile {
  public:
    IOFile() = default;
    explicit IOFile(const std::filesystem::path& path, FileAccessMode mode,
                    FileType type = FileType::BinaryFile,
                    FileShareFlag flag = FileShareFlag::ShareReadOnly);
    explicit IOFile(const std::string& path, FileAccessMode mode,
                    FileType type = FileType::BinaryFile,
                    FileShareFlag flag = FileShareFlag::ShareReadOnly);
    explicit IOFile(std::string_view path, FileAccessMode mode,
                    FileType type = FileType::BinaryFile,
                    FileShareFlag flag = FileShareFlag::ShareReadOnly);
    explicit IOFile(const char* path, FileAccessMode mode, FileType type = FileType::BinaryFile,
                    FileShareFlag flag = FileShareFlag::ShareReadOnly);
    ~IOFile();

    IOFile(const IOFile&) = delete;
    IOFile& operator=(const IOFile&) = delete;
    IOFile(IOFile&& other) noexcept;
    IOFile& operator=(IOFile&& other) noexcept;

    // Closes what was open first. Answers 0 or the error number; a
    // directory never opens (EISDIR).
    int Open(const std::filesystem::path& path, FileAccessMode mode,
             FileType type = FileType::BinaryFile,
             FileShareFlag flag = FileShareFlag::ShareReadOnly);
    bool IsOpen() const { return file != nullptr; }
    // False when the stream could not be closed cleanly: buffered data may
    // not have reached the file.
    bool Close();

    const std::filesystem::path& GetPath() const { return file_path; }

    template <typename T> std::size_t WriteSpan(std::span<const T> data) const {
        static_assert(std::is_trivially_copyable_v<T>);
        return WriteBlock(data.data(), sizeof(T), data.size());
    }
    template <typename T> std::size_t WriteRaw(const void* data, std::size_t count) const {
        static_assert(std::is_trivially_copyable_v<T>);
        return WriteBlock(data, sizeof(T), count);
    }
    // Fills the container as sized by the caller; answers the whole elements
    // read, fewer at the end of the file.
    template <typename Container> std::size_t Read(Container& data) const {
        using T = typename Container::value_type;
        static_assert(std::is_trivially_copyable_v<T>);
        return ReadBlock(data.data(), sizeof(T), data.size());
    }
    std::string ReadString(std::size_t length) const;

    bool Flush() const;
    // Flushes and has the host write the file's data to disk.
    bool Commit() const;
    bool SetSize(u64 size) const;
    // The size of the open file itself, so a rename or unlink of its path
    // cannot make it disagree with what is read.
    u64 GetSize() const;
    bool Seek(s64 offset, SeekOrigin origin = SeekOrigin::SetOrigin) const;
    s64 Tell() const;
    // The name goes now; the data stays readable until the file is closed.
    void Unlink();
    // A descriptor to map the file with; in ReadWrite mode a descriptor of
    // its own, closed with the file.
    int GetFileMapping();

  private:
    std::size_t WriteBlock(const void* data, std::size_t size, std::size_t count) const;
    std::size_t ReadBlock(void* data, std::size_t size, std::size_t count) const;

    std::FILE* file = nullptr;
    std::filesystem::path file_path;
    FileAccessMode access_mode{};
    FileType file_type{};
    int file_mapping = -1;
};

} // namespace Common::FS
