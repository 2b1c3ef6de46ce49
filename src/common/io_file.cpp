#include "common/io_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "common/assert.h"
#include "common/error.h"
#include "common/log.h"
#include "common/path_util.h"

namespace Common::FS {

namespace {

const char* ModeText(FileAccessMode mode, FileType type) {
    const bool binary = type == FileType::BinaryFile;
    if (type != FileType::BinaryFile && type != FileType::TextFile) return "";
    switch (mode) {
    case FileAccessMode::Read:
        return binary ? "rb" : "r";
    case FileAccessMode::Write:
    case FileAccessMode::ReadWrite:
        return binary ? "r+b" : "r+";
    case FileAccessMode::Append:
        return binary ? "ab" : "a";
    case FileAccessMode::ReadAppend:
        return binary ? "a+b" : "a+";
    case FileAccessMode::Create:
        return binary ? "wb" : "w";
    }
    return "";
}

std::string ErrorText(int error) {
    return std::generic_category().message(error);
}

} // namespace

IOFile::IOFile(const std::filesystem::path& path, FileAccessMode mode, FileType type,
               FileShareFlag flag) {
    Open(path, mode, type, flag);
}

IOFile::IOFile(const std::string& path, FileAccessMode mode, FileType type, FileShareFlag flag)
    : IOFile(std::filesystem::path{path}, mode, type, flag) {}

IOFile::IOFile(std::string_view path, FileAccessMode mode, FileType type, FileShareFlag flag)
    : IOFile(std::filesystem::path{path}, mode, type, flag) {}

IOFile::IOFile(const char* path, FileAccessMode mode, FileType type, FileShareFlag flag)
    : IOFile(std::filesystem::path{path}, mode, type, flag) {}

IOFile::~IOFile() {
    Close();
}

IOFile::IOFile(IOFile&& other) noexcept {
    *this = std::move(other);
}

IOFile& IOFile::operator=(IOFile&& other) noexcept {
    std::swap(file, other.file);
    std::swap(file_path, other.file_path);
    std::swap(access_mode, other.access_mode);
    std::swap(file_type, other.file_type);
    std::swap(file_mapping, other.file_mapping);
    return *this;
}

int IOFile::Open(const std::filesystem::path& path, FileAccessMode mode, FileType type,
                 FileShareFlag) {
    Close();
    file_path = path;
    access_mode = mode;
    file_type = type;
    errno = 0;
    const char* mode_text = ModeText(mode, type);
    int error = 0;
    if (*mode_text == '\0') {
        error = EINVAL;
    } else {
        file = std::fopen(path.c_str(), mode_text);
        if (file == nullptr) {
            error = errno;
        } else {
            // The C library opens a directory for reading; nothing after
            // that could use it.
            struct stat status {};
            if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
                std::fclose(file);
                file = nullptr;
                error = EISDIR;
            }
        }
    }
    if (error != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to open the file at path={}, error_message={}",
                  PathToUTF8String(file_path), ErrorText(error));
    }
    return error;
}

bool IOFile::Close() {
    if (!IsOpen()) return true;
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    if (!closed) {
        LOG_ERROR(Common_Filesystem, "Failed to close the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), ErrorText(errno));
    }
    file = nullptr;
    if (file_mapping >= 0 && access_mode == FileAccessMode::ReadWrite) {
        ::close(file_mapping);
    }
    file_mapping = -1;
    return closed;
}

std::size_t IOFile::WriteBlock(const void* data, std::size_t size, std::size_t count) const {
    if (!IsOpen()) return 0;
    errno = 0;
    const std::size_t written = std::fwrite(data, size, count, file);
    if (std::ferror(file)) {
        ASSERT_MSG(false, "Failed to write to file, error = {}", std::strerror(errno));
    }
    std::fflush(file);
    return written;
}

std::size_t IOFile::ReadBlock(void* data, std::size_t size, std::size_t count) const {
    if (!IsOpen()) return 0;
    errno = 0;
    const std::size_t read = std::fread(data, size, count, file);
    if (std::ferror(file)) {
        ASSERT_MSG(false, "Failed to read file, error = {}", std::strerror(errno));
    }
    return read;
}

std::string IOFile::ReadString(std::size_t length) const {
    if (!IsOpen()) return {};
    std::string text(length, '\0');
    text.resize(ReadBlock(text.data(), 1, length));
    return text;
}

bool IOFile::Flush() const {
    if (!IsOpen()) return false;
    errno = 0;
    if (std::fflush(file) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to flush the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), ErrorText(errno));
        return false;
    }
    return true;
}

bool IOFile::Commit() const {
    if (!IsOpen()) return false;
    errno = 0;
    if (std::fflush(file) != 0 || fsync(fileno(file)) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to commit the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), ErrorText(errno));
        return false;
    }
    return true;
}

bool IOFile::SetSize(u64 size) const {
    if (!IsOpen()) return false;
    errno = 0;
    std::fflush(file);
    if (ftruncate(fileno(file), static_cast<off_t>(size)) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to resize the file at path={}, size={}, ec_message={}",
                  PathToUTF8String(file_path), size, ErrorText(errno));
        return false;
    }
    return true;
}

u64 IOFile::GetSize() const {
    if (!IsOpen()) return 0;
    std::fflush(file);
    struct stat status {};
    if (fstat(fileno(file), &status) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to retrieve the file size of path={}, ec_message={}",
                  PathToUTF8String(file_path), ErrorText(errno));
        return 0;
    }
    return static_cast<u64>(status.st_size);
}

bool IOFile::Seek(s64 offset, SeekOrigin origin) const {
    if (static_cast<u32>(origin) > 2) {
        UNREACHABLE_MSG("Impossible SeekOrigin {}", origin);
    }
    if (!IsOpen()) return false;
    errno = 0;
    if (fseeko(file, static_cast<off_t>(offset), static_cast<int>(origin)) != 0) {
        LOG_ERROR(Common_Filesystem,
                  "Failed to seek the file at path={}, offset={}, origin={}, ec_message={}",
                  PathToUTF8String(file_path), offset, static_cast<u32>(origin), ErrorText(errno));
        return false;
    }
    return true;
}

s64 IOFile::Tell() const {
    if (!IsOpen()) return 0;
    return static_cast<s64>(ftello(file));
}

void IOFile::Unlink() {
    if (!IsOpen()) return;
    ::unlink(file_path.c_str());
}

int IOFile::GetFileMapping() {
    if (file_mapping >= 0) return file_mapping;
    if (IsOpen()) {
        file_mapping = access_mode == FileAccessMode::ReadWrite
                           ? fcntl(fileno(file), F_DUPFD_CLOEXEC, 0)
                           : fileno(file);
    }
    if (file_mapping < 0) {
        ASSERT_MSG(false, "{}", GetLastErrorMsg());
    }
    return file_mapping;
}

} // namespace Common::FS
