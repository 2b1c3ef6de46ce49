/*
 * Each scratch slot is a memfd created on first use and refilled by later calls, so its path stays
 * the same while its contents change.
 */
#include "fuzz_input.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace fuzz {
namespace {

struct Scratch {
    int fd = -1;
    char path[64] = {};
};

const char* fill(Scratch& s, const char* name, const uint8_t* data, size_t size) {
    if (s.fd < 0) {
        s.fd = memfd_create(name, MFD_CLOEXEC);
        if (s.fd < 0) abort();
        snprintf(s.path, sizeof s.path, "/proc/self/fd/%d", s.fd);
    }
    // Emptying the file first keeps a shorter input from ending in the previous one's tail.
    if (ftruncate(s.fd, 0) != 0) abort();
    size_t done = 0;
    while (done < size) {
        // A write may be partial, so the loop resumes at done; the explicit offset leaves the
        // descriptor's own position alone.
        ssize_t n = pwrite(s.fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) abort();
        done += static_cast<size_t>(n);
    }
    return s.path;
}

Scratch first, second;

} // namespace

const char* scratch_file(const uint8_t* data, size_t size) {
    return fill(first, "fuzz-input", data, size);
}

const char* scratch_file_b(const uint8_t* data, size_t size) {
    return fill(second, "fuzz-output", data, size);
}

std::string read_file(const char* path) {
    std::string out;
    FILE* f = fopen(path, "rb");
    if (!f) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        out.append(buffer, n);
    fclose(f);
    return out;
}

} // namespace fuzz
