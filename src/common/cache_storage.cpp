/*
 * Stores and fetches cache blobs for one title. Saving checks the key and size on the caller's
 * thread, then queues a closure that owns the path and the bytes; the worker runs the closures in
 * order. Loading, listing and removing go straight to the directory and do not look at the queue,
 * so a blob just saved may not be visible yet. The queue and the request count have a mutex each,
 * while the open flag and the directory path have none: Open and Close must not overlap other
 * calls.
 */
#include "common/cache_storage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include <unistd.h>

#include "common/assert.h"
#include "common/elf_info.h"
#include "common/io_file.h"
#include "common/log.h"
#include "common/path_util.h"
#include "common/singleton.h"
#include "common/thread.h"
#include "platform/title_id.h"

namespace Storage {

namespace fs = std::filesystem;

// The extension is also how CountBlobs and ForEachBlob tell the kinds apart, so no two kinds may
// share one, and changing one orphans the files already on disk.
std::string_view GetBlobFileExtension(BlobType type) {
    switch (type) {
    case BlobType::ShaderMeta:
        return "meta";
    case BlobType::ShaderBinary:
        return "spv";
    case BlobType::PipelineKey:
        return "key";
    case BlobType::CacheProfile:
        return "bin";
    }
    UNREACHABLE();
}

std::string CacheDirectoryName(std::string_view game_serial) {
    // Titles whose serial is refused all share this one directory.
    if (!platform::title_id_valid(game_serial.data(), game_serial.size())) return "UNKNOWN";
    return std::string{game_serial};
}

namespace {

// Exactly the kind's extension: "a.monkey" is no key blob.
bool HasExtension(const fs::path& path, std::string_view extension) {
    // Kept in a named variable because the reference below points into it.
    const fs::path own_extension = path.extension();
    const std::string& own = own_extension.native();
    return own.size() == extension.size() + 1 && own.ends_with(extension);
}

// The file wrapper ends the process on a failed write; a cache blob is not
// worth the game, so the writer drops the blob instead and the old one stays.
// A temporary file it created but could not fill is removed.
bool WriteWhole(const fs::path& path, const void* data, std::size_t bytes) {
    // Exclusive: a name another writer holds is never shared.
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (!file) {
        LOG_ERROR(Render, "Cannot create {}: {}", Common::FS::PathToUTF8String(path),
                  std::strerror(errno));
        return false;
    }
    // Cleared so that the log does not show an error left by an earlier call.
    errno = 0;
    // Buffered data that fails to reach the disk shows only at the flush,
    // the sync or the close.
    bool whole = std::fwrite(data, 1, bytes, file) == bytes && std::fflush(file) == 0 &&
                 ::fsync(fileno(file)) == 0;
    int error = errno;
    // The file is closed even after a failed write. The close's own error is taken only when
    // nothing failed before it, so the log names the first failure.
    if (std::fclose(file) != 0 && whole) {
        whole = false;
        error = errno;
    }
    if (!whole) {
        LOG_ERROR(Render, "Cache blob {} was not written whole ({}); it is dropped",
                  Common::FS::PathToUTF8String(path), std::strerror(error));
        std::error_code ec;
        fs::remove(path, ec);
    }
    return whole;
}

// Tells apart the temporary files of one process, as the pid does between processes. Only
// uniqueness matters, so relaxed order is enough.
std::atomic<u64> temporary_sequence{0};

// Another process may write the same blob at the same time (a second
// instance of the title, or a run started while one flushes): each writer
// fills a file of its own, and the last rename wins whole.
fs::path TemporaryName(const fs::path& path) {
    // The suffix is appended to the whole name: "ab.spv" may become "ab.spv.4021.0.tmp". The file
    // stays in the blob's directory, as the rename needs, and its last extension is ".tmp", so
    // listings by kind pass over it.
    fs::path temporary = path;
    temporary += "." + std::to_string(::getpid()) + "." +
                 std::to_string(temporary_sequence.fetch_add(1, std::memory_order_relaxed)) +
                 ".tmp";
    return temporary;
}

template <typename T> void WriteBlob(const fs::path& path, const std::vector<T>& data) {
    const fs::path temporary = TemporaryName(path);
    if (!WriteWhole(temporary, data.data(), data.size() * sizeof(T))) return;
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        LOG_ERROR(Render, "Cache blob {} could not be put in place ({}); it is dropped",
                  Common::FS::PathToUTF8String(path), ec.message());
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
}

// The size comes from the disk: a damaged or foreign file must not decide
// what is allocated for it.
bool SizeIsSane(const Common::FS::IOFile& file) {
    const u64 size = file.GetSize();
    if (size <= MaxBlobSize) return true;
    LOG_ERROR(Render, "Cache blob {} of {} bytes is larger than {} bytes: ignored",
              Common::FS::PathToUTF8String(file.GetPath()), size, MaxBlobSize);
    return false;
}

// Keys name files inside the cache directory, never outside it.
bool KeyStaysInside(const std::string& key) {
    const fs::path path{key};
    // Tests the parts of the path, not its text: "a..b" is accepted, while "a/../b" is refused
    // although it would end up inside.
    if (path.has_root_path()) return false;
    return std::none_of(path.begin(), path.end(),
                        [](const fs::path& part) { return part == ".."; });
}

} // namespace

DataBase& DataBase::Instance() {
    return *Common::Singleton<DataBase>::Instance();
}

DataBase::~DataBase() {
    // After Close the thread is already joined and this is skipped. Otherwise the join waits until
    // the worker has emptied the queue.
    if (io_worker.joinable()) {
        io_worker.request_stop();
        io_worker.join();
    }
}

bool DataBase::Open() {
    if (opened) return true;
    const std::string serial{Common::ElfInfo::Instance().GameSerial()};
    const std::string directory = CacheDirectoryName(serial);
    if (directory != serial) {
        LOG_WARNING(Render, "Title id is not a plain directory name; the cache uses {}", directory);
    }
    cache_path = Common::FS::GetUserPath(Common::FS::PathType::Cache) / directory;
    std::error_code ec;
    if (!fs::is_directory(cache_path, ec)) {
        fs::create_directories(cache_path, ec);
        if (ec || !fs::is_directory(cache_path)) {
            LOG_ERROR(Render, "Failed to create the cache directory {}: {}",
                      Common::FS::PathToUTF8String(cache_path), ec.message());
            return false;
        }
    }
    // Started only once the directory exists. The thread holds this pointer, so the object must
    // stay where it is until the join.
    io_worker = std::jthread{[this](std::stop_token stop) { ProcessIO(stop); }};
    opened = true;
    return true;
}

void DataBase::Close() {
    if (!opened) return;
    // The stop request does not discard work: ProcessIO returns only when the count is zero, so
    // the join lasts as long as the remaining writes.
    io_worker.request_stop();
    io_worker.join();
    opened = false;
    LOG_INFO(Render, "Cache dumped");
}

std::optional<fs::path> DataBase::BlobPath(BlobType type, const std::string& key) const {
    if (!KeyStaysInside(key)) {
        LOG_ERROR(Render, "Cache key {} leads out of the cache directory: refused", key);
        return std::nullopt;
    }
    fs::path path = cache_path / key;
    // Replaces whatever follows the last dot of the key: "a.b" and "a.c" of one kind both become
    // "a.spv". Keys must differ before that dot.
    path.replace_extension(GetBlobFileExtension(type));
    return path;
}

// The data is moved from only after every check has passed, so a refused call leaves the caller's
// vector as it was.
template <typename T>
bool DataBase::WriteVector(BlobType type, const std::string& key, std::vector<T>&& data) {
    if (!opened) return false;
    const std::optional<fs::path> path = BlobPath(type, key);
    if (!path) return false;
    if (data.size() * sizeof(T) > MaxBlobSize) {
        LOG_ERROR(Render, "Cache blob {} of {} bytes is larger than {} bytes: not stored", key,
                  data.size() * sizeof(T), MaxBlobSize);
        return false;
    }
    Common::UniqueFunction<void> request{
        [path = *path, blob = std::move(data)] { WriteBlob(path, blob); }};
    {
        // The request is queued before it is counted, so a count above zero means that the queue
        // holds at least one entry. The reverse order would let the worker find it empty.
        std::lock_guard lock{queue_mutex};
        io_requests.push_back(std::move(request));
    }
    {
        std::lock_guard lock{submit_mutex};
        ++num_requests;
    }
    request_cv.notify_one();
    return true;
}

bool DataBase::Save(BlobType type, const std::string& key, std::vector<u8>&& data) {
    return WriteVector(type, key, std::move(data));
}

bool DataBase::Save(BlobType type, const std::string& key, std::vector<u32>&& data) {
    return WriteVector(type, key, std::move(data));
}

template <typename T>
void DataBase::LoadVector(BlobType type, const std::string& key, std::vector<T>& data) {
    if (!opened) return;
    data.clear();
    const std::optional<fs::path> path = BlobPath(type, key);
    if (!path) return;
    // A blob never written (a first run's profile) is a miss, not an error;
    // anything but a regular file (a FIFO would block the reader for good)
    // is no blob.
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) return;
    Common::FS::IOFile file{*path, Common::FS::FileAccessMode::Read,
                            Common::FS::FileType::BinaryFile,
                            Common::FS::FileShareFlag::ShareReadOnly};
    if (!file.IsOpen() || !SizeIsSane(file)) return;
    // Bytes beyond a whole number of elements are dropped: a 10-byte file read as u32 gives 2
    // elements. The second resize then cuts the vector to what Read returned.
    data.resize(file.GetSize() / sizeof(T));
    data.resize(file.Read(data));
}

void DataBase::Load(BlobType type, const std::string& key, std::vector<u8>& data) {
    LoadVector(type, key, data);
}

void DataBase::Load(BlobType type, const std::string& key, std::vector<u32>& data) {
    LoadVector(type, key, data);
}

// Removes the file at once. A save of the same key still in the queue is not cancelled and puts
// the blob back.
void DataBase::Discard(BlobType type, const std::string& key) {
    if (!opened) return;
    const std::optional<fs::path> path = BlobPath(type, key);
    if (!path) return;
    std::error_code ec;
    fs::remove(*path, ec);
}

// Goes by name alone, so it can exceed the number of blobs ForEachBlob hands over, which also
// skips irregular, unreadable and oversized files. Like ForEachBlob it does not require an open
// store.
std::size_t DataBase::CountBlobs(BlobType type) {
    const std::string_view extension = GetBlobFileExtension(type);
    std::size_t count = 0;
    std::error_code ec;
    for (fs::directory_iterator it{cache_path, ec}, end; !ec && it != end; it.increment(ec)) {
        if (HasExtension(it->path(), extension)) ++count;
    }
    return count;
}

void DataBase::ForEachBlob(BlobType type, const std::function<void(std::vector<u8>&&)>& func,
                           const std::function<bool()>& stop) {
    const std::string_view extension = GetBlobFileExtension(type);
    std::error_code ec;
    for (fs::directory_iterator it{cache_path, ec}, end; !ec && it != end; it.increment(ec)) {
        // Asked before every directory entry, also those of other kinds, so a long listing ends
        // promptly.
        if (stop && stop()) return;
        if (!HasExtension(it->path(), extension)) continue;
        // Separate from the listing's error: a bad entry costs only itself, whereas an error in ec
        // ends the loop.
        std::error_code entry_error;
        if (!fs::is_regular_file(it->path(), entry_error)) continue;
        Common::FS::IOFile file{it->path(), Common::FS::FileAccessMode::Read,
                                Common::FS::FileType::BinaryFile,
                                Common::FS::FileShareFlag::ShareReadOnly};
        if (!file.IsOpen() || !SizeIsSane(file)) continue;
        std::vector<u8> data(file.GetSize());
        data.resize(file.Read(data));
        func(std::move(data));
    }
    if (ec) {
        LOG_ERROR(Render, "Failed to list the cache directory {}: {}",
                  Common::FS::PathToUTF8String(cache_path), ec.message());
    }
}

void DataBase::Clear() {
    if (!opened) return;
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it{cache_path, ec}, end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_error;
        // Any regular file goes, whatever its extension, temporary files included. A write in
        // progress then fails at its rename and its blob is dropped.
        if (!it->is_regular_file(entry_error)) continue;
        if (fs::remove(it->path(), entry_error)) ++removed;
    }
    LOG_WARNING(Render, "Pipeline cache cleared ({} files): it is rebuilt for this build", removed);
}

void DataBase::ProcessIO(const std::stop_token& stop) {
    Common::SetCurrentThreadName("Ostrane:PipelineCacheIO");
    for (;;) {
        {
            std::unique_lock lock{submit_mutex};
            // Also returns on a stop request with nothing counted; the loop below then breaks at
            // once and the stop check ends the thread.
            request_cv.wait(lock, stop, [this] { return num_requests > 0; });
        }
        for (;;) {
            {
                std::lock_guard lock{submit_mutex};
                if (num_requests == 0) break;
            }
            Common::UniqueFunction<void> request;
            {
                std::lock_guard lock{queue_mutex};
                if (io_requests.empty()) continue;
                request = std::move(io_requests.front());
                io_requests.pop_front();
            }
            // Runs with neither mutex held, so saving callers do not wait for the disk.
            request();
            std::lock_guard lock{submit_mutex};
            // Lowered only after the write, so zero means that the counted requests are finished,
            // not merely taken from the queue.
            --num_requests;
        }
        if (stop.stop_requested()) {
            std::lock_guard lock{submit_mutex};
            if (num_requests == 0) return;
        }
    }
}

} // namespace Storage
