/*
 * Turns a set of pipeline binaries into one self-checking file image and back, and moves such
 * images to and from disk. Encode lays out the fields and ends with a hash; Decode checks that
 * hash first, then walks the fields through a bounds-checked cursor and compares the stored keys
 * with the caller's. Load reads a file and hands its bytes to Decode. LoadLegacy finds old-style
 * names through an index kept per directory, then goes through Load, Encode and Save to rewrite
 * the entry under its new name. The index is shared behind a mutex, and the statistics counters
 * are atomics that the creation path adds to.
 */
#include "video_core/draw/pipelines/binaries.h"

#include <bit>
#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fmt/format.h>
#include "common/xxhash.h"

#include "video_core/draw/pipelines/graphics_pipeline.h"

namespace Vulkan {

namespace PipelineBinaryCache {

// A creation through the files ends as one hit or one miss, so the two together count such
// creations. A rejected restore also adds a miss, because a compile follows it, and one creation
// can add several errors.
std::atomic<u64> binary_hits{0};
std::atomic<u64> binary_misses{0};
std::atomic<u64> binary_rejected{0};
std::atomic<u64> binary_saved{0};
std::atomic<u64> binary_errors{0};
std::atomic<u64> binary_restore_ns{0};
std::atomic<u64> binary_restore_calls{0};
std::atomic<u64> binary_compile_ns{0};
std::atomic<u64> binary_compile_calls{0};
std::atomic<u64> binary_key_ns{0};
std::atomic<u64> binary_load_ns{0};
std::atomic<u64> binary_handles_ns{0};

namespace {

namespace fs = std::filesystem;

// Layout: magic, u32 version, u64 name value, global key block, pipeline key block, u32 count, a
// key block and a data block per binary, u64 hash. A block is a u32 length and its bytes. With two
// 32-byte keys and one binary of a 20-byte key and 1000 data bytes, that is 16 + 36 + 36 + 4 + 24
// + 1004 + 8 = 1128 bytes.
constexpr u8 Magic[4] = {'G', 'P', 'B', '1'};
constexpr u32 Version = 1;
constexpr std::size_t TrailerSize = 8;

void Put(Bytes& out, const void* data, std::size_t size) {
    const u8* bytes = static_cast<const u8*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Copies the value's bytes in the machine's own byte order, and Cursor::Value reads them back the
// same way. T must be trivially copyable.
template <typename T> void PutValue(Bytes& out, T value) {
    Put(out, &value, sizeof(value));
}

// The length fits in 32 bits because Encode has already held keys and data to their limits.
// Cursor::Block refuses a zero length, so an empty block must not be written.
void PutBlock(Bytes& out, std::span<const u8> bytes) {
    PutValue(out, static_cast<u32>(bytes.size()));
    Put(out, bytes.data(), bytes.size());
}

// Reads the file's fields; every length is checked against what remains.
class Cursor {
  public:
    explicit Cursor(std::span<const u8> bytes_) : bytes{bytes_} {}

    // The position never passes the end, so the subtraction cannot wrap. memcpy is used because
    // fields follow block data of any length and may be unaligned. A failed read leaves the
    // position where it was.
    template <typename T> bool Value(T& value) {
        if (bytes.size() - at < sizeof(T)) return false;
        std::memcpy(&value, bytes.data() + at, sizeof(T));
        at += sizeof(T);
        return true;
    }
    // Hands out a view into the file's bytes, not a copy, so it is valid only while those bytes
    // live. A failure may leave the position after the length field; Decode gives up at that
    // point.
    bool Block(std::span<const u8>& out, u64 max) {
        u32 size = 0;
        if (!Value(size) || size == 0 || size > max || bytes.size() - at < size) return false;
        out = bytes.subspan(at, size);
        at += size;
        return true;
    }
    [[nodiscard]] std::size_t Position() const { return at; }

  private:
    std::span<const u8> bytes;
    std::size_t at = 0;
};

bool Equal(std::span<const u8> a, std::span<const u8> b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string Hex(std::span<const u8> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const u8 byte : bytes) {
        fmt::format_to(std::back_inserter(text), "{:02x}", byte);
    }
    return text;
}

// Keeps temporary names apart when two threads of this process save the same path at the same
// clock tick.
std::atomic<u64> save_sequence{0};

struct LegacyEntry {
    std::string key_text;
    fs::path path;
    u64 name_value;
};

std::mutex legacy_mutex;
// A directory's listing is kept as first seen, even when it was empty or could not be read, so
// files that appear later are not found here. Guarded by legacy_mutex.
std::map<fs::path, std::vector<LegacyEntry>> legacy_index;

// Uses the error_code forms, so a missing directory gives an empty list and an error midway ends
// the walk with the entries found so far.
std::vector<LegacyEntry> IndexDirectory(const fs::path& directory) {
    std::vector<LegacyEntry> entries;
    std::error_code ec;
    for (fs::directory_iterator it{directory, ec}, end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (path.extension() != ".bin") continue;
        const std::string stem = path.stem().string();
        // 18 is 16 digits, the underscore and at least one character of key. New-style names are
        // pure hexadecimal, have no underscore at position 16 and are skipped.
        // "00000000000000ff_ab12.bin" gives the value 255 and the key text "ab12".
        if (stem.size() < 18 || stem[16] != '_') continue;
        u64 value = 0;
        bool parsed = true;
        for (std::size_t i = 0; i < 16 && parsed; ++i) {
            const char c = stem[i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            parsed = digit >= 0;
            // For a bad character the digit is -1 and the mask shifts in 15, but parsed is then
            // false and the value is dropped.
            value = (value << 4) | static_cast<u64>(digit & 0xF);
        }
        if (!parsed) continue;
        entries.push_back({stem.substr(17), path, value});
    }
    return entries;
}

} // namespace

bool ValidKey(std::span<const u8> key) {
    return !key.empty() && key.size() <= MaxKeySize;
}

std::string FileName(std::span<const u8> pipeline_key) {
    return Hex(pipeline_key) + ".bin";
}

Bytes Encode(std::span<const u8> global_key, std::span<const u8> pipeline_key, u64 name_value,
             std::span<const Binary> binaries) {
    if (!ValidKey(global_key) || !ValidKey(pipeline_key) || binaries.empty() ||
        binaries.size() > MaxBinaries) {
        return {};
    }
    Bytes out;
    Put(out, Magic, sizeof(Magic));
    PutValue(out, Version);
    PutValue(out, name_value);
    PutBlock(out, global_key);
    PutBlock(out, pipeline_key);
    PutValue(out, static_cast<u32>(binaries.size()));
    for (const Binary& binary : binaries) {
        // The 16 spare bytes are the two length fields of 4 bytes and the trailer of 8, so the
        // finished file stays within MaxFileSize after the last binary too.
        if (!ValidKey(binary.key) || binary.data.empty() || binary.data.size() > MaxFileSize ||
            out.size() + binary.key.size() + binary.data.size() + 16 > MaxFileSize) {
            return {};
        }
        PutBlock(out, binary.key);
        PutBlock(out, binary.data);
    }
    // Must come last: the hash covers all bytes written so far, and Decode takes the final 8 bytes
    // as the trailer.
    PutValue(out, static_cast<u64>(XXH3_64bits(out.data(), out.size())));
    return out;
}

std::optional<std::vector<Binary>> Decode(std::span<const u8> file, std::span<const u8> global_key,
                                          std::span<const u8> pipeline_key, u64 name_value) {
    if (file.size() < TrailerSize || file.size() > MaxFileSize || !ValidKey(global_key) ||
        !ValidKey(pipeline_key)) {
        return std::nullopt;
    }
    const std::size_t body = file.size() - TrailerSize;
    u64 trailer = 0;
    std::memcpy(&trailer, file.data() + body, sizeof(trailer));
    if (trailer != XXH3_64bits(file.data(), body)) return std::nullopt;

    // The cursor sees only the body, so no field can reach into the trailer.
    Cursor cursor{file.first(body)};
    u8 magic[4]{};
    u32 version = 0;
    u64 stored_name = 0;
    if (!cursor.Value(magic) || std::memcmp(magic, Magic, sizeof(Magic)) != 0 ||
        !cursor.Value(version) || version != Version || !cursor.Value(stored_name) ||
        stored_name != name_value) {
        return std::nullopt;
    }
    std::span<const u8> stored_global;
    std::span<const u8> stored_pipeline;
    if (!cursor.Block(stored_global, MaxKeySize) || !Equal(stored_global, global_key) ||
        !cursor.Block(stored_pipeline, MaxKeySize) || !Equal(stored_pipeline, pipeline_key)) {
        return std::nullopt;
    }
    u32 count = 0;
    // The count is bounded before the vector is sized by it.
    if (!cursor.Value(count) || count == 0 || count > MaxBinaries) return std::nullopt;
    std::vector<Binary> binaries(count);
    for (Binary& binary : binaries) {
        std::span<const u8> key;
        std::span<const u8> data;
        if (!cursor.Block(key, MaxKeySize) || !cursor.Block(data, MaxFileSize)) {
            return std::nullopt;
        }
        // Copies the bytes out of the file, since Load's buffer is gone once it returns.
        binary.key.assign(key.begin(), key.end());
        binary.data.assign(data.begin(), data.end());
    }
    // Bytes left over after the last binary make the file invalid.
    if (cursor.Position() != body) return std::nullopt;
    return binaries;
}

bool Save(const fs::path& path, std::span<const u8> file) {
    if (file.empty() || file.size() > MaxFileSize) return false;
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return false;
    }
    const u64 tick = static_cast<u64>(std::chrono::steady_clock::now().time_since_epoch().count());
    const u64 sequence = save_sequence.fetch_add(1, std::memory_order_relaxed);
    // The temporary name keeps the final directory, so the rename stays within one file system.
    // Its extension is ".tmp", so IndexDirectory passes over one left behind by a killed process.
    fs::path temporary = path;
    temporary += fmt::format(".{}.{}.tmp", tick, sequence);

    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) return false;
    bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // The calls stand to the left of the && so that they run even after a failed write; otherwise
    // the stream would stay open.
    written = std::fflush(out) == 0 && written;
    written = std::fclose(out) == 0 && written;
    // rename(2) replaces the final name atomically: a reader sees the old
    // file or the new one.
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

std::optional<std::vector<Binary>> Load(const fs::path& path, std::span<const u8> global_key,
                                        std::span<const u8> pipeline_key, u64 name_value) {
    // Without O_NONBLOCK a FIFO by the file's name would block the opening
    // thread until something writes to it; only a regular file is read.
    const int in = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return std::nullopt;
    struct stat info {};
    Bytes file;
    // The size is checked before the buffer is allocated from it.
    bool whole = fstat(in, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
                 static_cast<u64>(info.st_size) <= MaxFileSize;
    if (whole) {
        file.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < file.size()) {
            const ssize_t n = ::read(in, file.data() + done, file.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A read of 0 means the file became shorter after fstat; the loop ends and the file
            // counts as not whole.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        whole = done == file.size();
    }
    ::close(in);
    if (!whole) return std::nullopt;
    return Decode(file, global_key, pipeline_key, name_value);
}

std::optional<std::vector<Binary>> LoadLegacy(const fs::path& directory,
                                              std::span<const u8> global_key,
                                              std::span<const u8> pipeline_key) {
    const std::string text = Hex(pipeline_key);
    // Matching entries are copied out so that the lock is not held while files are read, decoded
    // and saved. One key may match several entries with different name values.
    std::vector<LegacyEntry> candidates;
    {
        std::lock_guard lock{legacy_mutex};
        auto it = legacy_index.find(directory);
        if (it == legacy_index.end()) {
            it = legacy_index.emplace(directory, IndexDirectory(directory)).first;
        }
        for (const LegacyEntry& entry : it->second) {
            if (entry.key_text == text) candidates.push_back(entry);
        }
    }
    for (const LegacyEntry& entry : candidates) {
        auto binaries = Load(entry.path, global_key, pipeline_key, entry.name_value);
        if (!binaries) continue;
        const Bytes file = Encode(global_key, pipeline_key, 0, *binaries);
        // The result of the save is ignored: the binaries are already in hand, and a failure only
        // means the legacy file is looked up again next time.
        if (!file.empty()) Save(directory / FileName(pipeline_key), file);
        return binaries;
    }
    return std::nullopt;
}

std::string CounterLine() {
    // Average milliseconds per call: 3,000,000 ns over 2 calls gives 1.500. Taking at least 1 as
    // the divisor makes the result 0 when there were no calls.
    const auto ms_each = [](const std::atomic<u64>& ns, const std::atomic<u64>& calls) {
        return static_cast<double>(ns.load()) / 1e6 /
               static_cast<double>(std::max<u64>(calls.load(), 1));
    };
    char line[512];
    std::snprintf(line, sizeof(line),
                  "Pipeline binary cache: %llu hits, %llu compiled, %llu rejected, %llu saved, "
                  "%llu cache errors (restore %.3f ms, compile %.3f ms each)\n",
                  static_cast<unsigned long long>(binary_hits.load()),
                  static_cast<unsigned long long>(binary_misses.load()),
                  static_cast<unsigned long long>(binary_rejected.load()),
                  static_cast<unsigned long long>(binary_saved.load()),
                  static_cast<unsigned long long>(binary_errors.load()),
                  ms_each(binary_restore_ns, binary_restore_calls),
                  ms_each(binary_compile_ns, binary_compile_calls));
    return line;
}

} // namespace PipelineBinaryCache

void ReportPipelineBinaryCache() {
    std::fputs(PipelineBinaryCache::CounterLine().c_str(), stdout);
    std::fflush(stdout);
}

} // namespace Vulkan
