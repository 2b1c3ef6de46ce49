// The on-disk shader and pipeline cache of the running title: one directory
// of small files (blobs), each named by its key and typed by its extension.
//
// Writes are queued and done by one thread, "Ostrane:PipelineCacheIO", so
// the draw path never waits for the disk. Each blob is written to a
// temporary file of its writer's own ("<file>.<pid>.<n>.tmp"), flushed to
// disk and renamed into place only when all of it was written, so a load
// sees the old blob or the new one, never part of one, even with another
// process writing the same blob; a blob that cannot be written whole or put
// in place is dropped with a log line. Loads
// run on the caller's thread, several at once if need be.
//
// Keys that are absolute or contain a ".." part are refused, and blobs larger
// than MaxBlobSize are neither stored nor read.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/enum_names.h"
#include "common/types.h"
#include "common/unique_function.h"

namespace Storage {

#define ZARN_BLOB_TYPES(X) X(ShaderMeta, 0) X(ShaderBinary, 1) X(PipelineKey, 2) X(CacheProfile, 3)
ZARN_DEFINE_ENUM(BlobType, u32, ZARN_BLOB_TYPES)

// Larger blobs are neither stored nor read.
inline constexpr u64 MaxBlobSize = u64{64} << 20;

// "meta", "spv", "key" or "bin"; fatal for any other kind.
std::string_view GetBlobFileExtension(BlobType type);

// Only [A-Za-z0-9_-] may name a directory: anything else, or nothing, gives
// "UNKNOWN", so no title id can lead outside the cache root.
std::string CacheDirectoryName(std::string_view game_serial);

class DataBase {
  public:
    static DataBase& Instance();

    DataBase() = default;
    ~DataBase();
    DataBase(const DataBase&) = delete;
    DataBase& operator=(const DataBase&) = delete;

    // Fatal before the running title's record is filled. A directory that
    // cannot be created is logged and leaves the store closed.
    bool Open();
    // Returns once every queued blob is in place.
    void Close();
    [[nodiscard]] bool IsOpened() const noexcept { return opened; }
    [[nodiscard]] const std::filesystem::path& CacheDirectory() const noexcept {
        return cache_path;
    }

    // False when the store is closed or the key or size is refused; the
    // request keeps its own copy.
    bool Save(BlobType type, const std::string& key, std::vector<u8>&& data);
    bool Save(BlobType type, const std::string& key, std::vector<u32>&& data);
    // An empty vector when the blob does not exist or is refused; untouched
    // when the store is closed.
    void Load(BlobType type, const std::string& key, std::vector<u8>& data);
    void Load(BlobType type, const std::string& key, std::vector<u32>& data);
    // Removes a blob that proved unusable, so that it is rebuilt.
    void Discard(BlobType type, const std::string& key);

    std::size_t CountBlobs(BlobType type);
    void ForEachBlob(BlobType type, const std::function<void(std::vector<u8>&&)>& func,
                     const std::function<bool()>& stop = {});
    // Removes the blobs; subdirectories (pipeline binaries) stay.
    void Clear();

    [[nodiscard]] bool ConcurrentReads() const noexcept { return true; }
    void FinishPreload() {}

  private:
    // None for a key that is absolute or climbs out with "..".
    std::optional<std::filesystem::path> BlobPath(BlobType type, const std::string& key) const;
    template <typename T>
    bool WriteVector(BlobType type, const std::string& key, std::vector<T>&& data);
    template <typename T>
    void LoadVector(BlobType type, const std::string& key, std::vector<T>& data);
    void ProcessIO(const std::stop_token& stop);

    std::mutex queue_mutex;
    std::deque<Common::UniqueFunction<void>> io_requests;
    std::mutex submit_mutex;
    u32 num_requests = 0;
    std::condition_variable_any request_cv;

    std::filesystem::path cache_path;
    bool opened = false;
    // Last, so that it is joined before the queue it drains goes away.
    std::jthread io_worker;
};

} // namespace Storage
