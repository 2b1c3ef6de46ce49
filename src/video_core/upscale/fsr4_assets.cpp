// Asset files are outside input: a path may name a directory, a device or
// a file far larger than any model, so the reader takes only regular files
// up to a fixed size and never trusts a reported length it has not read.
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "video_core/upscale/fsr4_assets.h"

namespace Vulkan::Fsr4Assets {

namespace {

// Positions in the caller's list of 18 names, where the two blobs sit between pass 13 and pass 14.
constexpr u32 InitializerEntry = 14;
constexpr u32 WeightsEntry = 15;

// Passes 0 to 13, then 14 and 15, then the two blobs.
constexpr std::array<u32, FileCount> LoadOrder{0, 1,  2,  3,  4,  5,  6,  7,  8,
                                               9, 10, 11, 12, 13, 16, 17, 14, 15};

// Entries past the blobs move down by two to close the gap: entry 13 fills shaders[13], 16 fills
// shaders[14] and 17 fills shaders[15].
std::vector<u8>& Slot(Files& files, u32 entry) {
    if (entry == InitializerEntry) return files.initializer;
    if (entry == WeightsEntry) return files.weights;
    return files.shaders[entry < InitializerEntry ? entry : entry - 2];
}

} // namespace

// After a failure bytes may hold old or partly read data, so callers must check the result; Load's
// second try resizes the same buffer.
bool ReadFile(const std::string& path, std::vector<u8>& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              static_cast<u64>(st.st_size) <= MaxFileBytes;
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (got > 0) {
                done += static_cast<size_t>(got);
            } else if (got == 0 || errno != EINTR) {
                // A read of zero before the reported size means the file has shrunk, which fails.
                // EINTR leaves ok set and the loop reads again.
                ok = false;
            }
        }
    }
    ::close(fd);
    return ok;
}

// The directory must end in a slash, since paths are joined as plain text. If several files are
// missing, LoadOrder decides which is named: pass 14 before the initializer.
bool Load(const std::array<const char*, FileCount>& names, const std::string& directory,
          bool optimized_first, Files& files, std::string& problem) {
    files.from_opt = 0;
    for (const u32 entry : LoadOrder) {
        std::vector<u8>& bytes = Slot(files, entry);
        if (optimized_first && ReadFile(directory + "opt/" + names[entry], bytes)) {
            ++files.from_opt;
            continue;
        }
        if (!ReadFile(directory + names[entry], bytes)) {
            problem = "missing " + directory + names[entry] + " (run tools/fetch_fsr4_assets.sh)";
            return false;
        }
    }
    if (files.initializer.size() != InitializerBytes ||
        files.weights.size() != PrePassWeightsBytes) {
        problem = "model weights have an unexpected size";
        return false;
    }
    return true;
}

// The second table points into the strings of the first, so both are static and must be built in
// this order.
const std::array<const char*, PassCount>& EntryPoints() {
    static const std::array<std::string, PassCount> names = [] {
        std::array<std::string, PassCount> result;
        for (u32 pass = 0; pass < PassCount; ++pass) {
            // Passes 1 to 12 get a numbered name, such as fsr4_model_v07_i8_pass7.
            const bool full = pass == 0 || pass >= 13;
            result[pass] = full ? "main" : "fsr4_model_v07_i8_pass" + std::to_string(pass);
        }
        return result;
    }();
    static const std::array<const char*, PassCount> entries = [] {
        std::array<const char*, PassCount> result{};
        for (u32 pass = 0; pass < PassCount; ++pass)
            result[pass] = names[pass].c_str();
        return result;
    }();
    return entries;
}

} // namespace Vulkan::Fsr4Assets
